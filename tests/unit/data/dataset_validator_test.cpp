/*
 * Exercises the data-set validator, which reads a set through a callback from file name to
 * optional bytes: a catalogue text, the images it names and two canned record files. A small sound
 * set held in memory is the starting point; each rejection case spoils one thing and must give
 * exactly one fault naming the file, the record or line, the byte offset and part of the message,
 * while each acceptance case must still load. Further cases call the catalogue parser and the
 * image and canned-record checks directly, covering slot order, images shared by slots, the
 * per-file fault cap, and reads that stay inside truncated or random buffers.
 */
#include "dataset/dataset_validator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/frame.h"

namespace kestan {
namespace {

using Bytes = std::vector<uint8_t>;

// The string's bytes without a terminator.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Concatenates the parts in order.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A record of `type` whose frame is `length` bytes starting with `lead`.
Bytes Record(uint8_t type, uint32_t length, uint8_t lead = 0x35)
{
    // The two-byte header keeps the type in the low four bits of byte 0, the length's bits 8 to 11
    // in its high four bits and its low eight bits in byte 1: Record(1, 300) starts 0x11, 0x2C.
    // The type must stay below 16 and the length below 4096.
    Bytes record{static_cast<uint8_t>(type | (length >> 8) << 4), static_cast<uint8_t>(length)};
    // Filler after the lead is 0xA0 + i, wrapping past 0xFF on long frames.
    for (uint32_t i = 0; i < length; ++i) record.push_back(i == 0 ? lead : static_cast<uint8_t>(0xA0 + i));
    return record;
}

// Sixteen header bytes; byte 0, the kind, can change without a fault, as kAcceptances shows.
const Bytes kHeader{0x01, 0, 0, 0, 0, 0, 0x11, 0x06, 0x03, 0x02, 0x3F, 0x03, 0xFF, 0xFF, 0xFF, 0xFF};
// Type 0 with a zero length: the End record.
const Bytes kEnd{0x00, 0x00};

// header, RequestR8 (8-byte frame), RequestR5 (6), Commit (5), End: 43 bytes.
Bytes GoodImage() { return Cat({kHeader, Record(1, 8), Record(5, 6), Record(3, 5), kEnd}); }
// Byte 0 is 0x01, byte 1 the frame length 4, then a four-byte frame led by 0x35.
Bytes GoodCanned() { return {0x01, 0x04, 0x35, 0x10, 0x01, 0x04}; }

// A small, sound data set in memory; each case spoils one thing.
struct Fixture {
    // The catalogue mixes a comment line, a space-separated line and a tab-separated one.
    std::map<std::string, Bytes> files{
        {"catalogue.txt", Text("# test set\n0 KX40_EN 1203 a.img\n1\tKX40_CZ\t1203\tb.img\n")},
        {"a.img", GoodImage()},
        {"b.img", GoodImage()},
        {"device-info.rec", GoodCanned()},
        {"bridge-mode.rec", GoodCanned()},
    };

