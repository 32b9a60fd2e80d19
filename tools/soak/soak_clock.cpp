#include "soak_clock.h"

#include <algorithm>
#include <iterator>

namespace kestan::soak {
namespace {

// Between two sleeps the core reads the clock a handful of times per byte it
// takes from the adapter; a few thousand bytes can wait at most. Millions of
// reads without a sleep can only be a loop that never ends.
constexpr uint64_t kMaxReadsWithoutSleep = 20'000'000;

}  // namespace

SoakClock::SoakClock(uint32_t startTicks, uint64_t limitMs) : start_(startTicks), limit_(limitMs) {}

uint32_t SoakClock::Ticks()
{
    if (++readsSinceSleep_ > kMaxReadsWithoutSleep) throw CycleOverrun{elapsed_, true};
    // The tick count wraps like the system's; elapsed time never does.
    return static_cast<uint32_t>(start_ + elapsed_ + settled_);
}

void SoakClock::Sleep(uint32_t ms)
{
    readsSinceSleep_ = 0;
    elapsed_ += ms;
    RunDueActions();
    if (elapsed_ > limit_) throw CycleOverrun{elapsed_, false};
}

void SoakClock::At(uint64_t atMs, std::function<void()> action)
{
    actions_.push_back({atMs, std::move(action)});
    if (atMs == 0) RunDueActions();
}

void SoakClock::RunDueActions()
{
    // An action may be added by another; take the due ones out first.
    std::vector<Timed> due;
    const auto notDue = std::partition(actions_.begin(), actions_.end(),
                                       [this](const Timed& timed) { return timed.atMs > elapsed_; });
    std::move(notDue, actions_.end(), std::back_inserter(due));
    actions_.erase(notDue, actions_.end());
    for (auto& timed : due) timed.action();
}

}  // namespace kestan::soak
