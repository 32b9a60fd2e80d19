/*
 * Tests the CRC-16 helpers, acceptance of response frames, unscrambling of response payloads, and
 * the fixed connect frame. The fixture's MakeResponse builds a response frame: lead byte, key,
 * payload length, payload, then two check bytes. The tests use it as the device's own encoding.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core_fixture.h"

namespace kestan {
namespace {

using test::MakeResponse;

struct CrcCase {
    std::string input;
    uint16_t expected;
};

class Crc16CheckValues : public ::testing::TestWithParam<CrcCase> {};

// The string's characters are passed to Crc16 as raw bytes.
TEST_P(Crc16CheckValues, MatchTheKnownValues)
{
    const auto& c = GetParam();
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(c.input.data()), static_cast<uint32_t>(c.input.size())),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Known, Crc16CheckValues,
                         ::testing::Values(CrcCase{"", 0x7777}, CrcCase{"abc", 0xE9F8},
                                           CrcCase{"123456789", 0x32D2}));

// The CRC over a whole frame that ends in its own check bytes is zero; flipping bit 4 of any one
// byte, check bytes included, must make it nonzero.
TEST(Crc16, AFrameClosedByItsCheckChecksToZeroAndOnlyThen)
{
    const auto frame = MakeResponse(0x41, {'R', '8', 1, 2, 3});
    EXPECT_EQ(Crc16(frame.data(), static_cast<uint32_t>(frame.size())), 0);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        auto damaged = frame;
        damaged[i] ^= 0x10;
        EXPECT_NE(Crc16(damaged.data(), static_cast<uint32_t>(damaged.size())), 0) << "byte " << i;
    }
}

TEST(Crc16, UpdatingInPiecesEqualsOneRun)
{
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7};
    // Crc16Update carries on from an earlier result, so 3 bytes followed by 4 bytes gives the same
    // value as all 7 bytes at once.
    EXPECT_EQ(Crc16Update(Crc16(data, 3), data + 3, 4), Crc16(data, 7));
}

// The name becomes the test's name; expected is the kFrame code of the first check that the frame
// fails.
struct AcceptCase {
    const char* name;
    std::vector<uint8_t> frame;
    int expected;
};

std::vector<uint8_t> Good() { return MakeResponse(0x22, {'R', '1', 9, 9}); }
std::vector<uint8_t> WithExtraByte()
{
    auto f = Good();
    f.push_back(0);
    return f;
}
std::vector<uint8_t> CheckHighByteFirst()
{
    auto f = MakeResponse(0x22, {'R', '1', 9, 9});
    // After the swap the last two bytes are in the opposite order to the one MakeResponse writes,
    // so the check no longer matches.
    std::swap(f[f.size() - 1], f[f.size() - 2]);
    return f;
}

class Acceptance : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(Acceptance, GivesTheFirstFailingTest)
{
    const auto& c = GetParam();
    EXPECT_EQ(CheckResponseFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.expected);
}

// A 255-byte payload is the most the one-byte length field can hold. The extra-byte frame also
// fails its check but is expected to fail on length, so the length check must come before the
// check value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Acceptance,
    ::testing::Values(AcceptCase{"good", Good(), kFrameAccepted},
                      AcceptCase{"empty_payload", MakeResponse(0x10, {}), kFrameAccepted},
                      AcceptCase{"longest", MakeResponse(0x10, std::vector<uint8_t>(255, 0x5A)), kFrameAccepted},
                      AcceptCase{"four_bytes", {0xAD, 0x22, 0x00, 0x00}, kFrameTooShort},
                      AcceptCase{"connect_lead", MakeResponse(0x22, {'R', '1'}, 0xAC), kFrameWrongLead},
                      AcceptCase{"extra_byte", WithExtraByte(), kFrameWrongLength},
                      AcceptCase{"check_swapped", CheckHighByteFirst(), kFrameBadCheck}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unscramble, IsTheInverseOfTheDevicesScramblingForEveryKey)
{
    std::vector<uint8_t> payload(256);
    for (int i = 0; i < 256; ++i) payload[i] = static_cast<uint8_t>(i);
    // The payload holds 0 to 254, the longest allowed, so every byte value except 255 passes
    // through each key.
    payload.resize(255);
    for (int key = 0; key < 256; ++key) {
        auto frame = MakeResponse(static_cast<uint8_t>(key), payload);
        ASSERT_EQ(CheckResponseFrame(frame.data(), static_cast<uint32_t>(frame.size())), kFrameAccepted);
        // Unscrambling works in place; only the payload is compared, while the first three bytes
        // must come through unchanged.
        UnscrambleResponse(frame.data(), static_cast<uint32_t>(frame.size()));
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 3, frame.end() - 2), payload) << "key " << key;
        EXPECT_EQ(frame[0], 0xAD);
        EXPECT_EQ(frame[1], key);
        EXPECT_EQ(frame[2], 255);
    }
}

TEST(Unscramble, WithKeyZeroOnlyAddsTheOffset)
{
    uint8_t frame[] = {0xAD, 0x00, 0x02, 0x00, 0xA5, 0xFF, 0x10};
    UnscrambleResponse(frame, sizeof frame);
    // With key zero every byte after the first three, including the two check bytes, gains 0x5B
    // modulo 256; for example 0xA5 + 0x5B wraps to 0x00.
    const uint8_t expected[] = {0xAD, 0x00, 0x02, 0x5B, 0x00, 0x5A, 0x6B};
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 7), std::vector<uint8_t>(expected, expected + 7));
}

TEST(ConnectFrame, IsTheFiveFixedBytes)
{
    // The frame is compared byte for byte with the bytes that detection_test expects on every
    // write.
    EXPECT_EQ(std::vector<uint8_t>(connectFrame, connectFrame + 5), (std::vector<uint8_t>{0x35, 0x3A, 0xF0, 0x01, 0x64}));
}

}  // namespace
}  // namespace kestan
