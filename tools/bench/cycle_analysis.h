// Turns the recorded adapter calls of one update cycle into steps (break
// pulse, device search, each transaction) and, for each step, its duration,
// the least time the same work could take, and where the difference went.
//
// The least time of a step is what the line and the device cannot do
// faster, or what the updater's own fixed rules make it wait:
//   transaction answered:   request bytes on the wire (the echo comes back
//                           alongside) + the device's processing + response
//                           bytes on the wire
//   transaction unanswered: request bytes on the wire + the response time-out
//   break pulse:            20 ms
//   device search:          four passes of 6 ms (four connect answers are
//                           needed and a pass reads at most the one its own
//                           frame brought)
// The rest is split into what the FT232R held back (its latency timer and
// packets), what the 1 ms polling added after the bytes were there, the
// rounding of a time-out to whole polling passes, and time between steps.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/boot_loader.h"
#include "sim/sim_time.h"
#include "tools/bench/recording_adapter.h"

namespace kestan::bench {

enum class StepKind : uint8_t {
    Setup,     // adapter opened and set up, up to the first break
    Break,
    Search,
    Ping,
    Identify,
    Bridge,
    Begin,
    Unlock,
    Write,
    Verify,
    Commit,
    Other,
};
inline constexpr int kStepKinds = 12;
const char* StepName(StepKind kind);

// Times in simulated units (sim::kUnitsPerMs to the millisecond).
struct Bound {
    sim::SimTime wireOut = 0;   // request bytes crossing to the device
    sim::SimTime wireBack = 0;  // response bytes crossing back
    sim::SimTime device = 0;    // the device's processing
    sim::SimTime fixed = 0;     // the updater's fixed pauses and time-outs

    sim::SimTime Total() const { return wireOut + wireBack + device + fixed; }
    Bound& operator+=(const Bound& b);
};

struct Excess {
    sim::SimTime delivery = 0;  // held in the FT232R after crossing the wire
    sim::SimTime polling = 0;   // delivered, not yet seen by the 1 ms polling
    sim::SimTime rounding = 0;  // a time-out ends with a whole polling pass
    sim::SimTime between = 0;   // after a step's last byte until the next step
    int64_t other = 0;          // whatever the above do not explain (signed)

    int64_t Total() const;
    Excess& operator+=(const Excess& e);
};

struct Step {
    StepKind kind = StepKind::Other;
    sim::SimTime start = 0;
    sim::SimTime end = 0;
    uint32_t requestBytes = 0;
    uint32_t responseBytes = 0;
    bool answered = false;
    uint64_t sleeps = 0;  // the core's sleep calls during the step
    Bound bound;
    Excess excess;

    sim::SimTime Duration() const { return end - start; }
};

struct CycleAnalysis {
    std::vector<Step> steps;
    sim::SimTime start = 0;  // the adapter opened
    sim::SimTime end = 0;    // the commit's answer accepted
    bool complete = false;   // both found, and every step accounted for

    sim::SimTime Duration() const { return end - start; }
    Bound TotalBound() const;
    Excess TotalExcess() const;
    int Records() const;  // programming records sent (the commit included)
};

struct LineFacts {
    sim::SimTime byteTime;
    sim::DeviceTimings timings;
};

CycleAnalysis AnalyseCycle(const std::vector<AdapterEvent>& events, const LineFacts& facts);

}  // namespace kestan::bench
