// A clock whose time moves only when told to: by Sleep, or by Advance.
// Tests, the simulator, the soak and the benchmark run on it, so a run that
// would take minutes on a real line takes milliseconds and never varies.
//
// Observers are called whenever time moves, so that a simulated line can
// deliver the bytes that became due while the core slept.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "clock/clock.h"

namespace kestan {

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint32_t start = 0) : now_(start) {}

    uint32_t Ticks() override { return now_; }
    void Sleep(uint32_t ms) override
    {
        ++sleepCalls_;
        Advance(ms);
    }

    // Moves time on by `ms` and tells every observer the new time.
    void Advance(uint32_t ms);

    // Total virtual milliseconds slept or advanced since construction; unlike
    // Ticks() this does not wrap, so long runs can be measured with it.
    uint64_t Elapsed() const { return elapsed_; }
    uint64_t SleepCalls() const { return sleepCalls_; }

    using Observer = std::function<void(uint32_t now)>;
    void AddObserver(Observer observer) { observers_.push_back(std::move(observer)); }

private:
    uint32_t now_;
    uint64_t elapsed_ = 0;
    uint64_t sleepCalls_ = 0;
    std::vector<Observer> observers_;
};

}  // namespace kestan
