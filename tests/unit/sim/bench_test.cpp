// The bench around the boot loader: a bridge with a device behind it, a
// device unplugged after its commit, and an adapter that fails or vanishes.
#include <gtest/gtest.h>

#include <vector>

#include "data/record_stream.h"
#include "sim/boot_protocol.h"
#include "sim/crc32.h"
#include "bench_driver.h"

namespace kestan::sim::test {
namespace {

namespace frames = kestan::test;

// The two identities differ in every field, so one reported hardware code tells which device
// answered.
constexpr Identity kFront{0x0611, 0x0203, 0x0300, 11, 1};
constexpr Identity kBehind{0x0622, 0x0204, 0x0301, 22, 2};

// Decode's payload starts at the reply code, so kIdentityHwOffset counts from the 'R' of "R1". The
// code is read little-endian.
uint16_t ReportedHw(const Reply& reply) { return GetLe16(&reply.payload[kIdentityHwOffset]); }

class BenchTest : public SimBenchTest {
protected:
    // Holds the line in break for 20 ms of virtual time. The bridge tests use this to end bridging
    // and reach the front device again.
    void Break()
    {
        ASSERT_EQ(Adapter().SetBreakOn(handle), kFtOk);
        clock.Advance(20);
        ASSERT_EQ(Adapter().SetBreakOff(handle), kFtOk);
    }

    // Setting config.behind makes the bench build a second device, Device(1), behind the front
    // one, which is Device(0).
    void StartBridge()
    {
        BenchConfig config;
        config.device.identity = kFront;
        config.behind = DeviceConfig{};
        config.behind->identity = kBehind;
        Start(config);
    }

