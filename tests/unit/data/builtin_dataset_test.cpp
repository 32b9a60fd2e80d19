// The data set built into the program: the rules every data set keeps, and,
// when the build embeds the generated demo set, every figure of its shape and
// the device-side meaning of its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "data/record_stream.h"
#include "protocol/frame.h"

#ifndef KESTAN_DATASET_IS_DEMO
#error "kestan_dataset tells its users whether it holds the demo set"
#endif

namespace kestan {
namespace {

// Reads two bytes as a little-endian value, low byte first: bytes 0x11, 0x06 give 0x0611.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Joins two little-endian halves, the lower address giving the low 16 bits, so four-byte frame
// fields such as offsets, lengths and CRCs read the same way as the two-byte codes.
uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }

// The reflected CRC-32 the boot loader checks an image with, written out
// here again so the test does not trust the generator's own.
uint32_t Crc32(const std::vector<uint8_t>& bytes)
{
    // Starts from all ones and inverts at the end; each byte is folded into the low bits and
    // shifted out one bit at a time against the reflected polynomial 0xEDB88320. The Crc32Test
    // case pins it to the check value of "123456789".
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Returns every record of the image's stream including the closing End record, so the last element
// has no frame and callers drop it with size() - 1 or by stopping one short.
std::vector<UpdateRecord> Records(const CatalogueEntry& entry)
{
    std::vector<UpdateRecord> records;
    // The walker sees only the stream, which begins right after the image header and runs to the
    // image's end.
    RecordWalker walker(entry.image + kImageHeaderSize, entry.imageSize - kImageHeaderSize);
    for (; !walker.Done(); walker.Next()) records.push_back(walker.Current());
    // The loop stops as soon as Done() turns true, before pushing the record the walker then
    // stands on, so that End record has to be added here.
    records.push_back(walker.Current());  // the End record
    return records;
}

const Catalogue& Embedded() { return *BuiltInDataSet().catalogue; }

// ---- rules for whatever data set is built in -------------------------------

TEST(BuiltInDataSetTest, EverySlotIsWhollyFilledOrWhollyEmpty)
{
    // A slot has both an image and a name or neither; a filled one must hold at least the header
    // and a two-byte End record, and a name of 1 to 248 characters, the same limit the validator
    // puts on catalogue names.
    for (const auto& entry : Embedded().slots) {
        EXPECT_EQ(entry.image != nullptr, entry.name != nullptr);
        if (!entry.Filled()) continue;
        EXPECT_GE(entry.imageSize, kImageHeaderSize + 2);
        EXPECT_GE(std::strlen(entry.name), 1u);
        EXPECT_LE(std::strlen(entry.name), 248u);
    }
}

TEST(BuiltInDataSetTest, EveryStreamEndsWithItsEndRecordAsTheLastTwoBytes)
{
    for (const auto& entry : Embedded().slots) {
        if (!entry.Filled()) continue;
        RecordWalker walker(entry.image + kImageHeaderSize, entry.imageSize - kImageHeaderSize);
        while (!walker.Done()) {
            // Only record types that carry a frame are checked; the ASSERT on the length ends this
            // test before frame[0] is read from an empty frame.
            if (HasFrame(walker.Current().type)) {
                ASSERT_GE(walker.Current().frameLength, 1u) << entry.name;
                EXPECT_EQ(walker.Current().frame[0], kRequestLead) << entry.name;
            }
            walker.Next();
        }
        // A walk that stopped on a malformed record would leave Broken() set; otherwise Offset()
        // is where the End record begins, and its two bytes must land exactly on the stream's end,
        // so nothing trails it.
        EXPECT_FALSE(walker.Broken()) << entry.name;
        EXPECT_EQ(walker.Offset() + 2, entry.imageSize - kImageHeaderSize) << entry.name;
    }
}

TEST(BuiltInDataSetTest, CannedRequestsHoldTheirWholeFrame)
{
    // A canned request is stored as a record: byte 0 is 0x01, byte 1 the frame length, then the
    // frame, so a 40-byte frame gives recordSize 42.
    for (const CannedRequest& request : {BuiltInDataSet().deviceInfoRequest, BuiltInDataSet().bridgeModeRequest}) {
        ASSERT_NE(request.record, nullptr);
        // At least three bytes, so record[2], the frame's lead, exists before it is read.
        ASSERT_GE(request.recordSize, 3u);
        EXPECT_EQ(request.record[0], 0x01);
        EXPECT_EQ(request.recordSize, 2u + request.record[1]);
        EXPECT_EQ(request.record[2], kRequestLead);
    }
}

// ---- the demo set ----------------------------------------------------------

class DemoDataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The #error above makes the macro required at compile time; its value decides at run time
        // whether the demo-only figures apply.
        if (!KESTAN_DATASET_IS_DEMO) GTEST_SKIP() << "this build embeds a data set of its own (KESTAN_DATASET)";
    }
};

