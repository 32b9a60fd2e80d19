// The soak's virtual clock: time moves only when the core sleeps, actions
// fire at set virtual times, and a cycle that outlives its time bound is cut
// short.
//
// A hung cycle could otherwise never return. When the virtual time passes
// the bound, or the core keeps reading the clock without ever sleeping
// (a loop that waits for time to pass but never lets it), the clock throws
// CycleOverrun out through the core to the soak, which counts a hang and
// rebuilds every piece of state before the next cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "clock/clock.h"

namespace kestan::soak {

struct CycleOverrun {
    uint64_t elapsedMs;
    bool spinning;  // true: the clock was read again and again without a sleep
};

class SoakClock final : public Clock {
public:
    SoakClock(uint32_t startTicks, uint64_t limitMs);

    uint32_t Ticks() override;
    void Sleep(uint32_t ms) override;

    // Runs `action` at the first sleep that reaches `atMs` after the start.
    void At(uint64_t atMs, std::function<void()> action);
    // Lets time pass after the cycle, beyond its bound and without actions.
    void Settle(uint32_t ms)
    {
        settled_ += ms;
        readsSinceSleep_ = 0;
    }
    uint64_t ElapsedMs() const { return elapsed_; }

private:
    void RunDueActions();

    struct Timed {
        uint64_t atMs;
        std::function<void()> action;
    };

    uint32_t start_;
    uint64_t limit_;
    uint64_t elapsed_ = 0;
    uint64_t settled_ = 0;
    uint64_t readsSinceSleep_ = 0;
    std::vector<Timed> actions_;
};

}  // namespace kestan::soak
