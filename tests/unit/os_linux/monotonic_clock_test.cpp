// The real clock of Linux: tick arithmetic and the sleep that signals cannot
// cut short, checked without sleeping for real.
#include "os/linux/monotonic_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace kestan::os {
namespace {

struct TickCase {
    const char* what;
    timespec time;
    uint32_t ticks;
};

TEST(MonotonicClock, TicksAreMillisecondsTruncatedTo32Bits)
{
    // Ticks are whole seconds times 1000 plus whole milliseconds of the nanoseconds, kept modulo
    // 2^32; {4294967, 296000000} gives 4294967296, which wraps to 0.
    const std::vector<TickCase> cases = {
        {"start", {0, 0}, 0},
        {"sub-millisecond part dropped", {1, 999999}, 1000},
        {"just under the next millisecond", {2, 999999999}, 2999},
        {"last tick before the wrap", {4294967, 295000000}, 4294967295U},
        {"wraps to zero", {4294967, 296000000}, 0},
        {"wraps again after 100 days", {8640000, 123000000}, static_cast<uint32_t>(8640000123ULL)},
    };
    for (const auto& c : cases) EXPECT_EQ(TicksFromTime(c.time), c.ticks) << c.what;
}

TEST(MonotonicClock, TicksFollowTheMonotonicClock)
{
    MonotonicClock clock;
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    // The reading taken between two clock_gettime calls must lie within their span.
    const uint32_t ticks = clock.Ticks();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Unsigned differences, as the core takes them, so a wrap in between is fine.
    const uint32_t span = TicksFromTime(after) - TicksFromTime(before);
    EXPECT_LE(ticks - TicksFromTime(before), span);
}

TEST(MonotonicClock, ASleepEndsWhereTheTickCountHasMovedOnByItsLength)
{
    struct Case {
        const char* what;
        timespec now;
        uint32_t ms;
        timespec at;
    };
    // The result is the start of the tick that lies `ms` ticks after the current one. At {5,
    // 900000} the current tick is 5000, so one tick on starts at {5, 1000000}; with ms = 0 the
    // result is the current tick's own start, which is earlier than `now`.
    const std::vector<Case> cases = {
        {"late in a tick: the next one's start", {5, 900000}, 1, {5, 1000000}},
        {"at a tick's start: the next one's", {5, 1000000}, 1, {5, 2000000}},
        {"just before the tick's end", {5, 1999999}, 1, {5, 2000000}},
        {"into the next second", {1, 999500000}, 1, {2, 0}},
        {"a long sleep", {3, 200400000}, 1500, {4, 700000000}},
        {"no sleep: the present tick's start, already past", {7, 123456789}, 0, {7, 123000000}},
    };
    for (const Case& c : cases) {
        const timespec at = TickStartAfter(c.now, c.ms);
        EXPECT_EQ(at.tv_sec, c.at.tv_sec) << c.what;
        EXPECT_EQ(at.tv_nsec, c.at.tv_nsec) << c.what;
        // In ticks the sleep is exactly its length, as on the virtual clock.
        EXPECT_EQ(TicksFromTime(at) - TicksFromTime(c.now), c.ms) << c.what;
    }
}

TEST(MonotonicClock, ASleepLastsFromOneMillisecondLessToItsLength)
{
    // Offsets within the millisecond: since the sleep ends on a tick start, 20 ticks from offset 0
    // last exactly 20 ms, and from offset 999999 they last 19000001 ns.
    for (const long ns : {0L, 1L, 400000L, 999999L}) {
        const timespec now{10, 500000000L + ns};
        const timespec at = TickStartAfter(now, 20);
        const long slept = (at.tv_sec - now.tv_sec) * 1000000000L + (at.tv_nsec - now.tv_nsec);
        EXPECT_GT(slept, 19000000L) << ns;
        EXPECT_LE(slept, 20000000L) << ns;
    }
}

// Plays clock_nanosleep: answers each call from a script, and records the time asked for.
struct ScriptedSleeper {
    std::vector<int> script;  // error numbers; 0 (or none left): the sleep ran out
    // The absolute end time passed to each call, in order.
    std::vector<timespec> requests;

    // The lambda captures `this`, so the sleeper must outlive the returned function.
    AbsoluteSleeper Function()
    {
        return [this](const timespec& at) {
            requests.push_back(at);
            // Call k (counting from 1) answers with script[k - 1]; once the script runs out, every
            // call answers 0.
            return requests.size() <= script.size() ? script[requests.size() - 1] : 0;
        };
    }
};

TEST(MonotonicClock, ASleepAsksForItsEndOnce)
{
    ScriptedSleeper sleeper;
    // With an empty script, the first call succeeds.
    SleepUntil({4, 700000000}, sleeper.Function());
    ASSERT_EQ(sleeper.requests.size(), 1U);
    EXPECT_EQ(sleeper.requests[0].tv_sec, 4);
    EXPECT_EQ(sleeper.requests[0].tv_nsec, 700000000L);
}

TEST(MonotonicClock, ASleepAsksForTheSameEndAgainAfterEachSignal)
{
    ScriptedSleeper sleeper;
    // Two interrupts and then success make three calls, each asking for the same absolute end, so
    // a retry never moves the deadline.
    sleeper.script = {EINTR, EINTR};
    SleepUntil({9, 250000000}, sleeper.Function());
    ASSERT_EQ(sleeper.requests.size(), 3U);
    for (const timespec& request : sleeper.requests) {
        EXPECT_EQ(request.tv_sec, 9);
        EXPECT_EQ(request.tv_nsec, 250000000L);
    }
}

TEST(MonotonicClock, ASleepThatFailsOtherwiseIsNotRepeated)
{
    ScriptedSleeper sleeper;
    // An error other than EINTR ends the sleep after one call, even though the script has a second
    // answer.
    sleeper.script = {EINVAL, EINVAL};
    SleepUntil({1, 0}, sleeper.Function());
    EXPECT_EQ(sleeper.requests.size(), 1U);
}

}  // namespace
}  // namespace kestan::os
