// The events the core tells its front ends, in the order a cycle makes them.
#include "events/core_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "control/core_seams.h"
#include "control/cycle_account.h"
#include "control/update_cycle.h"
#include "control/update_worker.h"
#include "link/connection.h"
#include "sim/boot_protocol.h"
#include "support/sim_fixture.h"

namespace kestan {
namespace {

// Each event as a word, with what it carries that a test can check.
class RecordingSink final : public EventSink {
public:
    // Turns each event into a word in `words` and keeps whatever a test checks in the matching
    // vector or field. Events that are not listed here leave no trace.
    void OnEvent(const CoreEvent& event) override
    {
        // std::visit with `if constexpr` picks the branch at compile time from the type the
        // variant holds, so every branch can read that event's own members.
        std::visit(
            [this](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::AdapterOpened>) words.push_back("opened");
                else if constexpr (std::is_same_v<E, event::AdapterOpenFailed>) words.push_back("open-failed");
                else if constexpr (std::is_same_v<E, event::AdapterDisconnected>) words.push_back("disconnected");
                else if constexpr (std::is_same_v<E, event::SearchStarted>) words.push_back("searching");
                else if constexpr (std::is_same_v<E, event::DeviceDetected>) words.push_back("detected");
                else if constexpr (std::is_same_v<E, event::DeviceNotDetected>) words.push_back("not-detected");
                else if constexpr (std::is_same_v<E, event::IdentityRead>) {
                    words.push_back("identity");
                    // Identities are kept in arrival order. A bridge cycle reads more than one
                    // device, so `identities[0]` is the first identity read.
                    identities.push_back(e.identity);
                } else if constexpr (std::is_same_v<E, event::BridgeActivated>) words.push_back("bridge");
                else if constexpr (std::is_same_v<E, event::ImageChosen>) {
                    words.push_back("image");
                    slots.push_back(e.slot);
                } else if constexpr (std::is_same_v<E, event::Progress>) {
                    // One word for a run of progress, its last count kept.
                    if (words.empty() || words.back() != "progress") words.push_back("progress");
                    // Only the latest progress is kept, so after a run `last` holds the final
                    // done/total pair. `progressEvents` counts every event, so a test can tell
                    // many records apart from the single word.
                    last = e;
                    ++progressEvents;
                } else if constexpr (std::is_same_v<E, event::IdentityReadAgain>) words.push_back("identity-again");
                else if constexpr (std::is_same_v<E, event::CommitSent>) words.push_back("commit");
                else if constexpr (std::is_same_v<E, event::CycleEnded>) {
                    words.push_back("ended");
                    results.push_back(e.result);
                    // Only whether an account came with the event is noted. The pointer itself is
                    // not kept, so the account need not outlive the event.
                    accountGiven = e.account != nullptr;
                } else if constexpr (std::is_same_v<E, event::AwaitingDisconnect>) {
                    words.push_back("awaiting");
                    // The callback runs inside OnEvent, at the moment the event is emitted, so a
                    // test can act on the bench just as the core starts waiting.
                    if (onAwaiting) onAwaiting();
                }
            },
            event);
    }

