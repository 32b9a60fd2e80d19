/*
 * Tests Transact, which writes one request, waits for its echo, then waits for a response frame
 * under the same key and unscrambles it. The fixture's OnWrite handler schedules the echo,
 * optionally led by junk bytes, together with reply chunks at set delays. Run measures how long
 * Transact took from the moment of the write. The tests cover how garbage is skipped, the echo and
 * response deadlines, skip-echo mode, read sizes, the 4096-byte cap, and link faults.
 */
#include "protocol/transaction.h"

#include <gtest/gtest.h>

#include "link/connection.h"
#include "support/core_fixture.h"

namespace kestan {
namespace {

using test::Concat;
using test::MakeResponse;
using test::Op;
using test::ReplyPayload;

constexpr uint8_t kKey = 0x42;
// Request bytes: a lead byte, the frame key at index 1, then four bytes that the echo must repeat
// exactly.
const std::vector<uint8_t> kRequest{0x35, kKey, 0x11, 0x22, 0x33, 0x44};

// A line under the test's control: on each write, the echo (or what the test
// puts in its place) and then the response arrive at set delays.
class TransactionTest : public test::CoreTest {
protected:
    void SetUp() override
    {
        OpenAdapterQuietly();
        adapter.OnWrite([this](const std::vector<uint8_t>& bytes) {
            // Delays count from the time of the write; writtenAt is stored so Run can measure
            // duration from that moment.
            const uint32_t now = clock.Ticks();
            if (echo) adapter.Arrive(now + echoDelay, beforeEcho.empty() ? bytes : Concat(beforeEcho, bytes));
            for (const auto& [delay, chunk] : replies) adapter.Arrive(now + delay, chunk);
            writtenAt = now;
        });
    }

    // The timeout applies to the response phase only; the echo phase has its own fixed limit of
    // about 100 ms.
    TransactResult Run(uint32_t timeoutMs = 100)
    {
        const TransactResult result = Transact(request.data(), static_cast<uint32_t>(request.size()), timeoutMs);
        duration = clock.Ticks() - writtenAt;
        return result;
    }

    void Reply(uint32_t delay, std::vector<uint8_t> bytes) { replies.emplace_back(delay, std::move(bytes)); }
    // Builds a complete response frame carrying the given reply code under the given key.
    std::vector<uint8_t> Answer(char digit = '8', uint8_t key = kKey) { return MakeResponse(key, ReplyPayload(digit)); }

