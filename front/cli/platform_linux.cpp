#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "front/cli/platform.h"
#include "os/linux/monotonic_clock.h"
#include "os/linux/tty_adapter.h"

namespace kestan::cli {
namespace {

// Refuses a path that cannot be a serial device, without opening it.
bool CheckPort(const std::string& port, std::string* error)
{
    struct stat info {};
    if (stat(port.c_str(), &info) != 0) {
        *error = port + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = port + ": is a directory, not a serial device";
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        *error = port + ": is not a serial device (tty)";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<AdapterBackend> MakeHardwareAdapter(const std::string& port, std::string* error)
{
    os::TtyAdapterOptions options;
    if (!port.empty()) {
        if (!CheckPort(port, error)) return nullptr;
        options.fixedPort = port;
    }
    return std::make_unique<os::TtyAdapter>(options);
}

Clock& RealClock()
{
    static os::MonotonicClock clock;
    return clock;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void PlatformStart() {}
void PlatformStop() {}

}  // namespace kestan::cli
