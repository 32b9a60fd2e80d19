/*
 * Tests ProgramImage and CommitUpdate against a scripted device. SetUp answers identity reads with
 * a fixed identity, answers other requests with the reply digit carried in byte 2 of the frame,
 * and can refuse a chosen key a set number of times, either with a chosen reply or with silence.
 * RunProgramming selects the image for the current identity as a cycle does, programs it, and
 * keeps the held commit record and the retry count. Progress and Keys rebuild, from the log
 * history and the device's request list, what was shown and what was sent.
 */
#include "update/programming.h"

#include <gtest/gtest.h>

#include "data/catalogue.h"
#include "data/record_stream.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "support/core_fixture.h"
#include "support/scripted_device.h"
#include "support/test_catalogue.h"

namespace kestan {
namespace {

using test::Frame;
using test::ReplyPayload;
using test::TestRecord;

// The hardware and boot codes the scripted device reports and every test image targets, so
// selection matches them.
constexpr uint16_t kHw = 0x0611, kBoot = 0x0203;

// Frames of these tests carry the reply digit the device gives in byte 2.
std::vector<uint8_t> Req(uint8_t key, char digit, std::size_t length = 8)
{
    // Overwriting byte 2 lets a test pick, per record, whether the device answers with the code
    // that record type expects or a wrong one.
    auto f = Frame(key, length);
    f[2] = static_cast<uint8_t>(digit);
    return f;
}

// Identity requests are told apart by their 40-byte length and the info key in byte 1; refusals
// and Keys both skip them.
bool IsInfoRequest(const std::vector<uint8_t>& r) { return r.size() == 40 && r[1] == test::TestDataSet::kInfoKey; }

class ProgrammingTest : public test::CoreTest {
protected:
    void SetUp() override
    {
        UseDataSet(&data.Get());
        // Identity reads are answered before the refusal check, so reconnecting between failed
        // attempts keeps working while a key is being refused.
        device.respond = [this](const std::vector<uint8_t>& r) -> std::optional<std::vector<uint8_t>> {
            if (IsInfoRequest(r)) {
                ++identityReads;
                // The device runs software 0x0100, so images built with 0x0200 by Program are
                // newer and get chosen.
                return test::IdentityPayload({kHw, kBoot, 0x0100, 1, 2});
            }
            if (refuse > 0 && r[1] == refuseKey) {
                --refuse;
                return refusal;
            }
            return ReplyPayload(static_cast<char>(r[2]));
        };
        OpenAdapterQuietly();
        ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
        // The counter and log are reset after SetUp's own identity read, so tests count only the
        // reads made during programming or committing.
        identityReads = 0;
        ClearLog();
    }

    void Program(const std::vector<TestRecord>& records, bool endRecord = true)
    {
        // Slot 0, software 0x0200; endRecord false leaves the image without its closing record.
        data.Put(0, test::Image(0x01, kHw, kBoot, 0x0200, records, endRecord), "KX40_EN");
    }

    // A run as the cycle makes it: the image chosen for the identity read.
    ProgramResult RunProgramming()
    {
        ProgramRun run;
        const ProgramResult result = ProgramImage(SelectImage(CurrentIdentity()), &run);
        commit = run.commit;
        recordRetries = run.recordRetries;
        return result;
    }
    CommitResult CommitHeld() { return CommitUpdate(commit); }

    // The progress values shown, in order.
    std::vector<int> Progress() const
    {
        std::vector<int> values;
        for (const auto& h : History())
            if (h.rfind("=Programming, please wait (", 0) == 0) values.push_back(std::stoi(h.substr(27)));
        return values;
    }

    // Requests the device saw, by key, other than identity reads.
    std::vector<uint8_t> Keys() const
    {
        std::vector<uint8_t> keys;
        for (const auto& r : device.Requests())
            if (!IsInfoRequest(r)) keys.push_back(r[1]);
        return keys;
    }

