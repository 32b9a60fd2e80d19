// The forwarder on the virtual clock against the stand-in database: every
// record once, pauses that double from 1 s to 60 s, the position written
// only after the database confirmed, a restart resuming from it, a line still
// being written held back, lines that are not records named and passed, a
// refused record found and passed, and a journal truncated or replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/virtual_clock.h"
#include "records/forwarder.h"
#include "records/record_id.h"
#include "records_fixture.h"

namespace kestan::records::test {
namespace {

// Drives a Forwarder step by step on a virtual clock against a FakeSink, checking what reaches the
// sink, which notes are written, what State reports and what the position file holds. Each test
// appends journal lines, builds a Forwarder with Make and calls Step. Step returns the
// milliseconds until the next step is due: 0 for at once, the remaining pause after a failure, or
// kUntilJournalGrows when nothing is left. AnswerWith sets the sink's answer, clock_.Advance moves
// past a pause, and SavedPosition reads back what was last written.
const Delivery kDown{Delivery::Outcome::Unavailable, "connection refused", 0};

class ForwarderTest : public JournalTest {
protected:
    // perBatch caps how many records one delivery carries; each note the forwarder gives is
    // collected in notes_.
    Forwarder Make(std::size_t perBatch = kRecordsPerBatch)
    {
        ForwarderSettings settings;
        settings.journal = journal_;
        settings.recordsPerBatch = perBatch;
        return Forwarder(settings, sink_, clock_, [this](const std::string& line) { notes_.push_back(line); });
    }
    // Steps until nothing is due at once; returns what the last step said.
    uint32_t StepAll(Forwarder& forwarder)
    {
        // The cap makes a forwarder that never settles fail the test instead of looping for ever.
        constexpr int kMostSteps = 10000;
        uint32_t due = 0;
        // The loop ends at the first nonzero return, the first step that is not due again at once.
        for (int i = 0; i < kMostSteps && due == 0; ++i) due = forwarder.Step();
        return due;
    }
    std::vector<std::string> AllDelivered() const
    {
        std::vector<std::string> ids;
        // Joins the ids of every delivery in call order, so a record sent twice appears twice.
        for (const auto& call : sink_.Calls()) ids.insert(ids.end(), call.begin(), call.end());
        return ids;
    }
    ForwardPosition SavedPosition() const
    {
        ForwardPosition position;
        std::string error;
        // Fails the calling test when the file is missing or not a position, and returns whatever
        // position then holds.
        EXPECT_EQ(LoadPosition(PositionFile(), &position, &error), PositionLoad::Read) << error;
        return position;
    }