// Slots 0 to 63 are filled in the demo set and slot 64 is left empty; the first 60 slots share one
// record layout and the last four another.
constexpr int kDemoSlots = 64;
constexpr int kLayoutASlots = 60;
const char* const kLanguages[3] = {"EN", "CZ", "FR"};

// Slots come in threes ordered EN, CZ, FR, so slot 7 is CZ and slot 63, alone after 21 triples, is
// EN.
int Language(int slot) { return slot == 63 ? 0 : slot % 3; }
// Keeps everything before the last underscore: "KX40_EN" gives "KX40".
std::string Model(const std::string& name) { return name.substr(0, name.rfind('_')); }

// The 21 triples in slots 0 to 62 plus the single slot 63 make the 22 models; the second and third
// slot of a triple must repeat the model of the slot before, so no triple mixes models.
TEST_F(DemoDataSetTest, FillsSlots0To63With22ModelsInEnCzFrOrder)
{
    std::set<std::string> models;
    for (int slot = 0; slot < kCatalogueSlots; ++slot) {
        const auto& entry = Embedded().slots[slot];
        if (slot == 64) {
            EXPECT_FALSE(entry.Filled());
            continue;
        }
        ASSERT_TRUE(entry.Filled()) << slot;
        const std::string name = entry.name;
        EXPECT_GE(name.size(), 5u) << name;
        EXPECT_LE(name.size(), 9u) << name;
        ASSERT_NE(name.find('_'), std::string::npos) << name;
        // The suffix after the underscore must be the slot's language: slot 2 ends in FR, slot 63
        // in EN.
        EXPECT_EQ(name.substr(name.find('_') + 1), kLanguages[Language(slot)]) << slot;
        models.insert(Model(entry.name));
        if (slot % 3 != 0 && slot < 63) {
            EXPECT_EQ(Model(entry.name), Model(Embedded().slots[slot - 1].name));
        }
    }
    EXPECT_EQ(models.size(), 22u);
    // The model of slot 63 has no other entry.
    for (int slot = 0; slot < 63; ++slot) EXPECT_NE(Model(Embedded().slots[slot].name), Model(Embedded().slots[63].name));
}

