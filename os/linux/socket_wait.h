// Waiting, with a bound, for a socket that another library owns (libpq's
// connection to the records database) to be ready.
#pragma once

#include <cstdint>
#include <string>

namespace kestan::os {

enum class SocketReady { Yes, TimedOut, Failed };

// Waits at most `ms` for `socket` to be readable (`forRead`) and/or
// writable (`forWrite`). A signal ends the wait early with Yes, so callers
// check their own state and deadline again. Failed, with the reason, when the
// socket cannot be waited on.
SocketReady WaitForSocket(int socket, bool forRead, bool forWrite, uint32_t ms, std::string* reason);

}  // namespace kestan::os
