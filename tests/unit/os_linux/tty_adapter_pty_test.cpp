// The Linux adapter backend on a fixed port, against a device that the test
// plays on the other side of a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/linux/tty_adapter.h"
#include "unit/os_linux/fake_sysfs.h"
#include "unit/os_linux/pty_device.h"

namespace kestan::os::test {
namespace {

// The product string passed to every OpenEx in this file. The sysfs tree here stays empty, so
// these opens succeed only through the fixed port, with no product match behind them.
constexpr const char* kDescription = "FT232R USB UART";

// The test plays the device on one pty, and the adapter is built with that pty's tty path as its
// fixed port. Members are constructed in declaration order, so sysfs and pty exist before
// adapter's options are made from them.
class TtyAdapterOnPty : public ::testing::Test {
protected:
    // A pty that could not be made would make every later step fail for an unrelated reason, so
    // the test stops here instead.
    void SetUp() override { ASSERT_TRUE(pty.Ready()); }
    void TearDown() override
    {
        // Tests that close the handle themselves set it back to nullptr, so a handle is closed
        // here only when it is still held.
        if (handle) adapter.Close(handle);
    }

    // Sysfs points into an empty tree, so nothing on the machine running the
    // test takes part.
    TtyAdapterOptions FixedPort(const std::string& path) const
    {
        // Designated initializers must name the fields in their declared order. Both roots point
        // into the fake tree, and fixedPort names the tty directly.
        return {.sysfsRoot = sysfs.SysfsRoot(), .devRoot = sysfs.DevRoot(), .fixedPort = path, .serial = {}};
    }
    void Open()
    {
        // ASSERT_EQ needs a function returning void, which is why this helper returns nothing. The
        // failure message carries the adapter's own reason.
        ASSERT_EQ(adapter.OpenEx(kDescription, kFtOpenByDescription, &handle), kFtOk) << adapter.LastError();
    }

    // GetStatus fills all three counts, but only the receive count is returned. EXPECT rather than
    // ASSERT lets a failure be recorded from inside the AwaitInput lambda without leaving it.
    uint32_t Waiting()
    {
        uint32_t rx = 0, tx = 0, events = 0;
        EXPECT_EQ(adapter.GetStatus(handle, &rx, &tx, &events), kFtOk);
        return rx;
    }
    // Everything the device sent, read as the core reads: never more than
    // the status reports.
    std::vector<uint8_t> ReadBytes(std::size_t count)
    {
        // Each time AwaitInput calls the lambda, it reads exactly the rx bytes that status
        // reports. The status is sampled once per call, so a single Read never asks for more than
        // that. With 256 bytes arriving as 100 and then 156, two calls append both batches, and
        // the second call ends the wait.
        std::vector<uint8_t> got;
        pty.AwaitInput([&] {
            if (const uint32_t rx = Waiting()) {
                std::vector<uint8_t> chunk(rx);
                uint32_t n = 0;
                EXPECT_EQ(adapter.Read(handle, chunk.data(), rx, &n), kFtOk);
                // The batch is cut at n, the count Read delivered, not at rx, so nothing beyond
                // what was read is kept.
                got.insert(got.end(), chunk.begin(), chunk.begin() + n);
            }
            // The check is >= rather than ==, because a batch can hold more than the bytes still
            // wanted. AwaitInput's own result is dropped: after a time-out the shorter vector
            // fails the caller's comparison.
            return got.size() >= count;
        });
        return got;
    }
    termios LineSettings() const
    {
        termios settings{};
        // The probe is a second descriptor on the same tty, so it shows the line settings the
        // adapter applied through its own descriptor.
        EXPECT_EQ(tcgetattr(pty.Probe(), &settings), 0);
        return settings;
    }

