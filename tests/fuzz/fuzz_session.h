// A fresh core for one fuzz input: a virtual clock installed as the core's
// clock, the fuzz line installed as its adapter and opened as a cycle opens
// it, protocol state as at program start, and a record of every log change.
// Ending the session puts the core back the way it found it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clock/virtual_clock.h"
#include "control/core_seams.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_line.h"

namespace kestan::fuzz {

class FuzzSession {
public:
    FuzzSession(FuzzInput& input, uint32_t startTicks, LineFaults faults);
    ~FuzzSession();
    FuzzSession(const FuzzSession&) = delete;
    FuzzSession& operator=(const FuzzSession&) = delete;

    // Virtual milliseconds since the session began; never wraps.
    uint64_t Now() const { return clock.Elapsed(); }

    // Rows appended, and texts set on the status row, since the adapter was opened.
    std::vector<std::string> appended;
    std::vector<std::string> statusSet;

    VirtualClock clock;
    FuzzLine line;
    InstalledSeams seams;
};

// Tick counts a session may start at: the common case and the ones next to
// the 32-bit wrap, where an elapsed-time test written the wrong way breaks.
uint32_t StartTicks(uint8_t choice);

}  // namespace kestan::fuzz