    VirtualClock clock_;
    FakeSink sink_;
    std::vector<std::string> notes_;
};

TEST_F(ForwarderTest, EveryRecordGoesOnceAndThePositionEndsAtTheJournalsEnd)
{
    Append(RecordLines(1, 3));
    Forwarder forwarder = Make();
    EXPECT_EQ(forwarder.State().waiting, 0u);
    // Three records fit one batch, so the sink sees a single call.
    EXPECT_EQ(StepAll(forwarder), kUntilJournalGrows);
    EXPECT_EQ(sink_.Calls(), (std::vector<std::vector<std::string>>{TestIds(1, 3)}));
    const ForwardPosition position = SavedPosition();
    // The saved offset equals the journal's size because every line was ended.
    EXPECT_EQ(position.offset, fs::file_size(journal_));
    EXPECT_EQ(position.line, 3u);
    EXPECT_EQ(forwarder.State().forwarded, 3u);
    // added counts records the sink newly stored, while forwarded counts all confirmed. The
    // lost-position test below shows that they can differ.
    EXPECT_EQ(forwarder.State().added, 3u);
    EXPECT_EQ(forwarder.State().waiting, 0u);
    EXPECT_TRUE(notes_.empty());
    // Nothing new: nothing sent.
    EXPECT_EQ(forwarder.Step(), kUntilJournalGrows);
    EXPECT_EQ(sink_.Calls().size(), 1u);
}

TEST_F(ForwarderTest, ColumnsComeFromTheRecordsKeys)
{
    Append(RecordLine(7) + "\n");
    Forwarder forwarder = Make();
    StepAll(forwarder);
    const std::vector<RecordRow> rows = sink_.StoredRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, TestId(7));
    EXPECT_EQ(rows[0].json, RecordLine(7));
    EXPECT_FALSE(rows[0].idDerived);
}

TEST_F(ForwarderTest, PausesDoubleFromOneSecondToSixtyAndStartAgainAfterSuccess)
{
    Append(RecordLines(1, 2));
    sink_.AnswerWith([](auto) { return kDown; });
    Forwarder forwarder = Make();
    // Each failed try doubles the pause from 1000 ms until it is held at 60000 ms: doubling 32000
    // would give 64000, so the seventh and later pauses are 60000.
    const uint32_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    std::size_t calls = 0;
    for (const uint32_t pause : expected) {
        EXPECT_EQ(forwarder.Step(), pause);
        EXPECT_EQ(sink_.Calls().size(), ++calls);
        EXPECT_EQ(forwarder.State().pauseMs, pause);
        EXPECT_EQ(forwarder.State().reason, "connection refused");
        EXPECT_EQ(forwarder.State().waiting, 2u);
        // Not a moment before the pause is over.
        clock_.Advance(pause - 1);
        // One millisecond short of the pause, Step sends nothing and returns the 1 ms that is
        // left.
        EXPECT_EQ(forwarder.Step(), 1u);
        EXPECT_EQ(sink_.Calls().size(), calls);
        clock_.Advance(1);
    }
    // The same reason is told once, not at every try.
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0], "fake database: connection refused; 2 records wait in " + journal_.string());

    // With no answer function the sink stores the records, as the stored count below shows.
    sink_.AnswerWith(nullptr);
    EXPECT_EQ(forwarder.Step(), kUntilJournalGrows);
    EXPECT_EQ(sink_.Stored().size(), 2u);
    EXPECT_EQ(forwarder.State().reason, "");
    EXPECT_EQ(forwarder.State().pauseMs, 0u);
    // The recovery is told once, after the outage's single note.
    EXPECT_EQ(notes_.back(), "fake database: records are being forwarded again");

    Append(RecordLine(3) + "\n");
    sink_.AnswerWith([](auto) { return kDown; });
    // After a success the pause starts over at kFirstPauseMs instead of going on from 60000.
    EXPECT_EQ(forwarder.Step(), kFirstPauseMs);
}

TEST_F(ForwarderTest, ANewReasonIsToldAgain)
{
    Append(RecordLines(1, 1));
    Forwarder forwarder = Make();
    sink_.AnswerWith([](auto) { return kDown; });
    forwarder.Step();
    clock_.Advance(kFirstPauseMs);
    // A different failure text counts as a new reason, so a second note is written.
    sink_.AnswerWith([](auto) {
        return Delivery{Delivery::Outcome::Unavailable, "FATAL: password authentication failed for user \"k\"", 0};
    });
    forwarder.Step();
    ASSERT_EQ(notes_.size(), 2u);
    EXPECT_NE(notes_[1].find("password authentication failed"), std::string::npos);
}

TEST_F(ForwarderTest, ThePositionIsWrittenOnlyOnceTheDatabaseConfirmed)
{
    Append(RecordLines(1, 2));
    bool down = true;
    std::vector<std::string> positionsSeenDuringDelivery;
    // Records what the position file holds at the moment each delivery is made, before its answer
    // is returned.
    sink_.AnswerWith([&](auto) {
        positionsSeenDuringDelivery.push_back(fs::exists(PositionFile()) ? Read(PositionFile()) : "none");
        return down ? kDown : Delivery{Delivery::Outcome::Confirmed, "", 0};
    });
    Forwarder forwarder = Make();
    forwarder.Step();
    EXPECT_FALSE(fs::exists(PositionFile()));
    clock_.Advance(kFirstPauseMs);
    down = false;
    forwarder.Step();
    // Both the failed and the confirmed delivery ran before any position had been written.
    EXPECT_EQ(positionsSeenDuringDelivery, (std::vector<std::string>{"none", "none"}));
    const std::string first = Read(PositionFile());
    EXPECT_EQ(SavedPosition().line, 2u);

    // The next batch: during its delivery the file still holds the first.
    Append(RecordLines(3, 1));
    forwarder.Step();
    ASSERT_EQ(positionsSeenDuringDelivery.size(), 3u);
    // The third delivery still sees the first batch's position, so the file changes only after a
    // confirmation.
    EXPECT_EQ(positionsSeenDuringDelivery[2], first);
    EXPECT_EQ(SavedPosition().line, 3u);
    // No temporary file is left beside the position once it has been saved.
    EXPECT_FALSE(fs::exists(fs::path(PositionFile()) += ".tmp"));
}

