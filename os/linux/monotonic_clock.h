// The real clock of Linux: the monotonic clock in milliseconds, and a sleep
// that a signal cannot cut short.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>

#include "clock/clock.h"

namespace kestan::os {

class MonotonicClock final : public Clock {
public:
    // CLOCK_MONOTONIC in milliseconds, truncated to 32 bits (wraps after
    // about 49.7 days, which the core's unsigned differences allow for).
    uint32_t Ticks() override;
    // Sleeps until the tick count has moved on by `ms`: to the start of the
    // millisecond `ms` after the present one, as the virtual clock moves. So
    // a poll that sleeps 1 ms wakes once a tick, whatever the wake-up before
    // it cost, instead of drifting to about 1.2 ms a poll; every sleeper of
    // the machine wakes at the same instants, which the system serves with
    // one timer instead of one each; and in real time the sleep lasts from
    // ms - 1 to ms milliseconds (the core's shortest wait that acts in real
    // time, the 20 ms break, stays above 19 ms).
    void Sleep(uint32_t ms) override;
};

// The tick count that a monotonic time stands for.
uint32_t TicksFromTime(const timespec& time);

// The monotonic time at which the tick `ms` after the one of `now` begins.
timespec TickStartAfter(const timespec& now, uint32_t ms);

// Sleeps until the monotonic time `at` through `sleeper` (clock_nanosleep's
// contract with TIMER_ABSTIME: 0, or the error number), asking again after
// each EINTR; any other failure ends the sleep early, since asking again
// could not succeed.
using AbsoluteSleeper = std::function<int(const timespec& at)>;
void SleepUntil(const timespec& at, const AbsoluteSleeper& sleeper);

}  // namespace kestan::os
