// The real clock of a browser (and of Node): performance.now() in
// milliseconds, and a sleep that gives the JavaScript event loop back to the
// page while the core waits.
//
// The core runs as WebAssembly under ASYNCIFY: a sleep unwinds the core's
// stack, lets the page run (paint, answer clicks, take serial input) and
// rewinds it when the time is up. Browsers make a timer set from inside
// another timer's callback wait at least 4 ms once timers are nested a few
// levels deep, and every sleep of the core is such a nested timer. So the
// sleep first hops through a MessageChannel, whose message task is not a
// timer, and sets its timer from there: a 1 ms sleep then takes about 1 ms
// rather than 4 (browser_clock.js; figures in docs/performance.md).
#pragma once

#include <cstdint>

#include "clock/clock.h"

namespace kestan::os {

class BrowserClock final : public Clock {
public:
    // performance.now() in whole milliseconds, truncated to 32 bits.
    uint32_t Ticks() override;
    // Waits at least `ms` (0: one turn of the event loop) without blocking it.
    void Sleep(uint32_t ms) override;
};

}  // namespace kestan::os
