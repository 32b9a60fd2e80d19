// One update cycle: from the empty log and a freshly opened adapter to the
// commit of one device, or of two when the device answers as a bridge (the
// device behind it first, then the bridge device itself). It puts the steps
// of the lower layers in order, stops at the first that fails and returns
// that step's result as a cycle result; it adds no row of its own but the
// one that says the bridge is active.
#pragma once

#include "control/cycle_account.h"
#include "control/cycle_results.h"

namespace kestan {

// Returns with the adapter still open; closing it is the worker's task.
// `account` is filled in with what the cycle did to each device.
CycleResult RunUpdateCycle(CycleAccount* account);
CycleResult RunUpdateCycle();

// The first steps of a cycle without a write to the device's memory: open
// the adapter, find the device, read and show its identity and choose its
// image (whose name row the choice logs). Done when an image newer than the
// device's firmware would be written, UpToDate or NoImageFits when none
// would, or the failure of the step that stopped it. A device behind a
// bridge is not looked at. Returns with the adapter still open.
CycleResult IdentifyDevice();

}  // namespace kestan
