// The adapter backend of Linux: the FT232R as the kernel's ftdi_sio driver
// presents it, a tty named ttyUSBn, found through sysfs by its USB product
// string. Or, for a technician's bench, any tty named by its path, a
// pseudo-terminal included.
//
// Handles are this backend's own port records; several ports may be open at
// once, each taken exclusively.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/adapter.h"

namespace kestan::os {

struct TtyAdapterOptions {
    // Where sysfs and the device nodes are; tests point both into a tree of
    // their own.
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    // When not empty, OpenEx opens exactly this tty instead of looking the
    // adapter up by its description, and the device list counts it alone.
    std::string fixedPort;
};

class TtyAdapter final : public AdapterBackend {
public:
    explicit TtyAdapter(TtyAdapterOptions options = {});
    ~TtyAdapter() override;  // closes every port still open
    TtyAdapter(const TtyAdapter&) = delete;
    TtyAdapter& operator=(const TtyAdapter&) = delete;

    // Why the most recent failing operation failed, in one line fit to show
    // a person (for instance "/dev/ttyUSB0: Permission denied"); empty while
    // nothing has failed. Safe to call from any thread.
    std::string LastError() const;

    // Without a fixed port: counts the ttyUSB ports that sysfs lists, none
    // being a valid answer; fails only when sysfs cannot be read, because
    // then no adapter can ever be found. With a fixed port: 1 when that path
    // names a character device, else 0; it never fails.
    FtStatus CreateDeviceInfoList(uint32_t* count) override;
    // Opens by description only (flags kFtOpenByDescription): the first
    // ttyUSB port, in numeric order, whose USB device's product string is the
    // description exactly and which can be opened; then raw at 38400 8N1
    // without flow control. With a fixed port the description is not looked
    // up and that path is opened.
    FtStatus OpenEx(const void* arg, uint32_t flags, FtHandle* handle) override;
    FtStatus Close(FtHandle handle) override;
    // The line settings take only what the updater uses: no flow control,
    // 8 data bits with no parity and 1 stop bit, 38400 baud. Any other value
    // fails with kFtInvalidParameter and changes nothing.
    FtStatus SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff) override;
    FtStatus SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity) override;
    FtStatus SetBaudRate(FtHandle handle, uint32_t baud) override;
    // Succeeds only when the port then hands received bytes on within `ms`:
    // the sysfs latency timer written and read back at `ms` or less, or else
    // ASYNC_LOW_LATENCY set (1 ms). A tty with no latency timer in sysfs (a
    // pseudo-terminal, a UART, another chip's driver) holds nothing back, so
    // it succeeds; it is still asked for low latency where it knows that.
    FtStatus SetLatencyTimer(FtHandle handle, uint8_t ms) override;
    // Writes the event character to sysfs where that is there and permitted.
    // Where not, it still succeeds when the port delivers within 4 ms anyway,
    // which is all the early delivery on the event character is for. An
    // error character cannot be set through the driver: enabling one fails.
    FtStatus SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                      uint8_t errorEnable) override;
    FtStatus SetBreakOn(FtHandle handle) override;
    FtStatus SetBreakOff(FtHandle handle) override;
    // Bytes waiting (FIONREAD) and bytes not yet sent (TIOCOUTQ); no events.
    FtStatus GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events) override;
    // Never waits: what is there, at most `count` bytes; nothing is 0 bytes
    // with success. Fails once the tty has hung up.
    FtStatus Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got) override;
    // Hands over the whole buffer, waiting for room a bounded time; success
    // only when every byte went.
    FtStatus Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written) override;
    // The presence test: fails once the device is gone (hung up, no longer a
    // working tty, or its sysfs node vanished). Otherwise fills the type
    // (FT232R when the USB IDs say so, else unknown), the ID (vendor and
    // product IDs), the serial number and the description (the product
    // string, or the path for a tty that sysfs does not describe).
    FtStatus GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                           void* reserved) override;

private:
    struct Port;

    Port* Find(FtHandle handle);
    FtStatus Fail(FtStatus status, std::string reason);
    FtStatus OpenPort(const std::string& path, const std::string& sysfsName, FtHandle* handle);
    FtStatus OpenByDescription(const std::string& description, FtHandle* handle);

    TtyAdapterOptions options_;
    std::vector<std::unique_ptr<Port>> ports_;
    mutable std::mutex errorLock_;
    std::string lastError_;
};

}  // namespace kestan::os
