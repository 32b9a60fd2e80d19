/*
 * Checks StoppableClock, which sleeps on an inner clock in slices and asks a stop callback between
 * them, throwing RunStopped with the reason it returns, and Deadline, which reports when a span
 * has passed on a clock.
 */
#include "front/cli/stoppable_clock.h"

#include <gtest/gtest.h>

#include "clock/virtual_clock.h"

namespace kestan::cli {
namespace {

TEST(StoppableClock, AStopEndsALongSleepWithinOneSlice)
{
    VirtualClock inner;
    bool stop = false;
    StoppableClock clock(inner, [&]() -> std::optional<StopReason> {
        // The callback raises the stop once 120 ms have passed, in the middle of a 5000 ms sleep.
        if (inner.Ticks() >= 120) stop = true;
        return stop ? std::optional(StopReason::Interrupted) : std::nullopt;
    });
    try {
        clock.Sleep(5000);
        FAIL() << "the sleep was not stopped";
    } catch (const RunStopped& stopped) {
        EXPECT_EQ(stopped.reason, StopReason::Interrupted);
    }
    EXPECT_GE(inner.Ticks(), 120u);
    // The sleep ends no later than one slice after the stop.
    EXPECT_LE(inner.Ticks(), 120u + StoppableClock::kSliceMs);
}

TEST(StoppableClock, WithoutAStopItSleepsTheWholeTime)
{
    VirtualClock inner;
    StoppableClock clock(inner, [] { return std::optional<StopReason>(); });
    // With no stop, all 5003 ms pass on the inner clock, none lost to slicing.
    clock.Sleep(5003);
    EXPECT_EQ(inner.Ticks(), 5003u);
}

TEST(Deadline, PassesAtItsLimitUnlessDisarmed)
{
    // The start is 256 ms before the 32-bit tick count wraps, so the 1000 ms limit falls after the
    // wrap.
    VirtualClock clock(0xFFFFFF00u);  // across the wrap of the tick count
    Deadline deadline(clock, 1000);
    clock.Advance(999);
    EXPECT_FALSE(deadline.Passed());
    clock.Advance(1);
    EXPECT_TRUE(deadline.Passed());
    // After Disarm it reports not passed even though its limit lies behind.
    deadline.Disarm();
    EXPECT_FALSE(deadline.Passed());
}

}  // namespace
}  // namespace kestan::cli