    std::vector<std::string> words;
    std::vector<DeviceIdentity> identities;
    std::vector<int> slots;
    std::vector<CycleResult> results;
    std::function<void()> onAwaiting;  // the user takes the device away
    event::Progress last;
    int progressEvents = 0;
    bool accountGiven = false;
};

using Words = std::vector<std::string>;

// `sink` is declared before `events`, so it is constructed first and already exists when its
// address is given as the fourth seam. The other three seams are given as null.
class CoreEventsTest : public test::SimTest {
protected:
    RecordingSink sink;
    InstalledSeams events{{nullptr, nullptr, nullptr, &sink}};
};

TEST_F(CoreEventsTest, TheDirectPathTellsEveryStepInOrder)
{
    Start(DeviceNeedingSlot(0));
    const auto id = bench->Device().CurrentIdentity();
    // A single scripted "no" to the next question ends the worker after one cycle.
    ui.answers = {false};
    // The device is pulled out as soon as the core waits for it to go, so the wait can end and the
    // question is reached.
    sink.onAwaiting = [this] { bench->Unplug(); };
    UpdateWorker();
    // Two "identity" words come before "image", and "identity-again" follows the run before
    // "commit". The whole programming run collapses into one "progress" word, and "ended" comes
    // before "awaiting".
    EXPECT_EQ(sink.words, (Words{"opened", "searching", "detected", "identity", "identity", "image", "progress",
                                 "identity-again", "commit", "ended", "awaiting"}));
    ASSERT_FALSE(sink.identities.empty());
    EXPECT_EQ(sink.identities[0].idFirst, id.idFirst);
    EXPECT_EQ(sink.identities[0].swCode, id.swCode);
    EXPECT_EQ(sink.slots, std::vector<int>{0});
    // Record by record, ending with the whole image.
    EXPECT_GT(sink.progressEvents, 100);
    // The final progress event reports the whole image done, e.g. done == total.
    EXPECT_EQ(sink.last.done, sink.last.total);
    EXPECT_EQ(sink.results, std::vector<CycleResult>{CycleResult::Done});
    EXPECT_TRUE(sink.accountGiven);
}

TEST_F(CoreEventsTest, TheBridgePathServesTheDeviceBehindFirst)
{
    auto config = DeviceNeedingSlot(3);
    config.behind = sim::DeviceConfig{};
    config.behind->identity = test::DeviceForSlot(61);
    Start(config);
    // RunUpdateCycle is called directly here, so no "ended" or "awaiting" word appears. Those come
    // from the worker loop.
    EXPECT_EQ(RunUpdateCycle(), CycleResult::Done);
    // After "bridge" a second search finds the device behind. It is identified, programmed and
    // committed before the bridge device's own identity, image, run and commit.
    EXPECT_EQ(sink.words, (Words{"opened", "searching", "detected", "identity", "bridge", "searching", "detected",
                                 "identity", "image", "progress", "identity-again", "commit", "identity", "image",
                                 "progress", "identity-again", "commit"}));
    // Slots are listed in the order the images were chosen: the device behind (61) first, then the
    // bridge device (3).
    EXPECT_EQ(sink.slots, (std::vector<int>{61, 3}));
}

// How a cycle that fails tells its end: table of the ways.
TEST_F(CoreEventsTest, AFailingCycleEndsWithItsResult)
{
    const struct {
        const char* name;
        int slot;
        bool unplugged;      // no device on the line
        bool upToDate;
        bool adapterGoes;    // the adapter is pulled out at the 20th record
        Words words;
        CycleResult result;
    } cases[] = {
        {"no device", 0, true, false, false, {"opened", "searching", "not-detected", "ended"}, CycleResult::NoDevice},
        {"up to date", 0, false, true, false, {"opened", "searching", "detected", "identity", "identity", "ended"},
         CycleResult::UpToDate},
        {"adapter gone", 0, false, false, true,
         {"opened", "searching", "detected", "identity", "identity", "image", "progress", "disconnected", "ended"},
         CycleResult::AdapterGone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The installed seam holds the address of `sink`, which does not change, so assigning a
        // fresh recorder keeps it installed while dropping the previous case's words.
        sink = RecordingSink{};
        auto config = DeviceNeedingSlot(c.slot);
        // A second argument of 0 gives an identity zero versions behind, so the device is already
        // up to date.
        if (c.upToDate) config.device.identity = test::DeviceForSlot(c.slot, 0);
        Start(config);
        // With nothing on the line the search ends in "not-detected", and no "detected" word
        // appears.
        if (c.unplugged) bench->Unplug();
        uint32_t records = 0;
        if (c.adapterGoes) {
            bench->Device().WatchRequests([&](sim::RequestStage stage, uint8_t command, sim::SimTime) {
                // Short-circuit evaluation means `records` counts only arriving write requests. At
                // the 20th write the adapter vanishes mid-run, so "disconnected" follows
                // "progress".
                if (stage == sim::RequestStage::Arrived && command == sim::kCmdWrite && ++records == 20)
                    bench->Adapter().Vanish();
            });
        }
        CycleAccount account;
        const CycleResult result = RunUpdateCycle(&account);
        // RunUpdateCycle emits no CycleEnded itself, so the case tables list "ended" only because
        // of this call.
        EmitEvent(event::CycleEnded{result, &account});  // as the worker loop does
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(sink.words, c.words);
        // Each case closes its adapter before the next case's Start.
        CloseAdapter();
    }
}

}  // namespace
}  // namespace kestan
