/*
 * Runs the UpdateWorker loop and UpdateOneDevice against the simulated bench with a scripted ui.
 * The bench is steered through the virtual clock: At schedules one-off actions, and clock
 * observers and status-log listeners react to what the worker does. The tests check what follows
 * each result. After Done the worker waits for the device to go, closes the adapter and asks about
 * another device. A failure shows an error row, pauses and waits for the device to go. NoDevice
 * and an unechoed commit start a new cycle at once. WaitForDisconnect's ping counting and the
 * one-device mode are tested on their own.
 */
#include "control/update_worker.h"

#include <gtest/gtest.h>

#include "link/connection.h"
#include "sim/boot_protocol.h"
#include "support/sim_fixture.h"

namespace kestan {
namespace {

// The software code a device reports once it carries a built-in image.
constexpr uint16_t kImageSw = 0x033F;

class UpdateWorkerTest : public test::SimTest {
protected:
    // Runs `action` once, at the first moment the virtual clock reaches `at`.
    void At(uint32_t at, std::function<void()> action)
    {
        // The observer lambda is copied into the clock and stays registered after it fires. The
        // shared flag keeps `action` from running a second time.
        auto done = std::make_shared<bool>(false);
        clock.AddObserver([at, action, done](uint32_t now) {
            // `>=` rather than `==`, because the clock may step past `at` without stopping on it.
            if (!*done && now >= at) {
                *done = true;
                action();
            }
        });
    }

    int Count(const std::string& entry) const
    {
        return static_cast<int>(std::count(History().begin(), History().end(), entry));
    }

    sim::BenchConfig UnpluggedAfterCommit(int slot)
    {
        auto config = DeviceNeedingSlot(slot);
        // The device pulls itself out 2000 ms after its commit, which lets the worker's wait for
        // disconnect end.
        config.device.unplugAfterCommitMs = 2000;
        return config;
    }
};

TEST_F(UpdateWorkerTest, AfterSuccessItWaitsForDisconnectThenAsksAndNoEndsTheProgram)
{
    Start(UnpluggedAfterCommit(0));
    bool adapterClosedAtQuestion = false;
    uint32_t askedAt = 0;
    ui.onAnswer = [&](bool) {
        // Checked inside the answer callback, so it shows the state at the moment of the question.
        adapterClosedAtQuestion = AdapterHandle() == nullptr;
        askedAt = clock.Ticks();
    };
    EXPECT_EQ(UpdateWorker(), 0);
    EXPECT_TRUE(bench->Device().Committed());
    const auto rows = Appended();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()),
              (std::vector<std::string>{"", "Update done o.k.", "Disconnect device please."}));
    EXPECT_EQ(ui.questions, 1);
    EXPECT_EQ(ui.lastText, "Update another device?");
    EXPECT_EQ(ui.lastTitle, "Update done o.k.");
    EXPECT_EQ(ui.endRequests, 1);
    EXPECT_TRUE(adapterClosedAtQuestion);
    // UnplugTime is in simulator units, so it is divided by kUnitsPerMs before comparing with
    // millisecond ticks.
    EXPECT_GE(askedAt, bench->Device().UnplugTime() / sim::kUnitsPerMs);  // only once the device has gone
}

TEST_F(UpdateWorkerTest, YesStartsANewCycleWithAClearedLog)
{
    Start(UnpluggedAfterCommit(0));
    ui.answers = {true, false};
    ui.onAnswer = [&](bool yes) {
        // The new slot-5 device is plugged in only on "yes", from inside the answer callback, so
        // the second cycle finds it.
        if (yes) bench->PlugNewDevices(UnpluggedAfterCommit(5).device);
    };
    EXPECT_EQ(UpdateWorker(), 0);
    EXPECT_EQ(ui.questions, 2);
    EXPECT_TRUE(bench->Device().Committed());
    EXPECT_EQ(bench->Device().CurrentIdentity().hwCode, test::DeviceForSlot(5).hwCode);
    EXPECT_EQ(Count("+Update done o.k."), 2);
    // The second cycle began with a cleared log.
    const auto& h = History();
    const auto firstDone = std::find(h.begin(), h.end(), "+Disconnect device please.");
    const auto secondStart = std::find(firstDone, h.end(), "+USB adapter o.k.");
    ASSERT_NE(secondStart, h.end());
    // The history entry just before the second cycle's first row is "0", which marks a cleared
    // log.
    EXPECT_EQ(*(secondStart - 1), "0");
}

