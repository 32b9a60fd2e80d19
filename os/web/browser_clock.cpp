#include "os/web/browser_clock.h"

#include <emscripten.h>

namespace kestan::os {
namespace {

// kestanClock comes from browser_clock.js, linked in ahead of the module.
EM_JS(double, BrowserNowMs, (), { return kestanClock.nowMs(); });
EM_ASYNC_JS(void, BrowserSleepMs, (uint32_t ms), { await kestanClock.sleep(ms); });

constexpr double kTickRange = 4294967296.0;  // 2^32: the tick count wraps here

}  // namespace

uint32_t BrowserClock::Ticks()
{
    const double now = BrowserNowMs();
    // The count wraps as a 32-bit millisecond counter does; performance.now()
    // starts near zero with the page, so this is far off in practice.
    const double wrapped = now - kTickRange * static_cast<double>(static_cast<uint64_t>(now / kTickRange));
    return static_cast<uint32_t>(wrapped);
}

void BrowserClock::Sleep(uint32_t ms) { BrowserSleepMs(ms); }

}  // namespace kestan::os
