// A data set in one file: its folder as a tar archive, made with the tar of
// any system from inside the folder,
//
//     tar -cf set.tar -C FOLDER .
//
// (GNU tar, bsdtar, the tar.exe of Windows 10 and later). The archive is read
// from bytes in memory into the same files that a folder gives (DataSetFiles)
// and checked by the same rules, so an archive and the folder it was made of
// are accepted or refused alike, with the same cause.
//
// The archive comes from outside and may be hostile or damaged. The reader
// never reads outside the bytes given and takes only the shape that a set's
// folder has: plain files at the top of the archive, each once, each within
// the size a set's file may have (kMaxDataSetFileBytes). It refuses, naming
// the entry and the reason: a name with a folder in it ('/'), "..", '\' or
// ':', or control characters; a name given twice; a link, a device or any
// other kind of entry; a header whose checksum does not match; an archive cut
// short (inside a header or a file, or without its end marker) or with data
// after its end. Extended headers (POSIX pax, GNU long names) are read for
// the name and size they give; every other field of a header is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "dataset/dataset_directory.h"
#include "dataset/trust.h"

namespace kestan {

// The demo set's archive is 2.4 MB; a set of 65 large images stays far
// below this, and a browser holds a few copies of it while checking.
inline constexpr std::size_t kMaxDataSetArchiveBytes = 64u << 20;
// More entries than a set of 65 images with its four other files could use.
inline constexpr std::size_t kMaxArchiveEntries = 1024;
inline constexpr std::size_t kTarBlockBytes = 512;

struct ArchiveFault {
    std::string entry;  // the entry it concerns, shown safely; empty for the archive as a whole
    std::string what;
};

// Why an archive of `size` bytes is not read at all (it is too large), or
// nothing: a browser asks before it reads the file.
std::optional<std::string> ArchiveSizeProblem(uint64_t size);

// The set's files held in `archive`, or nothing and, in `fault`, why not.
std::optional<DataSetFiles> ReadDataSetArchive(std::span<const uint8_t> archive, ArchiveFault* fault);

// Reads, checks and keeps the set held in `archive`, as LoadDataSetDirectory
// does for a folder. `shownName` (the archive's file name) stands where the
// folder's path would in the one line that says why a set is refused:
// "set.tar/KX40_EN.img: its SHA-256 differs ...", and the loaded set's
// Directory() is that name. An archive that cannot be read gives
// "set.tar: ..." or "set.tar/ENTRY: ...", without a refusal cause, as a
// folder that cannot be read does.
DataSetDirectoryLoad LoadDataSetArchive(std::span<const uint8_t> archive, const std::filesystem::path& shownName,
                                        const TrustPolicy& policy = {});

}  // namespace kestan
