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
#include <optional>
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
    // When not empty, only the FT232R with this USB serial number is taken.
    std::string serial;
};

// Which kind of trouble the most recent failure was, for a remedy to be
// offered with its reason.
enum class AdapterTrouble {
    None,
    NotFound,      // no adapter of the description (and serial) is plugged in
    Missing,       // the named port does not exist
    NotATerminal,  // the named port is not a tty
    InUse,         // another program holds the port
    NotPermitted,  // this user may not open the port
    Gone,          // the open adapter was pulled out, or its port hung up
    Other,
};

// The USB device behind a port, as the kernel names it: enough to know it
// again under another tty name after it has been plugged back in.
struct UsbPlace {
    std::string serial;   // the USB serial number, empty when it has none
    std::string busPath;  // the USB device's bus path, such as 1-1.2
};

// The longest single wait for input: a stop asked meanwhile is seen as soon
// as in the core's sleeps, which a front end's clock slices as finely.
inline constexpr uint32_t kLongestInputWaitMs = 50;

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
    AdapterTrouble LastTrouble() const;
    // A change the user should hear of, once: the remembered adapter has come
    // back under another tty name, which is now used. Empty when none.
    std::string TakeNotice();
    // The tty and USB serial number of the port opened last; empty before
    // the first open (the serial also when the port has none). Worker
    // thread only, like the operations.
    const std::string& LastOpenedPath() const { return lastOpenedPath_; }
    const std::string& LastOpenedSerial() const { return lastOpenedSerial_; }

    // Without a fixed port: counts the ttyUSB ports that sysfs lists, none
    // being a valid answer; fails only when sysfs cannot be read, because
    // then no adapter can ever be found. With a fixed port: 1 when that path
    // names a character device, else 0; it never fails.
    KESTAN_ADAPTER_OVERRIDES
    // Waits in poll() for the tty to have a byte, at most
    // kLongestInputWaitMs at a time, then lets the clock seam look for a
    // stop (a sleep of no time), as it does in every sleep.
    void WaitForInput(FtHandle handle, uint32_t ms) override;

private:
    struct Port;

    Port* Find(FtHandle handle);
    FtStatus Fail(FtStatus status, std::string reason, AdapterTrouble trouble = AdapterTrouble::Other);
    // The port has gone: kFtDeviceNotFound, with the one reason for it.
    FtStatus Gone(const Port& port);
    // A call on `port` failed with `error`: gone when that is why, else a
    // passing failure naming `what` and the system's reason.
    FtStatus FailOn(const Port& port, int error, const std::string& what);
    FtStatus OpenPort(const std::string& path, const std::string& sysfsName, FtHandle* handle);
    FtStatus OpenByDescription(const std::string& description, FtHandle* handle);
    FtStatus OpenFixedPort(FtHandle* handle);
    // The ttyUSB port whose USB device is `place`; empty when none is.
    std::string FindPort(const UsbPlace& place) const;

    TtyAdapterOptions options_;
    // The fixed port's current path: the named one, until the adapter comes
    // back under another name.
    std::string fixedPath_;
    // The adapter opened last, once sysfs has described it.
    std::optional<UsbPlace> remembered_;
    std::string lastOpenedPath_;
    std::string lastOpenedSerial_;
    std::vector<std::unique_ptr<Port>> ports_;
    mutable std::mutex errorLock_;
    std::string lastError_;
    AdapterTrouble lastTrouble_ = AdapterTrouble::None;
    std::string notice_;
};

}  // namespace kestan::os
