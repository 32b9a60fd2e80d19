// What has become of the device so far, as the core's events tell it: kept
// by the console (to say, when a run is stopped or the adapter goes, what
// state the device was left in) and by the station's supervisor for each
// adapter (from the events its adapter process passes on).
#pragma once

#include <string>

#include "events/core_events.h"

namespace kestan::cli {

enum class DeviceState {
    Unchanged,     // nothing written to it in this cycle
    Written,       // records written, no image whole yet: it keeps its old firmware
    CommitUnknown, // a whole image written: its commit may be on its way, or taken
    Committed,     // the commit was taken
};

class DeviceProgress {
public:
    // Follows one event of the core.
    void See(const CoreEvent& event);

    bool AdapterOpened() const { return adapterOpened_; }  // ever, in this run
    bool DeviceFound() const { return deviceFound_; }      // ever, in this run
    // A device answered in the cycle under way, or in the last one.
    bool DeviceReached() const { return reached_; }
    DeviceState State() const { return state_; }
    // Between the opening of the adapter for a cycle and the cycle's end.
    bool InCycle() const { return inCycle_; }
    // Records have been written to a device of this cycle and it has not
    // ended: a stop now would leave the device half-written.
    bool Writing() const { return inCycle_ && (state_ == DeviceState::Written || state_ == DeviceState::CommitUnknown); }

private:
    bool adapterOpened_ = false;
    bool deviceFound_ = false;
    bool reached_ = false;
    bool inCycle_ = false;
    DeviceState state_ = DeviceState::Unchanged;
};

// The line (for standard error, after the program's name) that says what
// state the device was left in when the update ended early by `cause`
// ("interrupted", "the adapter was disconnected").
std::string LeftStateLine(const std::string& cause, DeviceState state);
// The line after an interruption.
std::string InterruptionLine(DeviceState state);

}  // namespace kestan::cli
