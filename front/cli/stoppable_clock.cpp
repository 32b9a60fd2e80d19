/*
 * Sleeps on the inner clock in slices of at most kSliceMs, asking mustStop_ before the first slice
 * and after each one and throwing RunStopped with the reason it gives; a sleep of 120 ms runs as
 * 50, 50 and 20.
 */
#include "front/cli/stoppable_clock.h"

#include <algorithm>

namespace kestan::cli {

void StoppableClock::ThrowIfStopping()
{
    if (const auto reason = mustStop_()) throw RunStopped{*reason};
}

void StoppableClock::Sleep(uint32_t ms)
{
    ThrowIfStopping();
    while (ms > 0) {
        const uint32_t slice = std::min(ms, kSliceMs);
        inner_.Sleep(slice);
        ms -= slice;
        ThrowIfStopping();
    }
}

}  // namespace kestan::cli
