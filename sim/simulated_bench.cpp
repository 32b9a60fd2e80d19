/*
 * Owns and wires a whole simulated bench. The constructor builds the time base, line and adapter,
 * then the devices. Each operation first catches the line up to the clock, so plugging and
 * presence checks act at the current simulated time.
 */
#include "sim/simulated_bench.h"

namespace kestan::sim {

SimulatedBench::SimulatedBench(Clock& clock, const BenchConfig& config)
    : config_(config),
      time_(clock),
      line_(std::make_unique<SerialLine>(config_.line, config_.lineFaults)),
      adapter_(std::make_unique<SimulatedAdapter>(time_, *line_, config_.adapterFaults))
{
    MakeDevices(0);
}

void SimulatedBench::MakeDevices(SimTime now)
{
    // The line lets go of the old devices before they are destroyed.
    line_->Attach(nullptr);
    device_ = std::make_unique<BootLoader>(config_.device, now);
    behind_.reset();
    // Without a configured second device, behind_ stays empty and DeviceCount is 1.
    if (config_.behind) {
        behind_ = std::make_unique<BootLoader>(*config_.behind, now);
        device_->SetBehind(behind_.get());
    }
    device_->SetUplink(line_.get());
    line_->Attach(device_.get());
}

// Index 1 without a device behind falls back to the front device.
BootLoader& SimulatedBench::Device(int index) { return index == 1 && behind_ ? *behind_ : *device_; }

SimTime SimulatedBench::CatchUp()
{
    const SimTime now = time_.Now();
    line_->AdvanceTo(now);
    return now;
}

bool SimulatedBench::DevicePresent(int index)
{
    const SimTime now = CatchUp();
    // The device behind counts as present only while the front one is too.
    return device_->PresentAt(now) && (index == 0 || Device(index).PresentAt(now));
}

void SimulatedBench::Unplug() { device_->Unplug(CatchUp()); }

void SimulatedBench::Replug()
{
    const SimTime now = CatchUp();
    device_->Replug(now);
    // Unplug pulls only the front device, but Replug restores both.
    if (behind_) behind_->Replug(now);
}

void SimulatedBench::PlugNewDevices() { MakeDevices(CatchUp()); }

void SimulatedBench::PlugNewDevices(const DeviceConfig& device, const std::optional<DeviceConfig>& behind)
{
    config_.device = device;
    config_.behind = behind;
    MakeDevices(CatchUp());
}

}  // namespace kestan::sim
