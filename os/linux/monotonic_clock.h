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
    // Sleeps the whole `ms`, resuming after every interrupting signal.
    void Sleep(uint32_t ms) override;
};

// The tick count that a monotonic time stands for.
uint32_t TicksFromTime(const timespec& time);

// Sleeps `ms` through `sleeper` (nanosleep's contract: -1 with errno set,
// and the time left in the second argument when a signal interrupted it),
// asking again for the time left after each EINTR; any other failure ends
// the sleep early, since asking again could not succeed.
using Nanosleeper = std::function<int(const timespec* request, timespec* remaining)>;
void SleepResuming(uint32_t ms, const Nanosleeper& sleeper);

}  // namespace kestan::os
