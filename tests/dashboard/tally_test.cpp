// The dashboard's tally: devices per hour over the last hour, or over the
// time the station has run when that is shorter.
#include <gtest/gtest.h>

#include "dashboard/tally.h"

namespace kestan::dashboard {
namespace {

constexpr uint64_t kSecond = 1000;
constexpr uint64_t kHour = 3600 * kSecond;

DeviceFact Fact() { return {"sim1", 0, 0, 11400}; }

TEST(DashboardTally, NoRateBeforeTheFirstDevice)
{
    Tally tally(0);
    EXPECT_FALSE(tally.DevicesPerHour(0).has_value());
    EXPECT_FALSE(tally.DevicesPerHour(2 * kHour).has_value());
}

TEST(DashboardTally, DevicesPerHour)
{
    struct Case {
        const char* what;
        uint64_t started;
        std::vector<uint64_t> finished;
        uint64_t now;
        double expected;
    };
    const std::vector<Case> cases = {
        {"one device in the first 12 s", 0, {12 * kSecond}, 12 * kSecond, 300},
        {"64 devices in 12 s", 0, std::vector<uint64_t>(64, 12 * kSecond), 12 * kSecond, 19200},
        {"the span is the time run, from the start", 5 * kSecond, {10 * kSecond}, 15 * kSecond, 360},
        {"a device at once counts over at least a second", 0, {0}, 0, 3600},
        {"over the last hour once the station ran longer", 0, {kHour / 2, kHour, kHour + 1, 2 * kHour - 1}, 2 * kHour, 2},
        {"none in the last hour", 0, {kHour}, 3 * kHour, 0},
    };
    for (const Case& c : cases) {
        Tally tally(c.started);
        for (const uint64_t at : c.finished) tally.Add(Fact(), at);
        const auto rate = tally.DevicesPerHour(c.now);
        ASSERT_TRUE(rate.has_value()) << c.what;
        EXPECT_DOUBLE_EQ(*rate, c.expected) << c.what;
    }
}

TEST(DashboardTally, CountsKeepEveryDeviceWhileTheRateForgetsOldOnes)
{
    Tally tally(0);
    tally.Add({"sim1", 0, 3, 11000}, 0);
    tally.Add({"sim1", 201, 4, 6000}, 10);
    tally.Add({"sim2", 0, -1, 12000}, 20);  // no negative retries
    EXPECT_DOUBLE_EQ(*tally.DevicesPerHour(2 * kHour), 0);
    EXPECT_EQ(tally.DurationCount(), 3u);
    EXPECT_EQ(tally.Devices().at({"sim1", 0}), 1u);
    EXPECT_EQ(tally.Devices().at({"sim1", 201}), 1u);
    EXPECT_EQ(tally.RecordRetries().at("sim1"), 7u);
    EXPECT_EQ(tally.RecordRetries().at("sim2"), 0u);
}

}  // namespace
}  // namespace kestan::dashboard
