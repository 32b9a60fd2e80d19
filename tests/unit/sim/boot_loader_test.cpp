// The simulated boot loader on an echoing line: the connect answer, the
// identity, a whole programming session, and every refusal.
#include <gtest/gtest.h>

#include <vector>

#include "data/record_stream.h"
#include "sim/boot_protocol.h"
#include "sim/crc32.h"
#include "bench_driver.h"

namespace kestan::sim::test {
namespace {

namespace frames = kestan::test;

class BootLoaderTest : public SimBenchTest {
protected:
    // Every test starts on a default bench with the updater's adapter settings. Tests that need
    // another configuration call Start again.
    void SetUp() override { Start(); }

    // Sends every request record of `image` in order and checks each reply
    // code the way the updater does; the commit is sent last.
    void Program(const std::vector<uint8_t>& image)
    {
        // The walk skips the image header and reads only the records after it.
        RecordWalker walker(image.data() + kImageHeaderSize, image.size() - kImageHeaderSize);
        for (; !walker.Done(); walker.Next()) {
            const UpdateRecord& record = walker.Current();
            const std::vector<uint8_t> frame(record.frame, record.frame + record.frameLength);
            const bool slow = record.type == SlowRequestR8;
            // RequestR5 expects "R5", Commit expects "R6", and every other record expects "R8".
            const char* expected = record.type == RequestR5 ? "R5" : record.type == Commit ? "R6" : "R8";
            const Reply reply = Ask(frame, slow ? kSlowAnswerWaitMs : kAnswerWaitMs);
            ASSERT_TRUE(reply.accepted) << "record at " << walker.Offset();
            ASSERT_EQ(reply.code, expected) << "record at " << walker.Offset();
        }
        // Broken reports a walk that ended on a malformed record rather than at the end of the
        // image.
        ASSERT_FALSE(walker.Broken());
    }

    // A session begun and unlocked for `planned`.
    void BeginSession(const frames::FirmwareImage& planned)
    {
        // The CRC of the whole firmware is announced with BEGIN. VERIFY and COMMIT are later
        // checked against it, as later tests show.
        const uint32_t crc = Crc32(planned.firmware.data(), planned.firmware.size());
        ASSERT_EQ(Ask(frames::BeginRequest(0x61, planned.hwCode, planned.bootCode, planned.swCode,
                                           static_cast<uint32_t>(planned.firmware.size()), crc))
                      .code,
                  "R8");
        // UNLOCK must follow BEGIN. Without it, writes are refused with "R0".
        ASSERT_EQ(Ask(frames::UnlockRequest(0x62, planned.hwCode, planned.bootCode)).code, "R5");
    }

    std::string WriteAt(const frames::FirmwareImage& planned, uint32_t offset, std::size_t count)
    {
        // Returns only the reply code. A reply that is not accepted leaves the code empty, which
        // matches no expected code.
        return Ask(frames::WriteRequest(0x63, offset, planned.firmware.data() + offset, count)).code;
    }

    void WriteAll(const frames::FirmwareImage& planned)
    {
        // Writes go in chunks of planned.chunk, and the last one takes the rest. For example, 500
        // bytes with a chunk of 159 are written at 0, 159, 318 and 477, the last with 23 bytes.
        for (std::size_t offset = 0; offset < planned.firmware.size(); offset += planned.chunk) {
            const std::size_t count = std::min(planned.chunk, planned.firmware.size() - offset);
            ASSERT_EQ(WriteAt(planned, static_cast<uint32_t>(offset), count), "R8");
        }
    }