    FakeSysfs sysfs;
    PtyDevice pty;
    TtyAdapter adapter{FixedPort(pty.Path())};
    FtHandle handle = nullptr;
};

TEST_F(TtyAdapterOnPty, OpensTheFixedPortRawAt38400EightNoneOne)
{
    const termios before = LineSettings();
    // This precondition makes the checks below show a change made by the adapter, not the pty's
    // defaults.
    ASSERT_NE(before.c_lflag & (ICANON | ECHO), 0U) << "a new pty starts cooked, with echo";

    uint32_t count = 0;
    EXPECT_EQ(adapter.CreateDeviceInfoList(&count), kFtOk);
    // The fixed port is listed as one device even though sysfs is empty.
    EXPECT_EQ(count, 1U);
    Open();
    EXPECT_NE(handle, nullptr);

    const termios t = LineSettings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0U);
    EXPECT_EQ(t.c_oflag & OPOST, 0U);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY), 0U);
    // One mask checks four things at once: eight data bits, no parity, one stop bit and no
    // hardware flow control.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
}

TEST_F(TtyAdapterOnPty, EveryByteValuePassesBothWaysUnchangedAndIsNotEchoed)
{
    Open();
    ASSERT_TRUE(pty.Send(EveryByteValue()));
    // ReadBytes gathers the 256 values over as many reads as the pty splits them into.
    EXPECT_EQ(ReadBytes(256), EveryByteValue());

    // Were the tty echoing, the echo of what the device sent would reach the
    // device before these bytes.
    std::vector<uint8_t> reply = EveryByteValue();
    // Reversed, the reply differs in order from the bytes the device sent, so an echo of them
    // could not pass for the reply.
    std::reverse(reply.begin(), reply.end());
    uint32_t written = 0;
    ASSERT_EQ(adapter.Write(handle, reply.data(), static_cast<uint32_t>(reply.size()), &written), kFtOk);
    EXPECT_EQ(written, reply.size());
    // Receive returns early with fewer bytes if the rest does not come within the time-out, and
    // the comparison then fails.
    EXPECT_EQ(pty.Receive(reply.size()), reply);
}

