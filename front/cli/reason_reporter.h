// Tells the user why the adapter fails: after a failing operation, the
// reason that the front end's adapter gives (the system's reason, naming the
// port, with the remedy where there is one), once, and again only when it
// changes or after the adapter has been opened since. Any operation counts,
// not only the opening: a latency timer that cannot be set has its reason too.
#pragma once

#include <functional>
#include <string>

#include "link/pass_through_adapter.h"

namespace kestan::cli {

class ReasonReporter final : public PassThroughAdapter {
public:
    ReasonReporter(AdapterBackend& inner, std::function<std::string()> reason,
                   std::function<void(const std::string&)> tell)
        : PassThroughAdapter(inner), reason_(std::move(reason)), tell_(std::move(tell))
    {
    }
    // What was last told; empty after an open.
    const std::string& LastTold() const { return lastTold_; }
    // The reason with its remedy, for the core's events too.
    std::string FailureReason() override { return reason_(); }

protected:
    void After(AdapterOp op, FtStatus status) override;

private:
    std::function<std::string()> reason_;
    std::function<void(const std::string&)> tell_;
    std::string lastTold_;
};

}  // namespace kestan::cli
