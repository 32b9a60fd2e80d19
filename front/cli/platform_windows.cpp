#include <windows.h>
#include <io.h>

#include <cstdio>

#include "front/cli/platform.h"
#include "os/windows/d2xx_library.h"
#include "os/windows/timer_resolution.h"
#include "os/windows/windows_clock.h"

namespace kestan::cli {
namespace {

// The console's handle behind `stream`, or null when it is not a console
// (a file, a pipe, the NUL device).
HANDLE ConsoleOf(std::FILE* stream)
{
    const int fd = _fileno(stream);
    if (fd < 0 || !_isatty(fd)) return nullptr;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The console mode that PlatformStart found, given back by PlatformStop.
HANDLE changedConsole = nullptr;
DWORD savedConsoleMode = 0;

bool HasVirtualTerminal(HANDLE console)
{
    DWORD mode = 0;
    return console && GetConsoleMode(console, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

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

// The rows are redrawn in place with terminal escape sequences, which a
// Windows console understands only in virtual-terminal mode; a console
// without it (before Windows 10) gets the rows as lines instead.
bool IsTerminal(std::FILE* stream) { return HasVirtualTerminal(ConsoleOf(stream)); }

void PlatformStart()
{
    os::RequestFineTimerResolution();
    HANDLE console = ConsoleOf(stdout);
    DWORD mode = 0;
    if (console && GetConsoleMode(console, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        changedConsole = console;
        savedConsoleMode = mode;
    }
}

// The system gives the timer resolution back when the process ends.
void PlatformStop()
{
    if (changedConsole) SetConsoleMode(changedConsole, savedConsoleMode);
    changedConsole = nullptr;
}

}  // namespace kestan::cli
