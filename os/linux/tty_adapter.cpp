/*
 * Makes Linux ttys answer the adapter interface. An open finds its port either at the fixed path
 * or by matching a ttyUSB port's USB product string (and optional serial) through sysfs. It then
 * takes the tty exclusively, sets it raw at 38400 8N1 without flow control, and keeps a Port
 * record whose address is the handle every later call passes back. Each failure goes through Fail,
 * which stores the reason and trouble kind under errorLock_ for LastError and LastTrouble; FailOn
 * turns errors that mean the device vanished into Gone, so a disconnection always reads the same.
 * The USB place of the last described port is remembered, so that a fixed port can be found again
 * under a new ttyUSB name.
 */
#include "os/linux/tty_adapter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "clock/clock.h"
#include "os/linux/sysfs_ports.h"
#include "os/linux/tty_line.h"

namespace kestan::os {
namespace {

// D2XX values, from the library's documentation.
constexpr uint16_t kFlowNone = 0x0000;
constexpr uint8_t kBits8 = 8;
constexpr uint8_t kStopBits1 = 0;
constexpr uint8_t kParityNone = 0;
constexpr uint32_t kDeviceType232R = 5;
constexpr uint32_t kDeviceTypeUnknown = 3;
// FTDI's USB vendor ID, and the device release that marks an FT232R.
constexpr uint16_t kFtdiVendorId = 0x0403;
// GetDeviceInfo reports kDeviceType232R only when both this and the FTDI vendor ID match; any
// other device, or one whose identity sysfs did not give (zeros), reports kDeviceTypeUnknown.
constexpr uint16_t kFt232rRelease = 0x0600;

// The speed a port is opened at, until it is told another.
constexpr speed_t kOpeningSpeed = B38400;

// A request frame is at most 260 bytes, under 70 ms at 38400 baud; a write
// that cannot be handed over in a second never will be.
constexpr int kWriteTimeoutMs = 1000;

// ASYNC_LOW_LATENCY makes ftdi_sio run the latency timer at 1 ms.
constexpr uint32_t kLowLatencyMs = 1;
// With bytes delivered within this, an event character adds nothing.
constexpr uint32_t kEventCharNeedlessMs = 4;
// ftdi_sio's event_char takes the character in bits 0-7 and "enabled" in bit 8.
constexpr unsigned kEventCharEnableBit = 0x100;

// The smallest text buffers a caller of GetDeviceInfo may lend.
constexpr std::size_t kInfoTextSize = 64;

// Whether this attribute exists in the port's sysfs directory at open time decides
// hasLatencyTimer.
constexpr const char* kLatencyAttribute = "latency_timer";

// Every operation on a port that has gone says so in the same words, so the
// user hears the one cause once, whichever call met it first.
constexpr const char* kDisconnectedReason = "the adapter was disconnected";
constexpr const char* kEventCharAttribute = "event_char";

// Copies at most kInfoTextSize - 1 characters and always terminates, so a 70-character product
// string arrives as its first 63 characters; a null `out` means the caller does not want that
// text.
void CopyText(char* out, const std::string& text)
{
    if (!out) return;
    const std::size_t length = std::min(text.size(), kInfoTextSize - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

}  // namespace

// One open tty. The handle is this record's address, and ports_ owns it through a unique_ptr so
// that the address stays valid while the vector grows.
struct TtyAdapter::Port {
    int fd = -1;
    std::string path;
    // The port's sysfs directory; empty for a tty that sysfs does not
    // describe (a pseudo-terminal, or no sysfs at all).
    fs::path sysfsDir;
    // Whether ftdi_sio (or a driver like it) exposes a latency timer: only
    // then can bytes be held back on the adapter.
    bool hasLatencyTimer = false;
    // Read once at open and reported by GetDeviceInfo without rereading; it stays empty and zero
    // when sysfsDir is empty.
    UsbIdentity identity;

    // How long the port may hold received bytes back, as far as it can tell.
    std::optional<uint32_t> LatencyMs() const
    {
        // With no latency timer, nothing holds bytes back, so 0. Otherwise the attribute's value
        // wins; when it cannot be read, a set low-latency flag counts as 1 ms, and anything else
        // is unknown.
        if (!hasLatencyTimer) return 0;
        if (auto timer = ReadNumber(sysfsDir, kLatencyAttribute)) return *timer;
        if (LowLatencySet(fd)) return kLowLatencyMs;
        return std::nullopt;
    }
    bool DeliversWithin(uint32_t ms) const
    {
        const auto latency = LatencyMs();
        // An unknown latency never counts as fast enough: a timer of 16 with ms 4 gives false, and
        // a timer of 1 gives true.
        return latency && *latency <= ms;
    }
};

namespace {

// Only called after a failed open, so None folds into Other with the unmapped cases.
AdapterTrouble TroubleOf(TtyOpenFailure failure)
{
    switch (failure) {
    case TtyOpenFailure::Missing: return AdapterTrouble::Missing;
    case TtyOpenFailure::NotATerminal: return AdapterTrouble::NotATerminal;
    case TtyOpenFailure::InUse: return AdapterTrouble::InUse;
    case TtyOpenFailure::NotPermitted: return AdapterTrouble::NotPermitted;
    case TtyOpenFailure::None:
    case TtyOpenFailure::Other: break;
    }
    return AdapterTrouble::Other;
}

UsbPlace PlaceOf(const fs::path& portDir, const UsbIdentity& identity)
{
    // The bus path is the name of the USB device directory two levels above the port, so
    // .../1-1.2/1-1.2:1.0/ttyUSB0 gives 1-1.2.
    return {identity.serial, UsbDeviceDirOf(portDir).filename().string()};
}

// The same adapter: by its serial number when it has one, else by where it
// is plugged in.
bool SamePlace(const UsbPlace& a, const UsbPlace& b)
{
    // When either side has a serial number the serials must be equal, so an adapter with a serial
    // never matches a serial-less one in the same socket. Two empty bus paths never match.
    if (!a.serial.empty() || !b.serial.empty()) return a.serial == b.serial;
    return !a.busPath.empty() && a.busPath == b.busPath;
}

}  // namespace

// fixedPath_ starts as the configured port; OpenFixedPort replaces it when the adapter reappears
// elsewhere.
TtyAdapter::TtyAdapter(TtyAdapterOptions options) : options_(std::move(options)), fixedPath_(options_.fixedPort) {}

TtyAdapter::~TtyAdapter()
{
    // CloseTty also clears the exclusive-use mark, so ports left open do not lock out the next
    // opener.
    for (auto& port : ports_) CloseTty(port->fd);
}

std::string TtyAdapter::LastError() const
{
    std::lock_guard lock(errorLock_);
    return lastError_;
}

AdapterTrouble TtyAdapter::LastTrouble() const
{
    std::lock_guard lock(errorLock_);
    return lastTrouble_;
}

std::string TtyAdapter::TakeNotice()
{
    std::lock_guard lock(errorLock_);
    // Emptying the notice as it is taken makes each one heard once.
    return std::exchange(notice_, {});
}

// A handle not in ports_, because it was closed or never opened here, yields nullptr and is never
// dereferenced.
TtyAdapter::Port* TtyAdapter::Find(FtHandle handle)
{
    for (auto& port : ports_)
        if (port.get() == handle) return port.get();
    return nullptr;
}

FtStatus TtyAdapter::Gone(const Port& port)
{
    // Every vanished-port failure returns kFtDeviceNotFound with trouble Gone and the same
    // wording, whichever call met it.
    return Fail(kFtDeviceNotFound, port.path + ": " + kDisconnectedReason, AdapterTrouble::Gone);
}

FtStatus TtyAdapter::FailOn(const Port& port, int error, const std::string& what)
{
    // Vanished also looks at whether the descriptor still answers, so even an unrelated errno
    // reads as Gone once the tty has hung up.
    if (Vanished(port.fd, error)) return Gone(port);
    return Fail(kFtOtherError, port.path + ": " + what + ": " + std::strerror(error));
}

// The only place lastError_ and lastTrouble_ change; a successful call leaves the previous failure
// in place.
FtStatus TtyAdapter::Fail(FtStatus status, std::string reason, AdapterTrouble trouble)
{
    std::lock_guard lock(errorLock_);
    lastError_ = std::move(reason);
    lastTrouble_ = trouble;
    return status;
}

FtStatus TtyAdapter::CreateDeviceInfoList(uint32_t* count)
{
    if (!count) return Fail(kFtInvalidParameter, "no place for the device count");
    // The current fixedPath_ is counted, possibly the path the adapter moved to; a missing or
    // non-character node gives 0 without recording a failure.
    if (!options_.fixedPort.empty()) {
        struct stat info{};
        *count = (stat(fixedPath_.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) ? 1 : 0;
        return kFtOk;
    }
    // An empty list is a valid answer; only an unreadable sysfs records a failure, with count 0.
    const auto names = ListUsbTtys(options_.sysfsRoot);
    if (!names) {
        *count = 0;
        return Fail(kFtOtherError, "cannot list " + (fs::path(options_.sysfsRoot) / "class" / "tty").string() +
                                       ": without sysfs the adapter cannot be found; name its port instead");
    }
    *count = static_cast<uint32_t>(names->size());
    return kFtOk;
}

FtStatus TtyAdapter::OpenEx(const void* arg, uint32_t flags, FtHandle* handle)
{
    // The handle is cleared first so that every failing open leaves it null.
    if (!handle) return Fail(kFtInvalidParameter, "no place for the handle");
    *handle = nullptr;
    // Even with a fixed port, arg must be non-null, although the description is then ignored.
    if (flags != kFtOpenByDescription || !arg)
        return Fail(kFtInvalidParameter, "the adapter can only be opened by its description");
    if (!options_.fixedPort.empty()) return OpenFixedPort(handle);
    return OpenByDescription(static_cast<const char*>(arg), handle);
}

FtStatus TtyAdapter::OpenFixedPort(FtHandle* handle)
{
    const FtStatus status = OpenPort(fixedPath_, "", handle);
    // The search for a moved adapter runs only when the node was missing and an earlier open
    // remembered a place; every other trouble is returned as it came.
    if (status == kFtOk || LastTrouble() != AdapterTrouble::Missing || !remembered_) return status;
    // The node is gone: the adapter may be back under another name, as when
    // it was pulled out while its old node was still held open.
    const std::string moved = FindPort(*remembered_);
    if (moved.empty()) return status;
    const std::string path = (fs::path(options_.devRoot) / moved).string();
    // When the moved port cannot be opened, the recorded reason is that second attempt's, not the
    // original missing node's.
    if (OpenPort(path, moved, handle) != kFtOk) return kFtDeviceNotOpened;
    {
        std::lock_guard lock(errorLock_);
        notice_ = "the adapter of " + fixedPath_ + " is back as " + path + "; using " + path;
    }
    // Later opens and device counts now use the new path.
    fixedPath_ = path;
    return kFtOk;
}

// Rereads each port's identity, so the first port in numeric order whose place matches now wins.
std::string TtyAdapter::FindPort(const UsbPlace& place) const
{
    const auto names = ListUsbTtys(options_.sysfsRoot);
    if (!names) return {};
    for (const auto& name : *names) {
        const fs::path portDir = PortDirOfTty(options_.sysfsRoot, name);
        if (!portDir.empty() && SamePlace(PlaceOf(portDir, ReadUsbIdentity(UsbDeviceDirOf(portDir))), place))
            return name;
    }
    return {};
}

// Ports are tried in numeric order with an exact product match; the first of the matching ones
// that opens is taken.
FtStatus TtyAdapter::OpenByDescription(const std::string& description, FtHandle* handle)
{
    const auto names = ListUsbTtys(options_.sysfsRoot);
    if (!names) return Fail(kFtDeviceNotFound, "cannot list the ttys in sysfs");
    bool matched = false;
    for (const auto& name : *names) {
        const fs::path portDir = PortDirOfTty(options_.sysfsRoot, name);
        if (portDir.empty()) continue;
        const UsbIdentity usb = ReadUsbIdentity(UsbDeviceDirOf(portDir));
        if (usb.product != description) continue;
        if (!options_.serial.empty() && usb.serial != options_.serial) continue;
        matched = true;
        // One in use or refused: another adapter of the same kind may serve.
        if (OpenPort((fs::path(options_.devRoot) / name).string(), name, handle) == kFtOk) return kFtOk;
    }
    // Every matching port failed to open; the recorded reason is the last attempt's.
    if (matched) return kFtDeviceNotOpened;  // OpenPort has told why
    if (!options_.serial.empty())
        return Fail(kFtDeviceNotFound,
                    "no \"" + description + "\" adapter with serial number " + options_.serial + " is plugged in",
                    AdapterTrouble::NotFound);
    return Fail(kFtDeviceNotFound, "no USB serial port \"" + description + "\" is plugged in",
                AdapterTrouble::NotFound);
}

// With a sysfs name the port directory is found by that name; a fixed path (possibly a symlink or
// pty) is found instead by the opened descriptor's device number. On a settings failure the
// descriptor is closed and nothing is recorded.
FtStatus TtyAdapter::OpenPort(const std::string& path, const std::string& sysfsName, FtHandle* handle)
{
    std::string error;
    TtyOpenFailure failure = TtyOpenFailure::None;
    const int fd = OpenTty(path, error, &failure);
    if (fd < 0) return Fail(kFtDeviceNotOpened, error, TroubleOf(failure));
    // Each setter rereads the settings to confirm them, because tcsetattr succeeds when only part
    // of a change was made.
    if (!SetRaw(fd) || !SetNoFlowControl(fd) || !SetEightNoneOne(fd) || !SetSpeed(fd, kOpeningSpeed)) {
        CloseTty(fd);
        return Fail(kFtIoError, path + ": cannot be set raw at 38400 8N1 without flow control");
    }
    auto port = std::make_unique<Port>();
    port->fd = fd;
    port->path = path;
    if (!sysfsName.empty()) {
        port->sysfsDir = PortDirOfTty(options_.sysfsRoot, sysfsName);
    } else {
        struct stat info{};
        if (fstat(fd, &info) == 0) port->sysfsDir = PortDirOfDevice(options_.sysfsRoot, info.st_rdev);
    }
    // A tty that sysfs does not describe leaves remembered_ as an earlier open set it.
    if (!port->sysfsDir.empty()) {
        std::error_code ignored;
        port->hasLatencyTimer = fs::exists(port->sysfsDir / kLatencyAttribute, ignored);
        port->identity = ReadUsbIdentity(UsbDeviceDirOf(port->sysfsDir));
        remembered_ = PlaceOf(port->sysfsDir, port->identity);
    }
    lastOpenedPath_ = path;
    // Empty for a pty or for an adapter without a serial number.
    lastOpenedSerial_ = port->identity.serial;
    *handle = port.get();
    ports_.push_back(std::move(port));
    return kFtOk;
}

FtStatus TtyAdapter::Close(FtHandle handle)
{
    // After the erase the handle is invalid, and closing it again gives kFtInvalidHandle.
    auto it = std::find_if(ports_.begin(), ports_.end(), [&](const auto& port) { return port.get() == handle; });
    if (it == ports_.end()) return Fail(kFtInvalidHandle, "close of a port that is not open");
    CloseTty((*it)->fd);
    ports_.erase(it);
    return kFtOk;
}

FtStatus TtyAdapter::SetFlowControl(FtHandle handle, uint16_t mode, uint8_t, uint8_t)
{
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "flow control on a port that is not open");
    // Checked before touching the tty; the two flow characters are ignored.
    if (mode != kFlowNone) return Fail(kFtInvalidParameter, "only \"no flow control\" is supported");
    if (!SetNoFlowControl(port->fd)) return FailOn(*port, errno, "cannot turn flow control off");
    return kFtOk;
}

FtStatus TtyAdapter::SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity)
{
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "data format on a port that is not open");
    if (bits != kBits8 || stop != kStopBits1 || parity != kParityNone)
        return Fail(kFtInvalidParameter, "only 8 data bits, no parity, 1 stop bit are supported");
    if (!SetEightNoneOne(port->fd)) return FailOn(*port, errno, "cannot set 8N1");
    return kFtOk;
}

FtStatus TtyAdapter::SetBaudRate(FtHandle handle, uint32_t baud)
{
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "baud rate on a port that is not open");
    const std::optional<speed_t> speed = SpeedOfBaud(baud);
    // Only the standard termios rates pass, so 250000 is refused here.
    if (!speed) return Fail(kFtInvalidParameter, std::to_string(baud) + " baud is not a rate the tty driver knows");
    if (!SetSpeed(port->fd, *speed)) return FailOn(*port, errno, "cannot set " + std::to_string(baud) + " baud");
    return kFtOk;
}

