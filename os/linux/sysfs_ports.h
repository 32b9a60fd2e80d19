// What sysfs tells about the kernel's USB serial ports: which ttyUSB ports
// exist, the USB device behind each, and the ftdi_sio attributes of a port
// (latency timer, event character).
//
// The sysfs root is a parameter so that tests can lay out a tree of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestan::os {

namespace fs = std::filesystem;

// The names of the ttyUSB ports under <sysfsRoot>/class/tty, in numeric order
// (ttyUSB2 before ttyUSB10); nullopt when that directory cannot be listed.
std::optional<std::vector<std::string>> ListUsbTtys(const fs::path& sysfsRoot);

// The port's own device directory (the resolved `device` link of the tty,
// .../X-Y/X-Y:1.0/ttyUSBn for a USB serial port), where ftdi_sio keeps its
// attributes; empty when there is none.
fs::path PortDirOfTty(const fs::path& sysfsRoot, const std::string& ttyName);
// The same, found by the character device number of an open tty.
fs::path PortDirOfDevice(const fs::path& sysfsRoot, dev_t device);

// The USB device two levels above a USB serial port's directory (above the
// interface), which holds the product string, serial number and IDs.
fs::path UsbDeviceDirOf(const fs::path& portDir);

// One sysfs attribute's text without its trailing newline; nullopt when it
// cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& dir, const char* name);
// Writes `value` to an attribute; false with the reason in `error` when the
// attribute is absent, not permitted, or refuses the value.
bool WriteAttribute(const fs::path& dir, const char* name, const std::string& value, std::string& error);
// An attribute that is a number (decimal, or hexadecimal when `base` is 16).
std::optional<uint32_t> ReadNumber(const fs::path& dir, const char* name, int base = 10);

// What the USB device says about itself; missing strings are empty and
// missing numbers 0.
struct UsbIdentity {
    std::string product;
    std::string serial;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;  // bcdDevice
};
UsbIdentity ReadUsbIdentity(const fs::path& usbDeviceDir);

// One USB serial port as a user picks among them.
struct UsbSerialPort {
    std::string path;  // the device node under devRoot
    UsbIdentity usb;
    // Where it is plugged in: the USB device's bus path, such as 1-1.2 (bus 1,
    // port 1 of the root hub, port 2 of the hub there). It stays the same for
    // whatever adapter is plugged into that socket; empty when unknown.
    std::string usbPath;
    bool mayOpen = false;  // this user may read and write the node
};
// Every ttyUSB port that sysfs lists, in numeric order; none when sysfs
// cannot be read.
std::vector<UsbSerialPort> DescribeUsbSerialPorts(const fs::path& sysfsRoot, const fs::path& devRoot);

}  // namespace kestan::os
