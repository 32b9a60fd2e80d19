// The checks after every soak cycle: what the devices hold, whether the
// result is one that the faults explain, whether the log ends with the rows
// that belong to that result, and whether the cycle kept to its time bound.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "fault_schedule.h"
#include "soak_cycle.h"

namespace kestan::soak {

struct Verdict {
    // Wrong or partial images committed, a device changed without a commit,
    // or a success reported for a device that was not updated.
    std::vector<std::string> badOutcomes;
    std::string unexplainedResult;  // empty when the faults explain it
    std::string wrongRows;          // empty when the log ends as it should
    bool hang = false;
    int commits = 0;                // devices committed with their image

    bool Passed() const { return badOutcomes.empty() && unexplainedResult.empty() && wrongRows.empty() && !hang; }
};

// The rows the updater shows for an identity and for a chosen image.
std::string IdRow(const sim::Identity& id);
std::string NameRow(const CatalogueEntry& entry);

Verdict Judge(const FaultSchedule& schedule, const std::set<int>& explained, const CycleRecord& record,
              const Catalogue& catalogue);

}  // namespace kestan::soak
