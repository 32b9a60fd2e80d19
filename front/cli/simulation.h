// The built-in simulated bench behind `--simulate`: an adapter with a device
// on its line, running in real time, as one of a few scenarios.
#pragma once

#include <memory>
#include <string>

#include "clock/clock.h"
#include "link/adapter.h"

namespace kestan::cli {

class Simulation {
public:
    virtual ~Simulation() = default;
    virtual AdapterBackend& Adapter() = 0;
    // After the user asked for another device: a fresh one is plugged in.
    virtual void PlugInNextDevice() = 0;
};

// `scenario` is one of ScenarioNames().
std::unique_ptr<Simulation> MakeSimulation(const std::string& scenario, Clock& clock);

}  // namespace kestan::cli