    // Programs a whole small image for `identity` and commits it.
    std::vector<uint8_t> ProgramAndCommit(const Identity& identity, uint16_t swCode)
    {
        // The image takes the given device's hardware and boot codes, so BEGIN and UNLOCK are
        // accepted by that device. Only the software code differs.
        auto planned = SmallImage(400, swCode);
        planned.hwCode = identity.hwCode;
        planned.bootCode = identity.bootCode;
        const auto image = frames::BuildImage(planned);
        for (const auto& record : frames::ProgrammingRecords(planned)) {
            // Records of type SlowRequestR8 get the 800 ms wait and all others 100 ms. The loop
            // stops at the first refusal, so later records are not sent into a broken session.
            const Reply reply = Ask(record.frame, record.type == SlowRequestR8 ? kSlowAnswerWaitMs : kAnswerWaitMs);
            EXPECT_TRUE(reply.accepted);
            if (!reply.accepted) break;
        }
        return image;
    }
};

TEST_F(BenchTest, BridgePassesTrafficUntilTheBreak)
{
    StartBridge();
    ASSERT_EQ(Ask(frames::IdentifyRequest()).code, "R1");
    const Reply bridge = Ask(frames::BridgeRequest());
    ASSERT_EQ(bridge.code, "R2");
    EXPECT_TRUE(Device(0).Bridging());
    // From now on the device behind answers.
    EXPECT_TRUE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    EXPECT_EQ(Device(1).ConnectAnswers(), 1u);
    EXPECT_EQ(Device(0).ConnectAnswers(), 0u);
    // The IDENTIFY goes through the bridge. Device(0) still counts only the one it answered before
    // BRIDGE.
    EXPECT_EQ(ReportedHw(Ask(frames::IdentifyRequest())), kBehind.hwCode);
    EXPECT_EQ(Device(0).Requests(kCmdIdentify), 1u);

    Break();
    // After the break, traffic goes to the front device again, and its own hardware code comes
    // back.
    EXPECT_FALSE(Device(0).Bridging());
    EXPECT_EQ(ReportedHw(Ask(frames::IdentifyRequest())), kFront.hwCode);
}

// The bridge's "R2" can be lost on the way; the host then repeats BRIDGE,
// which would reach the device behind. The bridge answers it itself, once,
// and the device behind (with nothing behind it) keeps quiet.
TEST_F(BenchTest, RepeatedBridgeRequestIsAnsweredByTheBridge)
{
    StartBridge();
    const auto bridge = frames::BridgeRequest();
    // The first BRIDGE is answered, but the test ignores that answer, as if it had been lost.
    ASSERT_FALSE(AfterEcho(Exchange(bridge), bridge).empty());  // the answer the host missed
    ASSERT_TRUE(Device(0).Bridging());

    const auto received = AfterEcho(Exchange(bridge), bridge);
    const Reply again = Decode(received);
    EXPECT_EQ(again.code, "R2");
    // Seven bytes hold a single response. A second answer, from the device behind, would double
    // that.
    EXPECT_EQ(received.size(), 2u + 5u) << "one answer only";
    EXPECT_EQ(Device(0).Requests(kCmdBridge), 2u);
    // The repeated BRIDGE does reach Device(1), which counts it, but it gives no answer and, with
    // nothing behind it, does not start bridging.
    EXPECT_EQ(Device(1).Requests(kCmdBridge), 1u);
    EXPECT_EQ(Device(1).Requests(kCmdIdentify), 0u);

    // Still a bridge: everything else is for the device behind.
    EXPECT_TRUE(Device(0).Bridging());
    EXPECT_TRUE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    EXPECT_EQ(Device(0).ConnectAnswers(), 0u);
    EXPECT_EQ(ReportedHw(Ask(frames::IdentifyRequest())), kBehind.hwCode);
    EXPECT_EQ(Device(0).Requests(kCmdIdentify), 0u);
}

TEST_F(BenchTest, DeviceBehindTheBridgeIsProgrammedAndKeepsItsState)
{
    StartBridge();
    ASSERT_EQ(Ask(frames::BridgeRequest()).code, "R2");
    // Programmed through the bridge, only Device(1) takes the image. The front device stays
    // uncommitted with empty flash.
    const auto behindImage = ProgramAndCommit(kBehind, 0x0350);
    EXPECT_TRUE(Device(1).Committed());
    EXPECT_TRUE(Device(1).FlashMatches(behindImage.data(), behindImage.size()));
    EXPECT_FALSE(Device(0).Committed());
    EXPECT_TRUE(Device(0).Flash().empty());

    Break();
    // After the break, the front device gets its own image. The device behind keeps both its flash
    // and its software code 0x0350.
    const auto frontImage = ProgramAndCommit(kFront, 0x0351);
    EXPECT_TRUE(Device(0).FlashMatches(frontImage.data(), frontImage.size()));
    EXPECT_EQ(Device(0).CurrentIdentity().swCode, 0x0351);
    EXPECT_EQ(Device(1).CurrentIdentity().swCode, 0x0350);
    EXPECT_TRUE(Device(1).FlashMatches(behindImage.data(), behindImage.size()));
}

TEST_F(BenchTest, DeviceWithoutASecondDoesNotAnswerBridge)
{
    Start();
    // With no device behind, BRIDGE is counted but gets no answer. Bridging stays off and the
    // front device goes on answering IDENTIFY.
    EXPECT_TRUE(AfterEcho(Exchange(frames::BridgeRequest()), frames::BridgeRequest()).empty());
    EXPECT_FALSE(Device().Bridging());
    EXPECT_EQ(Device().Requests(kCmdBridge), 1u);
    EXPECT_EQ(Ask(frames::IdentifyRequest()).code, "R1");
}

TEST_F(BenchTest, DeviceIsUnpluggedAfterItsCommit)
{
    BenchConfig config;
    config.device.unplugAfterCommitMs = 2000;
    Start(config);
    ProgramAndCommit(Identity{}, 0x0340);
    ASSERT_TRUE(Device().Committed());
    // The commit's answer left about 80 ms ago.
    clock.Advance(1700);
    EXPECT_TRUE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    EXPECT_TRUE(bench->DevicePresent());
    clock.Advance(300);
    EXPECT_FALSE(bench->DevicePresent());
    for (int ping = 0; ping < 3; ++ping) EXPECT_FALSE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    // The line still echoes with nobody at the other end.
    EXPECT_EQ(Exchange(ConnectFrame(), 20), ConnectFrame());

    // Plugged in again, it reports the new firmware.
    bench->Replug();
    const Reply identity = Ask(frames::IdentifyRequest());
    ASSERT_EQ(identity.code, "R1");
    // The replugged device reports software code 0x0340, so the committed firmware outlived the
    // unplug.
    EXPECT_EQ(GetLe16(&identity.payload[kIdentitySwOffset]), 0x0340);
}

TEST_F(BenchTest, NewDeviceStartsFromTheConfiguration)
{
    Start();
    const auto image = ProgramAndCommit(Identity{}, 0x0340);
    ASSERT_TRUE(Device().Committed());
    // PlugNewDevices drops the programmed device's state. Flash, commit and software code start
    // again from the bench configuration.
    bench->PlugNewDevices();
    EXPECT_FALSE(Device().Committed());
    EXPECT_FALSE(Device().FlashMatches(image.data(), image.size()));
    EXPECT_EQ(Device().CurrentIdentity().swCode, Identity{}.swCode);
    EXPECT_EQ(Ask(frames::IdentifyRequest()).code, "R1");
}

TEST_F(BenchTest, UnpluggedDeviceAnswersNothing)
{
    Start();
    bench->Unplug();
    EXPECT_FALSE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    // An unplugged device answers neither the connect frame nor a framed request. Only the echo
    // comes back, so nothing is accepted.
    EXPECT_FALSE(Decode(AfterEcho(Exchange(frames::IdentifyRequest()), frames::IdentifyRequest())).accepted);
}

// Every operation, called with the open handle where it takes one.
FtStatus Call(SimulatedAdapter& adapter, AdapterOp op, FtHandle& handle)
{
    // Every argument is a fixed, valid-looking value. Read asks for zero bytes and Write sends the
    // single byte 0x35, so success or failure depends only on the adapter's state and faults.
    uint32_t a = 0, b = 0, c = 0;
    uint8_t buffer[8] = {0x35};
    char serial[260], description[260];
    switch (op) {
    case AdapterOp::CreateDeviceInfoList: return adapter.CreateDeviceInfoList(&a);
    case AdapterOp::OpenEx: return adapter.OpenEx(kSimAdapterDescription, kFtOpenByDescription, &handle);
    case AdapterOp::Close: return adapter.Close(handle);
    case AdapterOp::SetFlowControl: return adapter.SetFlowControl(handle, 0, 0, 0);
    case AdapterOp::SetDataCharacteristics: return adapter.SetDataCharacteristics(handle, 8, 0, 0);
    case AdapterOp::SetBaudRate: return adapter.SetBaudRate(handle, 38400);
    case AdapterOp::SetLatencyTimer: return adapter.SetLatencyTimer(handle, 4);
    case AdapterOp::SetChars: return adapter.SetChars(handle, 0x0D, 1, 0, 0);
    case AdapterOp::SetBreakOn: return adapter.SetBreakOn(handle);
    case AdapterOp::SetBreakOff: return adapter.SetBreakOff(handle);
    case AdapterOp::GetStatus: return adapter.GetStatus(handle, &a, &b, &c);
    case AdapterOp::Read: return adapter.Read(handle, buffer, 0, &a);
    case AdapterOp::Write: return adapter.Write(handle, buffer, 1, &a);
    case AdapterOp::GetDeviceInfo: return adapter.GetDeviceInfo(handle, &a, &b, serial, description, nullptr);
    }
    // This is reached only for a value outside the listed operations.
    return kFtOtherError;
}

constexpr AdapterOp kAllOps[] = {
    AdapterOp::CreateDeviceInfoList, AdapterOp::OpenEx,      AdapterOp::Close,       AdapterOp::SetFlowControl,
    AdapterOp::SetDataCharacteristics, AdapterOp::SetBaudRate, AdapterOp::SetLatencyTimer, AdapterOp::SetChars,
    AdapterOp::SetBreakOn,           AdapterOp::SetBreakOff, AdapterOp::GetStatus,   AdapterOp::Read,
    AdapterOp::Write,                AdapterOp::GetDeviceInfo,
};
// The list must name every operation once. Adding one to AdapterOp without listing it here stops
// the build.
static_assert(std::size(kAllOps) == kAdapterOpCount);

TEST_F(BenchTest, VanishedAdapterFailsEveryCall)
{
    Start();
    Adapter().Vanish();
    for (AdapterOp op : kAllOps) {
        FtHandle open = handle;  // a failed OpenEx must not clear the handle the others use
        EXPECT_NE(Call(Adapter(), op, open), kFtOk) << AdapterOpName(op);
    }
    // Ten seconds later the adapter is still gone, so vanishing does not wear off with time.
    clock.Advance(10000);
    EXPECT_NE(Call(Adapter(), AdapterOp::CreateDeviceInfoList, handle), kFtOk);
}

TEST_F(BenchTest, AdapterVanishesAtTheConfiguredTime)
{
    BenchConfig config;
    config.adapterFaults.vanishAfterMs = 500;
    Start(config);
    // At 499 ms the adapter still works. The first failure comes at exactly 500 ms, vanishAfterMs.
    clock.Advance(499);
    EXPECT_EQ(Call(Adapter(), AdapterOp::GetDeviceInfo, handle), kFtOk);
    clock.Advance(1);
    EXPECT_NE(Call(Adapter(), AdapterOp::GetDeviceInfo, handle), kFtOk);
    EXPECT_NE(Call(Adapter(), AdapterOp::CreateDeviceInfoList, handle), kFtOk);
}

TEST_F(BenchTest, EachOperationFailsOnDemandAndOnlyItself)
{
    for (AdapterOp op : kAllOps) {
        SCOPED_TRACE(AdapterOpName(op));
        BenchConfig config;
        // The chosen operation fails on its first two calls and succeeds on the third.
        config.adapterFaults.Fail(op, 2);
        // A fresh bench for each operation keeps fault counts and the open state from leaking
        // between iterations.
        bench = std::make_unique<SimulatedBench>(clock, config);
        handle = nullptr;
        // Only OpenEx and CreateDeviceInfoList work without an open handle. Every other operation
        // needs the adapter opened first.
        if (op != AdapterOp::OpenEx && op != AdapterOp::CreateDeviceInfoList) {
            ASSERT_EQ(Adapter().OpenEx(kSimAdapterDescription, kFtOpenByDescription, &handle), kFtOk);
        }
        EXPECT_NE(Call(Adapter(), op, handle), kFtOk);
        EXPECT_NE(Call(Adapter(), op, handle), kFtOk);
        EXPECT_EQ(Call(Adapter(), op, handle), kFtOk);
        // The other operations were never touched.
        if (!Adapter().IsOpen()) {
            ASSERT_EQ(Adapter().OpenEx(kSimAdapterDescription, kFtOpenByDescription, &handle), kFtOk);
        }
        for (AdapterOp other : kAllOps) {
            // OpenEx would fail on an adapter that is already open, and Close would shut it for
            // the rest of the loop, so both are left out.
            if (other == op || other == AdapterOp::OpenEx || other == AdapterOp::Close) continue;
            EXPECT_EQ(Call(Adapter(), other, handle), kFtOk) << AdapterOpName(other);
        }
    }
}

TEST_F(BenchTest, FailingForeverAndHealing)
{
    Start();
    Adapter().FailAlways(AdapterOp::Write);
    for (int i = 0; i < 5; ++i) EXPECT_NE(Call(Adapter(), AdapterOp::Write, handle), kFtOk);
    Adapter().Heal(AdapterOp::Write);
    EXPECT_EQ(Call(Adapter(), AdapterOp::Write, handle), kFtOk);
    // Calls counts failed calls too: five refused writes plus one after Heal make six.
    EXPECT_EQ(Adapter().Calls(AdapterOp::Write), 6u);
}

TEST_F(BenchTest, AdapterIsFoundByItsDescriptionOnlyAndOpensOnce)
{
    bench = std::make_unique<SimulatedBench>(clock);
    FtHandle h = nullptr;
    // A partial description and an open flag other than kFtOpenByDescription are both refused. The
    // handle stays null after each refusal.
    EXPECT_NE(Adapter().OpenEx("FT232R USB", kFtOpenByDescription, &h), kFtOk);
    EXPECT_NE(Adapter().OpenEx(kSimAdapterDescription, 1, &h), kFtOk);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(Adapter().OpenEx(kSimAdapterDescription, kFtOpenByDescription, &h), kFtOk);
    ASSERT_NE(h, nullptr);
    FtHandle second = nullptr;
    // A second open while the first is held is refused.
    EXPECT_NE(Adapter().OpenEx(kSimAdapterDescription, kFtOpenByDescription, &second), kFtOk);
    uint32_t rx = 0;
    EXPECT_NE(Adapter().GetStatus(nullptr, &rx, nullptr, nullptr), kFtOk);
    char serial[260], description[260];
    uint32_t type = 0, id = 0;
    ASSERT_EQ(Adapter().GetDeviceInfo(h, &type, &id, serial, description, nullptr), kFtOk);
    EXPECT_STREQ(description, "FT232R USB UART");
    ASSERT_EQ(Adapter().Close(h), kFtOk);
    // After Close the old handle no longer works. A new OpenEx succeeds.
    EXPECT_NE(Adapter().GetStatus(h, &rx, nullptr, nullptr), kFtOk);
    EXPECT_EQ(Adapter().OpenEx(kSimAdapterDescription, kFtOpenByDescription, &h), kFtOk);
}

TEST_F(BenchTest, ReopeningStartsWithEmptyQueuesAndDefaultSettings)
{
    Start();
    Send(ConnectFrame());
    clock.Advance(30);
    ASSERT_GT(Waiting(), 0u);
    ASSERT_EQ(Adapter().Close(handle), kFtOk);
    ASSERT_EQ(Adapter().OpenEx(kSimAdapterDescription, kFtOpenByDescription, &handle), kFtOk);
    EXPECT_EQ(Waiting(), 0u);
    // Reopening restores the default 16 ms latency and turns the event character off, undoing what
    // Start set as the updater (4 ms, 0x0D).
    EXPECT_EQ(Adapter().LatencyMs(), 16);
    EXPECT_FALSE(Adapter().EventCharEnabled());
}

}  // namespace
}  // namespace kestan::sim::test
