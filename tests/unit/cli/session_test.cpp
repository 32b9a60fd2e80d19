/*
 * Checks the session's helpers. StoppableClock splits long sleeps into slices so a stop can end
 * them early. Deadline must survive the tick count wrapping. DeviceProgress reads the device state
 * from status-log rows, and InterruptionLine turns that state into text. ReasonReporter must tell
 * each open failure reason only once until an open succeeds.
 */
#include "front/cli/session.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstdio>
#include <string>

#include "clock/virtual_clock.h"
#include "support/fake_adapter.h"

namespace kestan::cli {
namespace {

TEST(StoppableClock, AStopEndsALongSleepWithinOneSlice)
{
    VirtualClock inner;
    bool stop = false;
    // The stop check turns true once 120 virtual ticks have passed. The clock must check it
    // between slices and throw WorkerStopped carrying that reason.
    StoppableClock clock(inner, [&]() -> std::optional<StopReason> {
        if (inner.Ticks() >= 120) stop = true;
        return stop ? std::optional(StopReason::Interrupted) : std::nullopt;
    });
    try {
        clock.Sleep(5000);
        FAIL() << "the sleep was not stopped";
    } catch (const WorkerStopped& stopped) {
        EXPECT_EQ(stopped.reason, StopReason::Interrupted);
    }
    EXPECT_GE(inner.Ticks(), 120u);
    // The sleep may run past the stop by at most one slice, and must not run the whole 5000.
    EXPECT_LE(inner.Ticks(), 120u + StoppableClock::kSliceMs);
}

TEST(StoppableClock, WithoutAStopItSleepsTheWholeTime)
{
    VirtualClock inner;
    StoppableClock clock(inner, [] { return std::optional<StopReason>(); });
    // With no stop, the whole requested time is slept, to the tick.
    clock.Sleep(5003);
    EXPECT_EQ(inner.Ticks(), 5003u);
}

TEST(Deadline, PassesAtItsLimitUnlessDisarmed)
{
    // The count starts 256 ticks before it wraps, so the 1000 ms limit ends after the wrap. Passed
    // must measure elapsed time instead of comparing raw tick values.
    VirtualClock clock(0xFFFFFF00u);  // across the wrap of the tick count
    Deadline deadline(clock, 1000);
    clock.Advance(999);
    EXPECT_FALSE(deadline.Passed());
    clock.Advance(1);
    EXPECT_TRUE(deadline.Passed());
    // Once disarmed, the deadline never reports passed, even after its limit.
    deadline.Disarm();
    EXPECT_FALSE(deadline.Passed());
}

// What the rows tell about the device, row by row.
TEST(DeviceProgress, FollowsTheDeviceThroughACycle)
{
    DeviceProgress progress;
    using C = StatusLog::Change;
    EXPECT_FALSE(progress.AdapterOpened());
    progress.See(C::Appended, "USB adapter o.k.");
    EXPECT_TRUE(progress.AdapterOpened());
    EXPECT_FALSE(progress.DeviceFound());
    progress.See(C::Appended, "Device detected.");
    EXPECT_TRUE(progress.DeviceFound());
    EXPECT_EQ(progress.State(), DeviceState::Unchanged);
    // The first progress row, even at 0%, already counts as written. 100% makes the commit
    // unknown. A later 0% from a second run must not lower that state.
    progress.See(C::StatusSet, "Programming, please wait (  0%)");
    EXPECT_EQ(progress.State(), DeviceState::Written);
    progress.See(C::StatusSet, "Programming, please wait ( 99%)");
    EXPECT_EQ(progress.State(), DeviceState::Written);
    progress.See(C::StatusSet, "Programming, please wait (100%)");
    EXPECT_EQ(progress.State(), DeviceState::CommitUnknown);
    // The device behind a bridge done, the bridge device's run begins: the
    // first device's commit still cannot be told from the rows.
    progress.See(C::StatusSet, "Programming, please wait (  0%)");
    EXPECT_EQ(progress.State(), DeviceState::CommitUnknown);
    progress.See(C::Appended, "Update done o.k.");
    EXPECT_EQ(progress.State(), DeviceState::Committed);
    // A cleared log starts the next cycle at Unchanged. An error row sets UpdateFailed, and the
    // next search row clears it.
    progress.See(C::Cleared, "");
    EXPECT_EQ(progress.State(), DeviceState::Unchanged);
    progress.See(C::Appended, "Update error. Try again please.");
    EXPECT_TRUE(progress.UpdateFailed());
    progress.See(C::Appended, "Device searching...");
    EXPECT_FALSE(progress.UpdateFailed());
}

TEST(InterruptionLine, SaysWhatStateTheDeviceWasLeftIn)
{
    EXPECT_NE(InterruptionLine(DeviceState::Unchanged).find("unchanged"), std::string::npos);
    EXPECT_NE(InterruptionLine(DeviceState::Written).find("keeps its old firmware"), std::string::npos);
    EXPECT_NE(InterruptionLine(DeviceState::CommitUnknown).find("is unknown"), std::string::npos);
    EXPECT_NE(InterruptionLine(DeviceState::Committed).find("committed"), std::string::npos);
}

TEST(ReasonReporter, TellsEachReasonOnceAndAgainAfterAnOpen)
{
    VirtualClock clock;
    test::FakeAdapter fake(clock);
    std::string reason = "/dev/ttyUSB0: Permission denied";
    std::vector<std::string> told;
    ReasonReporter reporter(fake, [&] { return reason; }, [&](const std::string& line) { told.push_back(line); });
    FtHandle handle = nullptr;
    fake.FailAlways(AdapterOp::OpenEx);
    // Five failing opens with the same reason must be told as one line.
    for (int probe = 0; probe < 5; ++probe) reporter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle);
    reason = "/dev/ttyUSB0: is in use by another program";
    reporter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle);
    fake.Heal(AdapterOp::OpenEx);
    ASSERT_EQ(reporter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle), kFtOk);
    fake.FailAlways(AdapterOp::OpenEx);
    reporter.OpenEx("FT232R USB UART", kFtOpenByDescription, &handle);

    EXPECT_EQ(told, (std::vector<std::string>{"/dev/ttyUSB0: Permission denied",
                                              "/dev/ttyUSB0: is in use by another program",
                                              "/dev/ttyUSB0: is in use by another program"}));
}

}  // namespace
}  // namespace kestan::cli
