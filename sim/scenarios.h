// The simulated benches that a person can pick by name: `kestan-cli
// --simulate=NAME` and the stand-in driver DLL offer the same ones, from
// this one table. Each runs on any clock, devices one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "clock/clock.h"
#include "data/catalogue.h"
#include "link/adapter.h"
#include "sim/simulated_bench.h"

namespace kestan::sim {

struct Scenario {
    const char* name;
    const char* summary;  // one line for a help text
    // The bench for the n-th device (0, 1, ...) of the run, whose identities
    // are taken from the images of `images`.
    BenchConfig (*configFor)(const DataSet& images, int n);
};

// Every scenario; the first is the default.
std::span<const Scenario> Scenarios();
// The scenario called `name`, or nullptr.
const Scenario* FindScenario(std::string_view name);

// A scenario's bench. After a device has been dealt with, the next one from
// the scenario takes its place.
class ScenarioBench {
public:
    ScenarioBench(const Scenario& scenario, const DataSet& images, Clock& clock);

    AdapterBackend& Adapter() { return bench_.Adapter(); }
    SimulatedBench& Bench() { return bench_; }
    // The next device of the scenario is plugged in.
    void PlugInNextDevice();

private:
    const Scenario& scenario_;
    const DataSet& images_;
    SimulatedBench bench_;
    int devices_ = 0;
};

}  // namespace kestan::sim
