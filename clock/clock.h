// The clock seam: the only way the core learns the time or waits.
//
// Time is a 32-bit millisecond tick count that wraps; elapsed time is always
// the unsigned difference of two counts. A front end installs a real clock at
// start-up; tests, the soak and the benchmark install a virtual one. Until one
// is installed the core runs on a built-in virtual clock whose time moves only
// when somebody sleeps, so nothing in the core can ever block on real time.
#pragma once

#include <cstdint>

namespace kestan {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t Ticks() = 0;
    // Returns once Ticks() has moved on by at least `ms`.
    virtual void Sleep(uint32_t ms) = 0;
};

// Installs `clock` for every later call; nullptr restores the built-in one.
void InstallClock(Clock* clock);

uint32_t TickCount();
void SleepMs(uint32_t ms);

inline uint32_t ElapsedSince(uint32_t start) { return TickCount() - start; }

}  // namespace kestan
