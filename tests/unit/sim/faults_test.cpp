// Each fault the simulator can inject, and that a seed reproduces a run.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "sim/boot_protocol.h"
#include "bench_driver.h"

namespace kestan::sim::test {
namespace {

namespace frames = kestan::test;

// Builds `count` bytes cycling through 0x20..0x5F, so none is ever 0xAC or 0xAD. For example, i =
// 70 gives 0x20 + 6 = 0x26.
std::vector<uint8_t> Plain(std::size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(0x20 + i % 64);
    return bytes;
}

// These two values are what the tests here treat as lead bytes. Injected noise must never contain
// them, and a stray one spoils a response.
bool IsLead(uint8_t b) { return b == 0xAC || b == 0xAD; }

class FaultTest : public SimBenchTest {
protected:
    // Both overloads start from a default BenchConfig and set only one group of faults, so each
    // test exercises a single kind of fault.
    void StartWith(const LineFaults& faults)
    {
        BenchConfig config;
        config.lineFaults = faults;
        Start(config);
    }

    void StartWith(const DeviceFaults& faults)
    {
        BenchConfig config;
        config.device.faults = faults;
        Start(config);
    }

    // Sends `count` bytes and returns how many came back changed and how many at all.
    std::pair<std::size_t, std::size_t> EchoDamage(std::size_t count)
    {
        const auto sent = Plain(count);
        Send(sent);
        // count * 1000 / 3840 is the wire time in ms at 3840 bytes per second, plus a 20 ms
        // margin. For example, 200 bytes give 52 + 20 = 72 ms, and 4000 bytes give 1041 + 20 =
        // 1061 ms.
        const auto echo = Collect(static_cast<uint32_t>(count * 1000 / 3840 + 20));
        std::size_t changed = 0;
        // Compares position by position up to the shorter length. Once bytes are lost, later bytes
        // shift, so only the arrival count is meaningful under loss.
        for (std::size_t i = 0; i < std::min(echo.size(), sent.size()); ++i) changed += echo[i] != sent[i];
        return {changed, echo.size()};
    }
};

TEST_F(FaultTest, CorruptionAtFullRateChangesEveryByteForEchoAndDevice)
{
    LineFaults faults;
    faults.corruptRate = 1.0;
    StartWith(faults);
    const auto [changed, arrived] = EchoDamage(200);
    EXPECT_EQ(arrived, 200u);
    EXPECT_EQ(changed, 200u);
    // With every byte corrupted, the connect frame reaches the device altered. The device counts
    // no connect frames and sends no answer.
    EXPECT_FALSE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    EXPECT_EQ(Device().ConnectFrames(), 0u);
}

TEST_F(FaultTest, CorruptionKeepsItsRate)
{
    LineFaults faults;
    faults.corruptRate = 0.05;
    StartWith(faults);
    const auto [changed, arrived] = EchoDamage(4000);
    EXPECT_EQ(arrived, 4000u);
    // 5% of 4000 is 200, and the bounds allow 70 either way.
    EXPECT_GT(changed, 130u);  // 200 expected
    EXPECT_LT(changed, 270u);
}

TEST_F(FaultTest, LostBytesNeverArrive)
{
    struct Case {
        double rate;
        std::size_t least, most;  // of 4000 bytes sent
    };
    // Full loss delivers nothing, 5% loss should deliver about 3800 of 4000 (within 70), and no
    // loss delivers all 4000.
    for (const Case c : {Case{1.0, 0, 0}, Case{0.05, 3730, 3870}, Case{0.0, 4000, 4000}}) {
        SCOPED_TRACE(c.rate);
        LineFaults faults;
        faults.lossRate = c.rate;
        StartWith(faults);
        const auto arrived = EchoDamage(4000).second;
        EXPECT_GE(arrived, c.least);
        EXPECT_LE(arrived, c.most);
    }
}

TEST_F(FaultTest, LostBytesCutTheDeviceOffToo)
{
    LineFaults faults;
    faults.lossRate = 1.0;
    StartWith(faults);
    // With every byte lost, the request never reaches the device, so it counts no identify
    // requests and nothing comes back.
    EXPECT_TRUE(Exchange(frames::IdentifyRequest()).empty());
    EXPECT_EQ(Device().Requests(kCmdIdentify), 0u);
}

TEST_F(FaultTest, GarbageBeforeTheEcho)
{
    struct Case {
        uint32_t maxBytes;
        int writes;
    };
    // Short noise shows every length; long noise shows that no lead byte is ever among it.
    for (const Case c : {Case{3, 30}, Case{60, 40}}) {
        SCOPED_TRACE(c.maxBytes);
        LineFaults faults;
        faults.garbageBeforeEchoRate = 1.0;
        faults.garbageMaxBytes = c.maxBytes;
        StartWith(faults);
        std::set<std::size_t> lengths;
        for (int i = 0; i < c.writes; ++i) {
            const auto received = Exchange(ConnectFrame(), 30);
            // Noise, the echo, the connect answer.
            ASSERT_GE(received.size(), 8u);
            // 7 is the 5-byte connect echo plus the 2-byte connect answer. For example, 10
            // received bytes mean 3 bytes of noise.
            const std::size_t noise = received.size() - 7;
            lengths.insert(noise);
            for (std::size_t k = 0; k < noise; ++k) ASSERT_FALSE(IsLead(received[k])) << k;
            const auto echo = received.begin() + static_cast<std::ptrdiff_t>(noise);
            EXPECT_TRUE(std::equal(connectFrame, connectFrame + 5, echo));
            EXPECT_TRUE(HoldsConnectAnswer(received));
        }
        // At rate 1.0 every write gets at least one noise byte, and never more than
        // garbageMaxBytes.
        EXPECT_GE(*lengths.begin(), 1u);
        EXPECT_LE(*lengths.rbegin(), c.maxBytes);
        // With 30 writes and at most 3 noise bytes, every length from 1 to 3 is expected to turn
        // up.
        if (c.maxBytes == 3) {
            EXPECT_EQ(lengths, (std::set<std::size_t>{1, 2, 3}));
        }
    }
}

TEST_F(FaultTest, GarbageBeforeTheResponseButNotTheConnectAnswer)
{
    LineFaults faults;
    faults.garbageBeforeResponseRate = 1.0;
    faults.garbageMaxBytes = 5;
    StartWith(faults);
    // The connect exchange must come back as the bare echo followed by the answer 0xAC 0x3A,
    // because this fault only precedes responses.
    std::vector<uint8_t> expected = ConnectFrame();
    expected.insert(expected.end(), {0xAC, 0x3A});
    EXPECT_EQ(Exchange(ConnectFrame(), 20), expected);
    for (int i = 0; i < 10; ++i) {
        const auto request = frames::IdentifyRequest();
        auto rest = AfterEcho(Exchange(request), request);
        // 25 is the length of the identify response after its echo. Requiring more than 25 proves
        // at least one noise byte was added.
        ASSERT_GT(rest.size(), 25u);
        const std::size_t noise = rest.size() - 25;
        EXPECT_LE(noise, 5u);
        for (std::size_t k = 0; k < noise; ++k) EXPECT_FALSE(IsLead(rest[k]));
        // The updater drops everything that cannot lead a response.
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(noise));
        EXPECT_EQ(Decode(rest).code, "R1");
    }
}

TEST_F(FaultTest, StrayLeadByteSpoilsTheResponse)
{
    LineFaults faults;
    faults.strayLeadRate = 1.0;
    StartWith(faults);
    std::set<uint8_t> strays;
    for (int i = 0; i < 20; ++i) {
        const auto request = frames::IdentifyRequest();
        auto rest = AfterEcho(Exchange(request), request);
        // 26 is one stray lead byte followed by the 25-byte response.
        ASSERT_EQ(rest.size(), 26u);
        ASSERT_TRUE(IsLead(rest[0]));
        strays.insert(rest[0]);
        // A stray lead in front makes the frame fail to decode, while the same bytes without it
        // decode as R1.
        EXPECT_FALSE(Decode(rest).accepted);
        rest.erase(rest.begin());
        EXPECT_EQ(Decode(rest).code, "R1");
    }
    // Over 20 tries both lead values are expected to appear as strays.
    EXPECT_EQ(strays, (std::set<uint8_t>{0xAC, 0xAD}));
}

TEST_F(FaultTest, DeviceThatNeedsTheEchoOff)
{
    BenchConfig config;
    // With the echo off, the response decodes straight from what is received, and a connect gets
    // only the 2-byte answer.
    config.line.echo = false;
    Start(config);
    EXPECT_EQ(Decode(Exchange(frames::IdentifyRequest())).code, "R1");
    EXPECT_EQ(Exchange(ConnectFrame(), 20), std::vector<uint8_t>({0xAC, 0x3A}));
}

TEST_F(FaultTest, DeviceAnswersOnlySomeConnectFrames)
{
    DeviceFaults faults;
    // Answering every third connect frame means the 1st, 4th and 7th are answered, yet the device
    // still counts all 7.
    faults.answerConnectEvery = 3;
    StartWith(faults);
    std::vector<bool> answered;
    for (int i = 0; i < 7; ++i) answered.push_back(HoldsConnectAnswer(Exchange(ConnectFrame(), 10)));
    EXPECT_EQ(answered, std::vector<bool>({true, false, false, true, false, false, true}));
    EXPECT_EQ(Device().ConnectFrames(), 7u);
}

TEST_F(FaultTest, WrongReplyCodesForTheNextRequests)
{
    DeviceFaults faults;
    // With no command named, the refusals apply to the next two requests of any kind; the third
    // gets R1 again.
    faults.wrongReplies = 2;
    StartWith(faults);
    EXPECT_EQ(Ask(frames::IdentifyRequest()).code, "R3");
    EXPECT_EQ(Ask(frames::IdentifyRequest()).code, "R3");
    EXPECT_EQ(Ask(frames::IdentifyRequest()).code, "R1");
}

TEST_F(FaultTest, WrongReplyCodesForOneCommandOnlyAndNotCarriedOut)
{
    DeviceFaults faults;
    faults.wrongReplies = 1;
    faults.wrongReplyCommand = kCmdWrite;
    StartWith(faults);
    const auto planned = SmallImage(100);
    const auto records = frames::ProgrammingRecords(planned);  // BEGIN, UNLOCK, WRITE, VERIFY, COMMIT
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(Ask(frames::IdentifyRequest()).code, "R1");
    // BEGIN and UNLOCK proceed normally. The first WRITE is refused with R3 and not carried out,
    // so the 100 flash bytes stay 0xFF; resending it succeeds and the flash matches the planned
    // firmware.
    EXPECT_EQ(Ask(records[0].frame).code, "R8");
    EXPECT_EQ(Ask(records[1].frame).code, "R5");
    EXPECT_EQ(Ask(records[2].frame).code, "R3");
    EXPECT_EQ(Device().Flash(), std::vector<uint8_t>(100, 0xFF));
    EXPECT_EQ(Ask(records[2].frame).code, "R8");
    EXPECT_EQ(Device().Flash(), planned.firmware);
}

// The refusals may wait: the requests that count are carried out until the
// given number has been, then refused; and the device may fall silent a
// while after its last refusal.
TEST_F(FaultTest, WrongRepliesAfterACountThenSilence)
{
    constexpr uint32_t kSilentAfterMs = 500;
    DeviceFaults faults;
    faults.wrongReplies = 2;
    faults.wrongReplyCommand = kCmdIdentify;
    // The first three identify requests are carried out, the next two are refused, and the sixth
    // is answered again.
    faults.wrongRepliesAfter = 3;
    faults.silentAfterRefusalsMs = kSilentAfterMs;
    StartWith(faults);
    std::vector<std::string> codes;
    for (int i = 0; i < 6; ++i) codes.push_back(Ask(frames::IdentifyRequest()).code);
    EXPECT_EQ(codes, (std::vector<std::string>{"R1", "R1", "R1", "R3", "R3", "R1"}));
    EXPECT_TRUE(bench->DevicePresent());
    // Waiting the 500 ms after the last refusal lets the silence begin, so the device drops out
    // and requests go unanswered.
    Collect(kSilentAfterMs);
    EXPECT_FALSE(bench->DevicePresent());
    EXPECT_FALSE(Ask(frames::IdentifyRequest()).accepted);
}

TEST_F(FaultTest, CommitRefusedOnDemand)
{
    Start();
    const auto planned = SmallImage(100);
    const auto records = frames::ProgrammingRecords(planned);
    // Every record except the last one (COMMIT) must be accepted, using the longer wait.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) ASSERT_TRUE(Ask(records[i].frame, kSlowAnswerWaitMs).accepted);
    // The next five COMMITs are refused and leave the device uncommitted; the sixth is accepted
    // and commits.
    Device().RefuseNext(5, kCmdCommit);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Ask(records.back().frame).code, "R3");
    EXPECT_FALSE(Device().Committed());
    EXPECT_EQ(Ask(records.back().frame).code, "R6");
    EXPECT_TRUE(Device().Committed());
}