    static uint32_t CrcOf(const frames::FirmwareImage& planned)
    {
        return Crc32(planned.firmware.data(), planned.firmware.size());
    }
};

TEST_F(BootLoaderTest, AnswersTheConnectFrameWithinAPing)
{
    const auto received = Exchange(ConnectFrame(), 20);
    std::vector<uint8_t> expected = ConnectFrame();
    expected.insert(expected.end(), {0xAC, 0x3A});
    // Within 20 ms the line carries the echo followed by the two answer bytes 0xAC 0x3A, and
    // nothing more.
    EXPECT_EQ(received, expected);
    EXPECT_EQ(Device().ConnectAnswers(), 1u);
}

TEST_F(BootLoaderTest, ConnectFrameMustBeExact)
{
    // Each byte after the first has one bit flipped in turn. No altered frame may draw an answer,
    // and the answer counter stays at zero.
    for (std::size_t i = 1; i < sizeof connectFrame; ++i) {
        auto frame = ConnectFrame();
        frame[i] ^= 0x01;
        SCOPED_TRACE(i);
        EXPECT_FALSE(HoldsConnectAnswer(Exchange(frame, 30)));
    }
    EXPECT_EQ(Device().ConnectAnswers(), 0u);
}

TEST_F(BootLoaderTest, IdentityReplyDecodesAsTheUpdaterReadsIt)
{
    BenchConfig config;
    config.device.identity = {0x1A2B, 0x0001, 0x0203, 65535, 7};
    Start(config);
    const auto request = frames::IdentifyRequest(0x49);
    auto rx = AfterEcho(Exchange(request), request);
    const auto count = static_cast<uint32_t>(rx.size());
    ASSERT_EQ(CheckResponseFrame(rx.data(), count), kFrameAccepted);
    EXPECT_EQ(rx[1], 0x49);  // the request's key
    EXPECT_EQ(rx[2], kIdentityPayloadLength);
    UnscrambleResponse(rx.data(), count);
    // Fields are little-endian byte pairs. For example, 0xFF at both 15 and 16 gives 255 + 256 ×
    // 255 = 65535.
    auto field = [&rx](int low) { return rx[low] + 256 * rx[low + 1]; };
    EXPECT_EQ(rx[3], 'R');
    EXPECT_EQ(rx[4], '1');
    // The payload reads "R1", then 'H' and the hardware code at 6–7, 'B' and the boot code at
    // 9–10, 'S' and the software code at 12–13, 'I' and the first number at 15–16, and ':' and the
    // second at 18–19.
    EXPECT_EQ(field(6), 0x1A2B);
    EXPECT_EQ(field(9), 0x0001);
    EXPECT_EQ(field(12), 0x0203);
    EXPECT_EQ(field(15), 65535);
    EXPECT_EQ(field(18), 7);
    // The separators of the payload.
    EXPECT_EQ(std::string(rx.begin() + 5, rx.begin() + 6), "H");
    EXPECT_EQ(rx[8], 'B');
    EXPECT_EQ(rx[11], 'S');
    EXPECT_EQ(rx[14], 'I');
    EXPECT_EQ(rx[17], ':');
}

TEST_F(BootLoaderTest, WholeImageLeavesFlashEqualAndCommitted)
{
    const auto planned = SmallImage(2000, 0x0341);
    const auto image = frames::BuildImage(planned);
    ASSERT_FALSE(Device().Committed());
    Program(image);
    // FlashMatches compares against the built image. Flash() holds just the firmware bytes, and
    // the commit sets the reported software code to 0x0341.
    EXPECT_TRUE(Device().FlashMatches(image.data(), image.size()));
    EXPECT_EQ(Device().Flash(), planned.firmware);
    EXPECT_TRUE(Device().Committed());
    EXPECT_EQ(Device().CurrentIdentity().swCode, 0x0341);
    const Reply identity = Ask(frames::IdentifyRequest());
    ASSERT_EQ(identity.code, "R1");
    EXPECT_EQ(GetLe16(&identity.payload[kIdentitySwOffset]), 0x0341);
    // Another firmware would not match.
    const auto other = frames::BuildImage(SmallImage(2000, 0x0341, 99));
    EXPECT_FALSE(Device().FlashMatches(other.data(), other.size()));
}

TEST_F(BootLoaderTest, CorruptedFrameGetsNoAnswer)
{
    const auto planned = SmallImage(300);
    // A session is open, so the undamaged write would be taken. Only the damage makes each frame
    // go unanswered.
    BeginSession(planned);
    const auto good = frames::WriteRequest(0x63, 0, planned.firmware.data(), 100);
    struct Case {
        const char* name;
        std::size_t index;
        uint8_t xorMask;
    };
    // Index 3 is the low byte of the length field, as LengthOutOfRangeIsThrownAway shows. The
    // check bytes are the last two of the frame.
    const Case cases[] = {
        {"key", 1, 0x01},          {"command", 2, 0x04},        {"data", 60, 0x80},
        {"check low", good.size() - 2, 0x01}, {"check high", good.size() - 1, 0x10},
        {"length", 3, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = good;
        bad[c.index] ^= c.xorMask;
        EXPECT_TRUE(AfterEcho(Exchange(bad), bad).empty());
    }
    // No damaged write was carried out, and the first flash byte stays at the erased value 0xFF.
    EXPECT_EQ(Device().Requests(kCmdWrite), 0u);
    EXPECT_EQ(Device().Flash()[0], 0xFF);
    // The line is clean again once the pause has thrown the remains away.
    EXPECT_EQ(Ask(good).code, "R8");
}

TEST_F(BootLoaderTest, LengthOutOfRangeIsThrownAway)
{
    // Lengths of 10 and 4096 both lie outside the accepted range. The low byte goes at index 3 and
    // the high byte at index 4.
    for (std::size_t length : {std::size_t{10}, std::size_t{4096}}) {
        auto frame = frames::IdentifyRequest(0x49, 40);
        frame[3] = static_cast<uint8_t>(length);
        frame[4] = static_cast<uint8_t>(length >> 8);
        EXPECT_TRUE(AfterEcho(Exchange(frame), frame).empty()) << length;
    }
    // After both thrown-away frames, a well-formed IDENTIFY is answered again.
    EXPECT_EQ(Ask(frames::IdentifyRequest()).code, "R1");
}

TEST_F(BootLoaderTest, PauseInsideAFrameThrowsItAway)
{
    const auto frame = frames::IdentifyRequest();
    // The frame is split after 10 bytes, so the pause falls inside it.
    const std::vector<uint8_t> head(frame.begin(), frame.begin() + 10), tail(frame.begin() + 10, frame.end());
    struct Case {
        uint32_t pauseMs;
        bool answered;
    };
    // A 25 ms pause discards the part already received, and a 15 ms pause does not. The limit lies
    // between the two.
    for (const Case c : {Case{25, false}, Case{15, true}}) {
        SCOPED_TRACE(c.pauseMs);
        Send(head);
        clock.Advance(3 + c.pauseMs);  // 10 bytes take 2.6 ms
        Send(tail);
        // The extra 30 ms covers the pause-free case, whose answer starts only after the tail has
        // crossed the wire.
        EXPECT_EQ(Decode(AfterEcho(Collect(kAnswerWaitMs + 30), frame)).accepted, c.answered);
        // A 50 ms gap lets the next case start with the line idle.
        clock.Advance(50);
    }
}

TEST_F(BootLoaderTest, CommitIsRefusedWithoutVerify)
{
    const auto planned = SmallImage(500);
    BeginSession(planned);
    WriteAll(planned);
    // Before VERIFY, a COMMIT with the right CRC is refused with "R7", and nothing is committed.
    EXPECT_EQ(Ask(frames::CommitRequest(0x64, planned.swCode, CrcOf(planned))).code, "R7");
    EXPECT_FALSE(Device().Committed());
    ASSERT_EQ(Ask(frames::VerifyRequest(0x65), kSlowAnswerWaitMs).code, "R8");
    // After VERIFY, a CRC that differs in one bit is still refused. Only the announced CRC gives
    // "R6".
    EXPECT_EQ(Ask(frames::CommitRequest(0x64, planned.swCode, CrcOf(planned) ^ 1)).code, "R7");
    EXPECT_EQ(Ask(frames::CommitRequest(0x64, planned.swCode, CrcOf(planned))).code, "R6");
    // A commit repeated after a lost answer is answered again.
    EXPECT_EQ(Ask(frames::CommitRequest(0x64, planned.swCode, CrcOf(planned))).code, "R6");
    // Both accepted commits are counted, so the repeat was carried out again, not only answered.
    EXPECT_EQ(Device().Commits(), 2u);
}

TEST_F(BootLoaderTest, RequestsOutOfOrderAreRefused)
{
    const auto planned = SmallImage(318);
    const uint32_t length = static_cast<uint32_t>(planned.firmware.size());
    const uint8_t* data = planned.firmware.data();
    // Nothing begun yet.
    EXPECT_EQ(Ask(frames::UnlockRequest(0x41, planned.hwCode, planned.bootCode)).code, "R0");
    EXPECT_EQ(Ask(frames::WriteRequest(0x42, 0, data, 10)).code, "R0");
    EXPECT_EQ(Ask(frames::VerifyRequest(0x43), kSlowAnswerWaitMs).code, "R9");
    // Not this device's codes.
    EXPECT_EQ(Ask(frames::BeginRequest(0x44, planned.hwCode + 1, planned.bootCode, 1, length, CrcOf(planned))).code, "R0");
    EXPECT_EQ(Ask(frames::BeginRequest(0x44, planned.hwCode, planned.bootCode + 1, 1, length, CrcOf(planned))).code, "R0");
    // Begun but not unlocked.
    ASSERT_EQ(Ask(frames::BeginRequest(0x45, planned.hwCode, planned.bootCode, 1, length, CrcOf(planned))).code, "R8");
    EXPECT_EQ(Ask(frames::WriteRequest(0x46, 0, data, 10)).code, "R0");
    ASSERT_EQ(Ask(frames::UnlockRequest(0x47, planned.hwCode, planned.bootCode)).code, "R5");
    // Outside the announced length.
    EXPECT_EQ(Ask(frames::WriteRequest(0x48, length - 5, data, 10)).code, "R0");
    // Not every byte written.
    EXPECT_EQ(WriteAt(planned, 0, 159), "R8");
    EXPECT_EQ(Ask(frames::VerifyRequest(0x49), kSlowAnswerWaitMs).code, "R9");
    EXPECT_EQ(WriteAt(planned, 159, 159), "R8");
    EXPECT_EQ(Ask(frames::VerifyRequest(0x49), kSlowAnswerWaitMs).code, "R8");
    // A command the boot loader does not know.
    EXPECT_EQ(Ask(frames::RequestFrame(0x4A, 0x7E)).code, "R0");
    // A BEGIN too short to hold its arguments.
    EXPECT_EQ(Ask(frames::BeginRequest(0x4B, planned.hwCode, planned.bootCode, 1, length, 0, kMinRequestLength)).code, "R0");
}

TEST_F(BootLoaderTest, VerifyFailsOnAWrongCrcAndBeginForgetsTheSession)
{
    auto planned = SmallImage(159);
    BeginSession(planned);
    WriteAll(planned);
    ASSERT_EQ(Ask(frames::VerifyRequest(0x50), kSlowAnswerWaitMs).code, "R8");
    // A new BEGIN forgets the writes: verification fails until they are made again.
    planned.firmware[0] ^= 0xFF;
    // This BEGIN announces the CRC of the changed firmware and drops the bytes already written.
    BeginSession(planned);
    EXPECT_EQ(Ask(frames::VerifyRequest(0x50), kSlowAnswerWaitMs).code, "R9");
    EXPECT_EQ(Ask(frames::CommitRequest(0x51, planned.swCode, CrcOf(planned))).code, "R7");
    // The old bytes do not match the new CRC.
    auto old = SmallImage(159);
    // The old first byte differs from the changed one, so the written bytes do not match the new
    // CRC.
    EXPECT_EQ(WriteAt(old, 0, 159), "R8");
    EXPECT_EQ(Ask(frames::VerifyRequest(0x50), kSlowAnswerWaitMs).code, "R9");
    WriteAll(planned);
    EXPECT_EQ(Ask(frames::VerifyRequest(0x50), kSlowAnswerWaitMs).code, "R8");
}

// A power cut in the middle of a session for a second image: the device
// comes back running the firmware it committed before, and takes no record
// of the broken session until a new BEGIN.
TEST_F(BootLoaderTest, PowerCutKeepsTheCommittedFirmwareAndForgetsTheSession)
{
    const auto first = SmallImage(600, 0x0341);
    const auto firstImage = frames::BuildImage(first);
    Program(firstImage);
    ASSERT_TRUE(Device().FirmwareMatches(firstImage.data(), firstImage.size()));

    const auto second = SmallImage(600, 0x0342, 99);
    const auto secondImage = frames::BuildImage(second);
    BeginSession(second);
    // The second session is cut after its first 159 bytes, before VERIFY or COMMIT.
    ASSERT_EQ(WriteAt(second, 0, 159), "R8");
    // Unplugging for 500 ms of virtual time stands for the power cut.
    bench->Unplug();
    clock.Advance(500);
    bench->Replug();

    const Reply identity = Ask(frames::IdentifyRequest());
    ASSERT_EQ(identity.code, "R1");
    EXPECT_EQ(GetLe16(&identity.payload[kIdentitySwOffset]), 0x0341);
    EXPECT_TRUE(Device().FirmwareMatches(firstImage.data(), firstImage.size()));
    // After the replug no session exists, so UNLOCK, WRITE, VERIFY and COMMIT are all refused. The
    // commit count stays at the first image's one.
    EXPECT_EQ(Ask(frames::UnlockRequest(0x41, second.hwCode, second.bootCode)).code, "R0");
    EXPECT_EQ(WriteAt(second, 159, 159), "R0");
    EXPECT_EQ(Ask(frames::VerifyRequest(0x43), kSlowAnswerWaitMs).code, "R9");
    EXPECT_EQ(Ask(frames::CommitRequest(0x44, second.swCode, CrcOf(second))).code, "R7");
    EXPECT_EQ(Device().Commits(), 1u);

    // A new session from BEGIN on is taken whole.
    BeginSession(second);
    WriteAll(second);
    ASSERT_EQ(Ask(frames::VerifyRequest(0x45), kSlowAnswerWaitMs).code, "R8");
    // VERIFY alone leaves the running firmware as it was. Only the COMMIT below replaces it.
    EXPECT_TRUE(Device().FirmwareMatches(firstImage.data(), firstImage.size()));
    ASSERT_EQ(Ask(frames::CommitRequest(0x46, second.swCode, CrcOf(second))).code, "R6");
    EXPECT_TRUE(Device().FirmwareMatches(secondImage.data(), secondImage.size()));
    EXPECT_FALSE(Device().FirmwareMatches(firstImage.data(), firstImage.size()));
}

// A watcher cuts the device off at a stage of a request: on arrival the
// request is never carried out; after it was carried out its answer is lost.
TEST_F(BootLoaderTest, CutOffWhenARequestArrivesOrBeforeItsAnswer)
{
    const auto planned = SmallImage(318);
    const auto image = frames::BuildImage(planned);
    BeginSession(planned);
    WriteAll(planned);
    ASSERT_EQ(Ask(frames::VerifyRequest(0x50), kSlowAnswerWaitMs).code, "R8");

    std::vector<RequestStage> seen;
    RequestStage cutAt = RequestStage::Arrived;
    Device().WatchRequests([&](RequestStage stage, uint8_t command, SimTime t) {
        // Only COMMIT requests are recorded or cut. The session's earlier requests pass untouched.
        if (command != kCmdCommit) return;
        seen.push_back(stage);
        if (stage == cutAt) Device().Unplug(t);
    });
    // Cut on arrival, the COMMIT is neither carried out nor counted, and no answer comes back.
    EXPECT_FALSE(Ask(frames::CommitRequest(0x51, planned.swCode, CrcOf(planned))).accepted);
    EXPECT_EQ(seen, std::vector<RequestStage>{RequestStage::Arrived});
    EXPECT_FALSE(Device().Committed());
    EXPECT_EQ(Device().Requests(kCmdCommit), 0u);

    // Back with the session forgotten: a new one, and the cut after the commit.
    bench->Replug();
    // The replug dropped the session, so BEGIN, the writes and VERIFY are repeated before the
    // second COMMIT.
    BeginSession(planned);
    WriteAll(planned);
    ASSERT_EQ(Ask(frames::VerifyRequest(0x52), kSlowAnswerWaitMs).code, "R8");
    seen.clear();
    cutAt = RequestStage::CarriedOut;
    EXPECT_FALSE(Ask(frames::CommitRequest(0x53, planned.swCode, CrcOf(planned))).accepted);
    // Cut after it was carried out, the COMMIT took effect: the firmware and software code change
    // even though its answer never arrived.
    EXPECT_EQ(seen, (std::vector<RequestStage>{RequestStage::Arrived, RequestStage::CarriedOut}));
    EXPECT_TRUE(Device().FirmwareMatches(image.data(), image.size()));
    EXPECT_EQ(Device().CurrentIdentity().swCode, planned.swCode);
}

// Fallen silent, it hears nothing until it is plugged in again.
TEST_F(BootLoaderTest, SilentUntilReplugged)
{
    ASSERT_EQ(Ask(frames::IdentifyRequest()).code, "R1");
    Device().FallSilent(bench->CatchUp());
    EXPECT_FALSE(Ask(frames::IdentifyRequest()).accepted);
    EXPECT_FALSE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
    bench->Replug();
    EXPECT_EQ(Ask(frames::IdentifyRequest()).code, "R1");
}

TEST_F(BootLoaderTest, AnswersAfterTheProcessingTimeOfEachKind)
{
    BenchConfig config;
    config.device.timings.identifyMs = 30;
    config.device.timings.verifyMs = 400;
    config.device.timings.commitMs = 60;
    Start(config);
    const auto planned = SmallImage(100);
    BeginSession(planned);
    WriteAll(planned);
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
        uint32_t processingMs;
    };
    const Case cases[] = {
        {"identify", frames::IdentifyRequest(), 30},
        {"verify", frames::VerifyRequest(0x52), 400},
        {"commit", frames::CommitRequest(0x53, planned.swCode, CrcOf(planned)), 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(c.request);
        // The wire carries 3840 bytes a second. For example, a 40-byte request takes 40 × 1000 /
        // 3840 = 10 ms, plus 1 ms to cover the rounding down.
        const uint32_t onWire = static_cast<uint32_t>(c.request.size() * 1000 / 3840) + 1;
        // Nothing but the echo until the work is done...
        EXPECT_EQ(Collect(onWire + c.processingMs - 1).size(), c.request.size());
        // ...then the answer, within a byte time per byte and the latency timer.
        EXPECT_GT(Collect(12).size(), 0u);
        // A 50 ms gap keeps each case's answer out of the next case's count.
        clock.Advance(50);
    }
}

TEST_F(BootLoaderTest, HearsNothingWhileItWorks)
{
    const auto planned = SmallImage(100);
    BeginSession(planned);
    WriteAll(planned);
    Send(frames::VerifyRequest(0x54));
    Collect(50);  // VERIFY takes 250 ms
    // The connect frame arrives 50 to 100 ms into VERIFY and is lost, not queued. Once VERIFY has
    // finished by about 300 ms, a new connect frame is answered.
    EXPECT_FALSE(HoldsConnectAnswer(Exchange(ConnectFrame(), 50)));
    Collect(200);
    EXPECT_TRUE(HoldsConnectAnswer(Exchange(ConnectFrame(), 20)));
}

}  // namespace
}  // namespace kestan::sim::test
