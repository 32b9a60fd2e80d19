#include <windows.h>
#include <io.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

#include "front/cli/platform.h"
#include "link/connection.h"
#include "link/pass_through_adapter.h"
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


// FTDI's driver, opening the adapter by serial number when one was chosen;
// the core always asks by description.
class WindowsAdapter final : public HardwareAdapter, private PassThroughAdapter {
public:
    explicit WindowsAdapter(std::string serial) : PassThroughAdapter(d2xx_), serial_(std::move(serial)) {}
    AdapterBackend& Backend() override { return *this; }
    std::string Reason() override
    {
        if (!d2xx_.Loaded()) return "FTDI's D2XX driver (ftd2xx.dll) is not installed; install FTDI's VCP/D2XX driver";
        if (disconnected_)
            return (serial_.empty() ? std::string(kAdapterDescription) : serial_) + ": the adapter was disconnected";
        if (!serial_.empty())
            return "the FT232R with serial number " + serial_ + " could not be opened: not plugged in, or in use";
        return "no FT232R adapter could be opened: not plugged in, or in use by another program";
    }
    std::string TakeNotice() override { return {}; }
    // D2XX opens by description or serial number; it names no port.
    PresentAdapter LastOpened() override { return {"", serial_}; }

    FtStatus OpenEx(const void* arg, uint32_t flags, FtHandle* handle) override
    {
        if (serial_.empty()) return PassThroughAdapter::OpenEx(arg, flags, handle);
        return PassThroughAdapter::OpenEx(serial_.c_str(), os::kFtOpenBySerialNumber, handle);
    }

private:
    void After(AdapterOp op, FtStatus status) override
    {
        if (op == AdapterOp::OpenEx && status == kFtOk) disconnected_ = false;
        if (status == kFtDeviceNotFound && op != AdapterOp::OpenEx && op != AdapterOp::CreateDeviceInfoList)
            disconnected_ = true;
    }

    bool disconnected_ = false;
    os::D2xxLibrary d2xx_;
    std::string serial_;
};

// The driver for listing adapters: loaded on the first list and kept, or
// tried again on the next while it is missing. Listing happens on one thread
// (the one that lists ports, or the station's supervisor).
os::D2xxLibrary& ListingDriver()
{
    static os::D2xxLibrary d2xx;
    return d2xx;
}

// Every entry of the driver's device list; nullopt when the driver is
// missing or cannot describe its entries.
std::optional<std::vector<os::D2xxDeviceDetail>> DeviceDetails(os::D2xxLibrary& d2xx, uint32_t count)
{
    std::vector<os::D2xxDeviceDetail> devices(count);
    for (uint32_t index = 0; index < count; ++index)
        if (d2xx.GetDeviceInfoDetail(index, &devices[index]) != kFtOk) return std::nullopt;
    return devices;
}

std::optional<std::vector<os::D2xxDeviceDetail>> PresentDevices()
{
    os::D2xxLibrary& d2xx = ListingDriver();
    uint32_t count = 0;
    if (d2xx.CreateDeviceInfoList(&count) != kFtOk) return std::nullopt;
    return DeviceDetails(d2xx, count);
}

const char* OrDash(const std::string& text) { return text.empty() ? "-" : text.c_str(); }

// Where an adapter is plugged in, as D2XX says: its location, which stays
// the same for whatever adapter is plugged into that USB socket.
std::string LocationOf(const os::D2xxDeviceDetail& device)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(device.locationId));
    return text;
}

void PrintDeviceTable(std::FILE* out, const std::vector<os::D2xxDeviceDetail>& devices)
{
    constexpr const char* kRow = "%-16s %-24s %-10s %-7s %s\n";
    std::fprintf(out, kRow, "SERIAL", "DESCRIPTION", "USB PORT", "FT232R", "IN USE");
    for (const auto& device : devices) {
        std::fprintf(out, kRow, OrDash(device.serial), OrDash(device.description), LocationOf(device).c_str(),
                     device.description == kAdapterDescription ? "yes" : "no",
                     device.flags & os::kFtFlagOpened ? "yes, by a program" : "no");
    }
}

std::sig_atomic_t volatile caughtExit = 0;
std::sig_atomic_t volatile interruptions = 0;
constexpr int kExitInterrupt = 130;
constexpr int kExitHangup = 129;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (caughtExit == 0) caughtExit = kExitInterrupt;
        interruptions = interruptions + 1;
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The console is closing: like a hang-up. Windows ends the process
        // soon after this returns, so give the worker a moment to close.
        if (caughtExit == 0) caughtExit = kExitHangup;
        Sleep(500);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// On Windows the adapter is always the one that FTDI's driver finds, by its
// description or its serial number; a serial port cannot be named.
std::unique_ptr<HardwareAdapter> MakeHardwareAdapter(const AdapterChoice& choice, std::string* error)
{
    if (!choice.port.empty()) {
        *error = "--port " + choice.port + ": not on Windows, where the adapter is found through FTDI's driver";
        return nullptr;
    }
    return std::make_unique<WindowsAdapter>(choice.serial);
}

std::vector<PresentAdapter> ListUsbSerialPorts() { return {}; }

std::vector<PresentAdapter> ListFt232rAdapters()
{
    std::vector<PresentAdapter> adapters;
    const auto devices = PresentDevices();
    if (!devices) return adapters;
    for (const auto& device : *devices)
        if (device.description == kAdapterDescription)
            adapters.push_back({"", device.serial, false, LocationOf(device), {}});
    // The driver lists devices in the order it found them, which a re-plug
    // changes; the serial number does not.
    std::sort(adapters.begin(), adapters.end(),
              [](const PresentAdapter& a, const PresentAdapter& b) { return a.serial < b.serial; });
    return adapters;
}

void ListPorts(std::FILE* out)
{
    os::D2xxLibrary& d2xx = ListingDriver();
    uint32_t count = 0;
    if (d2xx.CreateDeviceInfoList(&count) != kFtOk) {
        std::fputs("FTDI's D2XX driver (ftd2xx.dll) is not installed, so no adapter can be listed.\n", out);
        return;
    }
    if (count == 0) {
        std::fputs("No FTDI USB-serial adapter is plugged in.\n", out);
        return;
    }
    if (const auto devices = DeviceDetails(d2xx, count)) {
        PrintDeviceTable(out, *devices);
        return;
    }
    // An older driver that cannot describe its devices: only how many.
    std::fprintf(out, "%u FTDI USB-serial adapter(s) plugged in; kestan-cli opens the one named \"%s\",\n"
                      "or the one that --adapter SERIAL names.\n",
                 static_cast<unsigned>(count), kAdapterDescription);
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

TerminalSize SizeOfTerminal(std::FILE* stream)
{
    HANDLE console = ConsoleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (!console || !GetConsoleScreenBufferInfo(console, &info)) return {};
    return {info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
}

void CatchInterruptions() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptExitCode() { return caughtExit; }

int InterruptionCount() { return interruptions; }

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
