// One case of the exhaustive cut test, run as a user would meet it: the
// worker loop on a fresh simulated bench in virtual time, the cut made once
// at its point, and the user plugging the device out and in again after each
// failure, until the devices are done, reported up to date, or the attempts
// run out. Then the case is judged.
#pragma once

#include <string>
#include <vector>

#include "cut_cases.h"
#include "data/catalogue.h"

namespace kestan::soak {

struct CaseVerdict {
    bool cut = false;      // the cut was made
    int attempts = 0;      // update cycles the worker ran
    // Success reported (done, or up to date) while a device on the path did
    // not hold exactly its image.
    std::vector<std::string> falseSuccesses;
    // A device committed with a firmware other than its image's.
    std::vector<std::string> partialCommits;
    // No outcome within the further attempts allowed, or an attempt that
    // outran its time bound.
    std::vector<std::string> stuck;
    // A cycle whose last rows are not those of its outcome, or a cut point
    // never reached.
    std::vector<std::string> other;
    std::vector<std::string> trace;  // every row, when asked for

    bool Passed() const
    {
        return cut && falseSuccesses.empty() && partialCommits.empty() && stuck.empty() && other.empty();
    }
};

CaseVerdict RunCutCase(const CutCase& c, const DataSet& dataSet, bool keepTrace);

}  // namespace kestan::soak
