// The faults the simulator can inject, each described by a plain struct.
// Random faults draw from streams seeded by LineFaults::seed, so the same
// configuration and the same calls give the same run, byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/adapter.h"

namespace kestan::sim {

// Faults on the serial line. Rates are probabilities from 0 to 1.
struct LineFaults {
    uint64_t seed = 1;
    // Each byte on the wire, in either direction, arrives with another value
    // (the echo and the device see the same wrong value).
    double corruptRate = 0.0;
    // Each byte on the wire, in either direction, never arrives anywhere.
    double lossRate = 0.0;
    // Each write of the host: noise reaches the host before the write's echo.
    double garbageBeforeEchoRate = 0.0;
    // Each full response (not the connect answer): the device sends noise first.
    double garbageBeforeResponseRate = 0.0;
    // Noise is 1 to this many bytes, never 0xAC or 0xAD.
    uint32_t garbageMaxBytes = 4;
    // Each full response: a lone 0xAC or 0xAD just before it.
    double strayLeadRate = 0.0;
};

// Faults of one boot loader.
struct DeviceFaults {
    // Answers only the first of every N connect frames (1: all, 2: every other).
    uint32_t answerConnectEvery = 1;
    // Refuses this many requests from the start, answering each with a code
    // that no request is ever answered with, and without carrying them out.
    uint32_t wrongReplies = 0;
    // Only requests with this command count towards `wrongReplies`; 0: any.
    uint8_t wrongReplyCommand = 0;
    // The refusals begin after this many requests that count have been
    // carried out: a record in the middle of an image refused, not the first.
    uint32_t wrongRepliesAfter = 0;
    // Falls silent for good this many milliseconds after its last refusal,
    // as a device that the operator takes away after the error.
    std::optional<uint32_t> silentAfterRefusalsMs;
    // Falls silent for good this many milliseconds after being plugged in.
    std::optional<uint32_t> silentAfterMs;
};

// The adapter operations, for failing them one by one: the seam's own list.
using kestan::AdapterOp;
using kestan::AdapterOpName;
using kestan::kAdapterOpCount;
inline constexpr uint32_t kFailAlways = UINT32_MAX;

struct AdapterFaults {
    // The first failFirst[op] calls of each operation fail; kFailAlways: all.
    std::array<uint32_t, kAdapterOpCount> failFirst{};
    // The adapter is pulled out this many milliseconds after the bench starts:
    // every call fails from then on.
    std::optional<uint32_t> vanishAfterMs;

    void Fail(AdapterOp op, uint32_t times = kFailAlways) { failFirst[static_cast<std::size_t>(op)] = times; }
};

}  // namespace kestan::sim
