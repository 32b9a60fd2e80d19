// The dashboard's running counts of finished devices: by slot and result,
// the records sent again, the update times as a histogram, and when each
// device of the last hour finished, for the devices per hour.
//
// Time is milliseconds on any steady clock, given by the caller, so tests
// run it on made-up times.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "dashboard/snapshot.h"

namespace kestan::dashboard {

// Upper bounds of the update-time histogram's buckets, in seconds. One
// device takes about 11.4 s on the built-in set; a failure or a device
// already up to date ends sooner, and a device that needs retries later.
inline constexpr std::array<double, 12> kDurationBucketsS = {1, 2, 5, 8, 10, 11, 12, 13, 15, 20, 30, 60};
// The devices per hour are counted over the last hour, or over the time the
// station has run when that is shorter.
inline constexpr uint64_t kRateWindowMs = 3600 * 1000;

class Tally {
public:
    explicit Tally(uint64_t startedAtMs) : startedAt_(startedAtMs) {}

    void Add(const DeviceFact& fact, uint64_t atMs);

    // Devices by slot and result code.
    const std::map<std::pair<std::string, int>, uint64_t>& Devices() const { return devices_; }
    const std::map<std::string, uint64_t>& RecordRetries() const { return retries_; }
    // The histogram: devices that took at most each bound (cumulative), then
    // every device; and the sum of their times in seconds.
    const std::array<uint64_t, kDurationBucketsS.size()>& DurationBuckets() const { return buckets_; }
    uint64_t DurationCount() const { return count_; }
    double DurationSumS() const { return sumS_; }
    // Devices finished per hour at `nowMs`; none before the first device.
    std::optional<double> DevicesPerHour(uint64_t nowMs);

private:
    uint64_t startedAt_;
    std::map<std::pair<std::string, int>, uint64_t> devices_;
    std::map<std::string, uint64_t> retries_;
    std::array<uint64_t, kDurationBucketsS.size()> buckets_{};
    uint64_t count_ = 0;
    double sumS_ = 0;
    std::deque<uint64_t> finishedAt_;  // within the rate's window, oldest first
};

}  // namespace kestan::dashboard
