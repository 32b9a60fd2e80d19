// What a cycle under a given fault schedule may end with, worked out from
// the updater's algorithms: the results its faults explain, and the longest
// it may take in virtual time.
#pragma once

#include <cstdint>
#include <set>

#include "data/catalogue.h"
#include "fault_schedule.h"

namespace kestan::soak {

// The cycle results that the schedule explains. Without faults that is
// exactly one result: the device behind a bridge ends the cycle with 121
// when no image fits it; otherwise it is the device in front's 0, 121 or 122.
std::set<int> ExplainedResults(const FaultSchedule& schedule);

// The longest a cycle may run, in virtual milliseconds, when every request
// takes every attempt and every wait runs out: it follows from the retry
// counts and time-outs alone, whatever the devices do. A cycle that runs
// longer is a hang.
uint64_t CycleTimeBoundMs(const FaultSchedule& schedule, const Catalogue& catalogue);

}  // namespace kestan::soak
