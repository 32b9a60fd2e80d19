#pragma once

namespace kestan {

// The body of the worker thread: cycle after cycle until the user declines
// another device. Returns 0 after posting the end request.
int UpdateWorker();
void WaitForDisconnect();

// One device, for unattended use: cycles until a device is found, then
// returns the cycle's result at once. A failure gets its error row; a success
// gets the done rows, without the wait for disconnection and the question.
int UpdateOneDevice();

}  // namespace kestan