// Kind, software code 0x033F and version bytes 0x12, 0x03 are the same in every demo image, header
// bytes 1 to 5 are zero and 12 to 15 are 0xFF; the boot code splits the 64 images 46 to 18, and
// the 64 hardware codes all differ, spanning 0x0611 to 0x06D3.
TEST_F(DemoDataSetTest, HeadersAndVersionsAreThoseOfTheShippedSet)
{
    std::map<uint16_t, int> boots;
    std::set<uint16_t> hwCodes;
    for (int slot = 0; slot < kDemoSlots; ++slot) {
        const auto& entry = Embedded().slots[slot];
        const ImageHeader header = ReadImageHeader(entry.image);
        EXPECT_EQ(header.kind, kKindActive);
        EXPECT_EQ(header.swCode, 0x033F);
        EXPECT_EQ(entry.version[0], 0x12);
        EXPECT_EQ(entry.version[1], 0x03);
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(entry.image[i], 0x00);
        for (int i = 12; i <= 15; ++i) EXPECT_EQ(entry.image[i], 0xFF);
        ++boots[header.bootCode];
        hwCodes.insert(header.hwCode);

        EXPECT_GE(header.hwCode, 0x0611);
        EXPECT_LE(header.hwCode, 0x06D3);
        // The hardware code's low digit tells the language: 1, 2, 3 or 5, 6, 7 for EN, CZ, FR.
        const int digit = header.hwCode & 0xF;
        const int language = Language(slot);
        EXPECT_TRUE(digit == 1 + language || digit == 5 + language) << std::hex << header.hwCode;
        if (slot % 3 != 0 && slot < 63) {
            // slot - slot % 3 is the first slot of the triple, 6 for slot 8; the other two share
            // its boot code and add 1 or 2 to its hardware code, so a triple starting at 0x0611
            // continues 0x0612, 0x0613.
            const ImageHeader first = ReadImageHeader(Embedded().slots[slot - slot % 3].image);
            EXPECT_EQ(header.bootCode, first.bootCode) << slot;
            EXPECT_EQ(header.hwCode, first.hwCode + slot % 3) << slot;
        }
    }
    EXPECT_EQ(boots, (std::map<uint16_t, int>{{0x0203, 46}, {0x0204, 18}}));
    EXPECT_EQ(hwCodes.size(), 64u);
    EXPECT_EQ(*hwCodes.begin(), 0x0611);
    EXPECT_EQ(*hwCodes.rbegin(), 0x06D3);
}

// Each record is two header bytes plus its frame after the 16-byte header. Smallest image: the
// mixed layout, 16 + 38 + 34 + 200×160 + 23×34 + 40 + 34 + 2 = 32946; largest: 212 writes of
// 170-byte frames, 16 + 216×172 + 2 = 37170. Records without End run from 199 + 4 = 203 to the
// mixed layout's 2 + 200 + 23 + 2 = 227.
TEST_F(DemoDataSetTest, ImageSizesAndRecordCountsSpanTheShippedRange)
{
    uint64_t total = 0;
    std::set<uint32_t> sizes;
    std::set<std::size_t> counts;
    for (int slot = 0; slot < kDemoSlots; ++slot) {
        const auto& entry = Embedded().slots[slot];
        total += entry.imageSize;
        sizes.insert(entry.imageSize);
        counts.insert(Records(entry).size() - 1);
        // The last two image bytes are the End record, whose header is two zero bytes here.
        EXPECT_EQ(entry.image[entry.imageSize - 2], 0x00);
        EXPECT_EQ(entry.image[entry.imageSize - 1], 0x00);
    }
    EXPECT_EQ(total, 2277360u);
    EXPECT_EQ(*sizes.begin(), 32946u);
    EXPECT_EQ(*sizes.rbegin(), 37170u);
    EXPECT_EQ(*counts.begin(), 203u);
    EXPECT_EQ(*counts.rbegin(), 227u);
}

// Record types and frame lengths in stream order.
std::vector<std::pair<uint8_t, uint32_t>> Layout(const CatalogueEntry& entry)
{
    std::vector<std::pair<uint8_t, uint32_t>> layout;
    for (const auto& record : Records(entry)) layout.emplace_back(record.type, record.frameLength);
    return layout;
}

// In slots 0 to 59 every frame is 170 bytes: two opening requests, the writes, then SlowRequestR8,
// Commit and End; the writes are all records but those five, between 199 and 212 of them.
TEST_F(DemoDataSetTest, SlotsBefore60UseThe170ByteLayoutWith199To212Writes)
{
    std::set<std::size_t> writeCounts;
    for (int slot = 0; slot < kLayoutASlots; ++slot) {
        const auto layout = Layout(Embedded().slots[slot]);
        ASSERT_GE(layout.size(), 5u);
        const std::size_t writes = layout.size() - 5;
        writeCounts.insert(writes);
        std::vector<std::pair<uint8_t, uint32_t>> expected{{RequestR8, 170}, {RequestR5, 170}};
        expected.insert(expected.end(), writes, {RequestR8, 170});
        expected.insert(expected.end(), {{SlowRequestR8, 170}, {Commit, 170}, {End, 0}});
        EXPECT_EQ(layout, expected) << slot;
    }
    EXPECT_EQ(*writeCounts.begin(), 199u);
    EXPECT_EQ(*writeCounts.rbegin(), 212u);
}