    test::TestDataSet data;
    test::ScriptedDevice device{adapter, clock};
    CommitRecord commit;  // what the last run held back
    int recordRetries = 0;
    int identityReads = 0;
    int refuse = 0;
    uint8_t refuseKey = 0;
    std::optional<std::vector<uint8_t>> refusal;  // nothing: silence
};

TEST_F(ProgrammingTest, OneRecordShowsEveryPercentThenHundred)
{
    Program({{RequestR8, Req(0x10, '8')}});
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    std::vector<int> expected{0};
    // One record gives 0 first, then every value from 0 to 99 in order, then 100 at the end.
    for (int p = 0; p < 100; ++p) expected.push_back(p);
    expected.push_back(100);
    EXPECT_EQ(Progress(), expected);
    // The chosen image's name and version, an empty row, then the final status row.
    EXPECT_EQ(Rows()[0], "KX40_EN ver. 03.12");
    EXPECT_EQ(Rows()[1], "");
    EXPECT_EQ(Rows()[2], "Programming, please wait (100%)");
}

TEST_F(ProgrammingTest, TwoHundredAndThreeRecordsStepThePercentageInOrder)
{
    std::vector<TestRecord> records;
    // Record 1 is an R5 request answered with '5', so the two types mix within one run.
    for (int i = 0; i < 203; ++i) records.push_back({i == 1 ? RequestR5 : RequestR8, Req(static_cast<uint8_t>(i), i == 1 ? '5' : '8')});
    Program(records);
    std::vector<std::pair<int, int>> shownAfter;  // (percent, record count sent so far)
    TheStatusLog().SetListener([&](StatusLog::Change change, const char* text) {
        const std::string row = text;
        if (change == StatusLog::Change::StatusSet && row.rfind("Programming", 0) == 0)
            shownAfter.emplace_back(std::stoi(row.substr(26)), static_cast<int>(Keys().size()));
    });
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    auto after = [&](int percent) {
        for (const auto& [p, n] : shownAfter)
            if (p == percent) return n;
        return -1;
    };
    // With 203 records, 1% appears after 3 sends, 50% after 102 and 99% after 201; 0 shown twice,
    // 1 to 99 and 100 make the 102 status sets.
    EXPECT_EQ(after(1), 3);     // after record 2
    EXPECT_EQ(after(50), 102);  // after record 101
    EXPECT_EQ(after(99), 201);  // after record 200
    EXPECT_EQ(after(100), 203);
    EXPECT_EQ(shownAfter.size(), 102u);
}

TEST_F(ProgrammingTest, ARecordThatFailsFourTimesIsRetriedWithPingAndIdentity)
{
    Program({{RequestR8, Req(0x10, '8')}, {RequestR8, Req(0x11, '8')}});
    refuse = 4;
    refuseKey = 0x11;
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    // Four refused sends of 0x11 are each retried and the fifth succeeds: five sends of 0x11, with
    // a reconnect and an identity read after each failure.
    EXPECT_EQ(Keys(), (std::vector<uint8_t>{0x10, 0x11, 0x11, 0x11, 0x11, 0x11}));
    EXPECT_EQ(device.Connects(), 4);
    EXPECT_EQ(identityReads, 4);
    EXPECT_EQ(recordRetries, 4);
}

struct RefusalCase {
    const char* name;
    // nullopt stands for silence.
    std::optional<std::vector<uint8_t>> reply;
};

class RefusedRecord : public ProgrammingTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRecord, FiveFailuresEndTheRunWith201)
{
    Program({{RequestR8, Req(0x10, '8')}, {RequestR8, Req(0x11, '8')}, {RequestR8, Req(0x12, '8')}});
    refuse = 5;
    refuseKey = 0x11;
    refusal = GetParam().reply;
    // Silence, a wrong code and an explicit '0' all count as failures; the fifth ends the run, and
    // record 0x12 is never sent.
    EXPECT_EQ(RunProgramming(), ProgramResult::RecordRefused);
    EXPECT_EQ(Keys(), (std::vector<uint8_t>{0x10, 0x11, 0x11, 0x11, 0x11, 0x11}));
    EXPECT_EQ(device.Connects(), 5);
    EXPECT_EQ(identityReads, 5);
    EXPECT_EQ(recordRetries, 4);  // the fifth failure ends the run: no retry follows it
    // The error row is the last row appended, and progress never reaches 100.
    EXPECT_EQ(Appended().back(), "Error_flash_prog_1 !!!");
    EXPECT_NE(Progress().back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Replies, RefusedRecord,
                         ::testing::Values(RefusalCase{"silence", std::nullopt},
                                           RefusalCase{"wrong_code", ReplyPayload('5')},
                                           RefusalCase{"refused", ReplyPayload('0')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgrammingTest, EachTypeExpectsItsOwnCodeAndTimeout)
{
    Program({{RequestR8, Req(0x10, '5')}});  // answered R5 where R8 is expected
    // An R8 request accepts only '8', so the '5' reply ends the run as refused.
    EXPECT_EQ(RunProgramming(), ProgramResult::RecordRefused);

    ClearLog();
    device.echo = false;  // learned by the identity read below
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
    device.responseDelayMs = 700;  // only a slow request waits this long
    // The slow R8 record still succeeds under the 700 ms delay, while the R5 record fails under
    // it, so the run ends on key 0x21.
    Program({{SlowRequestR8, Req(0x20, '8')}, {RequestR5, Req(0x21, '5')}});
    refuse = 0;
    EXPECT_EQ(RunProgramming(), ProgramResult::RecordRefused);
    EXPECT_EQ(Keys().back(), 0x21);
}

TEST_F(ProgrammingTest, StopEndsTheRunWithSuccessAndNoHundred)
{
    // Records after the Stop are neither sent nor held: the run reports Programmed without showing
    // 100, and the commit kept is the one before the Stop.
    Program({{RequestR8, Req(0x10, '8')}, {Commit, Req(0x30, '6')}, {Stop, Req(0x40, '8')}, {Commit, Req(0x31, '6')},
             {RequestR8, Req(0x11, '8')}});
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    EXPECT_EQ(Keys(), (std::vector<uint8_t>{0x10}));
    EXPECT_NE(Progress().back(), 100);
    // Req builds 8-byte frames unless told otherwise.
    EXPECT_EQ(commit.length, 8u);
    EXPECT_EQ(CommitHeld(), CommitResult::Accepted);
    EXPECT_EQ(Keys(), (std::vector<uint8_t>{0x10, 0x30}));  // the commit before the stop
}

TEST_F(ProgrammingTest, ReservedTypesCountButSendNothing)
{
    // Types 6 and 15 carry empty frames; they count toward the record total but nothing is sent
    // for them.
    Program({{6, {}, 0xF}, {RequestR8, Req(0x10, '8')}, {15, {}, 0x3}, {RequestR8, Req(0x11, '8')}});
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    EXPECT_EQ(Keys(), (std::vector<uint8_t>{0x10, 0x11}));
    // N = 4: record 1 shows everything up to 49, record 3 up to 99.
    std::vector<int> expected{0};
    for (int p = 0; p <= 99; ++p) expected.push_back(p);
    expected.push_back(100);
    EXPECT_EQ(Progress(), expected);
}

TEST_F(ProgrammingTest, OnlyTheFirst4100RecordsAreHandled)
{
    // Type 7 records send nothing. Index 4099 is the 4100th record and is sent; index 4100 lies
    // past the limit and is not.
    std::vector<TestRecord> records(4102, TestRecord{7, {}, 0});
    records[4099] = {RequestR8, Req(0x10, '8')};
    records[4100] = {RequestR8, Req(0x11, '8')};
    Program(records);
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    EXPECT_EQ(Keys(), (std::vector<uint8_t>{0x10}));
    // Reaching the limit still ends with 100 shown.
    EXPECT_EQ(Progress().back(), 100);
}

TEST_F(ProgrammingTest, TheCommitIsHeldBackUntilCommitUpdate)
{
    // A 12-byte commit frame, so the held length can be told from the default of 8.
    Program({{RequestR8, Req(0x10, '8')}, {Commit, Req(0x30, '6', 12)}, {RequestR8, Req(0x11, '8')}});
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    EXPECT_EQ(Keys(), (std::vector<uint8_t>{0x10, 0x11}));
    EXPECT_EQ(commit.length, 12u);
    const auto before = device.Requests().size();
    EXPECT_EQ(CommitHeld(), CommitResult::Accepted);
    // CommitUpdate sends the held frame exactly once, makes no new connection, and leaves the
    // record as it was.
    ASSERT_EQ(device.Requests().size(), before + 1);
    EXPECT_EQ(device.Requests().back(), Req(0x30, '6', 12));
    EXPECT_EQ(device.Connects(), 0);
    EXPECT_EQ(commit.length, 12u);  // left as it was
}

TEST_F(ProgrammingTest, WithoutACommitRecordNothingIsCommitted)
{
    Program({{RequestR8, Req(0x10, '8')}});
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    // Without a Commit record the held length stays 0; CommitUpdate then sends nothing and still
    // reports Accepted.
    EXPECT_EQ(commit.length, 0u);
    const auto before = device.Requests().size();
    EXPECT_EQ(CommitHeld(), CommitResult::Accepted);
    EXPECT_EQ(device.Requests().size(), before);
}

TEST_F(ProgrammingTest, TheLastOfSeveralCommitsIsKept)
{
    Program({{Commit, Req(0x30, '6')}, {RequestR8, Req(0x10, '8')}, {Commit, Req(0x31, '6', 9)}});
    EXPECT_EQ(RunProgramming(), ProgramResult::Programmed);
    // A later Commit record replaces an earlier one; only the last one, 9 bytes long, is held.
    EXPECT_EQ(commit.length, 9u);
}

// Whether the device echoes the commit frame, what it replies, and the result expected after five
// failed attempts.
struct CommitCase {
    const char* name;
    bool echo;
    std::optional<std::vector<uint8_t>> reply;
    CommitResult expected;
};

class FailedCommit : public ProgrammingTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(FailedCommit, ReturnsWhatItsLastAttemptSaw)
{
    Program({{Commit, Req(0x30, '6')}});
    ASSERT_EQ(RunProgramming(), ProgramResult::Programmed);
    refuse = 5;
    refuseKey = 0x30;
    refusal = GetParam().reply;
    // Identity reads between the attempts keep working, with the echo.
    device.echoIf = [&](const std::vector<uint8_t>& r) { return IsInfoRequest(r) || GetParam().echo; };
    const CommitResult result = CommitHeld();
    EXPECT_EQ(result, GetParam().expected);
    // Five failed attempts give five reconnects and five identity reads.
    EXPECT_EQ(device.Connects(), 5);
    EXPECT_EQ(identityReads, 5);
}

INSTANTIATE_TEST_SUITE_P(Attempts, FailedCommit,
                         ::testing::Values(CommitCase{"no_response", true, std::nullopt, CommitResult::Unanswered},
                                           CommitCase{"no_echo", false, std::nullopt, CommitResult::NotEchoed},
                                           CommitCase{"wrong_code", true, ReplyPayload('7'), CommitResult::Refused}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgrammingTest, NoImageOrCurrentImageSendsNothing)
{
    // The image's software 0x0100 equals the device's, so the run reports UpToDate after showing
    // the image row and sends no request.
    data.Put(0, test::Image(0x01, kHw, kBoot, 0x0100, {{RequestR8, Req(0x10, '8')}}), "KX40_EN");
    EXPECT_EQ(RunProgramming(), ProgramResult::UpToDate);
    EXPECT_EQ(Appended(), (std::vector<std::string>{"KX40_EN ver. 03.12", "Device is up to date"}));
    // A hardware code one higher no longer matches the device, so no image fits and an error row
    // appears in place of an image name.
    data.Put(0, test::Image(0x01, kHw + 1, kBoot, 0x0200, {{RequestR8, Req(0x10, '8')}}), "KX40_EN");
    ClearLog();
    EXPECT_EQ(RunProgramming(), ProgramResult::NoImageFits);
    EXPECT_EQ(Rows()[0], "Error: No update data found");
    EXPECT_EQ(Rows()[1], "");
    EXPECT_TRUE(Keys().empty());
}

TEST_F(ProgrammingTest, AnImageThatEndsInsideARecordIsNeverReportedProgrammed)
{
    // Without a closing record and with 10 bytes cut off, the 40-byte second frame is truncated;
    // only the first record is sent before the run is refused.
    auto image = test::Image(0x01, kHw, kBoot, 0x0200, {{RequestR8, Req(0x10, '8')}, {RequestR8, Req(0x11, '8', 40)}},
                             false);
    image.resize(image.size() - 10);  // the second frame runs past the end
    data.Put(0, image, "KX40_EN");
    EXPECT_EQ(RunProgramming(), ProgramResult::RecordRefused);
    EXPECT_EQ(Keys(), (std::vector<uint8_t>{0x10}));
    EXPECT_EQ(Appended().back(), "Error_flash_prog_1 !!!");
}

}  // namespace
}  // namespace kestan
