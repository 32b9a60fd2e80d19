/*
 * Waits on one descriptor with poll, clamping the millisecond bound so it fits poll's int timeout.
 */
#include "os/linux/socket_wait.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kestan::os {

SocketReady WaitForSocket(int socket, bool forRead, bool forWrite, uint32_t ms, std::string* reason)
{
    pollfd entry{};
    entry.fd = socket;
    entry.events = static_cast<short>((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0));
    // A value above INT_MAX would turn negative as an int, which poll takes as no limit.
    const int timeout = ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return SocketReady::Yes;  // an error or hang-up too: the reader learns of it
    if (ready == 0) return SocketReady::TimedOut;
    if (errno == EINTR) return SocketReady::Yes;
    *reason = std::string("poll: ") + std::strerror(errno);
    return SocketReady::Failed;
}

}  // namespace kestan::os
