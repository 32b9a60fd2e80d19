#include "front/cli/reason_reporter.h"

namespace kestan::cli {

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
