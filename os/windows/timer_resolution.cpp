/*
 * Asks Windows for a 1 ms timer period via timeBeginPeriod and reports whether it was granted.
 */
#include "os/windows/timer_resolution.h"

#include <windows.h>
#include <timeapi.h>

namespace kestan::os {
namespace {

constexpr UINT kResolutionMs = 1;

}  // namespace

bool RequestFineTimerResolution() { return timeBeginPeriod(kResolutionMs) == TIMERR_NOERROR; }

}  // namespace kestan::os
