/*
 * Tests the adapter connection against the scripted fake adapter and the simulated clock of
 * CoreTest. The fake records every call with its arguments and the clock time, and it can be made
 * to fail a call once, several times or always. The tests cover the order and arguments of the
 * setup calls; the log rows written on each failure, and how the argument to OpenAdapter (0
 * logged, 1 quiet) changes them; the break pulse timing; draining input in reads of at most 260
 * bytes; and the loop that waits for an adapter to appear.
 */
#include "link/connection.h"

#include <gtest/gtest.h>

#include "support/core_fixture.h"

namespace kestan {
namespace {

using test::Op;

class ConnectionTest : public test::CoreTest {};

TEST_F(ConnectionTest, OpenSetsUpTheLineInOrderAndLogsSuccess)
{
    ASSERT_EQ(OpenAdapter(0), OpenResult::Open);
    std::vector<Op> ops;
    for (const auto& c : adapter.Calls()) ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<Op>{Op::CreateDeviceInfoList, Op::OpenEx, Op::SetFlowControl,
                                    Op::SetDataCharacteristics, Op::SetBaudRate}));
    // Calls()[0] is CreateDeviceInfoList. Each index after it matches the order asserted above, so
    // the arguments are checked per setup call.
    EXPECT_EQ(adapter.Calls()[1].args, (std::vector<uint32_t>{2}));
    EXPECT_EQ(adapter.Calls()[2].args, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(adapter.Calls()[3].args, (std::vector<uint32_t>{8, 0, 0}));
    EXPECT_EQ(adapter.Calls()[4].args, (std::vector<uint32_t>{38400}));
    EXPECT_EQ(Appended(), (std::vector<std::string>{"USB adapter o.k."}));
    EXPECT_NE(AdapterHandle(), nullptr);
}

struct SettingCase {
    Op op;
    const char* row;
};

class FailingSetting : public test::CoreTest, public ::testing::WithParamInterface<SettingCase> {};

// A failing setting is only logged: the open still counts as Open. Its error row comes before the
// success row because the settings run before success is logged.
TEST_P(FailingSetting, IsLoggedAboveSuccessAndTheOpenStillSucceeds)
{
    adapter.FailNext(GetParam().op);
    EXPECT_EQ(OpenAdapter(0), OpenResult::Open);
    EXPECT_EQ(Appended(), (std::vector<std::string>{GetParam().row, "USB adapter o.k."}));
}

INSTANTIATE_TEST_SUITE_P(Settings, FailingSetting,
                         ::testing::Values(SettingCase{Op::SetFlowControl, "Error FT_SetFlowControl Failed"},
                                           SettingCase{Op::SetDataCharacteristics,
                                                       "Error FT_SetDataCharacteristics Failed"},
                                           SettingCase{Op::SetBaudRate, "Error FT_SetBaudRate Failed"}));

TEST_F(ConnectionTest, FailedOpenIsLoggedUnlessQuiet)
{
    adapter.FailAlways(Op::OpenEx);
    // Only the logged open writes the two failure rows. The quiet open that follows adds none, so
    // the count stays at 2, and no handle is kept after either.
    EXPECT_EQ(OpenAdapter(0), OpenResult::OpenFailed);
    EXPECT_EQ(Appended(), (std::vector<std::string>{"USB adapter connection - Failed", "Insert USB adapter please."}));
    EXPECT_EQ(OpenAdapter(1), OpenResult::OpenFailed);
    EXPECT_EQ(Appended().size(), 2u);
    EXPECT_EQ(AdapterHandle(), nullptr);
}

// A failed device list is logged whatever the quiet flag, and OpenEx is never reached.
TEST_F(ConnectionTest, DeviceListFailureIsLoggedEvenWhenQuiet)
{
    adapter.FailAlways(Op::CreateDeviceInfoList);
    EXPECT_EQ(OpenAdapter(1), OpenResult::ListFailed);
    EXPECT_EQ(OpenAdapter(0), OpenResult::ListFailed);
    EXPECT_EQ(Appended(), (std::vector<std::string>{"Error USB adapter invalid", "Error USB adapter invalid"}));
    EXPECT_EQ(adapter.Count(Op::OpenEx), 0);
}

// Re-opening closes the held handle before anything else, so Close is the first call after
// ClearCalls. Opening also resets the link-fault count that was raised to 1.
TEST_F(ConnectionTest, OpeningAgainClosesTheOpenAdapterFirstAndClearsLinkFaults)
{
    ASSERT_EQ(OpenAdapter(0), OpenResult::Open);
    CountLinkFault();
    adapter.ClearCalls();
    ASSERT_EQ(OpenAdapter(0), OpenResult::Open);
    EXPECT_EQ(adapter.Calls()[0].op, Op::Close);
    EXPECT_EQ(LinkFaults(), 0);
}

// Each setting fails once through FailNext and then succeeds, so a second call returns Applied.
// The first SetChars argument, 0x0D, is the carriage return.
TEST_F(ConnectionTest, SettingRowsStartWithCarriageReturnAndLineFeed)
{
    OpenAdapterQuietly();
    adapter.FailNext(Op::SetLatencyTimer);
    adapter.FailNext(Op::SetChars);
    EXPECT_EQ(SetAdapterLatency(), SettingResult::Failed);
    EXPECT_EQ(SetAdapterChars(), SettingResult::Failed);
    EXPECT_EQ(Appended(), (std::vector<std::string>{"\r\n FT_SetLatencyTimer Failed", "\r\n FT_SetChars Failed"}));
    EXPECT_EQ(adapter.Calls()[0].args, (std::vector<uint32_t>{4}));
    EXPECT_EQ(adapter.Calls()[1].args, (std::vector<uint32_t>{0x0D, 1, 0, 0}));
    EXPECT_EQ(SetAdapterLatency(), SettingResult::Applied);
    EXPECT_EQ(SetAdapterChars(), SettingResult::Applied);
}

TEST_F(ConnectionTest, BreakPulseLastsTwentyMilliseconds)
{
    OpenAdapterQuietly();
    SendBreakPulse();
    auto on = adapter.CallsOf(Op::SetBreakOn);
    auto off = adapter.CallsOf(Op::SetBreakOff);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    // The times come from the simulated clock, so the pulse width is checked exactly, with no real
    // waiting.
    EXPECT_EQ(off[0].time - on[0].time, 20u);
}

// With no open handle, none of the three functions calls the adapter, so not even a null handle is
// passed.
TEST_F(ConnectionTest, WithoutAnAdapterNothingIsCalledWithANullHandle)
{
    SendBreakPulse();
    DrainInput();
    CloseAdapter();
    EXPECT_EQ(adapter.Calls().size(), 0u);
    EXPECT_EQ(adapter.NullHandleCalls(), 0);
}

TEST_F(ConnectionTest, DrainReadsInChunksOf260)
{
    OpenAdapterQuietly();
    adapter.ArriveNow(std::vector<uint8_t>(600, 0x55));
    DrainInput();
    std::vector<uint32_t> asked;
    for (const auto& c : adapter.CallsOf(Op::Read)) asked.push_back(c.args[0]);
    // Each read asks for at most 260 bytes: 600 - 260 = 340, 340 - 260 = 80. GetStatus runs before
    // each of the three reads and once more to find nothing left, which makes 4.
    EXPECT_EQ(asked, (std::vector<uint32_t>{260, 260, 80}));
    EXPECT_EQ(adapter.Pending(), 0u);
    EXPECT_EQ(adapter.Count(Op::GetStatus), 4);
}

TEST_F(ConnectionTest, DrainStopsWhenAReadFails)
{
    OpenAdapterQuietly();
    adapter.ArriveNow(std::vector<uint8_t>(600, 0x55));
    adapter.FailNext(Op::Read);
    DrainInput();
    // A failed read ends the drain at once. The 600 bytes stay pending and are not read again.
    EXPECT_EQ(adapter.Count(Op::Read), 1);
    EXPECT_EQ(adapter.Pending(), 600u);
}

TEST_F(ConnectionTest, WaitForAdapterProbesQuietlyAndReopensLoudly)
{
    // 13 failures cover the first logged open and twelve quiet probes. The thirteenth probe then
    // succeeds.
    adapter.FailNext(Op::OpenEx, 1 + 12);  // the logged open and twelve probes fail
    WaitForAdapter();
    // The thirteenth probe at 1300 ms finds the adapter; the log is cleared and
    // the adapter is opened again by a logged open.
    EXPECT_EQ(Rows()[0], "USB adapter o.k.");
    EXPECT_EQ(Rows()[1], "");
    const auto opens = adapter.CallsOf(Op::OpenEx);
    // The count is 15: 1 logged open, 13 probes and 1 reopen. Index 13 is the successful probe and
    // index 14 the logged reopen, both at 1200 ms on the simulated clock.
    ASSERT_EQ(opens.size(), 15u);
    EXPECT_EQ(opens[13].time, 1200u);
    EXPECT_EQ(opens[14].time, 1200u);
    EXPECT_EQ(adapter.CallsOf(Op::Close).size(), 1u);  // the quiet probe's handle is not kept
}

TEST_F(ConnectionTest, WithNoAdapterTheFailedRowsAreShownAfreshEveryFiveSeconds)
{
    adapter.FailAlways(Op::OpenEx);
    int loggedOpens = 0;
    adapter.OnWrite(nullptr);
    // Stop waiting once three logged opens have been made.
    clock.AddObserver([&](uint32_t now) {
        if (now >= 10050) adapter.Heal(Op::OpenEx);
    });
    WaitForAdapter();
    for (const auto& h : History())
        if (h == "+USB adapter connection - Failed") ++loggedOpens;
    EXPECT_EQ(loggedOpens, 3);
    EXPECT_EQ(Rows()[0], "USB adapter o.k.");
}

TEST_F(ConnectionTest, WaitForAdapterWhileTheDeviceListFailsLogsEveryProbe)
{
    // A failing device list is logged on every probe, quiet or not, so four failures give four
    // rows before the adapter opens.
    adapter.FailNext(Op::CreateDeviceInfoList, 4);
    WaitForAdapter();
    int listRows = 0;
    for (const auto& h : History())
        if (h == "+Error USB adapter invalid") ++listRows;
    EXPECT_EQ(listRows, 4);
    EXPECT_EQ(Rows()[0], "USB adapter o.k.");
}

}  // namespace
}  // namespace kestan
