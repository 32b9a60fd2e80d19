// Simulated time: finer than the clock's milliseconds, exact for the line.
//
// The simulator keeps its own time in units of 1/96000 s. A millisecond is 96
// units and a byte at 38400 baud with 10 bits on the wire is 25, so megabytes
// can cross the simulated line without a rounding error adding up.
#pragma once

#include <cstdint>

#include "clock/clock.h"

namespace kestan::sim {

using SimTime = uint64_t;

inline constexpr SimTime kUnitsPerSecond = 96000;
inline constexpr SimTime kUnitsPerMs = kUnitsPerSecond / 1000;
inline constexpr SimTime kNever = UINT64_MAX;

inline constexpr SimTime Ms(uint64_t ms) { return ms * kUnitsPerMs; }

// Follows a clock's wrapping 32-bit tick count as a simulated time that
// starts at 0 when the TimeBase is made and never wraps.
class TimeBase {
public:
    explicit TimeBase(Clock& clock) : clock_(clock), lastTicks_(clock.Ticks()) {}

    SimTime Now()
    {
        const uint32_t ticks = clock_.Ticks();
        now_ += Ms(static_cast<uint32_t>(ticks - lastTicks_));
        lastTicks_ = ticks;
        return now_;
    }

    Clock& GetClock() { return clock_; }

private:
    Clock& clock_;
    uint32_t lastTicks_;
    SimTime now_ = 0;
};

}  // namespace kestan::sim