TEST_F(TtyAdapterOnPty, StatusCountsTheWaitingBytesAndReadsTakeAtMostTheCount)
{
    Open();
    // The 99 sentinels make sure GetStatus really writes zero instead of leaving its outputs
    // untouched.
    uint32_t rx = 99, tx = 99, events = 99;
    ASSERT_EQ(adapter.GetStatus(handle, &rx, &tx, &events), kFtOk);
    EXPECT_EQ(rx, 0U);
    EXPECT_EQ(tx, 0U);
    EXPECT_EQ(events, 0U);

    ASSERT_TRUE(pty.Send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The test waits until all 10 bytes are counted, because the pty may deliver them in parts.
    // The exact counts below depend on that.
    ASSERT_TRUE(pty.AwaitInput([&] { return Waiting() == 10; }));

    uint8_t buffer[16] = {};
    uint32_t got = 0;
    // With 10 waiting, a read of 4 takes the bytes 1 to 4 and leaves 6.
    ASSERT_EQ(adapter.Read(handle, buffer, 4, &got), kFtOk);
    EXPECT_EQ(got, 4U);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_EQ(Waiting(), 6U);
    // Asked for 16 with only 6 waiting, Read returns those 6 at once, starting at byte 5.
    ASSERT_EQ(adapter.Read(handle, buffer, sizeof buffer, &got), kFtOk);
    EXPECT_EQ(got, 6U);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(Waiting(), 0U);
}

TEST_F(TtyAdapterOnPty, ReadWithNothingThereDeliversNothingAtOnce)
{
    Open();
    uint8_t buffer[8] = {};
    // The value 99 catches a read that would leave got untouched.
    uint32_t got = 99;
    // A read that waited would hang the test here.
    EXPECT_EQ(adapter.Read(handle, buffer, sizeof buffer, &got), kFtOk);
    EXPECT_EQ(got, 0U);
}

TEST_F(TtyAdapterOnPty, ALongWriteWaitsForRoomUntilEveryByteWent)
{
    Open();
    // Far more than a pty holds: the write must wait while the device reads.
    std::vector<uint8_t> block(256 * 1024);
    // The cast wraps i*7 into a byte, for example i = 37 gives 259, which becomes 3. This gives a
    // varying pattern that `arrived` must match byte for byte.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> arrived;
    // The device thread starts before Write, because Write can only finish while something drains
    // the master side. It is joined before the checks, so `arrived` is complete and the captured
    // locals outlive the thread.
    std::thread device([&] { arrived = pty.Receive(block.size()); });
    uint32_t written = 0;
    const FtStatus status = adapter.Write(handle, block.data(), static_cast<uint32_t>(block.size()), &written);
    device.join();
    EXPECT_EQ(status, kFtOk) << adapter.LastError();
    EXPECT_EQ(written, block.size());
    EXPECT_EQ(arrived, block);
}

TEST_F(TtyAdapterOnPty, AWriteThatCannotBeHandedOverWholeFails)
{
    Open();
    // Nobody reads on the device side, so the pty fills up and stays full.
    std::vector<uint8_t> block(1024 * 1024, 0x55);
    uint32_t written = 0;
    EXPECT_NE(adapter.Write(handle, block.data(), static_cast<uint32_t>(block.size()), &written), kFtOk);
    // Some bytes went and not all, so the partial count is reported rather than zero or the full
    // size.
    EXPECT_GT(written, 0U);
    EXPECT_LT(written, block.size());
    EXPECT_NE(adapter.LastError().find("of 1048576 bytes"), std::string::npos) << adapter.LastError();
}

// The updater waits for input in poll(): a wait ends by itself when
// nothing comes (one that did not would hang the test here), the byte that
// came is there to read after it, and a port whose device went away ends
// the wait at once, for the next call to find it gone.
TEST_F(TtyAdapterOnPty, AWaitForInputEndsWithTheByteThatCameOrTheDeviceGone)
{
    Open();
    // Nothing has been sent yet, so this wait must end by itself with nothing waiting.
    adapter.WaitForInput(handle, 1);
    EXPECT_EQ(Waiting(), 0U);
    ASSERT_TRUE(pty.Send({0x5A}));
    // At most 100 waits, stopping as soon as the byte is counted. A slow delivery still passes,
    // and a wait that never returns data cannot loop forever.
    for (int wait = 0; wait < 100 && Waiting() == 0; ++wait) adapter.WaitForInput(handle, kLongestInputWaitMs);
    EXPECT_EQ(ReadBytes(1), std::vector<uint8_t>{0x5A});

    pty.Unplug();
    // After the hang-up, this wait must return at once. The next call is the one that has to
    // report the loss.
    adapter.WaitForInput(handle, kLongestInputWaitMs);
    uint32_t rx = 0, tx = 0, events = 0;
    EXPECT_EQ(adapter.GetStatus(handle, &rx, &tx, &events), kFtDeviceNotFound);
}

TEST_F(TtyAdapterOnPty, TheDeviceGoingAwayFailsThePresenceTestAndTheTraffic)
{
    Open();
    // The sentinels 99 and "x" show that each field is overwritten.
    uint32_t type = 99, id = 99;
    char serial[64] = "x", description[64] = "x";
    ASSERT_EQ(adapter.GetDeviceInfo(handle, &type, &id, serial, description, nullptr), kFtOk);
    EXPECT_EQ(type, 3U);  // not known as an FT232R
    EXPECT_EQ(id, 0U);
    EXPECT_STREQ(serial, "");
    // With no sysfs entry for the port, the description expected is the tty path itself.
    EXPECT_EQ(std::string(description), pty.Path());

    pty.Unplug();

    // Every call on the hung-up port says the one thing that happened, in
    // the same words, and in the status on which the core stops at once.
    uint32_t rx = 0, tx = 0, events = 0, got = 0, written = 0;
    uint8_t byte = 0;
    // Each row names its call for the failure message. The lambdas capture the outputs above by
    // reference, so the calls run only inside the loop, after the unplug.
    const struct {
        const char* call;
        std::function<FtStatus()> run;
    } calls[] = {
        {"GetDeviceInfo", [&] { return adapter.GetDeviceInfo(handle, &type, &id, serial, description, nullptr); }},
        {"GetStatus", [&] { return adapter.GetStatus(handle, &rx, &tx, &events); }},
        {"Read", [&] { return adapter.Read(handle, &byte, 1, &got); }},
        {"Write", [&] { return adapter.Write(handle, &byte, 1, &written); }},
        {"SetLatencyTimer", [&] { return adapter.SetLatencyTimer(handle, 4); }},
        {"SetChars", [&] { return adapter.SetChars(handle, 0x0D, 1, 0, 0); }},
        {"SetBaudRate", [&] { return adapter.SetBaudRate(handle, 38400); }},
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call.run(), kFtDeviceNotFound) << call.call;
        EXPECT_EQ(adapter.LastError(), pty.Path() + ": the adapter was disconnected") << call.call;
        EXPECT_EQ(adapter.LastTrouble(), AdapterTrouble::Gone) << call.call;
    }
    // Closing still works and gives the handle up.
    EXPECT_EQ(adapter.Close(handle), kFtOk);
    // The handle is cleared so TearDown does not close it a second time.
    handle = nullptr;
}

