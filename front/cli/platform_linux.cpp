/*
 * Linux side of the command line's platform layer: it checks a named serial port, builds the tty
 * adapter over /sys and /dev, lists USB-serial ports, supplies the monotonic clock and terminal
 * queries, and catches interrupting signals. Adapter failure reasons get a remedy appended
 * according to the adapter's kind of trouble. The signal handler writes only two counters, and
 * InterruptExitCode and InterruptionCount read them; both stay zero until CatchInterruptions has
 * been called. PlatformStart and PlatformStop have nothing to do here.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "front/cli/platform.h"
#include "link/connection.h"
#include "os/linux/monotonic_clock.h"
#include "os/linux/sysfs_ports.h"
#include "os/linux/tty_adapter.h"

namespace kestan::cli {
namespace {

// Every adapter and every port listing in this file uses this same pair of roots.
constexpr char kSysfsRoot[] = "/sys";
constexpr char kDevRoot[] = "/dev";

// The remedy for each kind of trouble, after the system's own reason.
struct Remedy {
    os::AdapterTrouble trouble;
    const char* text;
};
// Searched in order by WithRemedy; a trouble kind not listed here leaves the reason without a
// remedy.
constexpr Remedy kRemedies[] = {
    {os::AdapterTrouble::NotPermitted, "add your user to the 'dialout' group; see README, Troubleshooting"},
    {os::AdapterTrouble::InUse,
     "another program holds it, ModemManager or a terminal program perhaps; see README, Troubleshooting"},
    {os::AdapterTrouble::Missing, "is the adapter plugged in? kestan-cli --ports lists the adapters present"},
    {os::AdapterTrouble::NotFound,
     "plug it in, or name another adapter with --port or --adapter; kestan-cli --ports lists those present"},
};

std::string WithRemedy(const std::string& reason, os::AdapterTrouble trouble)
{
    // The first entry matching the trouble wins: a NotPermitted reason "P: Permission denied"
    // becomes "P: Permission denied (add your user ...)".
    for (const Remedy& remedy : kRemedies)
        if (remedy.trouble == trouble) return reason + " (" + remedy.text + ")";
    return reason;
}

// Refuses a path that cannot be a serial device. A character device is
// opened for a moment to ask whether it is a terminal; one that cannot be
// opened now (busy, not permitted) is left to the wait for the adapter,
// which tells why.
bool CheckPort(const std::string& port, std::string* error)
{
    struct stat info {};
    // stat follows symbolic links, so a link is judged by the device it points to.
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
    // O_NONBLOCK keeps the open from waiting on the modem lines, and O_NOCTTY keeps the device
    // from becoming this process's controlling terminal.
    const int fd = open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A device that cannot be opened now is accepted; the adapter's own open reports why later.
    if (fd < 0) return true;
    const bool terminal = isatty(fd) == 1;
    close(fd);
    if (!terminal) {
        *error = port + ": is a character device but not a terminal, so not a serial device";
        return false;
    }
    return true;
}

// The tty adapter is itself the backend; Reason joins its last error with the remedy for its last
// kind of trouble.
class LinuxAdapter final : public HardwareAdapter {
public:
    explicit LinuxAdapter(os::TtyAdapterOptions options) : tty_(std::move(options)) {}
    AdapterBackend& Backend() override { return tty_; }
    std::string Reason() override { return WithRemedy(tty_.LastError(), tty_.LastTrouble()); }
    std::string TakeNotice() override { return tty_.TakeNotice(); }
    PresentAdapter LastOpened() override { return {tty_.LastOpenedPath(), tty_.LastOpenedSerial()}; }

private:
    os::TtyAdapter tty_;
};

// Written only by OnInterruption; volatile sig_atomic_t makes the handler's writes visible to the
// reads below.
volatile std::sig_atomic_t caughtSignal = 0;
volatile std::sig_atomic_t interruptions = 0;

extern "C" void OnInterruption(int signal)
{
    // Only the first signal is kept, so SIGINT followed by SIGTERM still exits with SIGINT's code;
    // later signals only raise the count.
    if (caughtSignal == 0) caughtSignal = signal;
    interruptions = interruptions + 1;
}

}  // namespace

std::unique_ptr<HardwareAdapter> MakeHardwareAdapter(const AdapterChoice& choice, std::string* error)
{
    os::TtyAdapterOptions options;
    options.sysfsRoot = kSysfsRoot;
    options.devRoot = kDevRoot;
    options.serial = choice.serial;
    if (!choice.port.empty()) {
        // On refusal CheckPort has already filled in the error, and null is returned.
        if (!CheckPort(choice.port, error)) return nullptr;
        options.fixedPort = choice.port;
    }
    return std::make_unique<LinuxAdapter>(options);
}

void ListPorts(std::FILE* out)
{
    // The heading is printed only when at least one port is found.
    const auto ports = os::DescribeUsbSerialPorts(kSysfsRoot, kDevRoot);
    if (ports.empty()) {
        std::fputs("No USB-serial adapter is plugged in.\n", out);
        return;
    }
    std::fprintf(out, "%-14s %-24s %-16s %-10s %-7s %s\n", "PORT", "PRODUCT", "SERIAL", "USB PORT", "FT232R",
                 "MAY OPEN");
    for (const auto& port : ports) {
        std::fprintf(out, "%-14s %-24s %-16s %-10s %-7s %s\n", port.path.c_str(),
                     port.usb.product.empty() ? "-" : port.usb.product.c_str(),
                     port.usb.serial.empty() ? "-" : port.usb.serial.c_str(),
                     port.usbPath.empty() ? "-" : port.usbPath.c_str(),
                     port.usb.product == kAdapterDescription ? "yes" : "no",
                     port.mayOpen ? "yes" : "no (see README, Troubleshooting)");
    }
}

Clock& RealClock()
{
    // One clock for the process, built on the first call.
    static os::MonotonicClock clock;
    return clock;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

TerminalSize SizeOfTerminal(std::FILE* stream)
{
    winsize size {};
    // When the stream is not a terminal, as with a pipe, the ioctl fails and a default size is
    // returned.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_row, size.ws_col};
}

void CatchInterruptions()
{
    struct sigaction action {};
    action.sa_handler = OnInterruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of the answer to a question ends at once.
    action.sa_flags = 0;
    // The same handler serves all three signals; SIGPIPE is ignored, so a write to a closed pipe
    // fails with an error instead of ending the process.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int InterruptExitCode()
{
    const int signal = caughtSignal;
    // Shell convention: SIGINT (2) gives 130 and SIGHUP (1) gives 129; no signal gives 0.
    return signal == 0 ? 0 : 128 + signal;
}

int InterruptionCount() { return interruptions; }

std::vector<PresentAdapter> ListUsbSerialPorts()
{
    std::vector<PresentAdapter> ports;
    // Every USB-serial port, whatever its product; ListFt232rAdapters below keeps only the FT232R
    // ones.
    for (const auto& port : os::DescribeUsbSerialPorts(kSysfsRoot, kDevRoot))
        ports.push_back({port.path, port.usb.serial, false, port.usbPath, {}});
    return ports;
}

std::vector<PresentAdapter> ListFt232rAdapters()
{
    std::vector<PresentAdapter> adapters;
    for (const auto& port : os::DescribeUsbSerialPorts(kSysfsRoot, kDevRoot)) {
        // The same listing, filtered on an exact match of the product string.
        if (port.usb.product == kAdapterDescription)
            adapters.push_back({port.path, port.usb.serial, false, port.usbPath, {}});
    }
    return adapters;
}

// On Linux there is nothing to set up or restore.
void PlatformStart() {}
void PlatformStop() {}

}  // namespace kestan::cli