TEST_F(DemoDataSetTest, Slots60To63UseTheMixedLayout)
{
    // Slots 60 to 63 share one shape with frames of several lengths: 36 and 32 for the opening
    // pair, 200 writes of 158 bytes and 23 of 32, then 38 and 32 for verify and commit.
    std::vector<std::pair<uint8_t, uint32_t>> expected{{RequestR8, 36}, {RequestR5, 32}};
    expected.insert(expected.end(), 200, {RequestR8, 158});
    expected.insert(expected.end(), 23, {RequestR8, 32});
    expected.insert(expected.end(), {{SlowRequestR8, 38}, {Commit, 32}, {End, 0}});
    for (int slot = kLayoutASlots; slot < kDemoSlots; ++slot) EXPECT_EQ(Layout(Embedded().slots[slot]), expected) << slot;
}

// The device-side frame: 0x35, key, command, length (2), arguments, check (2).
void ExpectSoundFrame(const uint8_t* frame, uint32_t length, const std::string& where)
{
    // At least 11 bytes before the fields at bytes 0 to 4 are read.
    ASSERT_GE(length, 11u) << where;
    EXPECT_EQ(frame[0], kRequestLead) << where;
    // The two-byte length at bytes 3 and 4 counts the whole frame, lead and check included.
    EXPECT_EQ(Le16(frame + 3), length) << where;
    // The check bytes make the CRC-16 over the whole frame, check included, come out zero.
    EXPECT_EQ(Crc16(frame, length), 0) << where;
}

// Bytes from `from` to the check are zero.
void ExpectPadding(const UpdateRecord& record, uint32_t from, const std::string& where)
{
    // Stops two bytes short of the frame's end so the check itself is not tested; the first
    // nonzero byte ends the test.
    for (uint32_t i = from; i + 2 < record.frameLength; ++i) ASSERT_EQ(record.frame[i], 0) << where << " byte " << i;
}

// The command byte, frame[2], of each stage in stream order: begin, unlock, write, verify, commit.
constexpr uint8_t kCmdBegin = 0x10;
constexpr uint8_t kCmdUnlock = 0x11;
constexpr uint8_t kCmdWrite = 0x12;
constexpr uint8_t kCmdVerify = 0x13;
constexpr uint8_t kCmdCommit = 0x14;

TEST_F(DemoDataSetTest, EveryFrameIsASoundDeviceFrameWithItsOwnKey)
{
    for (int slot = 0; slot < kDemoSlots; ++slot) {
        const auto records = Records(Embedded().slots[slot]);
        // The last record is End and has no frame, hence i + 1 < size; messages number records
        // from 1.
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            const std::string where = "slot " + std::to_string(slot) + " record " + std::to_string(i + 1);
            ExpectSoundFrame(records[i].frame, records[i].frameLength, where);
            if (i > 0) {
                // Byte 1, the key, must change from one record to the next.
                EXPECT_NE(records[i].frame[1], records[i - 1].frame[1]) << where;
            }
        }
    }
}

