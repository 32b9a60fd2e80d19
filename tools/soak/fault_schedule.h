// One soak cycle's bench and faults, drawn from a seed: which devices are on
// the line (one, or a bridge with a second device behind it), what each of
// them needs, and which faults the simulator injects into the run.
//
// The same seed always draws the same schedule, so any cycle can be replayed
// on its own with --seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "sim/simulated_bench.h"

namespace kestan::soak {

// What the built-in data set has for a device.
enum class Need : uint8_t {
    Update,    // an image with a newer version fits it
    UpToDate,  // the first fitting image is the version it runs
    NoImage,   // no image fits it
};

struct DevicePlan {
    sim::DeviceConfig config;
    Need need = Need::NoImage;
    int slot = -1;  // the image the updater must choose, -1 for none
};

enum class FaultKind : uint8_t {
    // The line, seeded noise.
    CorruptBytes,
    LostBytes,
    NoiseBeforeEcho,
    NoiseBeforeResponse,
    StrayLeadByte,
    EchoOff,
    // One device.
    SparseConnectAnswers,  // answers only every 2nd to 4th connect frame
    WrongReplies,          // refuses its next requests (of one command, or any)
    FallsSilent,
    SlowWithinTimeouts,    // one kind of answer late, but inside the updater's wait
    SlowBeyondTimeouts,    // one kind of answer later than the updater waits
    UnpluggedAfterCommit,
    // The adapter.
    OpenFails,             // the device list or the open fails a number of times
    SettingFails,          // a line setting, the latency timer or the event character
    CallsFail,             // status, read, write, presence test or break-off, from some time on
    BreakOnFails,
    Vanishes,
    // The clock.
    TickCountWraps,
};

// Faults of one device, rather than of the line, the adapter or the clock.
inline bool IsDeviceFault(FaultKind kind)
{
    return kind >= FaultKind::SparseConnectAnswers && kind <= FaultKind::UnpluggedAfterCommit;
}

struct Fault {
    FaultKind kind = FaultKind::CorruptBytes;
    int device = 0;           // 0 in front, 1 behind the bridge; for device faults
    uint8_t command = 0;      // the boot-loader command it concerns, 0 for any
    uint32_t count = 0;       // refusals, failing calls (sim::kFailAlways: all)
    uint32_t atMs = 0;        // when it starts, from the start of the cycle
    sim::AdapterOp op = sim::AdapterOp::Read;
    std::string text;         // for the soak's report
};

struct FaultSchedule {
    uint64_t seed = 0;
    sim::BenchConfig bench;   // device configurations are copied from the plans
    DevicePlan front;
    std::optional<DevicePlan> behind;
    uint32_t clockStart = 0;
    std::vector<Fault> faults;

    bool Bridged() const { return behind.has_value(); }
    const DevicePlan& Plan(int device) const { return device == 1 ? *behind : front; }
};

// The slot the updater must choose for a device reporting `identity`, and
// what the device needs; the selection rules, restated for checking.
DevicePlan PlanFor(const Catalogue& catalogue, const sim::DeviceConfig& config);

FaultSchedule DrawSchedule(uint64_t seed, const Catalogue& catalogue);

std::string Describe(const FaultSchedule& schedule);
const char* FaultKindName(FaultKind kind);

}  // namespace kestan::soak
