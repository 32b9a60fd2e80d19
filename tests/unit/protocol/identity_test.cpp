/*
 * Tests reading the device identity, showing it as a status row, and asking for bridge mode, using
 * a ScriptedDevice that answers the canned requests from TestDataSet. GetDeviceInfo sends the info
 * request and, after each failed attempt, pings the device and tries again. Along the way it
 * learns whether the line echoes, kept in SkipEcho, and stores what it read in CurrentIdentity.
 * ShowDeviceId then formats that identity into one row. Bridge mode uses its own canned request
 * and never pings.
 */
#include "protocol/identity.h"

#include <gtest/gtest.h>

#include "data/catalogue.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"
#include "support/core_fixture.h"
#include "support/scripted_device.h"
#include "support/test_catalogue.h"

namespace kestan {
namespace {

using test::IdentityPayload;
using test::Op;
using test::ReplyPayload;
using test::TestDataSet;

class IdentityTest : public test::CoreTest {
protected:
    void SetUp() override
    {
        // The data set supplies the canned requests; once it is removed with UseDataSet(nullptr),
        // nothing is sent.
        UseDataSet(&data.Get());
        OpenAdapterQuietly();
    }

    // An info request is recognised by its 40-byte length and by the info key at index 1.
    bool IsInfoRequest(const std::vector<uint8_t>& r) const { return r.size() == 40 && r[1] == TestDataSet::kInfoKey; }

