/*
 * Builds a throwaway sysfs and /dev tree under a fresh temporary directory, so that tests can find
 * USB serial ports as they would on a real machine. The constructor creates the empty skeleton and
 * the destructor deletes the whole tree. AddUsbTty, AddOtherTty and MapDeviceNumber add
 * directories, attribute files and relative symlinks beneath it. Each path is derived from the
 * port number `n` through UsbDeviceDir and PortDir, so MapDeviceNumber's link only resolves for an
 * `n` that AddUsbTty has already added.
 */
#include "unit/os_linux/fake_sysfs.h"

#include <stdlib.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>

namespace kestan::os::test {
namespace {

// What a freshly plugged FT232R shows before anyone tunes it.
constexpr const char* kDefaultLatency = "16\n";

}  // namespace

FakeSysfs::FakeSysfs()
{
    std::string pattern = (fs::temp_directory_path() / "kestan-sysfs-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why the string's own
    // data is passed; root_ is set only when it succeeds.
    if (mkdtemp(pattern.data())) root_ = pattern;
    fs::create_directories(root_ / "sys" / "class" / "tty");
    fs::create_directories(root_ / "sys" / "dev" / "char");
    fs::create_directories(root_ / "dev");
    fs::create_directories(Scratch());
}

FakeSysfs::~FakeSysfs()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

fs::path FakeSysfs::UsbDeviceDir(int n) const
{
    // For n = 2 this gives <root>/sys/devices/usb1/1-2.
    return root_ / "sys" / "devices" / "usb1" / ("1-" + std::to_string(n));
}

fs::path FakeSysfs::PortDir(int n) const
{
    // For n = 2 this gives .../usb1/1-2/1-2:1.0/ttyUSB2, the interface's child that holds the
    // port's own attributes.
    return UsbDeviceDir(n) / ("1-" + std::to_string(n) + ":1.0") / ("ttyUSB" + std::to_string(n));
}

fs::path FakeSysfs::AddUsbTty(int n, const std::string& product, const std::string& node)
{
    const std::string name = "ttyUSB" + std::to_string(n);
    const fs::path usb = UsbDeviceDir(n);
    const fs::path port = PortDir(n);
    const fs::path ttyDir = port / "tty" / name;
    fs::create_directories(ttyDir);
    WriteFile(usb / "product", product + "\n");
    // The serial is derived from `n` so that ports differ: n = 3 reads "A10K3\n".
    WriteFile(usb / "serial", "A10K" + std::to_string(n) + "\n");
    WriteFile(usb / "idVendor", "0403\n");
    WriteFile(usb / "idProduct", "6001\n");
    WriteFile(usb / "bcdDevice", "0600\n");
    WriteFile(port / "latency_timer", kDefaultLatency);
    // event_char exists but is empty.
    WriteFile(port / "event_char", "");
    // The link sits in port/tty/ttyUSBn, so ../../.. climbs to the interface directory, and
    // appending ttyUSBn lands back on the port directory.
    fs::create_directory_symlink(fs::path("../../..") / name, ttyDir / "device");
    // Relative targets keep the links valid wherever the temporary root happens to be.
    fs::create_directory_symlink(fs::relative(ttyDir, root_ / "sys" / "class" / "tty"),
                                 root_ / "sys" / "class" / "tty" / name);
    // The /dev entry points at `node` exactly as given, so tests can pass the pty's path.
    fs::create_symlink(node, root_ / "dev" / name);
    return port;
}

void FakeSysfs::AddOtherTty(const std::string& name)
{
    // A virtual tty has no USB ancestors and no device link, which is what separates it from a USB
    // port.
    const fs::path dir = root_ / "sys" / "devices" / "virtual" / "tty" / name;
    fs::create_directories(dir);
    fs::create_directory_symlink(fs::relative(dir, root_ / "sys" / "class" / "tty"),
                                 root_ / "sys" / "class" / "tty" / name);
}

void FakeSysfs::MapDeviceNumber(dev_t device, int n)
{
    const fs::path charDir = root_ / "sys" / "dev" / "char";
    const fs::path ttyDir = PortDir(n) / "tty" / ("ttyUSB" + std::to_string(n));
    // The link name is the device number as "major:minor", for example 188:0, pointing at the same
    // tty directory as sys/class/tty.
    fs::create_directory_symlink(fs::relative(ttyDir, charDir),
                                 charDir / (std::to_string(major(device)) + ":" + std::to_string(minor(device))));
}

void FakeSysfs::WriteFile(const fs::path& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of the statement; trunc replaces any
    // earlier contents.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string FakeSysfs::ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses stop the line from parsing as a function declaration; a file that
    // cannot be opened yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kestan::os::test
