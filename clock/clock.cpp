#include "clock/clock.h"

namespace kestan {
namespace {

// Time that passes only by sleeping: safe and deterministic before a front
// end has chosen a clock.
class StandstillClock final : public Clock {
public:
    uint32_t Ticks() override { return now_; }
    void Sleep(uint32_t ms) override { now_ += ms; }

private:
    uint32_t now_ = 0;
};

StandstillClock builtInClock;
Clock* installedClock = &builtInClock;

}  // namespace

void InstallClock(Clock* clock) { installedClock = clock ? clock : &builtInClock; }

uint32_t TickCount() { return installedClock->Ticks(); }

void SleepMs(uint32_t ms) { installedClock->Sleep(ms); }

}  // namespace kestan