FtStatus TtyAdapter::SetLatencyTimer(FtHandle handle, uint8_t ms)
{
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "latency timer on a port that is not open");
    // Checked first so that an unplugged adapter reads as Gone rather than as a latency trouble.
    if (!StillThere(port->fd)) return Gone(*port);
    if (!port->hasLatencyTimer) {
        // Nothing holds bytes back; low latency only spares the kernel's own
        // deferred hand-over where the driver knows it (a pty does not).
        SetLowLatency(port->fd);
        return kFtOk;
    }
    // Writing needs permission that a user often lacks; what counts is the
    // value the port ends up with, so the refusal only shapes the message.
    std::string refusal;
    // The write's result is deliberately ignored; the check that follows decides. For ms 16 with
    // the write refused but the timer already reading 16, the call succeeds.
    WriteAttribute(port->sysfsDir, kLatencyAttribute, std::to_string(ms), refusal);
    if (port->DeliversWithin(ms)) return kFtOk;
    SetLowLatency(port->fd);
    // Passes only if LatencyMs now reports at most ms, for instance when the timer cannot be read
    // and the low-latency flag has just been set (1 ms).
    if (port->DeliversWithin(ms)) return kFtOk;
    const auto latency = port->LatencyMs();
    return Fail(kFtIoError, port->path + ": latency timer stays at " +
                                (latency ? std::to_string(*latency) + " ms" : std::string("an unknown value")) +
                                (refusal.empty() ? "" : " (" + refusal + ")") + " and low latency was refused");
}

