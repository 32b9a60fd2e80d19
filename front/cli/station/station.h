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
#include "records/report_file.h"

namespace kestan::cli {

// Runs the station; returns its exit code. Each device's record goes to
// `report` when there is one; `tell` puts a line on standard error.
int RunStation(const Options& options, const DataSetInUse& data, records::ReportFile* report,
               const std::function<void(const std::string&)>& tell);

// The arguments an adapter's process is started with (without the
// program's name).
std::vector<std::string> AdapterProcessArguments(const Options& options, const PresentAdapter& adapter);

}  // namespace kestan::cli
