/*
 * Turns a data set shipped as a ustar tar archive in memory into a map of file name to bytes,
 * refusing anything but a flat set of plain files. ArchiveReader walks the 512-byte headers from
 * the start, checks each checksum and magic, and either folds pax or GNU long-name headers into
 * overrides for the next entry or hands the entry to Take. The first problem stops the walk and
 * goes into the caller's ArchiveFault with the entry's name escaped. LoadDataSetArchive turns that
 * fault into a load error, or passes the files with the trust policy to LoadDataSetFiles.
 */
#include "dataset/dataset_archive.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace kestan {
namespace {

namespace fs = std::filesystem;

// The ustar header: where each field that is read lies, and its width.
constexpr std::size_t kNameAt = 0, kNameBytes = 100;
constexpr std::size_t kSizeAt = 124, kSizeBytes = 12;
constexpr std::size_t kChecksumAt = 148, kChecksumBytes = 8;
constexpr std::size_t kTypeAt = 156;
constexpr std::size_t kMagicAt = 257;
constexpr std::size_t kPrefixAt = 345, kPrefixBytes = 155;
// POSIX writes "ustar\0" then the version "00"; GNU tar "ustar  \0".
constexpr std::string_view kPosixMagic{"ustar\0" "00", 8};
// Old GNU headers write "ustar  \0" across both the magic and version fields, so both magics are
// compared as eight bytes from kMagicAt.
constexpr std::string_view kGnuMagic{"ustar  \0", 8};
// A size field whose first byte has this bit set holds a binary number, not octal digits; Read
// refuses such an entry without decoding it.
constexpr uint8_t kBase256Mark = 0x80;

// Extended headers are a few hundred bytes; this bounds what is read of one.
constexpr std::size_t kMaxExtendedHeaderBytes = 64 * 1024;
// A longer name is none that a set's file may have.
constexpr std::size_t kMaxEntryNameBytes = 1024;
// Names are cut to this many bytes before escaping, so a shown name is at most 480 characters plus
// "...".
constexpr std::size_t kLongestShownName = 120;

constexpr char kRegularFile = '0';
constexpr char kOldRegularFile = '\0';
constexpr char kContiguousFile = '7';  // a regular file to every reader but a few old systems
constexpr char kDirectory = '5';
constexpr char kPaxHeader = 'x';
constexpr char kPaxGlobalHeader = 'g';
constexpr char kGnuLongName = 'L';

constexpr const char* kMakeHint = "make it from inside the set's folder: tar -cf set.tar -C FOLDER .";

// Kinds of entry that a set's folder cannot hold, in words.
struct RefusedType {
    char type;
    const char* words;
};
// Only words for Take's message: a type not listed and neither file nor folder is refused too,
// with its type byte shown.
constexpr RefusedType kRefusedTypes[] = {
    {'1', "a hard link"},          {'2', "a symbolic link"},
    {'3', "a character device"},   {'4', "a block device"},
    {'6', "a FIFO"},               {'K', "a GNU long link name"},
    {'S', "a GNU sparse file"},    {'V', "a GNU volume label"},
    {'M', "a GNU multi-volume continuation"},
};

using Bytes = std::span<const uint8_t>;

// The field's bytes up to its first NUL; a field filled to its width, such as a 100-byte name, has
// no NUL and is taken whole.
std::string_view Field(Bytes header, std::size_t at, std::size_t width)
{
    const auto* text = reinterpret_cast<const char*>(header.data() + at);
    std::size_t length = 0;
    while (length < width && text[length] != '\0') ++length;
    return {text, length};
}

// A name as it may be shown in one line: printable ASCII as it is, any other
// byte as \xNN, and a long one cut.
std::string Shown(std::string_view name)
{
    std::string shown;
    for (const char c : name.substr(0, kLongestShownName)) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a shown "\x41" always stands for one byte and never for
        // those four characters.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown.push_back(c);
        } else {
            char escaped[8];
            // An escape takes five bytes with its NUL, e.g. a newline becomes \x0A; the buffer of
            // eight holds it.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    if (name.size() > kLongestShownName) shown += "...";
    return shown;
}

std::string At(std::size_t offset) { return "at byte " + std::to_string(offset); }

// A tar number field: octal digits, blanks before them, and a NUL or a blank
// after them (or none, when the digits fill the field).
std::optional<uint64_t> OctalField(Bytes header, std::size_t at, std::size_t width)
{
    // Example: "0000644\0" gives 420, " 17 " gives 15; "12a" and an all-blank field give nothing.
    // Twelve octal digits are 36 bits, so the value cannot overflow.
    std::size_t i = 0;
    while (i < width && header[at + i] == ' ') ++i;
    uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < width && header[at + i] >= '0' && header[at + i] <= '7'; ++i, ++digits) {
        value = value * 8 + (header[at + i] - '0');
    }
    if (digits == 0) return std::nullopt;
    // The digits must end at the field's end or at a NUL or blank; any other byte after them
    // refuses the field.
    if (i < width && header[at + i] != '\0' && header[at + i] != ' ') return std::nullopt;
    return value;
}

