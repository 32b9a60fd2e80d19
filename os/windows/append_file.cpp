#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "records/append_file.h"

namespace kestan::records {
namespace {

constexpr int kFlags = _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT;
constexpr int kNewFileMode = _S_IREAD | _S_IWRITE;
// _write takes an unsigned count; a line is far shorter, but a larger one is
// still written whole, in pieces.
constexpr std::size_t kLargestWrite = INT_MAX;

std::string Reason() { return std::strerror(errno); }

}  // namespace

// NTFS journals the directory entry of a new file itself, so unlike on
// Linux nothing more is needed for it to survive a power cut.
int OpenAppendFile(const std::filesystem::path& path, std::string* reason)
{
    const int file = ::_wopen(path.c_str(), kFlags, kNewFileMode);
    if (file < 0) {
        *reason = Reason();
        return kNoFile;
    }
    return file;
}

bool AppendBytes(int file, const char* bytes, std::size_t size, std::string* reason)
{
    while (size > 0) {
        const unsigned piece = static_cast<unsigned>(size < kLargestWrite ? size : kLargestWrite);
        const int written = ::_write(file, bytes, piece);
        if (written < 0) {
            *reason = Reason();
            return false;
        }
        if (written == 0) {
            *reason = std::strerror(ENOSPC);
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SyncFile(int file, std::string* reason)
{
    if (::_commit(file) != 0) {
        *reason = Reason();
        return false;
    }
    return true;
}

void CloseFile(int file) { ::_close(file); }

}  // namespace kestan::records
