#include "front/cli/simulation.h"

#include "data/catalogue.h"
#include "sim/simulated_bench.h"

namespace kestan::cli {
namespace {

// As a person would: the updated device is pulled out a little after its
// commit, and a device that could not be updated a little after the error.
constexpr uint32_t kUnplugAfterCommitMs = 2000;
constexpr uint32_t kUnplugUnupdatedAfterMs = 8000;
// A hardware code that no built-in image is for.
constexpr uint16_t kUnknownHwCode = 0x0999;
// Line noise that forces retries, yet lets a run through.
constexpr uint64_t kNoiseSeed = 20261212;
constexpr double kNoisyCorruptRate = 0.0002;
constexpr double kNoisyLossRate = 0.0001;
constexpr double kNoisyGarbageRate = 0.02;
constexpr double kNoisyStrayLeadRate = 0.01;

// The identity of a device for which the image in `slot` is meant, with
// firmware `versionsBehind` versions older than the image.
sim::Identity DeviceFor(int slot, int versionsBehind, int serial)
{
    const auto& entries = BuiltInDataSet().catalogue->slots;
    int filled = 0;
    for (const auto& e : entries) filled += e.Filled() ? 1 : 0;
    if (filled == 0) return sim::Identity{};
    // The slot-th filled entry, wrapping round.
    int wanted = slot % filled;
    for (const auto& e : entries) {
        if (!e.Filled() || wanted-- > 0) continue;
        const ImageHeader header = ReadImageHeader(e.image);
        sim::Identity id;
        id.hwCode = header.hwCode;
        id.bootCode = header.bootCode;
        id.swCode = static_cast<uint16_t>(header.swCode - versionsBehind);
        id.idFirst = static_cast<uint16_t>(1000 + serial);
        id.idSecond = static_cast<uint16_t>(serial);
        return id;
    }
    return sim::Identity{};
}

class ScenarioBench final : public Simulation {
public:
    ScenarioBench(std::string scenario, Clock& clock)
        : scenario_(std::move(scenario)), bench_(clock, ConfigFor(0))
    {
    }

    AdapterBackend& Adapter() override { return bench_.Adapter(); }

    void PlugInNextDevice() override
    {
        const sim::BenchConfig next = ConfigFor(++devices_);
        bench_.PlugNewDevices(next.device, next.behind);
    }

private:
    sim::DeviceConfig Device(int slot, int versionsBehind, int serial) const
    {
        sim::DeviceConfig device;
        device.identity = DeviceFor(slot, versionsBehind, serial);
        device.unplugAfterCommitMs = kUnplugAfterCommitMs;
        return device;
    }

    sim::BenchConfig ConfigFor(int n) const
    {
        sim::BenchConfig config;
        config.device = Device(n, 1, n);
        if (scenario_ == "bridge") {
            config.behind = Device(n + 3, 1, n + 100);
        } else if (scenario_ == "current") {
            config.device = Device(n, 0, n);
            config.device.faults.silentAfterMs = kUnplugUnupdatedAfterMs;
        } else if (scenario_ == "unknown") {
            config.device.identity.hwCode = kUnknownHwCode;
            config.device.faults.silentAfterMs = kUnplugUnupdatedAfterMs;
        } else if (scenario_ == "noisy") {
            config.lineFaults.seed = kNoiseSeed + static_cast<uint64_t>(n);
            config.lineFaults.corruptRate = kNoisyCorruptRate;
            config.lineFaults.lossRate = kNoisyLossRate;
            config.lineFaults.garbageBeforeEchoRate = kNoisyGarbageRate;
            config.lineFaults.garbageBeforeResponseRate = kNoisyGarbageRate;
            config.lineFaults.strayLeadRate = kNoisyStrayLeadRate;
        }
        return config;
    }

    std::string scenario_;
    sim::SimulatedBench bench_;
    int devices_ = 0;
};

}  // namespace

std::unique_ptr<Simulation> MakeSimulation(const std::string& scenario, Clock& clock)
{
    return std::make_unique<ScenarioBench>(scenario, clock);
}

}  // namespace kestan::cli
