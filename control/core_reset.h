// The core's state as at program start, for everything that starts the core
// over many times in one process: the tests, the soak, the fuzzers.
#pragma once

namespace kestan {

// Forgets the adapter handle (without closing it: it may belong to a backend
// already gone) and the fault count, empties the transaction's buffers and
// forgets whether the line echoes, puts the spinner back, forgets the
// identity and empties the log. The data set in use and the installed
// seams are left as they are.
void ResetCoreState();

}  // namespace kestan
