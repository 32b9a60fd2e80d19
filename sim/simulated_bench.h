// A whole simulated bench: the clock it runs on, the adapter, the line and
// one boot loader, or two when the first bridges to a second behind it.
//
//     SimulatedBench bench(clock, config);
//     InstallAdapter(&bench.Adapter());
//     ... run the updater ...
//     EXPECT_TRUE(bench.Device(0).Committed());
//
// The bench runs on any kestan::Clock: a virtual one for tests and
// benchmarks, the real one for the demo. It never sleeps and never reads
// time otherwise; it catches up with the clock whenever the adapter is used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "clock/clock.h"
#include "sim/boot_loader.h"
#include "sim/faults.h"
#include "sim/serial_line.h"
#include "sim/sim_time.h"
#include "sim/simulated_adapter.h"

namespace kestan::sim {

struct BenchConfig {
    LineConfig line;            // speed, echo, the FT232R's delivery
    LineFaults lineFaults;      // noise on the line, seeded
    AdapterFaults adapterFaults;
    DeviceConfig device;        // the device on the line
    // A second device behind the first, which then answers BRIDGE.
    std::optional<DeviceConfig> behind;
};

class SimulatedBench {
public:
    SimulatedBench(Clock& clock, const BenchConfig& config = {});

    SimulatedBench(const SimulatedBench&) = delete;
    SimulatedBench& operator=(const SimulatedBench&) = delete;

    SimulatedAdapter& Adapter() { return *adapter_; }
    SerialLine& Line() { return *line_; }
    // 0: the device on the line; 1: the device behind it, if configured.
    BootLoader& Device(int index = 0);
    int DeviceCount() const { return behind_ ? 2 : 1; }
    const BenchConfig& Config() const { return config_; }

    // Plays the line up to the clock's time; inspection then sees the state
    // of now rather than of the last adapter call.
    SimTime CatchUp();
    bool DevicePresent(int index = 0);

    // The device (with whatever is behind it) is pulled out now.
    void Unplug();
    // The same device is plugged in again, its flash and firmware kept.
    void Replug();
    // Fresh devices from the configuration take the place of the old ones,
    // as the next device to be updated.
    void PlugNewDevices();
    // The same with another configuration, which later calls then keep.
    void PlugNewDevices(const DeviceConfig& device, const std::optional<DeviceConfig>& behind = std::nullopt);

private:
    void MakeDevices(SimTime now);

    BenchConfig config_;
    TimeBase time_;
    std::unique_ptr<SerialLine> line_;
    std::unique_ptr<BootLoader> device_;
    std::unique_ptr<BootLoader> behind_;
    std::unique_ptr<SimulatedAdapter> adapter_;
};

}  // namespace kestan::sim
