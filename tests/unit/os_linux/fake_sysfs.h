// A sysfs and /dev of the test's own in a temporary directory, laid out as
// the kernel lays out USB serial ports:
//
//   sys/devices/usb1/1-N/                       product, serial, idVendor, ...
//   sys/devices/usb1/1-N/1-N:1.0/ttyUSBn/       latency_timer, event_char
//   sys/devices/usb1/1-N/1-N:1.0/ttyUSBn/tty/ttyUSBn/device -> ../../../ttyUSBn
//   sys/class/tty/ttyUSBn -> ../../devices/usb1/.../tty/ttyUSBn
//   sys/dev/char/MAJ:MIN  -> the same, when asked for
//   dev/ttyUSBn           -> the tty that plays the port (a pseudo-terminal)
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kestan::os::test {

namespace fs = std::filesystem;

class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::string SysfsRoot() const { return (root_ / "sys").string(); }
    std::string DevRoot() const { return (root_ / "dev").string(); }
    // A scratch directory beside the tree, for files that are not ports.
    fs::path Scratch() const { return root_ / "scratch"; }

    // Adds ttyUSB`n`, an FT232R-like USB serial port whose USB device reads
    // `product` (written with the newline sysfs ends it with), played by the
    // tty at `node`. Returns the port's directory.
    fs::path AddUsbTty(int n, const std::string& product, const std::string& node);
    // Adds a tty that is not a USB serial port (such as ttyS0 or console).
    void AddOtherTty(const std::string& name);
    // Makes the character device `device` known under sys/dev/char as ttyUSB`n`.
    void MapDeviceNumber(dev_t device, int n);

    fs::path PortDir(int n) const;
    fs::path UsbDeviceDir(int n) const;
    static void WriteFile(const fs::path& path, const std::string& text);
    static std::string ReadFile(const fs::path& path);

private:
    fs::path root_;
};

}  // namespace kestan::os::test
