/*
 * Implements the queue between child readers and the supervisor: Push appends under the lock and
 * wakes the waiter; Wait takes the oldest event or returns nullopt on timeout.
 */
#include "front/cli/station/child_process.h"

#include <chrono>

namespace kestan::cli {

void ChildEvents::Push(ChildEvent event)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(std::move(event));
    }
    arrived_.notify_one();
}

std::optional<ChildEvent> ChildEvents::Wait(uint32_t ms)
{
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate also catches events pushed before waiting began, and ignores spurious wakeups.
    if (!arrived_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !events_.empty(); }))
        return std::nullopt;
    ChildEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace kestan::cli
