/*
 * Checks how RecordWalker and ReadRecord split a byte stream into records. Each record has a
 * two-byte head: the low four bits of byte 0 give the type, and for types that carry a frame, the
 * upper four bits and byte 1 give a 12-bit frame length, followed by that many frame bytes. The
 * walker starts on the first record and shows it through Current() and Offset(), and Next() moves
 * past it. Done() turns true at an End record or where a record does not fit the given size, and
 * Broken() tells those two apart. FrameRecord and kEnd build the streams, and each test traces the
 * offsets the walker must report.
 */
#include "data/record_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestan {
namespace {

// A record with a frame of `length` bytes: 0x35, then a counting pattern.
std::vector<uint8_t> FrameRecord(uint8_t type, uint32_t length)
{
    // Byte 0 puts bits 11 to 8 of the length above the type's four bits, and byte 1 keeps the low
    // eight bits: for RequestR5 and 0x2A5 the test below asserts 0x25 and 0xA5.
    std::vector<uint8_t> record{static_cast<uint8_t>(type | (length >> 8) << 4), static_cast<uint8_t>(length)};
    for (uint32_t i = 0; i < length; ++i) record.push_back(i == 0 ? 0x35 : static_cast<uint8_t>(i));
    return record;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The End record: a zero type nibble and a zero second byte, two bytes in all.
const std::vector<uint8_t> kEnd{0x00, 0x00};

TEST(RecordWalkerTest, StreamOfOnlyAnEndRecordIsValidAndEmpty)
{
    RecordWalker walker(kEnd.data(), kEnd.size());
    EXPECT_TRUE(walker.Done());
    EXPECT_FALSE(walker.Broken());
    EXPECT_EQ(walker.Current().type, End);
    // Offset() is where the current record starts, so it stays 0 when the first record is End.
    EXPECT_EQ(walker.Offset(), 0u);
}

TEST(RecordWalkerTest, EndRecordEndsTheStreamWhateverItsUpperBitsAndSecondByteHold)
{
    for (const uint8_t upper : {0x10, 0x70, 0xF0}) {
        for (const uint8_t second : {0x00, 0x01, 0xAB, 0xFF}) {
            // Bytes after the End record would only be read by a walker that did not stop.
            const std::vector<uint8_t> stream{upper, second, 0x31, 0xFF};
            RecordWalker walker(stream.data(), stream.size());
            EXPECT_TRUE(walker.Done()) << int(upper) << " " << int(second);
            EXPECT_FALSE(walker.Broken());
            EXPECT_EQ(walker.Current().type, End);
            // An End record is two bytes even when its upper bits and second byte would spell a
            // frame length for a type that carries one.
            EXPECT_EQ(walker.Current().size, 2u);
        }
    }
}

TEST(RecordWalkerTest, TypeWithUpperBitsFAndSecondByteFFCarriesA4095ByteFrame)
{
    // Every type from RequestR8 to RequestR5 carries a frame; the largest length, 0xFFF, sets all
    // four upper bits and all of byte 1.
    for (uint8_t type = RequestR8; type <= RequestR5; ++type) {
        const auto stream = Concat({FrameRecord(type, kMaxFrameLength), kEnd});
        ASSERT_EQ(stream[0], 0xF0 | type);
        ASSERT_EQ(stream[1], 0xFF);
        RecordWalker walker(stream.data(), stream.size());
        ASSERT_FALSE(walker.Done());
        EXPECT_EQ(walker.Current().type, type);
        EXPECT_EQ(walker.Current().frameLength, 4095u);
        EXPECT_EQ(walker.Current().frame, stream.data() + 2);
        // Size counts the two head bytes with the frame: 4095 + 2 = 4097, which is also where the
        // End record starts.
        EXPECT_EQ(walker.Current().size, 4097u);
        walker.Next();
        EXPECT_EQ(walker.Offset(), 4097u);
        EXPECT_TRUE(walker.Done());
        EXPECT_FALSE(walker.Broken());
    }
}

TEST(RecordWalkerTest, FrameLengthTakesBits11To8FromTheUpperBitsOfByteZero)
{
    const auto stream = Concat({FrameRecord(RequestR5, 0x2A5), kEnd});
    ASSERT_EQ(stream[0], 0x25);
    ASSERT_EQ(stream[1], 0xA5);
    UpdateRecord record;
    ASSERT_TRUE(ReadRecord(stream.data(), stream.size(), &record));
    EXPECT_EQ(record.frameLength, 0x2A5u);
    // 0x2A5 is 677 frame bytes, so the record spans 679.
    EXPECT_EQ(record.size, 0x2A5u + 2);
}

TEST(RecordWalkerTest, ReservedTypesTakeTwoBytesWhateverTheirUpperBitsAndSecondByteHold)
{
    for (uint8_t type = 6; type <= 15; ++type) {
        for (const uint8_t upper : {0x00, 0xF0}) {
            // Byte 1 is 0xFF and the upper nibble may be 0xF, yet a reserved type reads no frame,
            // so the End record must be found right after it at offset 2.
            const std::vector<uint8_t> stream{static_cast<uint8_t>(upper | type), 0xFF, 0x00, 0x00};
            RecordWalker walker(stream.data(), stream.size());
            ASSERT_FALSE(walker.Done());
            EXPECT_EQ(walker.Current().type, type);
            EXPECT_EQ(walker.Current().size, 2u);
            EXPECT_EQ(walker.Current().frame, nullptr);
            EXPECT_EQ(walker.Current().frameLength, 0u);
            walker.Next();
            EXPECT_EQ(walker.Offset(), 2u);
            EXPECT_TRUE(walker.Done());
            EXPECT_FALSE(walker.Broken()) << int(type);
        }
    }
}

TEST(RecordWalkerTest, WalksEveryRecordInOrderUpToEnd)
{
    // Record sizes are 7, 5, 2, 6 and 8 bytes, so records start at 0, 7, 12, 14 and 20, and End
    // sits at 28, two bytes before the 30-byte stream's end.
    const auto stream = Concat({FrameRecord(RequestR8, 5), FrameRecord(RequestR5, 3), {0x07, 0x00},
                                FrameRecord(SlowRequestR8, 4), FrameRecord(Commit, 6), kEnd});
    std::vector<uint8_t> types;
    std::vector<std::size_t> offsets;
    RecordWalker walker(stream.data(), stream.size());
    for (; !walker.Done(); walker.Next()) {
        types.push_back(walker.Current().type);
        offsets.push_back(walker.Offset());
    }
    EXPECT_FALSE(walker.Broken());
    EXPECT_EQ(types, (std::vector<uint8_t>{RequestR8, RequestR5, 7, SlowRequestR8, Commit}));
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 7, 12, 14, 20}));
    EXPECT_EQ(walker.Offset(), stream.size() - 2);
}