TEST_F(TtyAdapterOnPty, ThePortIsTakenExclusivelyUntilClosed)
{
    Open();
    TtyAdapter other(FixedPort(pty.Path()));
    FtHandle second = nullptr;
    // A second adapter on the same path is refused while the first holds it, and its handle stays
    // null.
    EXPECT_NE(other.OpenEx(kDescription, kFtOpenByDescription, &second), kFtOk);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(other.LastError().find("in use"), std::string::npos) << other.LastError();

    ASSERT_EQ(adapter.Close(handle), kFtOk);
    handle = nullptr;
    // Once the first handle is closed, the same second adapter can open the port, so the hold ends
    // when the handle is closed.
    ASSERT_EQ(other.OpenEx(kDescription, kFtOpenByDescription, &second), kFtOk) << other.LastError();
    EXPECT_EQ(other.Close(second), kFtOk);
}

TEST_F(TtyAdapterOnPty, TheSettingsTheUpdaterUsesAreMadeAgainAfterAnOutsideChange)
{
    Open();
    termios spoilt = LineSettings();
    cfsetispeed(&spoilt, B9600);
    cfsetospeed(&spoilt, B9600);
    spoilt.c_cflag = (spoilt.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    spoilt.c_iflag |= IXON | IXOFF;
    // The settings are spoilt through the probe, as another program sharing the tty could do.
    ASSERT_EQ(tcsetattr(pty.Probe(), TCSANOW, &spoilt), 0);

    // These are the values Open already set. The restored settings checked below show the adapter
    // writes them to the line even when they match what it set before.
    EXPECT_EQ(adapter.SetFlowControl(handle, 0, 0, 0), kFtOk);
    EXPECT_EQ(adapter.SetDataCharacteristics(handle, 8, 0, 0), kFtOk);
    EXPECT_EQ(adapter.SetBaudRate(handle, 38400), kFtOk);

    const termios t = LineSettings();
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0U);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
}

TEST_F(TtyAdapterOnPty, TakesTheBaudRateItIsGivenAndRefusesOneTheDriverLacks)
{
    Open();
    const struct {
        uint32_t baud;
        FtStatus status;
        speed_t speed;  // what the line runs at afterwards
    } cases[] = {
        {115200, kFtOk, B115200},
        {9600, kFtOk, B9600},
        {12345, kFtInvalidParameter, B9600},  // refused, the line left as it was
        {38400, kFtOk, B38400},
    };
    // The rows run in order, each on the line the row before left. So the 12345 row expects the
    // 9600 that the row above set.
    for (const auto& c : cases) {
        EXPECT_EQ(adapter.SetBaudRate(handle, c.baud), c.status) << c.baud;
        const termios t = LineSettings();
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
    }
}

TEST_F(TtyAdapterOnPty, APtyHoldsNothingBackSoLatencyAndEventCharacterSucceed)
{
    Open();
    // The fake tree is empty, so the port has no latency or event-character attributes. On a pty
    // both calls must still succeed.
    EXPECT_EQ(adapter.SetLatencyTimer(handle, 4), kFtOk) << adapter.LastError();
    EXPECT_EQ(adapter.SetChars(handle, 0x0D, 1, 0, 0), kFtOk) << adapter.LastError();
}

