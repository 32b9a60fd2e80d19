// A station's worker: kestan-cli --station-worker NAME serves one adapter,
// device after device, without a question, and tells its supervisor what
// happens as events on its standard output (station_events.h). It reads the
// supervisor's command from its standard input: "stop", or the end of the
// input when the supervisor has gone. A worker that is idle or searching
// stops at once; one that has begun to write a device finishes that device
// first, so that a stop never leaves a device half-written by choice.
//
// A worker whose events can no longer be delivered (its supervisor was
// killed) takes that as a stop too: it still finishes the device it is
// writing, and appends that device's records to the report itself, or
// writes them to its standard error when the station keeps no report.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "front/cli/platform.h"
#include "front/report/report_file.h"
#include "link/adapter.h"

namespace kestan::cli {

struct WorkerSetup {
    std::string name;                // the adapter as the operator sees it
    std::string serial;              // its USB serial number, when known
    std::optional<unsigned> devices; // stop after so many devices; none: until told to stop
    std::function<void()> plugInNext;  // the simulator: a fresh device after each one; null on hardware
};

// Runs the worker on `backend` until it is told to stop, its device count is
// reached or its standard output fails; returns the exit code (0, or 5 when
// the supervisor could no longer be told anything). `hardware`, when not
// null, tells why the adapter fails. `report`, when not null, is the
// station's report, written only when the supervisor cannot be reached.
int RunStationWorker(const WorkerSetup& setup, AdapterBackend& backend, HardwareAdapter* hardware,
                     report::ReportFile* report);

}  // namespace kestan::cli