TEST_F(ForwarderTest, ARestartResumesFromThePosition)
{
    Append(RecordLines(1, 3));
    {
        Forwarder first = Make();
        StepAll(first);
    }
    Append(RecordLines(4, 2));
    FakeSink other;
    ForwarderSettings settings;
    settings.journal = journal_;
    // A second forwarder with another sink loads the saved position, so only records 4 and 5 reach
    // the new sink.
    Forwarder second(settings, other, clock_, [this](const std::string& line) { notes_.push_back(line); });
    EXPECT_EQ(second.Step(), kUntilJournalGrows);
    EXPECT_EQ(other.Calls(), (std::vector<std::vector<std::string>>{TestIds(4, 2)}));
    EXPECT_EQ(SavedPosition().line, 5u);
    EXPECT_TRUE(notes_.empty());
}

TEST_F(ForwarderTest, RecordsSentAgainAfterALostPositionAreKeptOnce)
{
    Append(RecordLines(1, 3));
    {
        Forwarder first = Make();
        StepAll(first);
    }
    // As after a crash between the database's answer and the position's
    // write: the position is older than what the database holds.
    fs::remove(PositionFile());
    Forwarder again = Make();
    StepAll(again);
    EXPECT_EQ(again.State().forwarded, 3u);
    // All three are sent and confirmed again, but the sink already holds their ids, so none is
    // added and each is stored once.
    EXPECT_EQ(again.State().added, 0u);
    EXPECT_EQ(sink_.Stored().size(), 3u);
}

TEST_F(ForwarderTest, ALineWithoutItsEndIsHeldBackUntilItIsWhole)
{
    const std::string third = RecordLine(3);
    // The third record is cut after 40 bytes and has no line end.
    Append(RecordLines(1, 2) + third.substr(0, 40));
    Forwarder forwarder = Make();
    EXPECT_EQ(StepAll(forwarder), kUntilJournalGrows);
    EXPECT_EQ(AllDelivered(), TestIds(1, 2));
    EXPECT_TRUE(forwarder.State().lineComing);
    // The part-written line does not count as waiting.
    EXPECT_EQ(forwarder.State().waiting, 0u);
    EXPECT_EQ(SavedPosition().line, 2u);
    EXPECT_TRUE(notes_.empty());

    Append(third.substr(40));
    // The rest of the line, still without its newline, stays held back, so no new delivery is
    // made.
    EXPECT_EQ(forwarder.Step(), kUntilJournalGrows);
    EXPECT_EQ(sink_.Calls().size(), 1u);
    Append("\n");
    EXPECT_EQ(StepAll(forwarder), kUntilJournalGrows);
    ASSERT_EQ(sink_.StoredRows().size(), 3u);
    EXPECT_EQ(sink_.StoredRows()[2].json, third);
    EXPECT_FALSE(forwarder.State().lineComing);
    EXPECT_TRUE(notes_.empty());
}

TEST_F(ForwarderTest, LinesThatAreNotRecordsAreNamedAndPassedOnce)
{
    Append(RecordLine(1) + "\n" + "not json at all\n" + RecordLine(2) + "\n" + R"({"id":"nope"})" + "\n" +
           "[1,2]\n" + "\n" + R"({"station":"x"})" + "\n" + RecordLine(3) + "\n");
    Forwarder forwarder = Make();
    EXPECT_EQ(StepAll(forwarder), kUntilJournalGrows);
    EXPECT_EQ(AllDelivered(), (std::vector<std::string>{TestId(1), TestId(2), TestId(3)}));
    const std::string j = journal_.string();
    // Each note gives journal:line with a 1-based line number and the same problem texts that
    // ReadRecordLine gives.
    EXPECT_EQ(notes_, (std::vector<std::string>{
                          j + ":2: not a record (not JSON); skipped",
                          j + ":4: not a record (its id is not a UUID); skipped",
                          j + ":5: not a record (not a JSON object); skipped",
                          j + ":6: not a record (not JSON); skipped",
                          j + ":7: not a record (no id, and no result of an older record); skipped",
                      }));
    EXPECT_EQ(forwarder.State().skipped, 5u);
    // The position passes all eight lines, including the skipped ones.
    EXPECT_EQ(SavedPosition().line, 8u);

    // Passed for good: a restart neither names nor sends them again.
    notes_.clear();
    FakeSink other;
    ForwarderSettings settings;
    settings.journal = journal_;
    Forwarder again(settings, other, clock_, [this](const std::string& line) { notes_.push_back(line); });
    EXPECT_EQ(again.Step(), kUntilJournalGrows);
    EXPECT_TRUE(other.Calls().empty());
    EXPECT_TRUE(notes_.empty());
}

