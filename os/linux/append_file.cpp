/*
 * Appends to files through raw Linux descriptors. OpenAppendFile opens an existing file for
 * appending, or creates it and syncs its directory. AppendBytes writes until every byte is taken,
 * SyncFile flushes to disk and CloseFile closes. A failing step stores the system's reason in
 * *reason and returns kNoFile or false.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records/append_file.h"

namespace kestan::records {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask

// Reads errno, so it must run right after the failing call, before anything else can change it.
std::string Reason() { return std::strerror(errno); }

// A file just created survives a power cut only once its directory's entry
// for it is on the disk too.
bool SyncDirectoryOf(const std::filesystem::path& path, std::string* reason)
{
    // A bare file name has no parent, so its directory is the current one.
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        *reason = parent.string() + ": " + Reason();
        return false;
    }
    const bool synced = SyncFile(directory, reason);
    ::close(directory);
    return synced;
}

}  // namespace

int OpenAppendFile(const std::filesystem::path& path, std::string* reason)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
    int file = ::open(path.c_str(), kFlags);
    // Only ENOENT goes on to create the file; any other open failure returns kNoFile with its
    // reason.
    if (file >= 0 || errno != ENOENT) {
        if (file < 0) *reason = Reason();
        return file < 0 ? kNoFile : file;
    }
    file = ::open(path.c_str(), kFlags | O_CREAT, kNewFileMode);
    if (file < 0) {
        *reason = Reason();
        return kNoFile;
    }
    // Only a newly created file syncs its directory; the descriptor is closed when that fails.
    if (!SyncDirectoryOf(path, reason)) {
        ::close(file);
        return kNoFile;
    }
    return file;
}

bool AppendBytes(int file, const char* bytes, std::size_t size, std::string* reason)
{
    while (size > 0) {
        const ssize_t written = ::write(file, bytes, size);
        if (written < 0) {
            // An interrupted write retries with the same bytes and size.
            if (errno == EINTR) continue;
            *reason = Reason();
            return false;
        }
        if (written == 0) {  // no progress: never loop on it
            *reason = std::strerror(ENOSPC);
            return false;
        }
        bytes += written;
        // A short write advances past the bytes taken and writes the rest on the next pass.
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SyncFile(int file, std::string* reason)
{
    while (::fsync(file) != 0) {
        if (errno == EINTR) continue;
        *reason = Reason();
        return false;
    }
    return true;
}

void CloseFile(int file) { ::close(file); }

}  // namespace kestan::records
