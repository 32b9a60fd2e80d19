/*
 * Moves virtual time on and tells every observer the new time.
 */
#include "clock/virtual_clock.h"

namespace kestan {

void VirtualClock::Advance(uint32_t ms)
{
    now_ += ms;
    elapsed_ += ms;
    for (auto& observer : observers_) observer(now_);
}

}  // namespace kestan