TEST_F(UpdateWorkerTest, AFailedCycleShowsTheErrorPausesAndWaitsForTheDeviceToGo)
{
    auto config = UnpluggedAfterCommit(0);
    config.device.identity.swCode = kImageSw;  // up to date: result 122
    Start(config);
    // The technician pulls the current device out after 60 s and plugs in one
    // that needs the update 5 s later.
    At(60000, [&] { bench->Unplug(); });
    At(65000, [&] { bench->PlugNewDevices(UnpluggedAfterCommit(0).device); });
    uint32_t errorAt = 0;
    int errorRows = 0;
    uint32_t framesAtError = 0;
    uint32_t framesJustBeforeFirstPing = 0;
    std::vector<uint32_t> cycleStarts;
    // Sees every appended row. Each "USB adapter o.k." row marks the start of a cycle.
    TheStatusLog().SetListener([&](StatusLog::Change change, const char* text) {
        if (change != StatusLog::Change::Appended) return;
        const std::string row = text;
        if (row == "USB adapter o.k.") cycleStarts.push_back(clock.Ticks());
        if (row != "Update error. Try again please.") return;
        ++errorRows;
        errorAt = clock.Ticks();
        // CatchUp brings the bench up to the current tick before its connect-frame count is read.
        bench->CatchUp();
        framesAtError = bench->Device().ConnectFrames();
        // 2099 ms falls 1 ms before the first ping is due (a 2000 ms pause plus 100 ms). An
        // unchanged frame count shows nothing was sent in between.
        At(errorAt + 2099, [&] {
            bench->CatchUp();
            framesJustBeforeFirstPing = bench->Device().ConnectFrames();
        });
    });
    EXPECT_EQ(UpdateWorker(), 0);
    EXPECT_GT(errorAt, 0u);
    EXPECT_EQ(framesJustBeforeFirstPing, framesAtError);  // 2000 ms pause, then 100 ms before the first ping
    ASSERT_EQ(cycleStarts.size(), 2u);
    // The second cycle starts only after the unplug at 60000 ms.
    EXPECT_GE(cycleStarts[1], 60000u);  // the next cycle only once the device had gone
    EXPECT_EQ(errorRows, 1);
    EXPECT_TRUE(bench->Device().Committed());
}

TEST_F(UpdateWorkerTest, NoDeviceStartsANewCycleAtOnceWithoutAnErrorRow)
{
    Start(UnpluggedAfterCommit(0));
    bench->Unplug();
    // Replugged after 30 s. The first cycle ends in NoDevice, and the next cycle finds the device.
    At(30000, [&] { bench->Replug(); });
    EXPECT_EQ(UpdateWorker(), 0);
    EXPECT_EQ(Count("+Device not detected."), 1);
    EXPECT_EQ(Count("+Update error. Try again please."), 0);
    EXPECT_EQ(Count("+USB adapter o.k."), 2);
    EXPECT_TRUE(bench->Device().Committed());
}

TEST_F(UpdateWorkerTest, ACommitWhoseLastTrySawNoEchoStartsANewCycleAtOnceWithoutAnErrorRow)
{
    // The device refuses the first four commits. While it answers the identity
    // read before the fifth, the line stops echoing, so the fifth try sees no
    // echo; the device takes it and is pulled out. The next device is plugged
    // in five seconds later.
    auto config = UnpluggedAfterCommit(0);
    config.device.faults.wrongReplies = 4;
    config.device.faults.wrongReplyCommand = sim::kCmdCommit;
    Start(config);
    uint32_t identifiesAtFourthCommit = 0;
    bool echoOff = false;
    uint32_t pulledAt = 0;
    bool nextPlugged = false;
    clock.AddObserver([&](uint32_t now) {
        sim::BootLoader& device = bench->Device();
        // Records the identify count when the fourth commit has been seen, so the next identify is
        // the read before the fifth commit.
        if (identifiesAtFourthCommit == 0 && device.Requests(sim::kCmdCommit) == 4) {
            identifiesAtFourthCommit = device.Requests(sim::kCmdIdentify);
        } else if (!echoOff && identifiesAtFourthCommit != 0 &&
                   device.Requests(sim::kCmdIdentify) > identifiesAtFourthCommit) {
            echoOff = true;
            // Echo is turned off while that identify read is answered.
            bench->Line().SetEcho(false);
        } else if (echoOff && pulledAt == 0 && device.Committed()) {
            pulledAt = now;
            bench->Unplug();
            bench->Line().SetEcho(true);
        } else if (pulledAt != 0 && !nextPlugged && now >= pulledAt + 5000) {
            nextPlugged = true;
            bench->PlugNewDevices(UnpluggedAfterCommit(5).device);
        }
    });
    EXPECT_EQ(UpdateWorker(), 0);
    EXPECT_TRUE(nextPlugged);
    EXPECT_EQ(Count("+Update error. Try again please."), 0);
    EXPECT_GE(Count("+USB adapter o.k."), 2);  // a new cycle, at once
    // Only the second device's cycle ends in "Update done o.k.". The first device's cycle ends
    // with neither that row nor an error row.
    EXPECT_EQ(Count("+Update done o.k."), 1);
    // The one question comes after the second device.
    EXPECT_EQ(ui.questions, 1);
    EXPECT_TRUE(bench->Device().Committed());
}

