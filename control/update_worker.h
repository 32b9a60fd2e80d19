// The worker loop: update cycle after update cycle on the worker thread. It
// acts on each cycle's result as the results table says: after a failure the
// error row, a pause and the wait for the device to be unplugged; after a
// success the done rows, the same wait, and the question whether another
// device is to be updated.
//
// Every cycle's end is told as the event CycleEnded (events/core_events.h),
// with its account, before the worker acts on its result; each wait for the
// device to go as AwaitingDisconnect.
#pragma once

#include "control/cycle_account.h"
#include "control/cycle_results.h"

namespace kestan {

// The body of the worker thread: cycle after cycle until the user declines
// another device. Returns 0 after posting the end request.
int UpdateWorker();
// Returns once three pings in a row have gone unanswered; no time limit.
void WaitForDisconnect();

// What one-device mode does when a search finds no device.
enum class DeviceSearch {
    OneSearch,   // stop with NoDevice: an unattended caller wants an answer
    UntilFound,  // search again at once, as the worker loop does
};

// One device, for unattended use: one cycle, searched again while `search`
// says so, and its result. Unlike the worker loop it never starts over after
// a commit that saw no echo: the device was then most likely pulled out with
// its state unknown, which the caller must hear rather than a new search. A
// failure gets its error row; a success gets the done rows, without the wait
// for disconnection and the question.
CycleResult UpdateOneDevice(DeviceSearch search);

}  // namespace kestan