FtStatus TtyAdapter::SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t, uint8_t errorEnable)
{
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "characters on a port that is not open");
    if (errorEnable) return Fail(kFtInvalidParameter, "an error character cannot be set through the tty driver");
    if (!StillThere(port->fd)) return Gone(*port);
    std::string refusal;
    // A carriage return (13) enabled gives 13 | 256 = 269, written as "269"; eventEnable zero
    // writes the bare character.
    const unsigned value = eventChar | (eventEnable ? kEventCharEnableBit : 0U);
    if (!port->sysfsDir.empty() && WriteAttribute(port->sysfsDir, kEventCharAttribute, std::to_string(value), refusal))
        return kFtOk;
    // Without a writable attribute the call still succeeds when bytes arrive within 4 ms; a pty,
    // with no latency timer, counts as 0 ms.
    if (port->DeliversWithin(kEventCharNeedlessMs)) return kFtOk;
    return Fail(kFtIoError, port->path + ": cannot set the event character" +
                                (refusal.empty() ? "" : " (" + refusal + ")") + " and the latency is above 4 ms");
}

FtStatus TtyAdapter::SetBreakOn(FtHandle handle)
{
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "break on a port that is not open");
    if (!SetBreak(port->fd, true)) return FailOn(*port, errno, "cannot start a break");
    return kFtOk;
}

