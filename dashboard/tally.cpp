/*
 * Add files each finished device into counts, a cumulative time histogram and a queue of finish
 * times; DevicesPerHour trims that queue to the last hour and divides by the time covered.
 */
#include "dashboard/tally.h"

#include <algorithm>

namespace kestan::dashboard {
namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr double kMsPerHour = 3600.0 * 1000.0;
// Below this much running time a rate would be a guess from one device.
constexpr uint64_t kShortestRateSpanMs = 1000;

}  // namespace

void Tally::Add(const DeviceFact& fact, uint64_t atMs)
{
    ++devices_[{fact.slot, fact.result}];
    // A negative retry count adds nothing instead of wrapping to a huge unsigned value.
    retries_[fact.slot] += static_cast<uint64_t>(std::max(fact.recordRetries, 0));
    const double seconds = fact.durationMs / kMsPerSecond;
    for (std::size_t i = 0; i < kDurationBucketsS.size(); ++i) {
        // Cumulative: 11.4 s counts in every bucket from 12 to 60; over 60 s it counts only in
        // count_.
        if (seconds <= kDurationBucketsS[i]) ++buckets_[i];
    }
    ++count_;
    sumS_ += seconds;
    finishedAt_.push_back(atMs);
}

std::optional<double> Tally::DevicesPerHour(uint64_t nowMs)
{
    while (!finishedAt_.empty() && nowMs - finishedAt_.front() >= kRateWindowMs) finishedAt_.pop_front();
    if (count_ == 0) return std::nullopt;
    const uint64_t ran = nowMs > startedAt_ ? nowMs - startedAt_ : 0;
    // For 30 minutes run with 3 finished: 3 × 3,600,000 / 1,800,000 = 6 per hour. The floor of one
    // second keeps a fresh start from dividing by zero.
    const uint64_t span = std::clamp(ran, kShortestRateSpanMs, kRateWindowMs);
    return static_cast<double>(finishedAt_.size()) * kMsPerHour / static_cast<double>(span);
}

}  // namespace kestan::dashboard
