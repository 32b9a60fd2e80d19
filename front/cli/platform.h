// What the console updater takes from the system it runs on; one file per
// system provides it, chosen at link time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "link/adapter.h"

namespace kestan::cli {

// Which adapter the user asked for.
struct AdapterChoice {
    std::string port;    // a serial device's path; empty: look the adapter up
    std::string serial;  // an FT232R's USB serial number; empty: any
};

// An FT232R adapter that is plugged in, as the station tells a worker to
// open it and shows it to the operator.
struct PresentAdapter {
    std::string port;    // Linux: its tty, /dev/ttyUSBn; Windows: empty (D2XX opens by serial)
    std::string serial;  // its USB serial number; empty when it has none
    bool byPort = false; // opened by its port, as the user named it, not looked up by its serial number
    // Where it is plugged in (Linux: the USB bus path, such as 1-1.2;
    // Windows: D2XX's location, such as 0x0021); empty when unknown.
    std::string usbPath{};
    // The station's name for it (--slot); empty: it has none.
    std::string slot{};
};

// The real adapter backend, with what it can tell the user.
class HardwareAdapter {
public:
    virtual ~HardwareAdapter() = default;
    virtual AdapterBackend& Backend() = 0;
    // The adapter opened last, for the report; fields empty where unknown.
    virtual PresentAdapter LastOpened() = 0;
    // Why the latest failing operation failed, in one line naming the port,
    // with the remedy where there is one.
    virtual std::string Reason() = 0;
    // A change the user should hear of once (the adapter came back under
    // another name); empty when there is none.
    virtual std::string TakeNotice() = 0;
};

// The backend for `choice`. Returns null with a one-line reason when the
// choice cannot be used at all (a named port that is not a serial device).
std::unique_ptr<HardwareAdapter> MakeHardwareAdapter(const AdapterChoice& choice, std::string* error);

// Every adapter present now whose description is "FT232R USB UART" (Linux:
// from sysfs; Windows: from D2XX's device list), in a stable order; none
// when the list cannot be had.
std::vector<PresentAdapter> ListFt232rAdapters();

// Every USB-serial port present, whatever its product string, with its
// serial number: where an adapter named by its port can be found again
// under another name (Linux). None where ports have no names (Windows).
std::vector<PresentAdapter> ListUsbSerialPorts();

// Prints every USB-serial adapter present, one a line, to `out`.
void ListPorts(std::FILE* out);

// The system's millisecond clock.
Clock& RealClock();

bool IsTerminal(std::FILE* stream);
// The terminal's size behind `stream`; 0 and 0 when unknown.
struct TerminalSize {
    int rows = 0;
    int columns = 0;
};
TerminalSize SizeOfTerminal(std::FILE* stream);

// From now on Ctrl-C, termination and hang-up only set a flag, and a write
// to a closed pipe fails instead of ending the program. The exit code of the
// first such signal, 0 while none has come.
void CatchInterruptions();
int InterruptExitCode();
// How many such signals have come so far (the station stops at the first
// and ends its workers at the second).
int InterruptionCount();

// Called once at start and at exit (Windows asks for 1 ms timer resolution).
void PlatformStart();
void PlatformStop();

}  // namespace kestan::cli