TEST_F(TtyAdapterOnPty, BreakReportsWhatTheTtyAnswered)
{
    Open();
    // Whether a tty carries a break is its driver's business; the backend
    // must pass the answer on, not invent one.
    const bool ttyTakesBreak = ioctl(pty.Probe(), TIOCSBRK) == 0;
    ioctl(pty.Probe(), TIOCCBRK);
    // The adapter's success is compared with the probe's outcome, not with a fixed answer.
    EXPECT_EQ(adapter.SetBreakOn(handle) == kFtOk, ttyTakesBreak);
    EXPECT_EQ(adapter.SetBreakOff(handle) == kFtOk, ttyTakesBreak);
    // And the line still carries bytes after it.
    ASSERT_TRUE(pty.Send({0x0D}));
    EXPECT_EQ(ReadBytes(1), std::vector<uint8_t>{0x0D});
}

// One row per refused setting: a label for the failure message, and the call that is run on the
// fixture's adapter and handle.
struct Unsupported {
    const char* what;
    std::function<FtStatus(TtyAdapter&, FtHandle)> call;
};

TEST_F(TtyAdapterOnPty, ValuesTheUpdaterNeverUsesFailAndChangeNothing)
{
    Open();
    const std::vector<Unsupported> cases = {
        {"a rate termios lacks", [](TtyAdapter& a, FtHandle h) { return a.SetBaudRate(h, 12345); }},
        {"7 data bits", [](TtyAdapter& a, FtHandle h) { return a.SetDataCharacteristics(h, 7, 0, 0); }},
        {"2 stop bits", [](TtyAdapter& a, FtHandle h) { return a.SetDataCharacteristics(h, 8, 2, 0); }},
        {"even parity", [](TtyAdapter& a, FtHandle h) { return a.SetDataCharacteristics(h, 8, 0, 2); }},
        {"RTS/CTS", [](TtyAdapter& a, FtHandle h) { return a.SetFlowControl(h, 0x0100, 0, 0); }},
        {"XON/XOFF", [](TtyAdapter& a, FtHandle h) { return a.SetFlowControl(h, 0x0400, 0x11, 0x13); }},
        {"error character", [](TtyAdapter& a, FtHandle h) { return a.SetChars(h, 0x0D, 1, 0x00, 1); }},
    };
    for (const auto& c : cases) {
        // Each refusal must come with a reason in LastError.
        EXPECT_EQ(c.call(adapter, handle), kFtInvalidParameter) << c.what;
        EXPECT_FALSE(adapter.LastError().empty()) << c.what;
    }
    // After all seven refused calls, the line still has the 8N1 and 38400 that Open set.
    const termios t = LineSettings();
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
}

TEST_F(TtyAdapterOnPty, EveryOperationRefusesAHandleThatIsNotOpen)
{
    Open();
    int notAPort = 0;
    uint8_t byte = 0;
    uint32_t a = 0, b = 0, c = 0;
    char text[64] = {};
    // Two kinds of bad handle: null, and a non-null pointer the adapter never handed out.
    for (FtHandle bad : {static_cast<FtHandle>(nullptr), static_cast<FtHandle>(&notAPort)}) {
        EXPECT_EQ(adapter.SetFlowControl(bad, 0, 0, 0), kFtInvalidHandle);
        EXPECT_EQ(adapter.SetDataCharacteristics(bad, 8, 0, 0), kFtInvalidHandle);
        EXPECT_EQ(adapter.SetBaudRate(bad, 38400), kFtInvalidHandle);
        EXPECT_EQ(adapter.SetLatencyTimer(bad, 4), kFtInvalidHandle);
        EXPECT_EQ(adapter.SetChars(bad, 0x0D, 1, 0, 0), kFtInvalidHandle);
        EXPECT_EQ(adapter.SetBreakOn(bad), kFtInvalidHandle);
        EXPECT_EQ(adapter.SetBreakOff(bad), kFtInvalidHandle);
        EXPECT_EQ(adapter.GetStatus(bad, &a, &b, &c), kFtInvalidHandle);
        EXPECT_EQ(adapter.Read(bad, &byte, 1, &a), kFtInvalidHandle);
        EXPECT_EQ(adapter.Write(bad, &byte, 1, &a), kFtInvalidHandle);
        EXPECT_EQ(adapter.GetDeviceInfo(bad, &a, &b, text, text, nullptr), kFtInvalidHandle);
        EXPECT_EQ(adapter.Close(bad), kFtInvalidHandle);
    }
    ASSERT_EQ(adapter.Close(handle), kFtOk);
    // A handle already closed counts as not open, so a second Close is refused.
    EXPECT_EQ(adapter.Close(handle), kFtInvalidHandle);
    handle = nullptr;
}

