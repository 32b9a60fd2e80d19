// The Linux adapter backend finding the FT232R through sysfs, against a
// sysfs tree of the test's own whose ports are played by pseudo-terminals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "os/linux/sysfs_ports.h"
#include "os/linux/tty_adapter.h"
#include "unit/os_linux/fake_sysfs.h"
#include "unit/os_linux/pty_device.h"

namespace kestan::os::test {
namespace {

// Ports are matched on this product string, exactly.
constexpr const char* kDescription = "FT232R USB UART";

// Looks the adapter up in `tree` rather than in the machine's sysfs.
TtyAdapterOptions LookupIn(const FakeSysfs& tree, const std::string& sysfsRoot = "")
{
    TtyAdapterOptions options;
    // An empty sysfsRoot means the tree's own root. Any other value lets a test point at a missing
    // directory while keeping the tree's devRoot.
    options.sysfsRoot = sysfsRoot.empty() ? tree.SysfsRoot() : sysfsRoot;
    options.devRoot = tree.DevRoot();
    return options;
}

class TtyAdapterInSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All three ptys must be usable, since ReachedPty waits on all of them.
        for (auto& pty : ptys) ASSERT_TRUE(pty.Ready());
    }
    void TearDown() override
    {
        if (handle) adapter.Close(handle);
    }

    TtyAdapterOptions Lookup() const { return LookupIn(sysfs); }
    FtStatus Open() { return adapter.OpenEx(kDescription, kFtOpenByDescription, &handle); }

    // Which of the ptys a handle reaches: a byte written through it shows
    // up at exactly one device. (Writing is the probe because a pty that
    // nobody has set raw yet would echo what a device sent it.)
    int ReachedPty(TtyAdapter& backend, FtHandle h)
    {
        const uint8_t byte = 0x5A;
        uint32_t written = 0;
        EXPECT_EQ(backend.Write(h, &byte, 1, &written), kFtOk);
        // FirstToReceive gives the index of the pty that got the byte, or -1. For example, 2 means
        // ptys[2].
        const int reached = PtyDevice::FirstToReceive({&ptys[0], &ptys[1], &ptys[2]});
        if (reached >= 0) {
            // The byte is drained so that a later probe of the same pty starts from nothing.
            EXPECT_EQ(ptys[reached].Receive(1), std::vector<uint8_t>{byte});
        }
        return reached;
    }

    FakeSysfs sysfs;
    std::array<PtyDevice, 3> ptys;
    // The adapter is built before any port is added, so the tests expect the tree to be read when
    // each call is made. The device count below changes after AddUsbTty without a new adapter.
    TtyAdapter adapter{Lookup()};
    FtHandle handle = nullptr;
};

TEST_F(TtyAdapterInSysfs, TheDeviceListCountsTheUsbSerialPortsOnly)
{
    uint32_t count = 99;
    ASSERT_EQ(adapter.CreateDeviceInfoList(&count), kFtOk);
    EXPECT_EQ(count, 0U) << "no USB serial port is a valid answer";

    sysfs.AddOtherTty("ttyS0");
    sysfs.AddOtherTty("console");
    sysfs.AddUsbTty(0, "USB-Serial Controller", ptys[0].Path());
    sysfs.AddUsbTty(1, kDescription, ptys[1].Path());
    ASSERT_EQ(adapter.CreateDeviceInfoList(&count), kFtOk);
    // ttyS0 and console are not counted; both USB ports are, whatever their product.
    EXPECT_EQ(count, 2U);
}

TEST_F(TtyAdapterInSysfs, WithoutSysfsTheDeviceListFails)
{
    TtyAdapter blind(LookupIn(sysfs, (sysfs.Scratch() / "no-sysfs").string()));
    uint32_t count = 99;
    EXPECT_NE(blind.CreateDeviceInfoList(&count), kFtOk);
    // The error names the missing sysfs path.
    EXPECT_NE(blind.LastError().find("no-sysfs"), std::string::npos) << blind.LastError();
    FtHandle h = nullptr;
    EXPECT_NE(blind.OpenEx(kDescription, kFtOpenByDescription, &h), kFtOk);
}