bool ChecksumMatches(Bytes header)
{
    const auto stored = OctalField(header, kChecksumAt, kChecksumBytes);
    if (!stored) return false;
    // The checksum field counts as eight blanks. Old writers summed signed
    // bytes; both sums are accepted, as GNU tar does.
    uint64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (std::size_t i = 0; i < kTarBlockBytes; ++i) {
        const bool inField = i >= kChecksumAt && i < kChecksumAt + kChecksumBytes;
        // The field's own eight bytes are summed as blanks, since the writer computed the sum
        // before filling them in.
        const uint8_t byte = inField ? uint8_t{' '} : header[i];
        unsignedSum += byte;
        // The sums differ only for bytes of 0x80 and above: 0xFF adds 255 to the unsigned sum and
        // -1 to the signed one.
        signedSum += static_cast<int8_t>(byte);
    }
    return *stored == unsignedSum || static_cast<int64_t>(*stored) == signedSum;
}

bool AllZero(Bytes bytes) { return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }); }

// Whole blocks an entry's data takes, rounded up: 0 bytes take 0 blocks, 512 take 1, 513 take 2.
std::size_t Blocks(uint64_t size) { return static_cast<std::size_t>((size + kTarBlockBytes - 1) / kTarBlockBytes); }

// What a pax extended header says about the entry after it.
struct Overrides {
    std::optional<std::string> name;
    std::optional<uint64_t> size;
    // Kept for End's message when extended headers lead to no file.
    std::size_t headerAt = 0;  // of the first header that gave one
    // Set by any extended header, global ones included, even one that overrides nothing.
    bool any = false;
};

// Reads "LENGTH KEY=VALUE\n" records; the path and size are kept, every
// other key is ignored. Nothing, with why, for a record that does not add up.
std::optional<std::string> ReadPax(std::string_view data, Overrides* overrides)
{
    while (!data.empty()) {
        // Writers pad the last block with NULs; nothing else may follow.
        if (data.find_first_not_of('\0') == std::string_view::npos) return std::nullopt;
        std::size_t length = 0;
        std::size_t digits = 0;
        // At most eight length digits, so the length stays below 100,000,000 and cannot overflow.
        while (digits < data.size() && data[digits] >= '0' && data[digits] <= '9' && digits < 8) {
            length = length * 10 + static_cast<std::size_t>(data[digits] - '0');
            ++digits;
        }
        // The length counts the whole record, its digits and newline included: "14 path=a.bin\n"
        // is 14 bytes. It must reach past the space and end at a newline inside the data; a length
        // of digits + 2 leaves an empty record, refused just below for having no key.
        if (digits == 0 || digits >= data.size() || data[digits] != ' ' || length <= digits + 1 ||
            length > data.size() || data[length - 1] != '\n') {
            return "a record of an extended header does not add up";
        }
        // For "14 path=a.bin\n": from byte 3, 14 - 2 - 2 = 10 bytes, "path=a.bin".
        const std::string_view record = data.substr(digits + 1, length - digits - 2);
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos || equals == 0) return "a record of an extended header has no key";
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        // A later path record, in this header or in a later extended header before the same file,
        // replaces an earlier one.
        if (key == "path") {
            overrides->name = std::string(value);
        } else if (key == "size") {
            uint64_t size = 0;
            // Nineteen decimal digits stay below 10^19, which fits uint64_t, so the sum below
            // cannot overflow.
            if (value.empty() || value.size() > 19 ||
                value.find_first_not_of("0123456789") != std::string_view::npos) {
                return "the size in an extended header is not a number";
            }
            for (const char c : value) size = size * 10 + static_cast<uint64_t>(c - '0');
            overrides->size = size;
        }
        data.remove_prefix(length);
    }
    return std::nullopt;
}

