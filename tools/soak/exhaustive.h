// kestan-soak --exhaustive: every cut case, each run and judged, and one
// summary line,
//   exhaustive: N cases, C cuts, F false successes, P partial commits, S stuck, max attempts A
#pragma once

#include <string>
#include <vector>

namespace kestan::soak {

struct ExhaustiveOptions {
    std::vector<int> slots;  // empty: every built-in image
    std::string replay;      // one case by name, with its rows
};

// Returns the program's exit code: 0 when every case passed, 1 otherwise,
// 2 when the case to replay is not one of them.
int RunExhaustive(const ExhaustiveOptions& options);

}  // namespace kestan::soak