TEST_F(TtyAdapterInSysfs, OpensThePortWhoseUsbProductIsExactlyTheDescription)
{
    sysfs.AddOtherTty("ttyS0");
    // A trailing space and a lowercase spelling do not match, so only port 2 can be opened.
    sysfs.AddUsbTty(0, "FT232R USB UART ", ptys[0].Path());
    sysfs.AddUsbTty(1, "ft232r usb uart", ptys[1].Path());
    sysfs.AddUsbTty(2, kDescription, ptys[2].Path());

    ASSERT_EQ(Open(), kFtOk) << adapter.LastError();
    EXPECT_EQ(ReachedPty(adapter, handle), 2);

    uint32_t type = 0, id = 0;
    char serial[64] = {}, description[64] = {};
    ASSERT_EQ(adapter.GetDeviceInfo(handle, &type, &id, serial, description, nullptr), kFtOk);
    EXPECT_EQ(type, 5U);  // FT232R
    EXPECT_EQ(id, 0x04036001U);
    EXPECT_STREQ(serial, "A10K2");
    EXPECT_STREQ(description, kDescription);
}

TEST_F(TtyAdapterInSysfs, AmongSeveralMatchesTheLowestNumberedFreePortIsOpened)
{
    sysfs.AddUsbTty(10, kDescription, ptys[0].Path());
    sysfs.AddUsbTty(2, kDescription, ptys[1].Path());
    sysfs.AddUsbTty(3, "Other", ptys[2].Path());

    ASSERT_EQ(Open(), kFtOk) << adapter.LastError();
    // The order is numeric: as strings "ttyUSB10" sorts before "ttyUSB2", yet ttyUSB2 is opened.
    EXPECT_EQ(ReachedPty(adapter, handle), 1) << "ttyUSB2 comes before ttyUSB10";

    // With ttyUSB2 taken by another program, the next match serves.
    TtyAdapter second(Lookup());
    FtHandle other = nullptr;
    ASSERT_EQ(second.OpenEx(kDescription, kFtOpenByDescription, &other), kFtOk) << second.LastError();
    EXPECT_EQ(ReachedPty(second, other), 0) << "ttyUSB10 is played by the first pty";

    // With both taken, the open fails and says why.
    TtyAdapter third(Lookup());
    FtHandle none = nullptr;
    EXPECT_NE(third.OpenEx(kDescription, kFtOpenByDescription, &none), kFtOk);
    EXPECT_NE(third.LastError().find("in use"), std::string::npos) << third.LastError();
    // The first adapter's handle is closed in TearDown.
    second.Close(other);
}

TEST_F(TtyAdapterInSysfs, WithoutAMatchingProductTheOpenFails)
{
    sysfs.AddUsbTty(0, "USB-Serial Controller", ptys[0].Path());
    sysfs.AddUsbTty(1, "CP2102 USB to UART Bridge Controller", ptys[1].Path());
    EXPECT_EQ(Open(), kFtDeviceNotFound);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(adapter.LastError().find(kDescription), std::string::npos) << adapter.LastError();
}

TEST_F(TtyAdapterInSysfs, TheLatencyTimerIsWrittenToSysfs)
{
    const fs::path port = sysfs.AddUsbTty(0, kDescription, ptys[0].Path());
    ASSERT_EQ(Open(), kFtOk) << adapter.LastError();
    // The attribute starts as "16\n". After the call it holds exactly "4", with no newline.
    ASSERT_EQ(FakeSysfs::ReadFile(port / "latency_timer"), "16\n");
    EXPECT_EQ(adapter.SetLatencyTimer(handle, 4), kFtOk) << adapter.LastError();
    EXPECT_EQ(FakeSysfs::ReadFile(port / "latency_timer"), "4");
}

TEST_F(TtyAdapterInSysfs, ALatencyTimerThatCannotBeSetFails)
{
    // An attribute that can be neither written nor read, on a tty that
    // knows no low latency (a pty): nothing shows the port delivers in time.
    const fs::path port = sysfs.AddUsbTty(0, kDescription, ptys[0].Path());
    // A directory in place of the file makes both the write and the read of the attribute fail.
    fs::remove(port / "latency_timer");
    fs::create_directory(port / "latency_timer");
    ASSERT_EQ(Open(), kFtOk) << adapter.LastError();
    EXPECT_NE(adapter.SetLatencyTimer(handle, 4), kFtOk);
    EXPECT_NE(adapter.LastError().find("latency"), std::string::npos) << adapter.LastError();
}

struct EventCharCase {
    const char* what;
    bool writable;
    std::string latency;  // what the latency timer reads
    bool succeeds;
};

