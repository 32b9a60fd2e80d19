// The real clock on Windows: the system's 32-bit millisecond tick count and
// its sleep. A 1 ms sleep only lasts about 1 ms while the process holds a
// 1 ms timer resolution (timer_resolution.h).
#pragma once

#include "clock/clock.h"

namespace kestan::os {

class WindowsClock final : public Clock {
public:
    uint32_t Ticks() override;
    void Sleep(uint32_t ms) override;
};

}  // namespace kestan::os