// Begin carries the hardware, boot and software codes and the firmware's length and CRC-32; unlock
// repeats the first two codes; the writes, read in order, rebuild a firmware of that length and
// CRC; verify has no arguments; commit repeats the software code and CRC.
TEST_F(DemoDataSetTest, WritesRebuildAFirmwareThatBeginAndCommitAnnounce)
{
    std::set<uint32_t> crcs;
    for (int slot = 0; slot < kDemoSlots; ++slot) {
        const auto& entry = Embedded().slots[slot];
        const ImageHeader header = ReadImageHeader(entry.image);
        const auto records = Records(entry);
        const std::string where = "slot " + std::to_string(slot);

        const UpdateRecord& begin = records[0];
        ASSERT_EQ(begin.frame[2], kCmdBegin) << where;
        EXPECT_EQ(Le16(begin.frame + 5), header.hwCode) << where;
        EXPECT_EQ(Le16(begin.frame + 7), header.bootCode) << where;
        EXPECT_EQ(Le16(begin.frame + 9), header.swCode) << where;
        // Length at bytes 11 to 14 and CRC-32 at 15 to 18; bytes 19 up to the check must be zero.
        const uint32_t announcedLength = Le32(begin.frame + 11);
        const uint32_t announcedCrc = Le32(begin.frame + 15);
        ExpectPadding(begin, 19, where);

        const UpdateRecord& unlock = records[1];
        ASSERT_EQ(unlock.frame[2], kCmdUnlock) << where;
        EXPECT_EQ(Le16(unlock.frame + 5), header.hwCode) << where;
        EXPECT_EQ(Le16(unlock.frame + 7), header.bootCode) << where;
        ExpectPadding(unlock, 9, where);

        std::vector<uint8_t> firmware;
        std::size_t i = 2;
        // Writes run from record 3 until the first record of another type, which must be the
        // SlowRequestR8 verify.
        for (; records[i].type == RequestR8; ++i) {
            const UpdateRecord& write = records[i];
            ASSERT_EQ(write.frame[2], kCmdWrite) << where;
            // Each write's four-byte offset must equal the bytes gathered so far, so writes tile
            // the firmware in order with no gap or overlap: after one 170-byte write the next
            // starts at 159.
            ASSERT_EQ(Le32(write.frame + 5), firmware.size()) << where << " record " << i + 1;
            // Data is bytes 9 up to the check: a 170-byte frame gives 170 - 9 - 2 = 159 bytes, a
            // 158-byte one 147.
            firmware.insert(firmware.end(), write.frame + 9, write.frame + write.frameLength - 2);
        }
        EXPECT_EQ(firmware.size(), announcedLength) << where;
        EXPECT_EQ(Crc32(firmware), announcedCrc) << where;
        crcs.insert(announcedCrc);

        const UpdateRecord& verify = records[i];
        ASSERT_EQ(verify.type, SlowRequestR8) << where;
        EXPECT_EQ(verify.frame[2], kCmdVerify) << where;
        ExpectPadding(verify, 5, where);

        const UpdateRecord& commit = records[i + 1];
        ASSERT_EQ(commit.type, Commit) << where;
        EXPECT_EQ(commit.frame[2], kCmdCommit) << where;
        EXPECT_EQ(Le16(commit.frame + 5), header.swCode) << where;
        EXPECT_EQ(Le32(commit.frame + 7), announcedCrc) << where;
        ExpectPadding(commit, 11, where);
    }
    // 64 different CRCs mean no two slots carry the same firmware.
    EXPECT_EQ(crcs.size(), 64u) << "every slot has a firmware of its own";
}

// Both canned requests are 42-byte records holding 40-byte frames, command 0x01 for device info
// and 0x02 for bridge mode, with all-zero arguments from byte 5 to the check at bytes 38 and 39.
TEST_F(DemoDataSetTest, CannedRequestsAre40ByteIdentifyAndBridgeFrames)
{
    const struct {
        CannedRequest request;
        uint8_t command;
    } canned[] = {{BuiltInDataSet().deviceInfoRequest, 0x01}, {BuiltInDataSet().bridgeModeRequest, 0x02}};
    for (const auto& c : canned) {
        ASSERT_EQ(c.request.recordSize, 42u);
        EXPECT_EQ(c.request.record[0], 0x01);
        EXPECT_EQ(c.request.record[1], 40);
        const uint8_t* frame = c.request.record + 2;
        ExpectSoundFrame(frame, 40, "canned");
        EXPECT_EQ(frame[2], c.command);
        for (int i = 5; i < 38; ++i) {
            EXPECT_EQ(frame[i], 0) << i;
        }
    }
}

TEST(Crc32Test, IsTheCommonReflectedCrc32)
{
    const std::string check = "123456789";
    // 0xCBF43926 is the well-known check value of this CRC for the ASCII digits 1 to 9.
    EXPECT_EQ(Crc32(std::vector<uint8_t>(check.begin(), check.end())), 0xCBF43926u);
}

}  // namespace
}  // namespace kestan
