// The adapter kestan-cli works through, with whatever wraps it: a simulated
// bench, or the system's adapter (the kernel's tty, FTDI's D2XX), and the
// trace of --trace around either.
#pragma once

#include <memory>
#include <string>

#include "data/catalogue.h"
#include "front/cli/options.h"
#include "front/cli/platform.h"
#include "front/cli/trace_adapter.h"
#include "link/adapter.h"
#include "sim/scenarios.h"

namespace kestan::cli {

struct AdapterStack {
    std::unique_ptr<sim::ScenarioBench> simulation;  // with --simulate
    std::unique_ptr<HardwareAdapter> hardware;       // otherwise
    std::unique_ptr<TraceAdapter> trace;             // with --trace
    AdapterBackend* top = nullptr;                   // what the core is to be given
};

// The stack the options ask for, the simulation running on `data`. False,
// with a one-line reason, when it cannot be built (a named port that cannot
// be a serial device, a trace file that cannot be written).
bool BuildAdapterStack(const Options& options, const DataSet& data, AdapterStack* stack, std::string* error);

}  // namespace kestan::cli