    TestDataSet data;
    // The device runs on the fixture's adapter and clock; respond returns the payload to send
    // back, or nullopt for no reply.
    test::ScriptedDevice device{adapter, clock};
    // Fields in order: hardware code, boot code, software code, then the two id numbers.
    test::Identity id{0x1A2B, 0x0001, 0x0203, 1234, 56};
};

TEST_F(IdentityTest, ADeviceThatAnswersAtOnceIsReadInOneTransaction)
{
    device.respond = [&](const auto&) { return IdentityPayload(id); };
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
    EXPECT_EQ(device.Requests().size(), 1u);
    EXPECT_TRUE(IsInfoRequest(device.Requests()[0]));
    // The first attempt succeeds, so there is no ping and the echo setting stays 0.
    EXPECT_EQ(device.Connects(), 0);
    EXPECT_EQ(SkipEcho(), 0);
    const auto& read = CurrentIdentity();
    EXPECT_EQ(read.hwCode, 0x1A2Bu);
    EXPECT_EQ(read.bootCode, 0x0001u);
    EXPECT_EQ(read.swCode, 0x0203u);
    EXPECT_EQ(read.idFirst, 1234u);
    EXPECT_EQ(read.idSecond, 56u);
    ShowDeviceId();
    // The two ids are shown as five decimal digits and the three codes as four hex digits, all
    // zero-padded.
    EXPECT_EQ(Appended(), (std::vector<std::string>{"ID (01234:00056) H:1A2B B:0001 S:0203"}));
}

TEST_F(IdentityTest, ALineWithoutEchoIsLearnedAndKept)
{
    // The device does not echo: the first attempt fails while waiting for the echo, and the retry
    // after the ping runs with the echo skipped.
    device.echo = false;
    device.respond = [&](const auto&) { return IdentityPayload(id); };
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
    EXPECT_EQ(device.Requests().size(), 2u);
    EXPECT_EQ(device.Connects(), 1);  // one ping after the failed attempt
    // The learned setting stays in place after the read succeeds.
    EXPECT_EQ(SkipEcho(), 1);
}

TEST_F(IdentityTest, TheRequestIsCopiedAfreshAfterEachPing)
{
    int calls = 0;
    device.respond = [&](const auto&) -> std::optional<std::vector<uint8_t>> {
        // The first two requests go unanswered, so the read succeeds on the third, after two
        // pings.
        if (++calls < 3) return std::nullopt;
        return IdentityPayload(id);
    };
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
    ASSERT_EQ(device.Requests().size(), 3u);
    // Every request sent, including those after a ping, must still be the unaltered info request.
    for (const auto& r : device.Requests()) EXPECT_TRUE(IsInfoRequest(r));
    EXPECT_EQ(SkipEcho(), 0);  // awaited, not awaited, awaited: answered on the third
}

struct FailCase {
    const char* name;
    std::function<std::optional<std::vector<uint8_t>>()> reply;
};

class FailedReads : public IdentityTest, public ::testing::WithParamInterface<FailCase> {};

// Each case first makes one good read, so that it can show the later failure clears the identity.
TEST_P(FailedReads, AfterFiveAttemptsClearTheIdentityAndLogOnce)
{
    device.respond = [&](const auto&) { return IdentityPayload(id); };
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
    ClearLog();
    device.respond = [&](const auto&) { return GetParam().reply(); };
    EXPECT_EQ(GetDeviceInfo(), IdentityResult::Failed);
    // One request from the good read and five failed attempts, with a ping after each failure.
    EXPECT_EQ(device.Requests().size(), 6u);
    EXPECT_EQ(device.Connects(), 5);
    EXPECT_EQ(CurrentIdentity().hwCode, 0u);
    EXPECT_EQ(CurrentIdentity().idSecond, 0u);
    EXPECT_EQ(Rows()[0], "Error_GetDeviceInfo !!!");
    // The failure adds an error row followed by an empty row.
    EXPECT_EQ(Rows()[1], "");
    EXPECT_EQ(SkipEcho(), 1);
    ShowDeviceId();
    // The cleared identity has hardware code 0, which ShowDeviceId does not show, so the empty row
    // stays last.
    EXPECT_EQ(Rows()[1], "");
}

// A reply fails when it is missing, carries reply code '8', has a 16-byte payload, or holds only a
// reply code.
INSTANTIATE_TEST_SUITE_P(
    Replies, FailedReads,
    ::testing::Values(
        FailCase{"silent", [] { return std::optional<std::vector<uint8_t>>{}; }},
        FailCase{"code_R8",
                 [] {
                     auto p = IdentityPayload({1, 2, 3, 4, 5});
                     p[1] = '8';
                     return std::optional{p};
                 }},
        FailCase{"short_payload", [] { return std::optional{IdentityPayload({1, 2, 3, 4, 5}, 16)}; }},
        FailCase{"code_only", [] { return std::optional{ReplyPayload('1')}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdentityTest, ARepliedR8IsAFailedAttempt)
{
    auto payload = IdentityPayload(id);
    payload[1] = '8';
    int calls = 0;
    // Only the first reply carries '8'; the second is good, so the read succeeds after two calls.
    device.respond = [&](const auto&) { return ++calls == 1 ? payload : IdentityPayload(id); };
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
    EXPECT_EQ(calls, 2);
}

TEST_F(IdentityTest, AnHwCodeOfZeroIsReadButNotShown)
{
    device.respond = [&](const auto&) { return IdentityPayload({0, 1, 2, 3, 4}); };
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
    ShowDeviceId();
    // A hardware code of zero means nothing is shown, even though the read succeeded.
    EXPECT_TRUE(Appended().empty());
}

struct IdLineCase {
    test::Identity id;
    const char* line;
};

class IdLines : public IdentityTest, public ::testing::WithParamInterface<IdLineCase> {};

TEST_P(IdLines, AreFormattedWithFixedWidths)
{
    device.respond = [&](const auto&) { return IdentityPayload(GetParam().id); };
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
    ShowDeviceId();
    EXPECT_EQ(Appended(), (std::vector<std::string>{GetParam().line}));
}

INSTANTIATE_TEST_SUITE_P(Formats, IdLines,
                         ::testing::Values(IdLineCase{{0x00AB, 0, 0, 7, 0}, "ID (00007:00000) H:00AB B:0000 S:0000"},
                                           IdLineCase{{0xFFFF, 0xFFFF, 0xFFFF, 65535, 65535},
                                                      "ID (65535:65535) H:FFFF B:FFFF S:FFFF"},
                                           IdLineCase{{0x0611, 0x0203, 0x033F, 1, 99999 % 65536},
                                                      "ID (00001:34463) H:0611 B:0203 S:033F"}));

TEST_F(IdentityTest, BridgeRequestSucceedsOnAnyAnswer)
{
    // Reply code '0' still counts, as any answer at all succeeds.
    device.respond = [](const auto&) { return ReplyPayload('0'); };
    EXPECT_EQ(RequestBridgeMode(), BridgeResult::Answered);
    ASSERT_EQ(device.Requests().size(), 1u);
    // The bridge request is told apart from the info request by its key at index 1.
    EXPECT_EQ(device.Requests()[0][1], TestDataSet::kBridgeKey);
}

TEST_F(IdentityTest, BridgeRequestWithoutAnswerTriesThreeTimesWithNothingBetween)
{
    SetSkipEcho(1);
    const uint32_t start = clock.Ticks();
    EXPECT_EQ(RequestBridgeMode(), BridgeResult::NoBridge);
    EXPECT_EQ(device.Requests().size(), 3u);
    EXPECT_EQ(device.Connects(), 0);
    EXPECT_EQ(SkipEcho(), 1);
    // Three attempts with nothing in between must fit within 3 × 205 ticks.
    EXPECT_LE(clock.Ticks() - start, 3u * 205u);
    // Unlike a failed identity read, a missing bridge leaves no row in the log.
    EXPECT_TRUE(Appended().empty());
}

TEST_F(IdentityTest, WithoutCannedRequestsNothingIsSent)
{
    UseDataSet(nullptr);
    EXPECT_EQ(GetDeviceInfo(), IdentityResult::Failed);
    EXPECT_EQ(RequestBridgeMode(), BridgeResult::NoBridge);
    EXPECT_TRUE(device.Requests().empty());
}

}  // namespace
}  // namespace kestan
