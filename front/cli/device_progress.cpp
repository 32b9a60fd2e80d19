#include "front/cli/device_progress.h"

#include <type_traits>

#include "control/cycle_results.h"

namespace kestan::cli {

void DeviceProgress::See(const CoreEvent& event)
{
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::AdapterOpened>) {
                adapterOpened_ = inCycle_ = true;
                reached_ = false;
                state_ = DeviceState::Unchanged;
            } else if constexpr (std::is_same_v<E, event::DeviceDetected>) {
                deviceFound_ = reached_ = true;
            } else if constexpr (std::is_same_v<E, event::Progress>) {
                // Once an image has been written whole, the identity read and
                // the commit follow at once: from then on it cannot be told
                // whether the device has taken it (nor, with a bridge, which
                // device has).
                if (e.total > 0 && e.done >= e.total) state_ = DeviceState::CommitUnknown;
                else if (state_ == DeviceState::Unchanged) state_ = DeviceState::Written;
            } else if constexpr (std::is_same_v<E, event::CycleEnded>) {
                inCycle_ = false;
                if (e.result == CycleResult::Done) state_ = DeviceState::Committed;
            }
        },
        event);
}

std::string LeftStateLine(const std::string& cause, DeviceState state)
{
    switch (state) {
    case DeviceState::Unchanged: return cause + "; nothing was written, the device is unchanged";
    case DeviceState::Written:
        return cause + "; the device was written but not committed: it keeps its old firmware, update it again";
    case DeviceState::CommitUnknown:
        return cause + " around the commit, after the whole image was written: whether the device took it is "
                       "unknown, update it again";
    case DeviceState::Committed: break;
    }
    return cause + "; the device was updated and committed";
}

std::string InterruptionLine(DeviceState state) { return LeftStateLine("interrupted", state); }

}  // namespace kestan::cli
