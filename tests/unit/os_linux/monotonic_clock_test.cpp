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
    const uint32_t ticks = clock.Ticks();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Unsigned differences, as the core takes them, so a wrap in between is fine.
    const uint32_t span = TicksFromTime(after) - TicksFromTime(before);
    EXPECT_LE(ticks - TicksFromTime(before), span);
}

// Plays nanosleep: answers each call from a script, and records the request.
struct ScriptedSleeper {
    struct Answer {
        int errorNumber;       // 0: the sleep ran out
        timespec remaining;    // what is left when interrupted
    };
    std::vector<Answer> script;
    std::vector<timespec> requests;

    Nanosleeper Function()
    {
        return [this](const timespec* request, timespec* remaining) {
            requests.push_back(*request);
            const Answer answer = requests.size() <= script.size() ? script[requests.size() - 1] : Answer{0, {}};
            if (answer.errorNumber == 0) return 0;
            *remaining = answer.remaining;
            errno = answer.errorNumber;
            return -1;
        };
    }
};

TEST(MonotonicClock, ASleepAsksForTheWholeTimeOnce)
{
    ScriptedSleeper sleeper;
    SleepResuming(1500, sleeper.Function());
    ASSERT_EQ(sleeper.requests.size(), 1U);
    EXPECT_EQ(sleeper.requests[0].tv_sec, 1);
    EXPECT_EQ(sleeper.requests[0].tv_nsec, 500000000L);
}

TEST(MonotonicClock, ASleepResumesWithWhatWasLeftAfterEachSignal)
{
    ScriptedSleeper sleeper;
    sleeper.script = {{EINTR, {0, 700000000}}, {EINTR, {0, 250000000}}};
    SleepResuming(2000, sleeper.Function());
    ASSERT_EQ(sleeper.requests.size(), 3U);
    EXPECT_EQ(sleeper.requests[0].tv_sec, 2);
    EXPECT_EQ(sleeper.requests[1].tv_sec, 0);
    EXPECT_EQ(sleeper.requests[1].tv_nsec, 700000000L);
    EXPECT_EQ(sleeper.requests[2].tv_nsec, 250000000L);
}

TEST(MonotonicClock, ASleepThatFailsOtherwiseIsNotRepeated)
{
    ScriptedSleeper sleeper;
    sleeper.script = {{EINVAL, {0, 0}}, {EINVAL, {0, 0}}};
    SleepResuming(10, sleeper.Function());
    EXPECT_EQ(sleeper.requests.size(), 1U);
}

}  // namespace
}  // namespace kestan::os