TEST_F(UpdateWorkerTest, ADeviceThatKeepsAnsweringKeepsTheWorkerWaiting)
{
    Start(DeviceNeedingSlot(0));
    ASSERT_EQ(OpenAdapter(0), OpenResult::Open);
    At(120000, [&] { bench->Unplug(); });
    WaitForDisconnect();
    EXPECT_GE(clock.Ticks(), 120000u);
    // The wait ends within 190 ms of the unplug at 120000 ms.
    EXPECT_LE(clock.Ticks(), 120000u + 3 * 30 + 100);
}

struct AnswerPattern {
    uint32_t answerEvery;  // the device answers one connect frame in this many
    // Whether WaitForDisconnect keeps waiting until the unplug at 60000 ms.
    bool waitsForever;
};

class DisconnectCount : public UpdateWorkerTest, public ::testing::WithParamInterface<AnswerPattern> {};

TEST_P(DisconnectCount, OneAnsweredPingAmongThreeStartsTheCountOver)
{
    auto config = DeviceNeedingSlot(0);
    config.device.faults.answerConnectEvery = GetParam().answerEvery;
    Start(config);
    ASSERT_EQ(OpenAdapter(0), OpenResult::Open);
    At(60000, [&] { bench->Unplug(); });
    WaitForDisconnect();
    // If the device answers every 2nd or 3rd frame, one answer falls within every three pings and
    // restarts the count. Answering every 4th frame leaves three unanswered pings in a row, so the
    // wait ends before 1000 ms.
    if (GetParam().waitsForever)
        EXPECT_GE(clock.Ticks(), 60000u);
    else
        EXPECT_LT(clock.Ticks(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Patterns, DisconnectCount,
                         ::testing::Values(AnswerPattern{2, true}, AnswerPattern{3, true}, AnswerPattern{4, false}));

TEST_F(UpdateWorkerTest, OneDeviceModeReturnsTheResultWithoutWaiting)
{
    auto config = DeviceNeedingSlot(0);
    config.device.identity.swCode = kImageSw;
    Start(config);
    // Ends in UpToDate with the error row, and no question is asked.
    EXPECT_EQ(UpdateOneDevice(DeviceSearch::UntilFound), CycleResult::UpToDate);
    EXPECT_EQ(Appended().back(), "Update error. Try again please.");
    EXPECT_EQ(ui.questions, 0);

    bench->PlugNewDevices(DeviceNeedingSlot(0).device);
    // Clears the log so that Appended().back() reflects only the second run.
    ClearLog();
    EXPECT_EQ(UpdateOneDevice(DeviceSearch::UntilFound), CycleResult::Done);
    EXPECT_EQ(Appended().back(), "Update done o.k.");
    EXPECT_TRUE(bench->Device().Committed());
    EXPECT_EQ(ui.questions, 0);
}

TEST_F(UpdateWorkerTest, OneDeviceModeSearchesOnceOrUntilADeviceAnswers)
{
    auto silent = DeviceNeedingSlot(0);
    // Silent from 0 ms, the device never answers a search.
    silent.device.faults.silentAfterMs = 0;
    Start(silent);
    // OneSearch ends in NoDevice after a single "Device not detected." row.
    EXPECT_EQ(UpdateOneDevice(DeviceSearch::OneSearch), CycleResult::NoDevice);
    EXPECT_EQ(Appended().back(), "Update error. Try again please.");
    EXPECT_EQ(Count("+Device not detected."), 1);

    // Searching until found: a device plugged in later is updated.
    At(clock.Ticks() + 30000, [&] { bench->PlugNewDevices(DeviceNeedingSlot(0).device); });
    ClearLog();
    EXPECT_EQ(UpdateOneDevice(DeviceSearch::UntilFound), CycleResult::Done);
    EXPECT_TRUE(bench->Device().Committed());
}

}  // namespace
}  // namespace kestan
