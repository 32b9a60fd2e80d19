// What kestan-cli keeps around one run of the update worker: a clock through
// which the run is stopped from outside, what the rows have told about the
// device so far, and the reasons of adapter failures on standard error.
//
// Stopping the worker: the core has no way to be cancelled, and needs none,
// for every wait in it is a sleep on the clock seam. So the front end installs
// a clock that, before each slice of a sleep, asks whether the run must stop
// (an interrupting signal, the time limit, a dead standard output) and if so
// throws WorkerStopped. The core holds no lock and no resource but the
// adapter handle across a sleep, so the exception unwinds it cleanly, and the
// front end closes the adapter after catching it. A signal handler only sets
// a flag; the worker notices it within one slice.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "clock/clock.h"
#include "link/pass_through_adapter.h"
#include "shell/status_log.h"

namespace kestan::cli {

enum class StopReason { Interrupted, TimedOut, OutputFailed };

struct WorkerStopped {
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

// What the device has been through, as far as the log's rows tell.
enum class DeviceState {
    Unchanged,     // nothing written to it in this cycle
    Written,       // records written, no image whole yet: it keeps its old firmware
    CommitUnknown, // a whole image written: its commit may be on its way, or taken
    Committed,     // the commit was taken
};

class DeviceProgress {
public:
    // Follows one change of the log.
    void See(StatusLog::Change change, const char* text);

    bool AdapterOpened() const { return adapterOpened_; }  // ever, in this run
    bool DeviceFound() const { return deviceFound_; }      // ever, in this run
    DeviceState State() const { return state_; }
    // Whether the last row is the error row of a failed update.
    bool UpdateFailed() const { return updateFailed_; }

private:
    bool adapterOpened_ = false;
    bool deviceFound_ = false;
    bool updateFailed_ = false;
    DeviceState state_ = DeviceState::Unchanged;
};

// The line (for standard error, after the program's name) that says what
// state the device was left in when the update ended early by `cause`
// ("interrupted", "the adapter was disconnected").
std::string LeftStateLine(const std::string& cause, DeviceState state);
// The line after an interruption.
std::string InterruptionLine(DeviceState state);

// Tells the user through `tell` why the adapter fails: after a failing
// operation, the reason that `reason` gives, once, and again only when it
// changes or after the adapter has been opened since.
class ReasonReporter final : public PassThroughAdapter {
public:
    ReasonReporter(AdapterBackend& inner, std::function<std::string()> reason,
                   std::function<void(const std::string&)> tell)
        : PassThroughAdapter(inner), reason_(std::move(reason)), tell_(std::move(tell))
    {
    }
    // What was last told; empty after an open.
    const std::string& LastTold() const { return lastTold_; }

protected:
    void After(AdapterOp op, FtStatus status) override;

private:
    std::function<std::string()> reason_;
    std::function<void(const std::string&)> tell_;
    std::string lastTold_;
};

}  // namespace kestan::cli
