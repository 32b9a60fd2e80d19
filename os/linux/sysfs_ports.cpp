/*
 * Finds USB serial ports through sysfs. ListUsbTtys returns the ttyUSB entries of class/tty in
 * port-number order. The PortDir functions resolve a tty name or a character device number to its
 * port directory, and the USB device directory two levels above it supplies the identity
 * attributes. DescribeUsbSerialPorts joins these into one record per port, with its /dev path and
 * whether the process may read and write it. Both roots are parameters, so any tree laid out the
 * same way can be read.
 */
#include "os/linux/sysfs_ports.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace kestan::os {
namespace {

constexpr std::string_view kUsbTtyPrefix = "ttyUSB";
constexpr int kHexBase = 16;
// Attributes are at most a page; reading in chunks keeps no such limit here.
constexpr std::size_t kAttributeChunk = 256;

// The n of ttyUSBn, for ordering; names with no number sort last.
unsigned long PortNumber(const std::string& name)
{
    // For example, ttyUSB10 gives 10, while ttyUSB1a or a number too large gives ~0UL, which sorts
    // after every numbered port.
    unsigned long number = 0;
    const char* first = name.data() + kUsbTtyPrefix.size();
    const char* last = name.data() + name.size();
    auto [end, error] = std::from_chars(first, last, number);
    return (error == std::errc() && end == last) ? number : ~0UL;
}

fs::path ResolvedOrEmpty(const fs::path& link)
{
    std::error_code error;
    fs::path resolved = fs::canonical(link, error);
    // Any failure, such as a missing link, gives an empty path, which callers test for.
    return error ? fs::path() : resolved;
}

}  // namespace

std::optional<std::vector<std::string>> ListUsbTtys(const fs::path& sysfsRoot)
{
    std::error_code error;
    fs::directory_iterator entries(sysfsRoot / "class" / "tty", error);
    // A missing class/tty directory gives nullopt, which DescribeUsbSerialPorts treats as no
    // ports.
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        // The size test leaves out a bare ttyUSB with nothing after it.
        if (name.size() > kUsbTtyPrefix.size() && name.starts_with(kUsbTtyPrefix)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const auto na = PortNumber(a), nb = PortNumber(b);
        // Ports sort by number first, so ttyUSB2 comes before ttyUSB10; equal numbers, such as two
        // names without one, fall back to text order.
        return na != nb ? na < nb : a < b;
    });
    return names;
}

fs::path PortDirOfTty(const fs::path& sysfsRoot, const std::string& ttyName)
{
    return ResolvedOrEmpty(sysfsRoot / "class" / "tty" / ttyName / "device");
}

fs::path PortDirOfDevice(const fs::path& sysfsRoot, dev_t device)
{
    // For example, major 188 and minor 0 give the entry dev/char/188:0.
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    return ResolvedOrEmpty(sysfsRoot / "dev" / "char" / number / "device");
}

// The port directory sits two levels below the USB device directory whose attributes
// ReadUsbIdentity reads.
fs::path UsbDeviceDirOf(const fs::path& portDir) { return portDir.parent_path().parent_path(); }

std::optional<std::string> ReadAttribute(const fs::path& dir, const char* name)
{
    const int fd = open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[kAttributeChunk];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    // A read error part-way through discards whatever was read.
    if (got < 0) return std::nullopt;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool WriteAttribute(const fs::path& dir, const char* name, const std::string& value, std::string& error)
{
    const fs::path path = dir / name;
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    // A sysfs attribute takes its value in one write and answers it with the
    // driver's verdict.
    const ssize_t written = write(fd, value.data(), value.size());
    // Saved before close, which could change errno.
    const int writeErrno = errno;
    close(fd);
    if (written == static_cast<ssize_t>(value.size())) return true;
    error = path.string() + ": " + (written < 0 ? std::strerror(writeErrno) : "value not taken whole");
    return false;
}

std::optional<uint32_t> ReadNumber(const fs::path& dir, const char* name, int base)
{
    const auto text = ReadAttribute(dir, name);
    // A missing or empty attribute, trailing text, or a value over 32 bits all give nullopt.
    if (!text || text->empty()) return std::nullopt;
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value, base);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

UsbIdentity ReadUsbIdentity(const fs::path& usbDeviceDir)
{
    UsbIdentity identity;
    identity.product = ReadAttribute(usbDeviceDir, "product").value_or("");
    identity.serial = ReadAttribute(usbDeviceDir, "serial").value_or("");
    // Missing or unparsable ids read as 0 and missing strings as empty; the casts keep only the
    // low 16 bits.
    identity.vendorId = static_cast<uint16_t>(ReadNumber(usbDeviceDir, "idVendor", kHexBase).value_or(0));
    identity.productId = static_cast<uint16_t>(ReadNumber(usbDeviceDir, "idProduct", kHexBase).value_or(0));
    identity.release = static_cast<uint16_t>(ReadNumber(usbDeviceDir, "bcdDevice", kHexBase).value_or(0));
    return identity;
}

std::vector<UsbSerialPort> DescribeUsbSerialPorts(const fs::path& sysfsRoot, const fs::path& devRoot)
{
    std::vector<UsbSerialPort> ports;
    for (const auto& name : ListUsbTtys(sysfsRoot).value_or(std::vector<std::string>{})) {
        UsbSerialPort port;
        port.path = (devRoot / name).string();
        const fs::path portDir = PortDirOfTty(sysfsRoot, name);
        // A port whose device link cannot be resolved keeps a default identity and an empty
        // usbPath, but is still listed.
        if (!portDir.empty()) {
            port.usb = ReadUsbIdentity(UsbDeviceDirOf(portDir));
            // usbPath is the name of the USB device directory itself.
            port.usbPath = UsbDeviceDirOf(portDir).filename().string();
        }
        // access checks the real user's read and write permission on the /dev node.
        port.mayOpen = access(port.path.c_str(), R_OK | W_OK) == 0;
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace kestan::os
