/*
 * Replaces a file so that a crash leaves either the old contents or the new. It writes a .tmp
 * sibling, fsyncs and closes it, renames it over the target and then fsyncs the directory. A
 * failure up to and including the rename unlinks the temporary and returns false, with "PATH:
 * step: reason" in *error.
 */
#include "os/linux/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestan::os {
namespace {

constexpr mode_t kFileMode = 0644;  // less the umask
constexpr const char* kTemporarySuffix = ".tmp";

std::string Failed(const std::filesystem::path& path, const char* step)
{
    // Reads errno, so it must be called right after the failing call.
    return path.string() + ": " + step + ": " + std::strerror(errno);
}

bool SyncAndClose(int file, const std::filesystem::path& path, std::string* error)
{
    // Closes the file on both paths, so callers never close it themselves.
    while (::fsync(file) != 0) {
        if (errno == EINTR) continue;
        *error = Failed(path, "fsync");
        ::close(file);
        return false;
    }
    ::close(file);
    return true;
}

bool WriteAll(int file, std::string_view contents)
{
    while (!contents.empty()) {
        const ssize_t written = ::write(file, contents.data(), contents.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write that takes no bytes is given ENOSPC, so Failed reports a reason instead of a
            // stale errno.
            if (written == 0) errno = ENOSPC;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool ReplaceFileDurably(const std::filesystem::path& path, std::string_view contents, std::string* error)
{
    std::filesystem::path temporary = path;
    // For example, records/set.json is written first as records/set.json.tmp.
    temporary += kTemporarySuffix;
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (file < 0) {
        *error = Failed(temporary, "open");
        return false;
    }
    if (!WriteAll(file, contents)) {
        *error = Failed(temporary, "write");
        ::close(file);
        ::unlink(temporary.c_str());
        return false;
    }
    if (!SyncAndClose(file, temporary, error)) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = Failed(path, "rename");
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself is on the disk only once the directory is.
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        *error = Failed(parent, "open");
        return false;
    }
    return SyncAndClose(directory, parent, error);
}

}  // namespace kestan::os