// The name of a file at the top of the archive, or why an entry's name is
// not one: "./x" and "x" name the file x; "." and "./" the folder itself.
struct NameCheck {
    std::string name;  // without "./"
    std::optional<std::string> refusal;
};

// A check without refusal means a usable top-level file name or, for a folder entry, the set's own
// folder.
NameCheck CheckName(std::string_view raw, bool directory)
{
    NameCheck check;
    if (std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        check.refusal = "a name with control characters";
        return check;
    }
    while (raw.substr(0, 2) == "./") raw.remove_prefix(2);
    // Only a folder's trailing slash is dropped, so "./" becomes empty, the set's folder; a file
    // name ending in '/' keeps it and is refused below as in a folder.
    if (directory && !raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    check.name = std::string(raw);
    // An empty name or "." is the top folder itself: accepted for a folder entry, refused for a
    // file.
    if (raw.empty() || raw == ".") {
        if (!directory) check.refusal = "a file without a name";
        return check;
    }
    if (directory) {
        check.refusal = std::string("a folder inside the archive; a data set's archive holds the set's files "
                                    "themselves: ") +
                        kMakeHint;
    } else if (raw.find('/') != std::string_view::npos) {
        check.refusal = std::string("in a folder inside the archive; a data set's archive holds the set's files "
                                    "themselves: ") +
                        kMakeHint;
    } else if (raw == ".." || raw.find_first_of("\\:") != std::string_view::npos) {
        check.refusal = "not a plain file name (no '..', '\\' or ':')";
    }
    return check;
}

// Reads in one pass: at_ is the offset of the next block and only grows. fault_ is written only
// when reading fails.
class ArchiveReader {
public:
    ArchiveReader(Bytes archive, ArchiveFault* fault) : archive_(archive), fault_(fault) {}

    std::optional<DataSetFiles> Read()
    {
        if (auto problem = ArchiveSizeProblem(archive_.size())) return Fail("", *problem);
        if (archive_.empty()) return Fail("", "empty: not a tar archive");
        DataSetFiles files;
        Overrides overrides;
        std::size_t entries = 0;
        for (;;) {
            // Fewer than a block left: none at all means the end marker never came; a partial
            // block means the data was cut or is not tar.
            if (archive_.size() - at_ < kTarBlockBytes) {
                return Fail("", at_ == archive_.size()
                                    ? "the archive ends without its end marker (two blocks of zeros): it was cut short"
                                    : "the archive ends inside a 512-byte block " + At(at_) +
                                          ": it was cut short, or is no tar archive");
            }
            const Bytes header = archive_.subspan(at_, kTarBlockBytes);
            // A zero block is taken as the end marker; End checks what follows.
            if (AllZero(header)) return End(std::move(files), overrides);
            // Extended headers count as entries too, since the count rises before the type is
            // known.
            if (++entries > kMaxArchiveEntries) {
                return Fail("", "more than " + std::to_string(kMaxArchiveEntries) + " entries");
            }
            if (!ChecksumMatches(header)) {
                return Fail("", At(at_) + ": not a tar header (its checksum does not match): no tar archive, or "
                                          "a damaged one");
            }
            const std::string_view magic(reinterpret_cast<const char*>(header.data() + kMagicAt), kPosixMagic.size());
            const bool posix = magic == kPosixMagic;
            if (!posix && magic != kGnuMagic) {
                return Fail("", At(at_) + ": not a ustar header (an old tar format): make the archive with a tar "
                                          "of today");
            }
            std::string rawName(Field(header, kNameAt, kNameBytes));
            const std::string_view prefix = posix ? Field(header, kPrefixAt, kPrefixBytes) : std::string_view();
            if (!prefix.empty()) rawName = std::string(prefix) + "/" + rawName;
            // A pax path or GNU long name replaces the whole name, prefix included.
            if (overrides.name) rawName = *overrides.name;
            const char type = static_cast<char>(header[kTypeAt]);

            uint64_t size = 0;
            if (header[kSizeAt] & kBase256Mark) {
                return Fail(rawName, "larger than the " + std::to_string(kMaxDataSetFileBytes) +
                                         " bytes a data set's file may have");
            }
            const auto headerSize = OctalField(header, kSizeAt, kSizeBytes);
            if (!headerSize) return Fail(rawName, "its size is not an octal number " + At(at_ + kSizeAt));
            // A pax size wins over the header's: with "size=700" the entry reads 700 bytes
            // whatever its header says.
            size = overrides.size.value_or(*headerSize);
            const std::size_t headerAt = at_;
            at_ += kTarBlockBytes;
            const bool extended = type == kPaxHeader || type == kPaxGlobalHeader || type == kGnuLongName;
            // An extended header is named by where it is; a file by its name.
            const std::string entry = extended ? std::string() : rawName;
            const std::string what = extended ? "the extended header " + At(headerAt) : std::string("this file");
            const uint64_t limit = extended ? kMaxExtendedHeaderBytes : kMaxDataSetFileBytes;
            if (size > limit) {
                return Fail(entry, what + ": " + std::to_string(size) + " bytes, more than the " +
                                       std::to_string(limit) + " it may have");
            }
            // Compared in whole blocks, padding included: a size of 700 needs 2 blocks, 1024
            // bytes, after the header.
            if (Blocks(size) > (archive_.size() - at_) / kTarBlockBytes) {
                return Fail(entry, "the archive ends inside " + what + ": it was cut short");
            }
            const Bytes data = archive_.subspan(at_, static_cast<std::size_t>(size));
            at_ += Blocks(size) * kTarBlockBytes;

            if (extended) {
                if (auto problem = ReadExtended(type, data, headerAt, &overrides)) return Fail("", *problem);
                // Overrides are kept, so several extended headers in a row all apply to the next
                // entry.
                continue;
            }
            // Reset once a file or folder entry has used them, so they apply to that one entry
            // only.
            overrides = Overrides{};
            if (auto problem = Take(type, rawName, data, &files)) return Fail(rawName, *problem);
        }
    }

private:
    // Returns std::nullopt_t so each caller can return it straight as a failed optional; the name
    // is escaped here, so callers pass it raw.
    std::nullopt_t Fail(const std::string& entry, std::string what)
    {
        fault_->entry = Shown(entry);
        fault_->what = std::move(what);
        return std::nullopt;
    }

    std::optional<std::string> ReadExtended(char type, Bytes data, std::size_t headerAt, Overrides* overrides)
    {
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        // Only the first extended header's offset is kept, for End's message.
        if (!overrides->any) overrides->headerAt = headerAt;
        overrides->any = true;
        // A global header is read for nothing, yet any is already set, so one just before the end
        // marker is refused.
        if (type == kPaxGlobalHeader) return std::nullopt;  // for every entry after it: nothing of it is used
        if (type == kGnuLongName) {
            // The long name ends at its first NUL, or at the data's end when there is none, since
            // substr takes npos as the end.
            const std::size_t end = text.find('\0');
            const std::string_view name = text.substr(0, end);
            if (name.size() > kMaxEntryNameBytes) {
                return "a GNU long name of more than " + std::to_string(kMaxEntryNameBytes) + " bytes " + At(headerAt);
            }
            overrides->name = std::string(name);
            return std::nullopt;
        }
        if (auto problem = ReadPax(text, overrides)) return *problem + " " + At(headerAt);
        // The length is checked after all records are read, so the last path record decides it.
        if (overrides->name && overrides->name->size() > kMaxEntryNameBytes) {
            return "a name of more than " + std::to_string(kMaxEntryNameBytes) + " bytes in the extended header " +
                   At(headerAt);
        }
        return std::nullopt;
    }

    std::optional<std::string> Take(char type, const std::string& rawName, Bytes data, DataSetFiles* files)
    {
        // Types '0', NUL and '7' are all read as regular files.
        const bool file = type == kRegularFile || type == kOldRegularFile || type == kContiguousFile;
        if (!file && type != kDirectory) {
            for (const RefusedType& refused : kRefusedTypes) {
                if (refused.type == type) {
                    return std::string(refused.words) + ": a data set's archive holds plain files only";
                }
            }
            // An unknown type byte is shown escaped: 'X' as X, byte 0x01 as \x01.
            return "an entry of type '" + Shown(std::string(1, type)) +
                   "': a data set's archive holds plain files only";
        }
        const NameCheck name = CheckName(rawName, type == kDirectory);
        if (name.refusal) return name.refusal;
        // A folder that got past CheckName is the archive's top folder and adds nothing.
        if (type == kDirectory) return std::nullopt;  // the set's folder itself
        // Since "./a" and "a" both become "a", an archive holding both is refused here as a
        // duplicate.
        if (!files->emplace(name.name, std::vector<uint8_t>(data.begin(), data.end())).second) {
            return std::string("in the archive twice: which of them is meant cannot be told");
        }
        return std::nullopt;
    }

    // The end marker: this block and the next are zeros, and so is all
    // that follows (writers pad to a whole record).
    std::optional<DataSetFiles> End(DataSetFiles files, const Overrides& overrides)
    {
        const std::size_t markerAt = at_;
        if (archive_.size() - at_ < 2 * kTarBlockBytes) {
            return Fail("", "the archive ends after one block of zeros " + At(markerAt) +
                                ", without the second of its end marker: it was cut short");
        }
        // A zero block followed by a non-zero one is refused rather than read as the end.
        if (!AllZero(archive_.subspan(at_ + kTarBlockBytes, kTarBlockBytes))) {
            return Fail("", "a block of zeros " + At(markerAt) + " in the middle of the archive");
        }
        // Extended headers carried to here had no file to apply to.
        if (overrides.any) {
            return Fail("", "an extended header " + At(overrides.headerAt) + " with no file after it");
        }
        const Bytes rest = archive_.subspan(at_ + 2 * kTarBlockBytes);
        // After the marker only zeros may follow, as tar pads the archive to a whole record, often
        // 10240 bytes.
        const auto first = std::find_if(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; });
        if (first != rest.end()) {
            return Fail("", "data after the archive's end marker, " +
                                At(at_ + 2 * kTarBlockBytes + static_cast<std::size_t>(first - rest.begin())));
        }
        return files;
    }

    Bytes archive_;
    ArchiveFault* fault_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> ArchiveSizeProblem(uint64_t size)
{
    // A size equal to the limit is allowed.
    if (size <= kMaxDataSetArchiveBytes) return std::nullopt;
    return std::to_string(size) + " bytes, more than the " + std::to_string(kMaxDataSetArchiveBytes) +
           " a data set's archive may have";
}

std::optional<DataSetFiles> ReadDataSetArchive(std::span<const uint8_t> archive, ArchiveFault* fault)
{
    // A fresh reader for each call, so no position carries over between archives.
    return ArchiveReader(archive, fault).Read();
}

DataSetDirectoryLoad LoadDataSetArchive(std::span<const uint8_t> archive, const fs::path& shownName,
                                        const TrustPolicy& policy)
{
    ArchiveFault fault;
    auto files = ReadDataSetArchive(archive, &fault);
    if (!files) {
        DataSetDirectoryLoad load;
        // The entry's name may be anything; it is shown after the archive's
        // name as it is, never joined to it as a path.
        load.error = shownName.generic_string() + (fault.entry.empty() ? "" : "/" + fault.entry) + ": " + fault.what;
        return load;
    }
    return LoadDataSetFiles(std::move(*files), shownName, policy);
}

}  // namespace kestan