    std::vector<uint8_t> request = kRequest;
    bool echo = true;
    uint32_t echoDelay = 2;
    std::vector<uint8_t> beforeEcho;
    // Each entry is a delay after the write and the bytes that arrive then.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> replies;
    uint32_t writtenAt = 0;
    uint32_t duration = 0;
};

TEST_F(TransactionTest, EchoThenResponseIsAnsweredAndUnscrambled)
{
    Reply(10, Answer('8'));
    ASSERT_EQ(Run(), TransactResult::Answered);
    EXPECT_TRUE(ReplyCodeIs('8'));
    EXPECT_FALSE(ReplyCodeIs('5'));
    // A response frame with just a reply code is 7 bytes long; the same size shows up as the
    // pending count later.
    EXPECT_EQ(RxCount(), 7u);
    EXPECT_EQ(duration, 10u);  // taken the moment its last byte is read
    EXPECT_EQ(adapter.CallsOf(Op::Write)[0].bytes, kRequest);
}

TEST_F(TransactionTest, ReadsAreNeverLargerThanTheQueueAndAfterTheDrainOneByteAtATime)
{
    // The 5000 stale bytes in the queue are read in two chunks, 4096 and then 904, before the
    // request goes out.
    adapter.ArriveNow(std::vector<uint8_t>(5000, 0x01));  // stale bytes
    Reply(10, Answer());
    ASSERT_EQ(Run(), TransactResult::Answered);
    auto reads = adapter.CallsOf(Op::Read);
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[0].args[0], 4096u);
    EXPECT_EQ(reads[1].args[0], 5000u - 4096u);
    // After the drain every read asks for one byte, so each pass handles at most one new byte.
    for (std::size_t i = 2; i < reads.size(); ++i) EXPECT_EQ(reads[i].args[0], 1u);
}

struct GarbageCase {
    const char* name;
    std::vector<uint8_t> beforeEcho;
};

class EchoWindow : public TransactionTest, public ::testing::WithParamInterface<GarbageCase> {};

// Junk before the echo, even bytes that begin like the echo, must be passed over until the full
// echo is seen.
TEST_P(EchoWindow, SlidesPastBytesBeforeTheEcho)
{
    beforeEcho = GetParam().beforeEcho;
    Reply(20, Answer());
    EXPECT_EQ(Run(), TransactResult::Answered);
}

INSTANTIATE_TEST_SUITE_P(
    Garbage, EchoWindow,
    ::testing::Values(GarbageCase{"noise", {0x00, 0xFF, 0x12}}, GarbageCase{"lead_then_zero", {0x35, 0x00}},
                      GarbageCase{"partial_echo", {0x35, kKey, 0x11}}, GarbageCase{"lead_twice", {0x35, 0x35}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransactionTest, AWrongEchoByteIsNoEchoAndTheResponsePhaseRunsItsFullTime)
{
    echo = false;
    auto wrong = kRequest;
    // With one echo byte changed the bytes are not an echo at all, and Transact keeps waiting
    // until its echo limit.
    wrong[3] ^= 1;
    Reply(2, wrong);
    Reply(20, Answer());
    EXPECT_EQ(Run(100), TransactResult::NoEcho);
    // About 100 ms of echo wait plus the full 100 ms response phase; the valid answer at 20 ms
    // does not end either.
    EXPECT_GE(duration, 200u);
    EXPECT_LE(duration, 204u);
}

TEST_F(TransactionTest, WithoutEchoAValidResponseIsNotTakenWhileTheEchoIsAwaited)
{
    echo = false;
    Reply(20, Answer());
    EXPECT_EQ(Run(100), TransactResult::NoEcho);
    // A response that comes while the echo is still awaited is not taken as the reply.
    EXPECT_FALSE(ReplyCodeIs('8'));
}

TEST_F(TransactionTest, SkippingTheEchoOnAnEchoingLineDropsTheEchoByLeadByte)
{
    // In skip mode the echo is dropped by its lead byte, and the response is collected after it.
    SetSkipEcho(1);
    Reply(20, Answer());
    EXPECT_EQ(Run(), TransactResult::Answered);
}

TEST_F(TransactionTest, SkippingTheEchoFailsWhenTheEchoHoldsAResponseLead)
{
    // Here the request, and so its echo, contains the response lead 0xAD, so skip mode takes the
    // echo as the start of a response.
    request = {0x35, kKey, 0xAD, 0x01};
    SetSkipEcho(1);
    Reply(20, Answer());
    EXPECT_EQ(Run(), TransactResult::NoResponse);
}

TEST_F(TransactionTest, SkippingTheEchoOnASilentLineTakesTheResponse)
{
    echo = false;
    SetSkipEcho(1);
    // With no echo on the line, skip mode takes the response at once.
    Reply(5, Answer());
    EXPECT_EQ(Run(), TransactResult::Answered);
}

// Echo limit: a pass that starts more than 100 ms after the write is the last,
// and each pass takes one byte, so the echo must be in by 100 ms.
struct EchoTimeCase {
    // The echo arrives this many ms after the write, and the answer 5 ms after that.
    uint32_t delay;
    TransactResult expected;
};

class EchoDeadline : public TransactionTest, public ::testing::WithParamInterface<EchoTimeCase> {};

TEST_P(EchoDeadline, IsAHundredMillisecondsAfterTheWrite)
{
    echoDelay = GetParam().delay;
    Reply(GetParam().delay + 5, Answer());
    EXPECT_EQ(Run(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, EchoDeadline,
                         ::testing::Values(EchoTimeCase{99, TransactResult::Answered}, EchoTimeCase{100, TransactResult::Answered},
                                           EchoTimeCase{101, TransactResult::NoEcho}));

struct ResponseTimeCase {
    uint32_t timeoutMs;
    uint32_t delay;  // after the echo
    TransactResult expected;
};

class ResponseDeadline : public TransactionTest, public ::testing::WithParamInterface<ResponseTimeCase> {};

TEST_P(ResponseDeadline, CountsFromTheStartOfTheResponsePhase)
{
    const auto& c = GetParam();
    // The reply delay is counted from the echo; a response arriving exactly at the timeout is
    // accepted, one ms later is not.
    Reply(echoDelay + c.delay, Answer());
    EXPECT_EQ(Run(c.timeoutMs), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, ResponseDeadline,
                         ::testing::Values(ResponseTimeCase{100, 100, TransactResult::Answered}, ResponseTimeCase{100, 101, TransactResult::NoResponse},
                                           ResponseTimeCase{800, 800, TransactResult::Answered},
                                           ResponseTimeCase{800, 801, TransactResult::NoResponse}));

TEST_F(TransactionTest, AResponseSplitByAPauseShorterThanTheTimeoutIsAccepted)
{
    auto answer = Answer();
    Reply(10, std::vector<uint8_t>(answer.begin(), answer.begin() + 3));
    // The 80 ms gap between the two parts is under the 100 ms timeout, so the frame is put
    // together and taken at 90 ms.
    Reply(90, std::vector<uint8_t>(answer.begin() + 3, answer.end()));
    EXPECT_EQ(Run(), TransactResult::Answered);
    EXPECT_EQ(duration, 90u);
}

TEST_F(TransactionTest, AResponseWithAnotherFrameKeyIsNeverAccepted)
{
    // A well-formed response under a different key is never accepted, even though no other
    // response arrives.
    Reply(10, Answer('8', kKey + 1));
    EXPECT_EQ(Run(), TransactResult::NoResponse);
}

TEST_F(TransactionTest, AStrayLeadJustBeforeTheResponseSpoilsIt)
{
    // A 0xAC just before the response spoils it, while the other junk bytes in the next test are
    // just dropped.
    Reply(10, Concat({0xAC}, Answer()));
    EXPECT_EQ(Run(), TransactResult::NoResponse);
}

TEST_F(TransactionTest, OtherBytesBeforeTheResponseAreDropped)
{
    Reply(10, Concat({0x00, 0x35, 0x7F}, Answer()));
    EXPECT_EQ(Run(), TransactResult::Answered);
}

TEST_F(TransactionTest, ASecondResponseStaysQueuedUntilTheNextDrain)
{
    Reply(10, Concat(Answer('8'), Answer('5')));
    ASSERT_EQ(Run(), TransactResult::Answered);
    EXPECT_TRUE(ReplyCodeIs('8'));
    // Only the first frame is taken; the second's 7 bytes stay in the queue.
    EXPECT_EQ(adapter.Pending(), 7u);
    replies.clear();
    // The next Run drains those queued bytes before writing, so only the new answer '6' is taken.
    Reply(10, Answer('6'));
    ASSERT_EQ(Run(), TransactResult::Answered);
    EXPECT_TRUE(ReplyCodeIs('6'));
}

TEST_F(TransactionTest, CollectedBytesAreCappedAt4096)
{
    SetSkipEcho(1);
    // In skip mode 0xAD starts collecting at once, and the zeros after it never make a valid
    // frame.
    Reply(1, Concat({0xAD}, std::vector<uint8_t>(5000, 0x00)));
    EXPECT_EQ(Run(), TransactResult::NoResponse);
    // Collecting stops at 4096 bytes, however many more arrive.
    EXPECT_EQ(RxCount(), 4096u);
}

TEST_F(TransactionTest, AFailedWriteCountsALinkFault)
{
    adapter.FailNext(Op::Write);
    // A failed write ends the transaction as NoEcho and counts one link fault.
    EXPECT_EQ(Run(), TransactResult::NoEcho);
    EXPECT_EQ(LinkFaults(), 1);
}

TEST_F(TransactionTest, WithoutAnOpenAdapterItReturnsAtOnceWithALinkFault)
{
    CloseAdapter();
    adapter.ClearCalls();
    const uint32_t before = clock.Ticks();
    EXPECT_EQ(Run(), TransactResult::NoEcho);
    // With no open adapter Transact takes no clock time and makes no adapter calls, yet still
    // counts one link fault.
    EXPECT_EQ(clock.Ticks(), before);
    EXPECT_EQ(adapter.Calls().size(), 0u);
    EXPECT_EQ(LinkFaults(), 1);
}

}  // namespace
}  // namespace kestan
