#include "os/windows/windows_clock.h"

#include <windows.h>

namespace kestan::os {

// GetTickCount wraps after 49.7 days exactly as the core expects: elapsed
// time is always the unsigned difference of two counts.
uint32_t WindowsClock::Ticks() { return GetTickCount(); }

void WindowsClock::Sleep(uint32_t ms) { ::Sleep(ms); }

}  // namespace kestan::os