FtStatus TtyAdapter::SetBreakOff(FtHandle handle)
{
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "break on a port that is not open");
    if (!SetBreak(port->fd, false)) return FailOn(*port, errno, "cannot end a break");
    return kFtOk;
}

FtStatus TtyAdapter::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    // Outputs are zeroed first so that any failure leaves zeros behind.
    if (rxBytes) *rxBytes = 0;
    if (txBytes) *txBytes = 0;
    if (events) *events = 0;
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "status of a port that is not open");
    const auto waiting = InputCount(port->fd);
    if (!waiting) return FailOn(*port, errno, "cannot count the bytes received");
    const auto unsent = OutputCount(port->fd);
    if (!unsent) return FailOn(*port, errno, "cannot count the bytes not yet sent");
    // The counts of a hung-up tty still answer (0); the hang-up shows in poll.
    if (*waiting == 0 && HungUp(port->fd)) return Gone(*port);
    if (rxBytes) *rxBytes = *waiting;
    if (txBytes) *txBytes = *unsent;
    return kFtOk;
}

void TtyAdapter::WaitForInput(FtHandle handle, uint32_t ms)
{
    Port* port = Find(handle);
    if (!port) {
        // An unknown handle still costs a short sleep, so a caller's polling loop does not spin.
        SleepMs(kInputPollMs);
        return;
    }
    // The wait is cut to kLongestInputWaitMs, so 200 becomes 50; whether input came is left to the
    // caller's next status call.
    WaitReadable(port->fd, static_cast<int>(std::min(ms, kLongestInputWaitMs)));
    SleepMs(0);
}

