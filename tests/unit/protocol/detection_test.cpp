/*
 * Tests device search, ping and detection against the fixture's simulated adapter and clock. Each
 * write the detection code makes runs the OnWrite handler, which schedules the echo and any answer
 * bytes on the simulated clock for later reads to collect. The tests check write counts, the
 * spacing of frames and prompts, the spinner state carried between searches, how a link fault
 * shortens a search, and the rows left in the status log.
 */
#include "protocol/detection.h"

#include <gtest/gtest.h>

#include "link/connection.h"
#include "protocol/transaction.h"
#include "support/core_fixture.h"

namespace kestan {
namespace {

using test::Op;

// Each write a search makes is expected to carry exactly these bytes; frame_test checks the same
// bytes as connectFrame.
const std::vector<uint8_t> kEcho{0x35, 0x3A, 0xF0, 0x01, 0x64};
// One occurrence of these two bytes within a single read counts as one answer; four counted
// answers end a search with Found.
const std::vector<uint8_t> kAnswer{0xAC, 0x3A};

class DetectionTest : public test::CoreTest {
protected:
    // Each test starts with an open adapter; tests that need it closed call CloseAdapter
    // themselves.
    void SetUp() override { OpenAdapterQuietly(); }

    // The device answers the connect frames whose number (from 1) `answers` says.
    void AnswerWrites(std::function<bool(int)> answers, uint32_t delay = 3)
    {
        // The handler raises the member counter first, so the predicate sees the 1-based number of
        // this write, then sends back the echo with the answer appended when the predicate says
        // so.
        adapter.OnWrite([this, answers, delay](const std::vector<uint8_t>& bytes) {
            ++writes;
            std::vector<uint8_t> line = bytes;  // the half-duplex echo
            if (answers(writes)) line.insert(line.end(), kAnswer.begin(), kAnswer.end());
            // The echo and answer arrive delay ticks after the write, 3 by default, so the search
            // only sees them on a later read.
            adapter.Arrive(clock.Ticks() + delay, line);
        });
    }

    // Status history entries that start with "=Reconnect" are prompt rows; their first character
    // is dropped so they compare as plain text.
    std::vector<std::string> Prompts() const
    {
        std::vector<std::string> prompts;
        for (const auto& h : History())
            if (h.rfind("=Reconnect", 0) == 0) prompts.push_back(h.substr(1));
        return prompts;
    }

    // Shared with the handler through this; it is never reset, so a second AnswerWrites in one
    // test keeps counting from where the first stopped.
    int writes = 0;
};

// The echo alone does not match the answer pattern, so it takes one answering write for each of
// the four answers.
TEST_F(DetectionTest, ADeviceThatAlwaysAnswersIsFoundAtTheFourthAnswer)
{
    AnswerWrites([](int) { return true; });
    EXPECT_EQ(SearchDevice(), DetectResult::Found);
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(adapter.Pending(), 0u);  // drained after the find
    for (const auto& write : adapter.CallsOf(test::Op::Write)) EXPECT_EQ(write.bytes, kEcho);
}

TEST_F(DetectionTest, ADeviceThatAnswersEveryOtherFrameIsStillFound)
{
    // Only writes 2, 4, 6 and 8 answer, so the fourth answer comes with the eighth write; the
    // silent writes in between do not reset the count.
    AnswerWrites([](int n) { return n % 2 == 0; });
    EXPECT_EQ(SearchDevice(), DetectResult::Found);
    EXPECT_EQ(writes, 8);
}

TEST_F(DetectionTest, FourAnswersInOneReadEndTheSearchInThatPass)
{
    adapter.ArriveNow({});
    adapter.OnWrite([this](const std::vector<uint8_t>&) {
        // One read holds four answer pairs with other bytes between them, so the count reaches
        // four in the first pass and no second frame is sent.
        adapter.Arrive(clock.Ticks() + 1, {0xAC, 0x3A, 0x00, 0xAC, 0x3A, 0xAC, 0x3A, 0x35, 0xAC, 0x3A});
    });
    EXPECT_EQ(SearchDevice(), DetectResult::Found);
    EXPECT_EQ(adapter.Count(Op::Write), 1);
}

TEST_F(DetectionTest, APatternSplitAcrossTwoReadsIsNoAnswer)
{
    bool first = true;
    // Because the pattern is only matched inside one read, the search counts nothing and runs
    // until its time is up.
    adapter.OnWrite([&](const std::vector<uint8_t>&) {
        // 0xAC at the end of one read, 0x3A at the start of the next.
        adapter.Arrive(clock.Ticks() + 1, {first ? uint8_t{0x00} : uint8_t{0x3A}, 0xAC});
        first = false;
    });
    EXPECT_EQ(SearchDevice(), DetectResult::NotFound);
}

TEST_F(DetectionTest, WithNothingOnTheLineTheFrameGoesOutAboutEverySixMilliseconds)
{
    const uint32_t start = clock.Ticks();
    EXPECT_EQ(SearchDevice(), DetectResult::NotFound);
    const uint32_t took = clock.Ticks() - start;
    // The search lasts 2500 ms, allowing up to one more 6 ms frame interval before it notices the
    // time is up.
    EXPECT_GE(took, 2500u);
    EXPECT_LE(took, 2506u);
    auto frames = adapter.CallsOf(Op::Write);
    // 2500 ms at one frame per 6 ms gives about 416 frames.
    ASSERT_GT(frames.size(), 400u);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].time - frames[i - 1].time, 6u);
    EXPECT_EQ(frames[0].bytes, kEcho);
    // Each pass asks the adapter for its device info once, so that count equals the number of
    // frames.
    EXPECT_EQ(adapter.Count(Op::GetDeviceInfo), static_cast<int>(frames.size()));
}