TEST_F(ForwarderTest, ABadLineWhileTheDatabaseIsDownIsNamedOnlyOnce)
{
    Append("garbage\n" + RecordLine(1) + "\n");
    sink_.AnswerWith([](auto) { return kDown; });
    Forwarder forwarder = Make();
    // Each of the three failed tries is followed by the longest pause, so the next step is always
    // due.
    for (int i = 0; i < 3; ++i) {
        forwarder.Step();
        clock_.Advance(kLongestPauseMs);
    }
    sink_.AnswerWith(nullptr);
    StepAll(forwarder);
    int named = 0;
    for (const std::string& note : notes_) named += note.find(":1: not a record") != std::string::npos ? 1 : 0;
    EXPECT_EQ(named, 1);
    EXPECT_EQ(sink_.Stored().size(), 1u);
}

TEST_F(ForwarderTest, ARecordTheDatabaseRefusesIsFoundNamedAndPassed)
{
    Append(RecordLines(1, 5));
    const std::string refused = TestId(3);
    // Refuses any batch that contains record 3 and confirms every other batch.
    sink_.AnswerWith([&](std::span<const RecordRow> rows) {
        for (const RecordRow& row : rows) {
            if (row.id == refused) return Delivery{Delivery::Outcome::Refused, "ERROR: value too long", 0};
        }
        return Delivery{Delivery::Outcome::Confirmed, "", 0};
    });
    Forwarder forwarder = Make();
    EXPECT_EQ(StepAll(forwarder), kUntilJournalGrows);
    // After the whole batch is refused, the records are sent one at a time. This isolates record
    // 3, which is named and skipped while the others are stored.
    EXPECT_EQ(sink_.Calls(), (std::vector<std::vector<std::string>>{TestIds(1, 5), {TestId(1)}, {TestId(2)},
                                                                    {TestId(3)}, {TestId(4)}, {TestId(5)}}));
    EXPECT_EQ(sink_.Stored(), (std::set<std::string>{TestId(1), TestId(2), TestId(4), TestId(5)}));
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0], journal_.string() + ":3: refused by fake database (ERROR: value too long); skipped");
    EXPECT_EQ(forwarder.State().skipped, 1u);
    // The position covers record 3, so it is not sent again.
    EXPECT_EQ(SavedPosition().line, 5u);
    // Past it, batches are whole again.
    Append(RecordLines(6, 3));
    StepAll(forwarder);
    EXPECT_EQ(sink_.Calls().back(), TestIds(6, 3));
}

TEST_F(ForwarderTest, ABacklogGoesInBatchesAndTheWaitingCountFalls)
{
    Append(RecordLines(1, 12));
    Forwarder forwarder = Make(5);
    std::vector<uint64_t> waiting;
    uint32_t due = 0;
    while ((due = forwarder.Step()) == 0) waiting.push_back(forwarder.State().waiting);
    waiting.push_back(forwarder.State().waiting);
    EXPECT_EQ(due, kUntilJournalGrows);
    // 12 records in batches of 5 leave 7, then 2, then 0 waiting.
    EXPECT_EQ(waiting, (std::vector<uint64_t>{7, 2, 0}));
    ASSERT_EQ(sink_.Calls().size(), 3u);
    EXPECT_EQ(sink_.Calls()[2], TestIds(11, 2));
}

TEST_F(ForwarderTest, WhileTheDatabaseIsDownTheWaitingCountFollowsTheJournal)
{
    Append(RecordLines(1, 3));
    sink_.AnswerWith([](auto) { return kDown; });
    Forwarder forwarder = Make(2);
    forwarder.Step();
    EXPECT_EQ(forwarder.State().waiting, 3u);
    Append(RecordLines(4, 4));
    clock_.Advance(kFirstPauseMs);
    forwarder.Step();
    // The four lines appended during the outage are counted with no successful delivery: 3 + 4 =
    // 7.
    EXPECT_EQ(forwarder.State().waiting, 7u);
    EXPECT_EQ(forwarder.State().reason, "connection refused");
}

