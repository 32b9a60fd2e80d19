#include "front/cli/device_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "control/cycle_results.h"

namespace kestan::cli {
namespace {

// What the events tell about the device, event by event.
TEST(DeviceProgress, FollowsTheDeviceThroughACycle)
{
    DeviceProgress progress;
    EXPECT_FALSE(progress.AdapterOpened());
    progress.See(event::AdapterOpened{});
    EXPECT_TRUE(progress.AdapterOpened());
    EXPECT_TRUE(progress.InCycle());
    EXPECT_FALSE(progress.DeviceFound());
    progress.See(event::SearchStarted{});
    progress.See(event::DeviceDetected{});
    EXPECT_TRUE(progress.DeviceFound());
    EXPECT_TRUE(progress.DeviceReached());
    EXPECT_EQ(progress.State(), DeviceState::Unchanged);
    EXPECT_FALSE(progress.Writing());
    // As the run begins: its first record may change the device already.
    progress.See(event::Progress{0, 640});
    EXPECT_EQ(progress.State(), DeviceState::Written);
    EXPECT_TRUE(progress.Writing());
    progress.See(event::Progress{639, 640});
    EXPECT_EQ(progress.State(), DeviceState::Written);
    progress.See(event::Progress{640, 640});
    EXPECT_EQ(progress.State(), DeviceState::CommitUnknown);
    // The device behind a bridge done, the bridge device's run begins: the
    // first device's commit still cannot be told apart.
    progress.See(event::Progress{1, 500});
    EXPECT_EQ(progress.State(), DeviceState::CommitUnknown);
    progress.See(event::CycleEnded{CycleResult::Done, nullptr});
    EXPECT_EQ(progress.State(), DeviceState::Committed);
    EXPECT_FALSE(progress.InCycle());
    EXPECT_FALSE(progress.Writing());
    // The next cycle: the adapter opened anew, no device yet.
    progress.See(event::AdapterOpened{});
    EXPECT_EQ(progress.State(), DeviceState::Unchanged);
    EXPECT_FALSE(progress.DeviceReached());
    EXPECT_TRUE(progress.DeviceFound());  // ever
}

TEST(DeviceProgress, AFailedCycleLeavesTheDeviceWrittenAndNotWriting)
{
    DeviceProgress progress;
    progress.See(event::AdapterOpened{});
    progress.See(event::DeviceDetected{});
    progress.See(event::Progress{300, 640});
    progress.See(event::CycleEnded{CycleResult::RecordRefused, nullptr});
    EXPECT_EQ(progress.State(), DeviceState::Written);
    EXPECT_FALSE(progress.Writing());  // nothing more will be sent to it
}

TEST(LeftStateLine, SaysWhatStateTheDeviceWasLeftInAfterTheCause)
{
    const struct {
        DeviceState state;
        const char* says;
    } cases[] = {
        {DeviceState::Unchanged, "interrupted; nothing was written, the device is unchanged"},
        {DeviceState::Written, "interrupted; the device was written but not committed: it keeps its old firmware"},
        {DeviceState::CommitUnknown, "interrupted around the commit, after the whole image was written: whether"},
        {DeviceState::Committed, "interrupted; the device was updated and committed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InterruptionLine(c.state).rfind(c.says, 0), 0u) << InterruptionLine(c.state);
        // Another cause says the same of the device.
        const std::string interrupted = "interrupted";
        EXPECT_EQ(LeftStateLine("the adapter was disconnected", c.state),
                  "the adapter was disconnected" + InterruptionLine(c.state).substr(interrupted.size()));
    }
}

}  // namespace
}  // namespace kestan::cli
