#pragma once

namespace kestan {

// The body of the worker thread: cycle after cycle until the user declines
// another device. Returns 0 after posting the end request.
int UpdateWorker();
void WaitForDisconnect();

}  // namespace kestan