TEST_F(DetectionTest, ThePromptComesEveryHalfSecondWithTheSpinnerTurning)
{
    EXPECT_EQ(SearchDevice(), DetectResult::NotFound);
    // Over 2500 ms a prompt is shown at each 500 ms mark, five in all, with the spinner character
    // stepping through four positions and wrapping back to the first.
    EXPECT_EQ(Prompts(), (std::vector<std::string>{"Reconnect device please. (-)", "Reconnect device please. (\\)",
                                                   "Reconnect device please. (|)", "Reconnect device please. (/)",
                                                   "Reconnect device please. (-)"}));
    // Five steps through four positions leave the spinner at index 1.
    EXPECT_EQ(SpinnerIndex(), 1);
    // The spinner goes on where it stopped in the next search.
    EXPECT_EQ(SearchDevice(), DetectResult::NotFound);
    EXPECT_EQ(Prompts()[5], "Reconnect device please. (\\)");
}

TEST_F(DetectionTest, AnAnswerPutsThePromptOff)
{
    // One answer at about 300 ms: the first prompt then comes about 500 ms later.
    AnswerWrites([](int n) { return n == 50; }, 1);
    EXPECT_EQ(SearchDevice(), DetectResult::NotFound);
    // The next prompt after 2300 ms would be at 2800 ms, past the 2500 ms search.
    EXPECT_EQ(Prompts().size(), 4u);  // at about 800, 1300, 1800 and 2300 ms
}

TEST_F(DetectionTest, AnAdapterThatNoLongerAnswersEndsTheSearchAfterOnePass)
{
    // When the device-info query fails, a link fault is counted and the search stops after its
    // first pass.
    adapter.FailNext(Op::GetDeviceInfo);
    EXPECT_EQ(SearchDevice(), DetectResult::NotFound);
    EXPECT_EQ(adapter.Count(Op::Write), 1);
    EXPECT_EQ(LinkFaults(), 1);
    // ... and every later search, until the adapter is opened again.
    EXPECT_EQ(SearchDevice(), DetectResult::NotFound);
    EXPECT_EQ(adapter.Count(Op::Write), 2);
    // Opening the adapter again clears the fault, so the next search runs normally.
    ASSERT_EQ(OpenAdapter(0), OpenResult::Open);
    AnswerWrites([](int) { return true; });
    EXPECT_EQ(SearchDevice(), DetectResult::Found);
}

TEST_F(DetectionTest, ALinkFaultStillLetsAFirstPassWithFourAnswersSucceed)
{
    // A pass is still made while a fault stands; four answers in its one read are enough.
    CountLinkFault();
    adapter.OnWrite([this](const std::vector<uint8_t>&) {
        adapter.Arrive(clock.Ticks() + 1, {0xAC, 0x3A, 0xAC, 0x3A, 0xAC, 0x3A, 0xAC, 0x3A});
    });
    EXPECT_EQ(SearchDevice(), DetectResult::Found);
}

// Pairs the attempt count given to DetectDevice with the number of searches, and so of writes,
// that it should make.
struct DetectCase {
    int attempts;
    int searches;
};

class DetectAttempts : public DetectionTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectAttempts, RunsThatManySearchesAndLogsOnce)
{
    CountLinkFault();  // every search then ends after one pass: one write each
    // Counts of zero or below still make one search; the log holds the same two rows whatever the
    // count.
    EXPECT_EQ(DetectDevice(GetParam().attempts), DetectResult::NotFound);
    EXPECT_EQ(adapter.Count(Op::Write), GetParam().searches);
    EXPECT_EQ(Appended(), (std::vector<std::string>{"Device searching...", "Device not detected."}));
}

INSTANTIATE_TEST_SUITE_P(Counts, DetectAttempts,
                         ::testing::Values(DetectCase{0, 1}, DetectCase{1, 1}, DetectCase{3, 3}, DetectCase{-2, 1}));

TEST_F(DetectionTest, DetectedReplacesThePrompt)
{
    // The device stays silent for the first 600 ticks, so the prompt due at 500 ms is shown before
    // any answer comes.
    AnswerWrites([this](int) { return clock.Ticks() > 600; });
    EXPECT_EQ(DetectDevice(10), DetectResult::Found);
    EXPECT_EQ(Rows()[0], "Device searching...");
    // The detected row takes the place of the prompt row in the status log.
    EXPECT_EQ(Rows()[1], "Device detected.");
    EXPECT_EQ(Prompts().size(), 1u);
}

TEST_F(DetectionTest, PingSeesAnAnswerAfterTwentyMilliseconds)
{
    adapter.ArriveNow({0xAC, 0x3A});  // stale: drained before the frame goes out
    // The stale answer is drained before the frame goes out, so it does not count.
    EXPECT_EQ(PingDevice(), DetectResult::NotFound);
    AnswerWrites([](int) { return true; }, 19);
    const uint32_t start = clock.Ticks();
    EXPECT_EQ(PingDevice(), DetectResult::Found);
    // The answer sent back 19 ticks after the write is seen when the ping's 20 ms wait ends; one
    // sent at 21 ticks arrives too late.
    EXPECT_EQ(clock.Ticks() - start, 20u);
    AnswerWrites([](int) { return true; }, 21);
    EXPECT_EQ(PingDevice(), DetectResult::NotFound);
}

TEST_F(DetectionTest, WithoutAnOpenAdapterPingAndSearchReturnAtOnce)
{
    CloseAdapter();
    adapter.ClearCalls();
    EXPECT_EQ(PingDevice(), DetectResult::NotFound);
    EXPECT_EQ(SearchDevice(), DetectResult::NotFound);
    // Neither call touches the adapter at all when it is not open.
    EXPECT_EQ(adapter.Calls().size(), 0u);
}

}  // namespace
}  // namespace kestan
