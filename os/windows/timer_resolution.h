// Windows wakes sleeping threads on its timer tick, about every 15.6 ms
// unless some process asks for a finer one. Every polling sleep of the update
// work is 1 ms or a few ms, so without a finer tick an update would run many
// times slower than the line allows.
#pragma once

namespace kestan::os {

// Asks for a 1 ms timer resolution for the rest of the process's life; the
// system gives it back when the process ends. Each program calls it once at
// start-up. False when the system refused: the program then runs, only slower.
bool RequestFineTimerResolution();

}  // namespace kestan::os