TEST_F(ForwarderTest, ATruncatedJournalIsForwardedAgainFromItsStart)
{
    Append(RecordLines(1, 5));
    Forwarder forwarder = Make();
    StepAll(forwarder);
    // Two lines are shorter than the five forwarded, so the saved position's last line is no
    // longer in the journal.
    Replace(RecordLines(6, 2));  // shorter than what was forwarded
    EXPECT_EQ(StepAll(forwarder), kUntilJournalGrows);
    EXPECT_EQ(sink_.Calls().back(), TestIds(6, 2));
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0], journal_.string() +
                             " no longer holds line 5 as forwarded (truncated or replaced): forwarding it again "
                             "from its first line");
    // Forwarding restarts at the first line, so the position counts only the two new lines.
    EXPECT_EQ(SavedPosition().line, 2u);
}

TEST_F(ForwarderTest, AJournalReplacedByALongerOneIsForwardedFromItsStart)
{
    Append(RecordLines(1, 3));
    {
        Forwarder first = Make();
        StepAll(first);
    }
    // Another journal under the same name, longer than the old one: a
    // restart finds that the position's last line is not there.
    Replace(RecordLines(10, 6));
    Forwarder forwarder = Make();
    EXPECT_EQ(StepAll(forwarder), kUntilJournalGrows);
    // All six lines of the new journal are sent from its start.
    EXPECT_EQ(sink_.Calls().back(), TestIds(10, 6));
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("truncated or replaced"), std::string::npos);
}

TEST_F(ForwarderTest, AJournalThatIsNotThereYetIsWaitedFor)
{
    Forwarder forwarder = Make();
    // An absent journal is no error: there is no delivery and no note, and Step returns the same
    // wait as for an idle journal.
    EXPECT_EQ(forwarder.Step(), kUntilJournalGrows);
    EXPECT_TRUE(sink_.Calls().empty());
    EXPECT_TRUE(notes_.empty());
    Append(RecordLines(1, 1));
    EXPECT_EQ(forwarder.Step(), kUntilJournalGrows);
    EXPECT_EQ(sink_.Stored().size(), 1u);
}

TEST_F(ForwarderTest, AnUnreadablePositionFileStartsFromTheFirstLine)
{
    Append(RecordLines(1, 2));
    // Overwrites the position with a text whose first line is not the position header.
    std::ofstream(PositionFile()) << "something else\n";
    Forwarder forwarder = Make();
    // The note is already given while the forwarder is built, before any Step.
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0], PositionFile().string() +
                             ": not a forwarding position (its first line is not \"kestan-forwarded 1\"); "
                             "forwarding " + journal_.string() + " from its first line");
    StepAll(forwarder);
    EXPECT_EQ(sink_.Stored().size(), 2u);
}

TEST_F(ForwarderTest, AnOlderLineWithoutAnIdGetsTheSameDerivedIdEveryTime)
{
    const std::string older =
        R"({"start":"2024-03-05T14:07:09.250Z","end":"2024-03-05T14:07:31.004Z","duration_ms":21754,)"
        R"("adapter":{"port":"/dev/ttyUSB0","serial":"A50285BI"},"before":null,)"
        R"("after":{"id":"00012:00345","h":"0611","b":"0203","s":"0102"},"image":null,)"
        R"("result":{"code":0,"meaning":"done"},"record_retries":0,"pair":null,"position":null})";
    Append(older + "\n" + older + "\n");
    Forwarder forwarder = Make();
    StepAll(forwarder);
    const std::vector<RecordRow> rows = sink_.StoredRows();
    ASSERT_EQ(rows.size(), 1u);  // the same line twice is the same record
    EXPECT_TRUE(rows[0].idDerived);
    // A line without an id gets its id from DerivedRecordId of its text. The identical lines
    // therefore share one id, so the sink keeps one row while forwarded counts both.
    EXPECT_EQ(rows[0].id, DerivedRecordId(older));
    EXPECT_EQ(rows[0].id[14], '5');
    EXPECT_EQ(forwarder.State().forwarded, 2u);
}

}  // namespace
}  // namespace kestan::records::test