// The walker is bounded by the size it is given, not by what the data says.
TEST(RecordWalkerTest, StopsAsBrokenWhereARecordDoesNotFit)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        std::size_t brokenAt;
    };
    // A 10-byte frame makes a 12-byte record, so the cases that stop after it stop at offset 12.
    const auto frame = FrameRecord(RequestR8, 10);
    const Case cases[] = {
        {"nothing at all", {}, 0},
        {"one byte", {0x00}, 0},
        {"no End record", frame, frame.size()},
        {"a lone byte after a record", Concat({frame, {0x00}}), frame.size()},
        {"frame one byte short", std::vector<uint8_t>(frame.begin(), frame.end() - 1), 0},
        {"4095-byte frame in a short stream", {0xF1, 0xFF, 0x35, 0x00}, 0},
    };
    // A record that overruns the buffer is not entered: the walker stays at that record's start,
    // which is offset 0 both for the short frame and for the 0xF1 0xFF head that claims 4095 bytes
    // with only two behind it.
    for (const auto& c : cases) {
        // A buffer of exactly the stream's size, so a sanitizer build catches
        // a read past its end.
        std::vector<uint8_t> exact(c.stream);
        RecordWalker walker(exact.data(), exact.size());
        while (!walker.Done()) walker.Next();
        EXPECT_TRUE(walker.Broken()) << c.what;
        EXPECT_EQ(walker.Offset(), c.brokenAt) << c.what;
        walker.Next();  // stays where it stopped
        EXPECT_EQ(walker.Offset(), c.brokenAt) << c.what;
    }
}

}  // namespace
}  // namespace kestan
