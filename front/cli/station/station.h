// kestan-cli --station: every adapter at once, unattended. The supervisor
// (supervisor.h) on the real clock, with the adapters' processes, the
// adapters present, the screen and the report.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "front/cli/dataset_in_use.h"
#include "front/cli/options.h"
#include "front/cli/platform.h"
#include "front/cli/records_forwarding.h"

namespace kestan::dashboard {
class Server;
}

namespace kestan::cli {

// Runs the station; returns its exit code. Each device's record goes to
// the journal in `records` when there is one, and from there to the records
// database when it is forwarded: the screen says how many records wait and
// why. `data` is the data set in use. `dashboard`, when there is one, is
// handed the station's state whenever the screen would be redrawn, and each
// record as it comes. `tell` puts a line on standard error, where
// forwarding's notes go too.
int RunStation(const Options& options, const DataSetInUse& data, const RecordKeeping& records,
               dashboard::Server* dashboard, const std::function<void(const std::string&)>& tell);

// The arguments an adapter's process is started with (without the
// program's name); `station` names the station in its records.
std::vector<std::string> AdapterProcessArguments(const Options& options, const PresentAdapter& adapter,
                                                 const std::string& station);

}  // namespace kestan::cli
