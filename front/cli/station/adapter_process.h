// An adapter's process: kestan-cli --adapter-process NAME serves one adapter
// of a station, device after device, without a question, and tells its
// supervisor what happens as lines on its standard output (stream.h). It
// reads the supervisor's command from its standard input: "stop", or the end
// of the input when the supervisor has gone. A process that is idle or
// searching stops at once; one that has begun to write a device finishes
// that device first, so that a stop never leaves a device half-written by
// choice.
//
// A process whose lines can no longer be delivered (its supervisor was
// killed) takes that as a stop too: it still finishes the device it is
// writing, and appends that device's records to the report itself, or
// writes them to its standard error when the station keeps no report.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "front/cli/dataset_in_use.h"
#include "front/cli/platform.h"
#include "link/adapter.h"
#include "records/report_file.h"

namespace kestan::cli {

struct AdapterProcessSetup {
    std::string name;                  // the adapter as the operator sees it
    std::string serial;                // its USB serial number, when known
    std::optional<unsigned> devices;   // stop after so many devices; none: until told to stop
    std::function<void()> plugInNext;  // the simulator: a fresh device after each one; null on hardware
    const DataSetInUse* data = nullptr; // the data set in use, for the records
    std::string slot;                   // the station's name for the adapter; empty: none
    std::string station;               // the station's name in the records
};

// Runs the process's update worker on `backend` until it is told to stop,
// its device count is reached or its standard output fails; returns the exit
// code (0, or 5 when the supervisor could no longer be told anything).
// `hardware`, when not null, tells why the adapter fails. `report`, when not
// null, is the station's report, written only when the supervisor cannot be
// reached.
int RunAdapterProcess(const AdapterProcessSetup& setup, AdapterBackend& backend, HardwareAdapter* hardware,
                      records::ReportFile* report);

}  // namespace kestan::cli
