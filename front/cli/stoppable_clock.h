// How kestan-cli stops a run of the core from outside, and bounds its waits.
//
// The core has no way to be cancelled, and needs none, for every wait in it
// is a sleep on the clock seam. So the front end installs a clock that,
// before each slice of a sleep, asks whether the run must stop (an
// interrupting signal, the time limit, a dead standard output) and if so
// throws RunStopped. The core holds no lock and no resource but the adapter
// handle across a sleep, so the exception unwinds it cleanly, and the front
// end closes the adapter after catching it. A signal handler only sets a
// flag; the run notices it within one slice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "clock/clock.h"

namespace kestan::cli {

enum class StopReason { Interrupted, TimedOut, OutputFailed };

struct RunStopped {
    StopReason reason;
};

class StoppableClock final : public Clock {
public:
    // `mustStop` is asked before every slice of a sleep; a reason throws.
    using StopCheck = std::function<std::optional<StopReason>()>;
    StoppableClock(Clock& inner, StopCheck mustStop) : inner_(inner), mustStop_(std::move(mustStop)) {}

    uint32_t Ticks() override { return inner_.Ticks(); }
    // Sleeps in slices of at most kSliceMs, so that a stop is noticed soon
    // even in the core's longest pauses.
    void Sleep(uint32_t ms) override;

    static constexpr uint32_t kSliceMs = 50;

private:
    void ThrowIfStopping();

    Clock& inner_;
    StopCheck mustStop_;
};

// A time limit on a clock: armed at construction, disarmed for good once the
// device has been found.
class Deadline {
public:
    Deadline(Clock& clock, uint32_t limitMs) : clock_(clock), start_(clock.Ticks()), limitMs_(limitMs) {}
    bool Passed() const { return armed_ && clock_.Ticks() - start_ >= limitMs_; }
    void Disarm() { armed_ = false; }

private:
    Clock& clock_;
    uint32_t start_;
    uint32_t limitMs_;
    bool armed_ = true;
};

}  // namespace kestan::cli