TEST_F(TtyAdapterOnPty, OpeningOtherwiseThanByDescriptionIsRefused)
{
    // h starts non-null, pointing at itself, so the check that a failed OpenEx sets it to null
    // means something.
    FtHandle h = &h;
    // An open mode of 1 instead of kFtOpenByDescription is refused.
    EXPECT_EQ(adapter.OpenEx(kDescription, 1, &h), kFtInvalidParameter);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(adapter.OpenEx(nullptr, kFtOpenByDescription, &h), kFtInvalidParameter);
}

struct BadPort {
    const char* what;
    std::string path;
    // A character device is counted in the list even though it is no tty, so only the open shows
    // the fault.
    uint32_t listed;      // what the device list counts for it
    const char* reason;   // a piece of the one-line reason
};

TEST(TtyAdapterFixedPort, APathThatIsNoTtyFailsTheOpenWithAReason)
{
    FakeSysfs sysfs;
    FakeSysfs::WriteFile(sysfs.Scratch() / "plain", "not a port\n");
    const std::vector<BadPort> cases = {
        {"missing", (sysfs.Scratch() / "ttyNothing").string(), 0, "No such file"},
        {"a directory", sysfs.Scratch().string(), 0, "directory"},
        {"a regular file", (sysfs.Scratch() / "plain").string(), 0, "not a terminal"},
        {"a character device that is no tty", "/dev/null", 1, "not a terminal"},
    };
    for (const auto& c : cases) {
        TtyAdapter adapter({.sysfsRoot = sysfs.SysfsRoot(), .devRoot = sysfs.DevRoot(), .fixedPort = c.path, .serial = {}});
        uint32_t count = 99;
        EXPECT_EQ(adapter.CreateDeviceInfoList(&count), kFtOk) << c.what;
        EXPECT_EQ(count, c.listed) << c.what;
        // h starts non-null so that the check for null after the failed open means something.
        FtHandle h = &count;
        EXPECT_NE(adapter.OpenEx(kDescription, kFtOpenByDescription, &h), kFtOk) << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
        const std::string error = adapter.LastError();
        EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        // The reason must fit on a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": one line";
    }
}

// A user outside the group that owns the port is refused, and told so with
// the kind of trouble that has a remedy. Run as that user in a child, so
// that it holds even where the tests run as root.
TEST(TtyAdapterPermission, AnotherUsersPortIsRefusedAsNotPermitted)
{
    PtyDevice device;
    ASSERT_TRUE(device.Ready());
    const struct group* dialout = getgrnam("dialout");
    // The group falls back to a fixed id when no dialout group exists.
    const gid_t group = dialout ? dialout->gr_gid : 20;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the port away and to change uid";
    // Owner root, the chosen group and mode 0660 leave the tty open only to root and that group.
    ASSERT_EQ(chown(device.Path().c_str(), 0, group), 0);
    ASSERT_EQ(chmod(device.Path().c_str(), 0660), 0);

    constexpr uid_t kNobody = 65534;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: once the uid is nobody, setgroups and setgid would be refused. _exit
        // leaves the child without running gtest's or the program's exit handlers.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
        TtyAdapter adapter({.sysfsRoot = "/nonexistent", .devRoot = "/dev", .fixedPort = device.Path(), .serial = {}});
        FtHandle handle = nullptr;
        if (adapter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle) == kFtOk) _exit(11);
        if (adapter.LastTrouble() != AdapterTrouble::NotPermitted) _exit(12);
        if (adapter.LastError() != device.Path() + ": Permission denied") _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only the exit code crosses from the child; the message maps each code to the check that
    // failed.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot change uid, 11: opened, 12: wrong kind, 13: wrong text";
}

}  // namespace
}  // namespace kestan::os::test
