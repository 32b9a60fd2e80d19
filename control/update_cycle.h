// One update cycle: from the empty log and a freshly opened adapter to the
// commit of one device, or of two when the device answers as a bridge (the
// device behind it first, then the bridge device itself). It puts the steps
// of the lower layers in order, stops at the first that fails and returns
// that step's result as a cycle result; it adds no row of its own but
// "Bridge mode activated".
#pragma once

#include "control/cycle_results.h"

namespace kestan {

// Returns with the adapter still open; closing it is the worker's task.
CycleResult RunUpdateCycle();

}  // namespace kestan
