// A record's identity on Linux: getrandom for the random bytes, gethostname
// for the station's name.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "records/system_identity.h"

namespace kestan::records {

bool FillFromSystemRandom(std::span<std::byte> bytes, std::string* reason)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // Blocks only until the kernel's pool is first seeded at boot.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            *reason = std::string("getrandom: ") + std::strerror(errno);
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

bool SystemHostName(std::string* name, std::string* reason)
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        *reason = std::string("gethostname: ") + std::strerror(errno);
        return false;
    }
    *name = buffer;
    return true;
}

}  // namespace kestan::records