FtStatus TtyAdapter::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    if (got) *got = 0;
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "read from a port that is not open");
    // A null buffer is accepted only for a count of 0.
    if (!got || (!buffer && count > 0)) return Fail(kFtInvalidParameter, "read without a buffer");
    // Takes what is queued without waiting; an empty queue succeeds with got 0.
    if (!ReadAvailable(port->fd, buffer, count, *got)) return FailOn(*port, errno, "read failed");
    return kFtOk;
}

FtStatus TtyAdapter::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    if (written) *written = 0;
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "write to a port that is not open");
    if (!written || (!buffer && count > 0)) return Fail(kFtInvalidParameter, "write without a buffer");
    // On failure *written holds the partial count, giving for instance "wrote 100 of 260 bytes"; a
    // timeout reports ETIMEDOUT, which reads as Gone only if the tty no longer answers.
    if (!WriteAll(port->fd, buffer, count, *written, kWriteTimeoutMs))
        return FailOn(*port, errno, "wrote " + std::to_string(*written) + " of " + std::to_string(count) + " bytes");
    return kFtOk;
}

FtStatus TtyAdapter::GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                                   void*)
{
    Port* port = Find(handle);
    if (!port) return Fail(kFtInvalidHandle, "device info of a port that is not open");
    std::error_code ignored;
    // A sysfs directory that has vanished while the descriptor still answers also means the
    // adapter was pulled out.
    if (!StillThere(port->fd) || (!port->sysfsDir.empty() && !fs::exists(port->sysfsDir, ignored))) return Gone(*port);
    const UsbIdentity& usb = port->identity;
    const bool is232r = usb.vendorId == kFtdiVendorId && usb.release == kFt232rRelease;
    if (type) *type = is232r ? kDeviceType232R : kDeviceTypeUnknown;
    // The vendor ID goes in the high 16 bits: 0x0403 with product 0x6001 gives 0x04036001.
    if (id) *id = (static_cast<uint32_t>(usb.vendorId) << 16) | usb.productId;
    CopyText(serial, usb.serial);
    // A port without a product string, such as a pty, is described by its tty path.
    CopyText(description, usb.product.empty() ? port->path : usb.product);
    return kFtOk;
}

}  // namespace kestan::os
