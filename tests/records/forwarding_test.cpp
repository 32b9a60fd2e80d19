// Running the forwarder: a whole journal on the calling thread (on the
// virtual clock), following one as it grows, and the thread beside the
// updater with its last try at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/virtual_clock.h"
#include "os/linux/monotonic_clock.h"
#include "records/forward_position.h"
#include "records/forwarding.h"
#include "records_fixture.h"

namespace kestan::records::test {
namespace {

const Delivery kDown{Delivery::Outcome::Unavailable, "connection refused", 0};

class ForwardingTest : public JournalTest {
protected:
    ForwarderSettings Settings() const
    {
        ForwarderSettings settings;
        settings.journal = journal_;
        return settings;
    }
    Forwarder Make()
    {
        return Forwarder(Settings(), sink_, clock_, [this](const std::string& line) { notes_.push_back(line); });
    }

    VirtualClock clock_;
    FakeSink sink_;
    std::vector<std::string> notes_;
};

TEST_F(ForwardingTest, AWholeJournalReturnsOnceAllIsInThroughTheDatabasesPauses)
{
    Append(RecordLines(1, 1200) + "{\"id\":");  // and a last line still being written
    int failures = 2;
    sink_.AnswerWith([&](auto) { return failures-- > 0 ? kDown : Delivery{Delivery::Outcome::Confirmed, "", 0}; });
    Forwarder forwarder = Make();
    const RunOutcome outcome = ForwardJournal(forwarder, clock_, {});
    EXPECT_TRUE(outcome.allIn);
    EXPECT_EQ(outcome.state.forwarded, 1200u);
    EXPECT_EQ(outcome.state.waiting, 0u);
    EXPECT_TRUE(outcome.state.lineComing);
    EXPECT_EQ(sink_.Stored().size(), 1200u);
    // The two pauses, 1 s then 2 s, and no other wait.
    EXPECT_EQ(clock_.Elapsed(), 3000u);
    EXPECT_EQ(WaitingSummary(outcome.state, "j.jsonl"),
              "records: every record of j.jsonl is forwarded (its last line is not complete yet)");
}

TEST_F(ForwardingTest, GivingUpLeavesTheRecordsWaitingAndSaysWhy)
{
    Append(RecordLines(1, 3));
    sink_.AnswerWith([](auto) { return kDown; });
    Forwarder forwarder = Make();
    RunSettings settings;
    settings.giveUpAfterMs = 10000;
    const RunOutcome outcome = ForwardJournal(forwarder, clock_, settings);
    EXPECT_FALSE(outcome.allIn);
    EXPECT_EQ(outcome.state.waiting, 3u);
    EXPECT_GE(clock_.Elapsed(), 10000u);
    EXPECT_LT(clock_.Elapsed(), 10000u + kWaitSliceMs);
    // Tries at 0, 1, 3 and 7 s; the next would have been at 15 s.
    EXPECT_EQ(sink_.Calls().size(), 4u);
    EXPECT_EQ(WaitingSummary(outcome.state, "j.jsonl"), "records: 3 records still wait in j.jsonl (connection refused)");
    EXPECT_FALSE(fs::exists(PositionFile()));
}

TEST_F(ForwardingTest, FollowingSendsLinesAsTheyAreAppendedUntilStopped)
{
    Append(RecordLines(1, 2));
    Forwarder forwarder = Make();
    int waits = 0;
    RunSettings settings;
    settings.follow = true;
    settings.wait = [&](uint32_t ms) {
        clock_.Advance(ms);
        // The updater appends a record now and then.
        if (++waits % 5 == 0) Append(RecordLine(2 + waits / 5) + "\n");
    };
    settings.stopped = [&] { return waits >= 50; };
    const RunOutcome outcome = ForwardJournal(forwarder, clock_, settings);
    EXPECT_TRUE(outcome.allIn);
    EXPECT_EQ(sink_.Stored().size(), 12u);
    // Looked at every poll interval while idle.
    EXPECT_EQ(clock_.Elapsed(), 50u * kWaitSliceMs);
}

TEST_F(ForwardingTest, TheServiceForwardsBesideTheWriterAndFinishesAtOnceWhenAllIsIn)
{
    os::MonotonicClock clock;
    auto sink = std::make_unique<FakeSink>();
    FakeSink& seen = *sink;
    ForwardingService service(Settings(), std::move(sink), clock);
    for (int n = 1; n <= 30; ++n) {
        Append(RecordLine(n) + "\n");
        service.JournalGrew();
    }
    // A bound on a wait for the thread, not a measurement.
    ASSERT_TRUE(seen.WaitForStored(30, 10000));
    const ForwardState state = service.Finish();
    EXPECT_EQ(state.forwarded, 30u);
    EXPECT_EQ(state.waiting, 0u);
    EXPECT_FALSE(seen.EndRequested() && state.waiting != 0);
    EXPECT_TRUE(service.TakeNotes().empty());
    ForwardPosition position;
    std::string error;
    ASSERT_EQ(LoadPosition(PositionFile(), &position, &error), PositionLoad::Read);
    EXPECT_EQ(position.line, 30u);
}

TEST_F(ForwardingTest, TheServicesLastTryCountsWhatStillWaitsAndWhy)
{
    Append(RecordLines(1, 4));
    os::MonotonicClock clock;
    auto sink = std::make_unique<FakeSink>();
    FakeSink& seen = *sink;
    seen.AnswerWith([](auto) { return kDown; });
    ForwardingService service(Settings(), std::move(sink), clock);
    const ForwardState state = service.Finish(kLastTryMs);
    EXPECT_EQ(state.waiting, 4u);
    EXPECT_EQ(state.reason, "connection refused");
    EXPECT_GE(seen.Calls().size(), 1u);
    EXPECT_EQ(WaitingSummary(state, "j"), "records: 4 records still wait in j (connection refused)");
    const std::vector<std::string> notes = service.TakeNotes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0], "fake database: connection refused; 4 records wait in " + journal_.string());
}

TEST_F(ForwardingTest, FinishingCutsADeliveryThatGetsNoAnswerShort)
{
    Append(RecordLines(1, 2));
    os::MonotonicClock clock;
    auto sink = std::make_unique<FakeSink>();
    FakeSink& seen = *sink;
    seen.HangUntilEnd();
    ForwardingService service(Settings(), std::move(sink), clock);
    // Finish returns although the delivery under way would never end by
    // itself: the sink is told to end its waits by the last try's bound.
    const ForwardState state = service.Finish(100);
    EXPECT_TRUE(seen.EndRequested());
    EXPECT_EQ(state.waiting + state.forwarded, 2u);
}

}  // namespace
}  // namespace kestan::records::test