    LoadedDataSet Load() const
    {
        // A file absent from the map gives std::nullopt, which the validator reports as not found;
        // a present one is handed over as its bytes.
        return LoadDataSet([this](const std::string& name) -> std::optional<Bytes> {
            const auto file = files.find(name);
            if (file == files.end()) return std::nullopt;
            return file->second;
        });
    }
};

std::string FaultList(const LoadedDataSet& set)
{
    std::string text;
    // One fault per indented line, for assertion messages.
    for (const auto& fault : set.faults) text += "\n  " + fault.Text();
    return text;
}

// Version text "1203" comes back as bytes 0x12, 0x03, and filesRead lists the catalogue, then the
// images in catalogue order, then the two canned files.
TEST(DataSetValidatorTest, SoundSetLoadsWithEverythingInPlace)
{
    const auto set = Fixture{}.Load();
    ASSERT_TRUE(set.Ok()) << FaultList(set);
    ASSERT_EQ(set.entries.size(), 2u);
    EXPECT_EQ(set.entries[0].slot, 0);
    EXPECT_EQ(set.entries[0].name, "KX40_EN");
    EXPECT_EQ(set.entries[0].version[0], 0x12);
    EXPECT_EQ(set.entries[0].version[1], 0x03);
    EXPECT_EQ(set.entries[1].image, "b.img");
    EXPECT_EQ(set.images.at("a.img"), GoodImage());
    EXPECT_EQ(set.deviceInfoRequest, GoodCanned());
    EXPECT_EQ(set.bridgeModeRequest, GoodCanned());
    EXPECT_EQ(set.filesRead,
              (std::vector<std::string>{"catalogue.txt", "a.img", "b.img", "device-info.rec", "bridge-mode.rec"}));
}

// ---- one fixture per rejection ---------------------------------------------

struct Rejection {
    const char* what;
    std::function<void(Fixture*)> spoil;
    const char* file;
    // "record N" counts stream records from 1, "line N" catalogue lines from 1, and "header" the
    // image header.
    const char* where;
    uint64_t offset;
    const char* message;  // a part of the fault's text
};

void SetImage(Fixture* f, Bytes image) { f->files["a.img"] = std::move(image); }
void SetCatalogue(Fixture* f, const std::string& text) { f->files["catalogue.txt"] = Text(text); }

// One character over the 248 allowed.
const std::string kLongName(249, 'N');

// Frame faults point past the two header bytes: the 0x36 lead of record 2 is at 26 + 2 = 28, the
// Commit lead at 16 + 2 = 18. In the first case record 2's header 0x05, 0x06 asks for a 6-byte
// RequestR5 frame but only 0x35 follows. 0xF1, 0xFF is type 1 with length 0xFFF = 4095. The short
// canned case 0x01, 0x28 asks for 40 bytes and has 2.
const Rejection kRejections[] = {
    // Image streams. Record 1 starts at byte 16, record 2 at 26, record 3 at 34, End at 41.
    {"stream past end of file", [](Fixture* f) { SetImage(f, Cat({kHeader, Record(1, 8), {0x05, 0x06, 0x35}})); },
     "a.img", "record 2", 26, "RequestR5 frame of 6 bytes runs past the end of the file: only 1 byte follows"},
    {"4095-byte frame past end of file", [](Fixture* f) { SetImage(f, Cat({kHeader, {0xF1, 0xFF, 0x35}, kEnd})); },
     "a.img", "record 1", 16, "frame of 4095 bytes runs past"},
    {"lone byte after the last record", [](Fixture* f) { SetImage(f, Cat({kHeader, Record(1, 8), {0x00}})); },
     "a.img", "record 2", 26, "1 byte left"},
    {"no End record", [](Fixture* f) { SetImage(f, Cat({kHeader, Record(1, 8)})); }, "a.img", "record 2", 26,
     "without an End record"},
    {"header only", [](Fixture* f) { SetImage(f, kHeader); }, "a.img", "record 1", 16, "without an End record"},
    {"bytes after End", [](Fixture* f) { SetImage(f, Cat({GoodImage(), {0x00, 0x00, 0x7E}})); }, "a.img",
     "record 4", 43, "3 bytes after the End record"},
    {"frame not beginning with 0x35", [](Fixture* f) { SetImage(f, Cat({kHeader, Record(1, 8), Record(5, 6, 0x36), kEnd})); },
     "a.img", "record 2", 28, "frame begins with 0x36, not 0x35"},
    {"Commit frame not beginning with 0x35", [](Fixture* f) { SetImage(f, Cat({kHeader, Record(3, 5, 0x00), kEnd})); },
     "a.img", "record 1", 18, "frame begins with 0x00, not 0x35"},
    {"empty frame", [](Fixture* f) { SetImage(f, Cat({kHeader, Record(2, 0), kEnd})); }, "a.img", "record 1", 16,
     "SlowRequestR8 record has an empty frame"},
    {"image shorter than its header", [](Fixture* f) { SetImage(f, Bytes(kHeader.begin(), kHeader.end() - 1)); },
     "a.img", "header", 0, "15 bytes, shorter than its 16-byte header"},
    // Canned records.
    {"canned record file missing", [](Fixture* f) { f->files.erase("device-info.rec"); }, "device-info.rec",
     "record 1", 0, "file not found"},
    {"canned record file empty", [](Fixture* f) { f->files["bridge-mode.rec"] = {}; }, "bridge-mode.rec",
     "record 1", 0, "the record's frame is missing"},
    {"canned record without frame", [](Fixture* f) { f->files["device-info.rec"] = {0x01, 0x00}; },
     "device-info.rec", "record 1", 1, "frame length is 0: the frame is missing"},
    {"canned frame short", [](Fixture* f) { f->files["device-info.rec"] = {0x01, 0x28, 0x35, 0x00}; },
     "device-info.rec", "record 1", 2, "frame of 40 bytes is cut short: only 2 bytes follow"},
    {"canned frame not beginning with 0x35", [](Fixture* f) { f->files["bridge-mode.rec"] = {0x01, 0x02, 0xAD, 0x00}; },
     "bridge-mode.rec", "record 1", 2, "frame begins with 0xAD, not 0x35"},
    {"canned record with a wrong byte 0", [](Fixture* f) { f->files["bridge-mode.rec"] = {0x02, 0x01, 0x35}; },
     "bridge-mode.rec", "record 1", 0, "byte 0 is 0x02"},
    {"bytes after the canned record", [](Fixture* f) { f->files["device-info.rec"] = {0x01, 0x01, 0x35, 0x00}; },
     "device-info.rec", "record 1", 3, "1 byte after the record"},
    // Catalogue lines; after the comment line, line 2 starts at byte 11.
    {"slot above 64", [](Fixture* f) { SetCatalogue(f, "# test set\n65 KX40_EN 1203 a.img\n"); }, "catalogue.txt",
     "line 2", 11, "slot '65' is not a number from 0 to 64"},
    {"slot not a number", [](Fixture* f) { SetCatalogue(f, "# test set\n  x1 KX40_EN 1203 a.img\n"); },
     "catalogue.txt", "line 2", 13, "slot 'x1'"},
    {"negative slot", [](Fixture* f) { SetCatalogue(f, "-1 KX40_EN 1203 a.img\n"); }, "catalogue.txt", "line 1", 0,
     "slot '-1'"},
    {"version with a non-hex digit", [](Fixture* f) { SetCatalogue(f, "0 KX40_EN 12G3 a.img\n"); }, "catalogue.txt",
     "line 1", 10, "version '12G3' is not four hexadecimal digits"},
    {"version with three digits", [](Fixture* f) { SetCatalogue(f, "0 KX40_EN 123 a.img\n"); }, "catalogue.txt",
     "line 1", 10, "version '123'"},
    {"version with five digits", [](Fixture* f) { SetCatalogue(f, "0 KX40_EN 12030 a.img\n"); }, "catalogue.txt",
     "line 1", 10, "version '12030'"},
    {"name too long", [](Fixture* f) { SetCatalogue(f, "0 " + kLongName + " 1203 a.img\n"); }, "catalogue.txt",
     "line 1", 2, "name has 249 characters, at most 248"},
    {"too few fields", [](Fixture* f) { SetCatalogue(f, "0 KX40_EN 1203\n"); }, "catalogue.txt", "line 1", 0,
     "expected 4 fields SLOT NAME VERSION IMAGE, found 3"},
    {"too many fields", [](Fixture* f) { SetCatalogue(f, "0 KX40 EN 1203 a.img\n"); }, "catalogue.txt", "line 1", 0,
     "found 5"},
    {"control character", [](Fixture* f) { SetCatalogue(f, "0 KX40\x01_EN 1203 a.img\n"); }, "catalogue.txt",
     "line 1", 6, "control character 0x01"},
    {"image outside the directory", [](Fixture* f) { SetCatalogue(f, "0 KX40_EN 1203 ../a.img\n"); },
     "catalogue.txt", "line 1", 15, "image '../a.img' is not a file name inside the data-set directory"},
    {"repeated slot", [](Fixture* f) { SetCatalogue(f, "7 KX40_EN 1203 a.img\n\n07 KX40_CZ 1203 b.img\n"); },
     "catalogue.txt", "line 3", 22, "slot 7 is already given on line 1"},
    // Missing files.
    {"catalogue missing", [](Fixture* f) { f->files.erase("catalogue.txt"); }, "catalogue.txt", "line 1", 0,
     "file not found"},
    {"image missing", [](Fixture* f) { SetCatalogue(f, "0 KX40_EN 1203 a.img\n1 KX40_CZ 1203 c.img\n"); },
     "catalogue.txt", "line 2", 36, "image file 'c.img' not found"},
};

class DataSetRejectionTest : public ::testing::TestWithParam<Rejection> {};

TEST_P(DataSetRejectionTest, NamesFileRecordAndByteOffset)
{
    const Rejection& c = GetParam();
    Fixture fixture;
    c.spoil(&fixture);
    const auto set = fixture.Load();
    // Exactly one fault: a spoiled part must not set off further faults elsewhere.
    ASSERT_EQ(set.faults.size(), 1u) << FaultList(set);
    const DataSetFault& fault = set.faults[0];
    EXPECT_EQ(fault.file, c.file);
    EXPECT_EQ(fault.where, c.where);
    EXPECT_EQ(fault.offset, c.offset);
    EXPECT_NE(fault.what.find(c.message), std::string::npos) << fault.what;
    EXPECT_FALSE(set.Ok());
}

INSTANTIATE_TEST_SUITE_P(Faults, DataSetRejectionTest, ::testing::ValuesIn(kRejections),
                         [](const auto& info) {
                             std::string name;
                             // googletest accepts only letters, digits and underscores in test
                             // names, so each other character of the label becomes '_'.
                             for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(DataSetValidatorTest, FaultTextNamesFileRecordAndOffset)
{
    const DataSetFault fault{"a.img", "record 2", 28, "frame begins with 0x36, not 0x35"};
    // The text is the file, then the place and "byte" with the offset, then the message.
    EXPECT_EQ(fault.Text(), "a.img: record 2, byte 28: frame begins with 0x36, not 0x35");
}

// ---- what the checks let through -------------------------------------------

struct Acceptance {
    const char* what;
    std::function<void(Fixture*)> change;
};

// The checks let through what they do not judge: any kind byte, End with junk bits, a stream of
// only End, the longest 12-bit frame, a 255-byte canned frame, slot 64, tabs, CRLF and indented
// comments, lower-case hex, one image in two slots and an empty catalogue. End is known by its
// type nibble 0 alone, so 0xF0, 0xAB still ends the stream, and records of types 6 and 15 pass as
// two header bytes.
const Acceptance kAcceptances[] = {
    {"kind neither active nor disabled", [](Fixture* f) { f->files["a.img"][0] = 0x77; }},
    {"disabled kind", [](Fixture* f) { f->files["a.img"][0] = 0xFE; }},
    {"End record with junk upper bits and second byte",
     [](Fixture* f) { SetImage(f, Cat({kHeader, Record(1, 8), {0xF0, 0xAB}})); }},
    {"stream of only an End record", [](Fixture* f) { SetImage(f, Cat({kHeader, kEnd})); }},
    {"reserved types and Stop", [](Fixture* f) { SetImage(f, Cat({kHeader, {0x06, 0xFF, 0xFF, 0x00}, Record(4, 3), kEnd})); }},
    {"4095-byte frame", [](Fixture* f) { SetImage(f, Cat({kHeader, Record(1, 4095), kEnd})); }},
    {"255-byte canned frame", [](Fixture* f) { f->files["device-info.rec"] = Record(1, 255); }},
    {"248-character name, slot 64, tabs and CRLF",
     [](Fixture* f) { SetCatalogue(f, "\t64\t" + std::string(248, 'N') + "\t0312\ta.img\r\n\r\n  # note\r\n"); }},
    {"lower-case version digits and no final newline", [](Fixture* f) { SetCatalogue(f, "3 KX40_FR 0a1f a.img"); }},
    {"one image in two slots", [](Fixture* f) { SetCatalogue(f, "0 KX40_EN 1203 a.img\n5 KX40_XX 1203 a.img\n"); }},
    {"empty catalogue", [](Fixture* f) { SetCatalogue(f, "# nothing yet\n"); }},
};

class DataSetAcceptanceTest : public ::testing::TestWithParam<Acceptance> {};

TEST_P(DataSetAcceptanceTest, IsNotABuildError)
{
    Fixture fixture;
    GetParam().change(&fixture);
    const auto set = fixture.Load();
    EXPECT_TRUE(set.Ok()) << FaultList(set);
}

INSTANTIATE_TEST_SUITE_P(Accepted, DataSetAcceptanceTest, ::testing::ValuesIn(kAcceptances));

TEST(DataSetValidatorTest, CatalogueComesBackInSlotOrderWithVersionBytesInStorageOrder)
{
    std::vector<DataSetFault> faults;
    const auto lines = ParseCatalogue("9 C_FR 0a1f c.img\n2 A_EN 1203 a.img\n# 1 X_EN 1203 x.img\n5 B_CZ FFFF b.img\n",
                                      &faults);
    ASSERT_TRUE(faults.empty());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].slot, 2);
    EXPECT_EQ(lines[1].slot, 5);
    EXPECT_EQ(lines[2].slot, 9);
    EXPECT_EQ(lines[2].version[0], 0x0A);
    EXPECT_EQ(lines[2].version[1], 0x1F);
    EXPECT_EQ(lines[0].line, 2);
}

TEST(DataSetValidatorTest, AnImageSharedBySlotsIsReadOnceAndAMissingOneReportedOnce)
{
    Fixture fixture;
    SetCatalogue(&fixture, "0 A_EN 1203 a.img\n1 A_CZ 1203 a.img\n2 B_EN 1203 gone.img\n3 B_CZ 1203 gone.img\n");
    const auto set = fixture.Load();
    ASSERT_EQ(set.faults.size(), 1u) << FaultList(set);
    EXPECT_EQ(set.faults[0].where, "line 3");
    EXPECT_EQ(std::count(set.filesRead.begin(), set.filesRead.end(), "a.img"), 1);
    EXPECT_EQ(std::count(set.filesRead.begin(), set.filesRead.end(), "gone.img"), 1);
}

// Slot 99 gives one catalogue fault; thirty frames led by 0x00 in a.img give kMaxFaultsPerFile
// faults plus a closing note; the one-byte device-info gives one. The note's index 1 +
// kMaxFaultsPerFile means the catalogue fault comes first and a.img's follow.
TEST(DataSetValidatorTest, EveryFaultOfTheSetIsReportedWithAFewPerFileAtMost)
{
    Fixture fixture;
    SetCatalogue(&fixture, "0 A_EN 1203 a.img\n99 B_EN 1203 b.img\n");
    Bytes manyBadFrames = kHeader;
    for (int i = 0; i < 30; ++i) {
        // Five bytes each: header 0x01, 0x03 and a three-byte frame led by 0x00.
        const auto bad = Record(1, 3, 0x00);
        manyBadFrames.insert(manyBadFrames.end(), bad.begin(), bad.end());
    }
    manyBadFrames.insert(manyBadFrames.end(), kEnd.begin(), kEnd.end());
    SetImage(&fixture, manyBadFrames);
    fixture.files["device-info.rec"] = {0x01};

    const auto set = fixture.Load();
    auto inFile = [&](const std::string& file) {
        return std::count_if(set.faults.begin(), set.faults.end(), [&](const auto& f) { return f.file == file; });
    };
    EXPECT_EQ(inFile("catalogue.txt"), 1);
    EXPECT_EQ(inFile("a.img"), static_cast<long>(kMaxFaultsPerFile) + 1);  // the last says more were left out
    EXPECT_EQ(set.faults[1 + kMaxFaultsPerFile].what, "further faults in this file not shown");
    EXPECT_EQ(inFile("device-info.rec"), 1);
}

// Every cut of a sound image is checked inside its own bytes: each buffer has
// exactly the cut's size, so the sanitizer build catches any read past it.
TEST(DataSetValidatorTest, EveryTruncatedImageIsRejectedWithoutReadingPastIt)
{
    // 16 + 10 + 2 + 302 + 2 = 332 bytes, with a two-byte record of type 7 between two framed
    // records; every prefix from 0 to 331 bytes must give exactly one fault, and the whole image
    // none.
    const Bytes image = Cat({kHeader, Record(1, 8), {0xF7, 0x12}, Record(1, 300), kEnd});
    for (std::size_t size = 0; size < image.size(); ++size) {
        // A copy of exactly size bytes rather than a view into the larger image, so a read past it
        // leaves the allocation.
        const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
        std::vector<DataSetFault> faults;
        ValidateImage("cut.img", cut, &faults);
        EXPECT_EQ(faults.size(), 1u) << "size " << size;
    }
    std::vector<DataSetFault> faults;
    ValidateImage("whole.img", image, &faults);
    EXPECT_TRUE(faults.empty());
}

TEST(DataSetValidatorTest, ArbitraryBytesNeverReadPastTheirEnd)
{
    // A fixed seed makes the 300 rounds the same on every run; each step is a linear congruential
    // update and the byte taken is bits 16 to 23 of the state.
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    for (int round = 0; round < 300; ++round) {
        // Lengths from 0 to 63.
        Bytes bytes(static_cast<std::size_t>(next()) % 64);
        for (auto& b : bytes) b = next();
        std::vector<DataSetFault> faults;
        ValidateImage("random.img", bytes, &faults);
        ValidateCannedRecord("random.rec", bytes, &faults);
        ParseCatalogue(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &faults);
        // The same bytes go to all three checks; the bound allows the per-file cap plus the
        // closing note for each.
        EXPECT_LE(faults.size(), 3 * (kMaxFaultsPerFile + 1));
    }
}

}  // namespace
}  // namespace kestan
