#include <io.h>

#include <cstdio>

#include "front/cli/platform.h"
#include "os/windows/d2xx_library.h"
#include "os/windows/timer_resolution.h"
#include "os/windows/windows_clock.h"

namespace kestan::cli {

// On Windows the adapter is always the one that FTDI's driver finds by its
// description; a serial port cannot be named.
std::unique_ptr<AdapterBackend> MakeHardwareAdapter(const std::string& port, std::string* error)
{
    if (!port.empty()) {
        *error = "--port " + port + ": not on Windows, where the adapter is found through FTDI's driver";
        return nullptr;
    }
    return std::make_unique<os::D2xxLibrary>();
}

Clock& RealClock()
{
    static os::WindowsClock clock;
    return clock;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void PlatformStart() { os::RequestFineTimerResolution(); }

// The system gives the timer resolution back when the process ends.
void PlatformStop() {}

}  // namespace kestan::cli
