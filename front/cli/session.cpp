#include "front/cli/session.h"

#include <algorithm>

namespace kestan::cli {
namespace {

// Rows that mark the device's way through a cycle. They are the log's own
// texts: the console reads them as a user would.
constexpr char kAdapterOkRow[] = "USB adapter o.k.";
constexpr char kDetectedRow[] = "Device detected.";
constexpr char kProgrammingPrefix[] = "Programming, please wait";
constexpr char kWholeImageSuffix[] = "(100%)";
constexpr char kDoneRow[] = "Update done o.k.";
constexpr char kErrorRow[] = "Update error. Try again please.";

bool StartsWith(const char* text, const char* prefix)
{
    return std::string_view(text).substr(0, std::string_view(prefix).size()) == prefix;
}

}  // namespace

void StoppableClock::ThrowIfStopping()
{
    if (const auto reason = mustStop_()) throw WorkerStopped{*reason};
}

void StoppableClock::Sleep(uint32_t ms)
{
    ThrowIfStopping();
    while (ms > 0) {
        const uint32_t slice = std::min(ms, kSliceMs);
        inner_.Sleep(slice);
        ms -= slice;
        ThrowIfStopping();
    }
}

void DeviceProgress::See(StatusLog::Change change, const char* text)
{
    const std::string_view row(text);
    switch (change) {
    case StatusLog::Change::Cleared:
        state_ = DeviceState::Unchanged;
        updateFailed_ = false;
        return;
    case StatusLog::Change::StatusSet:
        // Once an image has been written whole, the identity read and the
        // commit follow at once: from then on the rows cannot tell whether
        // the device has taken it (nor, with a bridge, which device has).
        if (!StartsWith(text, kProgrammingPrefix)) return;
        if (row.ends_with(kWholeImageSuffix)) state_ = DeviceState::CommitUnknown;
        else if (state_ == DeviceState::Unchanged) state_ = DeviceState::Written;
        return;
    case StatusLog::Change::Appended:
        updateFailed_ = row == kErrorRow;
        if (row == kAdapterOkRow) adapterOpened_ = true;
        if (row == kDetectedRow) deviceFound_ = true;
        if (row == kDoneRow) state_ = DeviceState::Committed;
        return;
    }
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

void ReasonReporter::After(AdapterOp op, FtStatus status)
{
    if (op == AdapterOp::OpenEx && status == kFtOk) {
        lastTold_.clear();
        return;
    }
    // Closing is the program's own doing; its status tells the user nothing.
    if (status == kFtOk || op == AdapterOp::Close) return;
    const std::string reason = reason_();
    if (reason.empty() || reason == lastTold_) return;
    lastTold_ = reason;
    tell_(reason);
}

}  // namespace kestan::cli
