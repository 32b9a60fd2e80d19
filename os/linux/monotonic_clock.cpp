/*
 * Turns CLOCK_MONOTONIC into millisecond ticks, and sleeps until an absolute monotonic time,
 * retrying after each signal.
 */
#include "os/linux/monotonic_clock.h"

#include <cerrno>

namespace kestan::os {
namespace {

constexpr uint64_t kMsPerSecond = 1000;
constexpr long kNsPerMs = 1000000;

int SleepOnMonotonicClock(const timespec& at) { return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr); }

}  // namespace

uint32_t TicksFromTime(const timespec& time)
{
    // Nanoseconds are truncated to whole milliseconds; for example, 5 s and 2 500 000 ns give tick
    // 5002 before the cast to 32 bits.
    const uint64_t ms =
        static_cast<uint64_t>(time.tv_sec) * kMsPerSecond + static_cast<uint64_t>(time.tv_nsec / kNsPerMs);
    return static_cast<uint32_t>(ms);
}

timespec TickStartAfter(const timespec& now, uint32_t ms)
{
    const uint64_t tick =
        static_cast<uint64_t>(now.tv_sec) * kMsPerSecond + static_cast<uint64_t>(now.tv_nsec / kNsPerMs) + ms;
    timespec at{};
    at.tv_sec = static_cast<time_t>(tick / kMsPerSecond);
    // For example, now at 5 s 2.7 ms with ms 10 gives tick 5012, so the sleep ends at exactly
    // 5.012 s.
    at.tv_nsec = static_cast<long>(tick % kMsPerSecond) * kNsPerMs;
    return at;
}

uint32_t MonotonicClock::Ticks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return TicksFromTime(now);
}

void MonotonicClock::Sleep(uint32_t ms)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    SleepUntil(TickStartAfter(now, ms), SleepOnMonotonicClock);
}

void SleepUntil(const timespec& at, const AbsoluteSleeper& sleeper)
{
    // Only EINTR asks again; 0 or any other error ends the loop.
    while (sleeper(at) == EINTR) {
    }
}

}  // namespace kestan::os