TEST_F(TtyAdapterInSysfs, TheEventCharacterIsWrittenOrNeedlessAtLowLatency)
{
    // A refused write still passes when the latency timer reads 4 or 1, but not when it reads 16.
    const std::vector<EventCharCase> cases = {
        {"written", true, "16\n", true},
        {"refused, latency 4 ms", false, "4\n", true},
        {"refused, latency 1 ms", false, "1\n", true},
        {"refused, latency 16 ms", false, "16\n", false},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh tree and pty, so a replaced attribute does not carry into the next
        // row.
        FakeSysfs tree;
        PtyDevice pty;
        ASSERT_TRUE(pty.Ready());
        const fs::path port = tree.AddUsbTty(0, kDescription, pty.Path());
        FakeSysfs::WriteFile(port / "latency_timer", c.latency);
        if (!c.writable) {
            fs::remove(port / "event_char");
            fs::create_directory(port / "event_char");
        }
        TtyAdapter backend(LookupIn(tree));
        FtHandle h = nullptr;
        ASSERT_EQ(backend.OpenEx(kDescription, kFtOpenByDescription, &h), kFtOk) << c.what;
        EXPECT_EQ(backend.SetChars(h, 0x0D, 1, 0, 0) == kFtOk, c.succeeds) << c.what << ": " << backend.LastError();
        if (c.writable) {
            EXPECT_EQ(FakeSysfs::ReadFile(port / "event_char"), "269") << "0x0D with bit 8 enabling it";
        }
        backend.Close(h);
    }
}

TEST_F(TtyAdapterInSysfs, ThePortVanishingFromSysfsFailsThePresenceTest)
{
    sysfs.AddUsbTty(0, kDescription, ptys[0].Path());
    ASSERT_EQ(Open(), kFtOk) << adapter.LastError();
    uint32_t type = 0, id = 0;
    char serial[64] = {}, description[64] = {};
    ASSERT_EQ(adapter.GetDeviceInfo(handle, &type, &id, serial, description, nullptr), kFtOk);

    // The open pty is left alone. Only the USB device's sysfs entry goes, and that is enough for
    // GetDeviceInfo to fail.
    fs::remove_all(sysfs.UsbDeviceDir(0));
    EXPECT_NE(adapter.GetDeviceInfo(handle, &type, &id, serial, description, nullptr), kFtOk);
}

TEST_F(TtyAdapterInSysfs, AFixedPortIsFoundInSysfsByItsDeviceNumber)
{
    // As `--port /dev/ttyUSB0` would be: the path is opened as given, and
    // sysfs still supplies the latency timer and the identity.
    const fs::path port = sysfs.AddUsbTty(0, kDescription, ptys[0].Path());
    struct stat info{};
    ASSERT_EQ(stat(ptys[0].Path().c_str(), &info), 0);
    // This ties the pty's device number to USB port 0 in the tree, which is how the fixed path is
    // found in sysfs.
    sysfs.MapDeviceNumber(info.st_rdev, 0);

    TtyAdapter fixed({.sysfsRoot = sysfs.SysfsRoot(), .devRoot = sysfs.DevRoot(), .fixedPort = ptys[0].Path(), .serial = {}});
    FtHandle h = nullptr;
    // With a fixed port, the description is not matched, so any text opens it.
    ASSERT_EQ(fixed.OpenEx("any description", kFtOpenByDescription, &h), kFtOk) << fixed.LastError();
    EXPECT_EQ(fixed.SetLatencyTimer(h, 4), kFtOk) << fixed.LastError();
    EXPECT_EQ(FakeSysfs::ReadFile(port / "latency_timer"), "4");
    uint32_t type = 0, id = 0;
    char serial[64] = {}, description[64] = {};
    ASSERT_EQ(fixed.GetDeviceInfo(h, &type, &id, serial, description, nullptr), kFtOk);
    EXPECT_STREQ(description, kDescription);
    EXPECT_STREQ(serial, "A10K0");
    fixed.Close(h);
}

// The adapter of pty 0 as /dev/ttyUSB0, named with --port.
TtyAdapterOptions NamedFirstPort(FakeSysfs& sysfs, const PtyDevice& pty)
{
    sysfs.AddUsbTty(0, kDescription, pty.Path());
    struct stat info{};
    EXPECT_EQ(stat(pty.Path().c_str(), &info), 0);
    sysfs.MapDeviceNumber(info.st_rdev, 0);
    // The named path is the ttyUSB0 node under the tree's dev root, not the pty's own path.
    const std::string named = (fs::path(sysfs.DevRoot()) / "ttyUSB0").string();
    return {.sysfsRoot = sysfs.SysfsRoot(), .devRoot = sysfs.DevRoot(), .fixedPort = named, .serial = {}};
}

// Pulled out while held: its node and its sysfs entry are gone.
void PullOutFirstPort(FakeSysfs& sysfs, const TtyAdapterOptions& options)
{
    fs::remove(options.fixedPort);
    // Both the node and the class/tty entry go, so neither the name nor sysfs leads to the old
    // port.
    fs::remove(fs::path(sysfs.SysfsRoot()) / "class" / "tty" / "ttyUSB0");
}

