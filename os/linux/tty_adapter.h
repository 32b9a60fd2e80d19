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
    KESTAN_ADAPTER_OVERRIDES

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
