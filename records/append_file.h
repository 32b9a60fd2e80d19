// What the report file takes from the system: a file opened for appending,
// one write at its end, and a flush to the disk. One file per system
// provides it, chosen at link time. `file` is the system's small-integer
// file descriptor on both Linux and Windows (the C runtime's, on Windows).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kestan::records {

inline constexpr int kNoFile = -1;

// Opens for writing at the end, creating the file (readable and writable by
// its owner and, as the umask allows, others) when it does not exist; a new
// file's directory entry is on the disk before this returns. Not inherited by
// child processes. kNoFile, with the system's reason, on failure.
int OpenAppendFile(const std::filesystem::path& path, std::string* reason);

// Writes all `size` bytes at the end of the file with as few writes as the
// system allows: one, unless the system takes only part (a full disk). False,
// with the system's reason, when not all were written.
bool AppendBytes(int file, const char* bytes, std::size_t size, std::string* reason);

// Returns once the file's data is on the disk (fsync, _commit).
bool SyncFile(int file, std::string* reason);

void CloseFile(int file);

}  // namespace kestan::records