TEST_F(TtyAdapterInSysfs, ANamedPortIsFollowedToItsNewNameAfterAReplug)
{
    const TtyAdapterOptions options = NamedFirstPort(sysfs, ptys[0]);
    TtyAdapter fixed(options);
    FtHandle h = nullptr;
    ASSERT_EQ(fixed.OpenEx(kDescription, kFtOpenByDescription, &h), kFtOk);
    EXPECT_EQ(fixed.Close(h), kFtOk);
    // A plain open leaves nothing to tell, so the notice is empty.
    EXPECT_EQ(fixed.TakeNotice(), "");

    // The kernel gives the same adapter a new name.
    PullOutFirstPort(sysfs, options);
    sysfs.AddUsbTty(1, kDescription, ptys[1].Path());
    // The new port is given the old serial, which is what makes it count as the same adapter.
    FakeSysfs::WriteFile(sysfs.UsbDeviceDir(1) / "serial", "A10K0\n");

    ASSERT_EQ(fixed.OpenEx(kDescription, kFtOpenByDescription, &h), kFtOk) << fixed.LastError();
    EXPECT_EQ(ReachedPty(fixed, h), 1);
    EXPECT_NE(fixed.TakeNotice().find("ttyUSB1"), std::string::npos);
    EXPECT_EQ(fixed.TakeNotice(), "");  // told once
    // The report names the port that was really opened, and its serial number.
    EXPECT_NE(fixed.LastOpenedPath().find("ttyUSB1"), std::string::npos) << fixed.LastOpenedPath();
    EXPECT_EQ(fixed.LastOpenedSerial(), "A10K0");
    fixed.Close(h);
}

TEST_F(TtyAdapterInSysfs, AnotherAdapterUnderTheNewNameIsNotTaken)
{
    const TtyAdapterOptions options = NamedFirstPort(sysfs, ptys[0]);
    TtyAdapter fixed(options);
    FtHandle h = nullptr;
    ASSERT_EQ(fixed.OpenEx(kDescription, kFtOpenByDescription, &h), kFtOk);
    fixed.Close(h);
    PullOutFirstPort(sysfs, options);
    sysfs.AddUsbTty(1, kDescription, ptys[1].Path());  // serial A10K1: not ours
    EXPECT_NE(fixed.OpenEx(kDescription, kFtOpenByDescription, &h), kFtOk);
    // The new port's serial differs, so it is not opened, and the trouble is Missing rather than
    // NotFound.
    EXPECT_EQ(fixed.LastTrouble(), AdapterTrouble::Missing);
}

TEST_F(TtyAdapterInSysfs, ASerialNumberPicksItsAdapterAmongSeveral)
{
    sysfs.AddUsbTty(0, kDescription, ptys[0].Path());
    sysfs.AddUsbTty(1, kDescription, ptys[1].Path());
    auto options = Lookup();
    // Both ports have the matching product. The serial alone selects port 1.
    options.serial = "A10K1";
    TtyAdapter bySerial(options);
    FtHandle h = nullptr;
    ASSERT_EQ(bySerial.OpenEx(kDescription, kFtOpenByDescription, &h), kFtOk);
    EXPECT_EQ(ReachedPty(bySerial, h), 1);
    bySerial.Close(h);

    options.serial = "NOPE";
    TtyAdapter none(options);
    EXPECT_EQ(none.OpenEx(kDescription, kFtOpenByDescription, &h), kFtDeviceNotFound);
    EXPECT_EQ(none.LastTrouble(), AdapterTrouble::NotFound);
    // An unknown serial gives NotFound, and the message names the serial asked for.
    EXPECT_NE(none.LastError().find("NOPE"), std::string::npos);
}

TEST_F(TtyAdapterInSysfs, PortsAreDescribedForTheList)
{
    sysfs.AddUsbTty(0, kDescription, ptys[0].Path());
    sysfs.AddUsbTty(1, "USB-Serial Controller", ptys[1].Path());
    // Each port is described with its path under devRoot, its USB product and serial, and whether
    // it may be opened.
    const auto ports = DescribeUsbSerialPorts(sysfs.SysfsRoot(), sysfs.DevRoot());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].path, (fs::path(sysfs.DevRoot()) / "ttyUSB0").string());
    EXPECT_EQ(ports[0].usb.product, kDescription);
    EXPECT_EQ(ports[0].usb.serial, "A10K0");
    EXPECT_TRUE(ports[0].mayOpen);
    EXPECT_EQ(ports[1].usb.product, "USB-Serial Controller");
    // A root without the tree's ports yields an empty list.
    EXPECT_TRUE(DescribeUsbSerialPorts(sysfs.Scratch(), sysfs.DevRoot()).empty());
}

}  // namespace
}  // namespace kestan::os::test
