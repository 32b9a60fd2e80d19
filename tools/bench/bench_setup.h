// The bench every figure is measured on, fixed so that figures compare from
// version to version: the real line (38400 baud, 10 bits a byte, the echo of
// the half-duplex line, an FT232R's 62-byte packets; the cycle itself sets
// the 4 ms latency timer and the event character 0x0D), and a boot loader
// that takes 2 ms for an ordinary request, 250 ms for the slow one (VERIFY
// reads the whole flash) and 20 ms for the commit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "sim/simulated_bench.h"
#include "tools/bench/cycle_analysis.h"

namespace kestan::bench {

inline constexpr uint32_t kBenchBaud = 38400;
inline constexpr uint32_t kBenchBitsPerByte = 10;
inline constexpr uint32_t kBenchPacketBytes = 62;
inline constexpr uint32_t kOrdinaryRequestMs = 2;
inline constexpr uint32_t kSlowRequestMs = 250;
inline constexpr uint32_t kCommitMs = 20;

// What the adapter lets the cycle set. By default the FT232R takes the
// latency timer and the event character that the cycle asks for, as through
// D2XX. With `fixedLatencyMs`, the adapter refuses both, as Web Serial in a
// browser does (os/web), and the chip keeps its timer at that many ms: the
// driver's setting, 16 by default on Windows.
struct AdapterSettings {
    std::optional<uint8_t> fixedLatencyMs;
};

// A device one firmware version behind the image in `entry`.
sim::BenchConfig BenchConfigFor(const CatalogueEntry& entry, int slot, const AdapterSettings& settings = {});

// One image programmed into its simulated device by a whole update cycle in
// virtual time, with every adapter call recorded and accounted for.
struct ImageRun {
    int slot = 0;
    std::string name;
    int result = -1;       // of RunUpdateCycle
    bool updated = false;  // committed, and the flash holds the image
    uint64_t virtualMs = 0;
    CycleAnalysis cycle;
};

ImageRun RunImage(int slot, const AdapterSettings& settings = {});

// The slots of the built-in set that hold an image, in slot order.
std::vector<int> FilledSlots();

}  // namespace kestan::bench
