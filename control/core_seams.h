// The core's seams installed for as long as one object lives: the adapter,
// the clock, the user-interface services and the events' sink. Every front
// end, the tests, the soak and the benchmark install them this one way, and
// they are removed again however the scope is left (an exception that stops
// the worker included), so that no seam outlives the object it points to.
#pragma once

#include "clock/clock.h"
#include "events/core_events.h"
#include "link/adapter.h"
#include "shell/ui_services.h"

namespace kestan {

// The seams to install; a null one is left as it is: not installed now, not
// removed after.
struct Seams {
    AdapterBackend* adapter = nullptr;
    Clock* clock = nullptr;
    UiServices* ui = nullptr;
    EventSink* events = nullptr;
};

class InstalledSeams {
public:
    explicit InstalledSeams(const Seams& seams);
    ~InstalledSeams();
    InstalledSeams(const InstalledSeams&) = delete;
    InstalledSeams& operator=(const InstalledSeams&) = delete;

private:
    Seams seams_;
};

}  // namespace kestan