TEST_F(FaultTest, DeviceFallsSilentAtItsTime)
{
    DeviceFaults faults;
    faults.silentAfterMs = 1000;
    StartWith(faults);
    // The first ping starts at 900 ms, under the 1000 ms limit. The second starts at least 80 ms
    // later, after the first ping's wait as well, so by then the device is silent.
    clock.Advance(900);
    EXPECT_TRUE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    clock.Advance(80);
    EXPECT_FALSE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    EXPECT_FALSE(Ask(frames::IdentifyRequest()).accepted);
}

// The same noisy run twice gives the same bytes; another seed does not.
class SeedTest : public SimBenchTest {
protected:
    std::vector<uint8_t> NoisyRun(uint64_t seed)
    {
        BenchConfig config;
        // The seed comes first, followed by the fault rates and noise limit in positional order,
        // so several faults fire during one run.
        config.lineFaults = {seed, 0.01, 0.01, 0.3, 0.3, 4, 0.1};
        Start(config);
        std::vector<uint8_t> all;
        // Each programming record of a 3000-byte image is followed by a ping, and everything
        // received is appended, so every injected fault shows up in the result.
        for (const auto& record : frames::ProgrammingRecords(SmallImage(3000))) {
            const auto received = Exchange(record.frame, kSlowAnswerWaitMs);
            all.insert(all.end(), received.begin(), received.end());
            const auto pinged = Exchange(ConnectFrame(), 20);
            all.insert(all.end(), pinged.begin(), pinged.end());
        }
        return all;
    }
};

TEST_F(SeedTest, SameSeedSameRun)
{
    // Seed 5 must reproduce the same bytes twice, while seed 6 must give a different run.
    const auto first = NoisyRun(5);
    EXPECT_EQ(NoisyRun(5), first);
    EXPECT_NE(NoisyRun(6), first);
}

}  // namespace
}  // namespace kestan::sim::test
