// A data set read from a directory at run time: the demo set, written out as
// the generator writes it, loads into the same catalogue and requests as the
// embedder builds in; a damaged set or an unreadable place is refused with
// one line that names the file, the record or line, and the byte offset.
#include "dataset/dataset_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "dataset/builtin_identity.h"
#include "tools/dataset/demo_generator.h"

#ifndef KESTAN_DATASET_IS_DEMO
#error "kestan_dataset tells its users whether it holds the demo set"
#endif

namespace kestan {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

// Slot 0's demo image: a 16-byte header, then 207 records of 172 bytes
// (170-byte frames) before the two-byte End record.
constexpr const char* kImage = "KX40_EN.img";
// Slot 0's image has only 170-byte frames, so record index i, from 0, starts at 16 + 172 × i:
// RecordOffset(203) is 34932 and RecordOffset(207) is 35620, where End sits in a 35622-byte image.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kRecord = 172;
constexpr std::size_t RecordOffset(std::size_t index) { return kHeader + kRecord * index; }

std::string CatalogueText(const Files& files)
{
    // at() throws if the catalogue file was removed from the set.
    const auto& bytes = files.at(kCatalogueFile);
    return std::string(bytes.begin(), bytes.end());
}

// Adds the file if absent, replaces it otherwise.
void SetCatalogueText(Files* files, const std::string& text)
{
    (*files)[kCatalogueFile] = std::vector<uint8_t>(text.begin(), text.end());
}

// Generating the demo set takes a while; every case starts from one copy.
const Files& Demo()
{
    // Generated once, on the first call; cases that damage the set copy it first, so the shared
    // copy stays as generated.
    static const Files files = DemoDataSetFiles();
    return files;
}

// "line L, byte B" of the first occurrence of `text` in the catalogue.
std::string CataloguePlace(const Files& files, const std::string& text)
{
    const std::string catalogue = CatalogueText(files);
    const std::size_t at = catalogue.find(text);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(catalogue.begin(), catalogue.begin() + at, '\n'));
    return "line " + std::to_string(line) + ", byte " + std::to_string(at);
}

// A fresh directory per test, removed afterwards.
class DataSetDirectoryTest : public testing::Test {
protected:
    // The name joins the test name with a hash of the working directory and test name, so runs
    // from different directories get different places; a leftover from an earlier run is cleared
    // first.
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("kestan-dataset-" + std::string(test->name()) + "-" + std::to_string(std::hash<std::string>{}(
                                                                          fs::current_path().string() + test->name())));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override
    {
        // The error_code overload reports a failure instead of throwing out of TearDown.
        std::error_code ignored;  // a leftover temporary directory fails no test
        fs::remove_all(root_, ignored);
    }

    // Writes each entry as a binary file in root_/name and returns that directory; cases needing
    // several sets pass different names.
    fs::path Write(const Files& files, const std::string& name = "set")
    {
        const fs::path directory = root_ / name;
        fs::create_directories(directory);
        for (const auto& [file, bytes] : files) {
            std::ofstream out(directory / file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            EXPECT_TRUE(out.good()) << file;
        }
        return directory;
    }

    fs::path root_;
};

void ExpectSameBytes(const uint8_t* a, uint32_t aSize, const uint8_t* b, uint32_t bSize, const std::string& what)
{
    // Sizes are compared with ASSERT first, so memcmp never reads beyond the shorter buffer.
    ASSERT_EQ(aSize, bSize) << what;
    EXPECT_EQ(std::memcmp(a, b, aSize), 0) << what;
}

// The generated files, read back through the loader, must give slot by slot the same image bytes,
// names and version bytes as the embedded set, and the same two canned requests.
TEST_F(DataSetDirectoryTest, TheDemoSetLoadsAsTheEmbedderBuildsItIn)
{
    if (!KESTAN_DATASET_IS_DEMO) GTEST_SKIP() << "the build embeds a data set of its own";
    const auto load = LoadDataSetDirectory(Write(Demo()));
    ASSERT_NE(load.set, nullptr) << load.error;
    EXPECT_TRUE(load.error.empty());
    EXPECT_TRUE(load.faults.empty());

    const DataSet& loaded = load.set->Set();
    const DataSet& built = BuiltInDataSet();
    int filled = 0;
    for (int slot = 0; slot < kCatalogueSlots; ++slot) {
        const CatalogueEntry& a = loaded.catalogue->slots[slot];
        const CatalogueEntry& b = built.catalogue->slots[slot];
        const std::string what = "slot " + std::to_string(slot);
        // A slot filled in one set and empty in the other ends the test here.
        ASSERT_EQ(a.Filled(), b.Filled()) << what;
        ASSERT_EQ(a.name != nullptr, b.name != nullptr) << what;
        if (!a.Filled()) continue;
        ++filled;
        ExpectSameBytes(a.image, a.imageSize, b.image, b.imageSize, what);
        EXPECT_STREQ(a.name, b.name) << what;
        EXPECT_EQ(a.version[0], b.version[0]) << what;
        EXPECT_EQ(a.version[1], b.version[1]) << what;
    }
    EXPECT_EQ(filled, load.set->FilledSlots());
    ExpectSameBytes(loaded.deviceInfoRequest.record, loaded.deviceInfoRequest.recordSize,
                    built.deviceInfoRequest.record, built.deviceInfoRequest.recordSize, kDeviceInfoFile);
    ExpectSameBytes(loaded.bridgeModeRequest.record, loaded.bridgeModeRequest.recordSize,
                    built.bridgeModeRequest.record, built.bridgeModeRequest.recordSize, kBridgeModeFile);
}

// The identity compiled into the program and the provenance of the loaded folder must agree on
// digest, name, version and creation field; the digest string is 64 characters long.
TEST_F(DataSetDirectoryTest, TheBuiltInSetsDigestIsTheOneItsFolderGivesAtRunTime)
{
    if (!KESTAN_DATASET_IS_DEMO) GTEST_SKIP() << "the build embeds a data set of its own";
    const auto load = LoadDataSetDirectory(Write(Demo()));
    ASSERT_NE(load.set, nullptr) << load.error;
    const DataSetIdentity& built = BuiltInDataSetIdentity();
    const DataSetProvenance& loaded = load.set->Provenance();
    EXPECT_EQ(built.digest, loaded.digest);
    EXPECT_EQ(built.name, loaded.name);
    EXPECT_EQ(built.version, loaded.version);
    EXPECT_EQ(built.created, loaded.created);
    EXPECT_FALSE(built.hasManifest);
    EXPECT_EQ(std::string(built.digest).size(), 64u);
}

TEST_F(DataSetDirectoryTest, SlotsThatShareAnImageShareItsBytes)
{
    Files files = Demo();
    // Adds a tab-separated line putting slot 0's image into slot 64; the loader gives both slots
    // the same image pointer, and version text "0101" becomes bytes 0x01, 0x01.
    SetCatalogueText(&files, CatalogueText(files) + "64\tKX40_SPARE\t0101\t" + kImage + "\n");
    const auto load = LoadDataSetDirectory(Write(files));
    ASSERT_NE(load.set, nullptr) << load.error;
    const Catalogue& catalogue = *load.set->Set().catalogue;
    EXPECT_EQ(catalogue.slots[64].image, catalogue.slots[0].image);
    EXPECT_EQ(catalogue.slots[64].imageSize, catalogue.slots[0].imageSize);
    EXPECT_STREQ(catalogue.slots[64].name, "KX40_SPARE");
    EXPECT_EQ(catalogue.slots[64].version[0], 0x01);
    EXPECT_EQ(catalogue.slots[64].version[1], 0x01);
}

// Each case damages a copy of the demo set (or the place it is read from)
// and names where the refusal must point, after "<directory>/".
struct BrokenCase {
    // Label shown by SCOPED_TRACE.
    const char* name;
    // Edits a copy of the demo files.
    std::function<void(Files*)> damage;
    // Builds the start of the error after "<directory>/", from the damaged files so catalogue
    // positions match what was written.
    std::function<std::string(const Files&)> expected;
};

// at() throws if the image has already been erased.
std::vector<uint8_t>& ImageOf(Files* files) { return files->at(kImage); }

// Truncating to 35000 bytes cuts record 204, which starts at byte 34932 and would end at 35104;
// only the start of its message is checked.
const BrokenCase kBrokenCases[] = {
    {"truncated image", [](Files* f) { ImageOf(f).resize(35000); },
     [](const Files&) { return std::string(kImage) + ": record 204, byte " + std::to_string(RecordOffset(203)) + ": "; }},
    {"stream without an End record", [](Files* f) { ImageOf(f).resize(ImageOf(f).size() - 2); },
     [](const Files&) {
         // Dropping the last two bytes removes End, so the walk reaches byte 35620, where record
         // 208 would begin, and finds the file's end.
         return std::string(kImage) + ": record 208, byte " + std::to_string(RecordOffset(207)) +
                ": the stream reaches the end of the file without an End record";
     }},
    {"bad version on a catalogue line",
     [](Files* f) {
         std::string text = CatalogueText(*f);
         // Matching the version together with the image name changes only slot 0's line: the five
         // characters "\t1203" become "\t12G3".
         text.replace(text.find("\t1203\tKX40_EN.img"), 5, "\t12G3");
         SetCatalogueText(f, text);
     },
     [](const Files& f) {
         // The place is found in the damaged catalogue, where the bad text now sits.
         return std::string(kCatalogueFile) + ": " + CataloguePlace(f, "12G3") +
                ": version '12G3' is not four hexadecimal digits";
     }},
    {"catalogue line naming a file outside the directory",
     [](Files* f) {
         std::string text = CatalogueText(*f);
         // The twelve characters "\tKX40_EN.img" gain a "../" in front of the name.
         text.replace(text.find("\tKX40_EN.img"), 12, "\t../KX40_EN.img");
         SetCatalogueText(f, text);
     },
     [](const Files& f) {
         return std::string(kCatalogueFile) + ": " + CataloguePlace(f, "../KX40_EN.img") +
                ": image '../KX40_EN.img' is not a file name inside the data-set directory";
     }},
    {"image named in the catalogue is missing", [](Files* f) { f->erase(kImage); },
     [](const Files& f) {
         // A missing image is blamed on the catalogue line that names it, not on the image.
         return std::string(kCatalogueFile) + ": " + CataloguePlace(f, kImage) + ": image file 'KX40_EN.img' not found";
     }},
    {"missing device-info.rec", [](Files* f) { f->erase(kDeviceInfoFile); },
     [](const Files&) { return std::string(kDeviceInfoFile) + ": record 1, byte 0: file not found"; }},
    {"bridge-mode.rec cut short", [](Files* f) { f->at(kBridgeModeFile).resize(3); },
     [](const Files&) { return std::string(kBridgeModeFile) + ": record 1, byte 2: frame of "; }},
};

// Each case writes to its own subdirectory named by its index; the loader must return no set, some
// fault, and one line beginning with the directory, a slash and the expected text, which
// rfind(expected, 0) == 0 tests as a prefix.
TEST_F(DataSetDirectoryTest, ABrokenSetIsRefusedWithItsPlaceNamed)
{
    for (const auto& broken : kBrokenCases) {
        SCOPED_TRACE(broken.name);
        Files files = Demo();
        broken.damage(&files);
        // &broken - kBrokenCases is the case's index in the table.
        const fs::path directory = Write(files, std::string("case-") + std::to_string(&broken - kBrokenCases));
        const auto load = LoadDataSetDirectory(directory);
        EXPECT_EQ(load.set, nullptr);
        EXPECT_FALSE(load.faults.empty());
        const std::string expected = directory.generic_string() + "/" + broken.expected(files);
        EXPECT_EQ(load.error.rfind(expected, 0), 0u) << "expected a line beginning\n  " << expected << "\ngot\n  "
                                                      << load.error;
        EXPECT_EQ(load.error.find('\n'), std::string::npos) << load.error;
    }
}

TEST_F(DataSetDirectoryTest, ManyFaultsGiveTheFirstAndTheirCount)
{
    Files files = Demo();
    files.erase(kDeviceInfoFile);
    files.erase(kBridgeModeFile);
    const fs::path directory = Write(files);
    const auto load = LoadDataSetDirectory(directory);
    ASSERT_EQ(load.faults.size(), 2u);
    // Only the first fault, device-info's, is spelled out; the second is counted.
    EXPECT_EQ(load.error, directory.generic_string() + "/device-info.rec: record 1, byte 0: file not found (and 1 more fault)");
}

// When the place itself cannot be read, the error is the path and a reason with no record or byte,
// and it must match whole.
TEST_F(DataSetDirectoryTest, APlaceThatCannotBeReadIsRefusedWithTheReason)
{
    const fs::path sound = Write(Demo());
    const fs::path missing = root_ / "nowhere";
    const fs::path plainFile = sound / kCatalogueFile;
    const fs::path imageIsFolder = Write([] {
        Files files = Demo();
        files.erase(kImage);
        return files;
    }(), "folder-image");
    // A folder stands where the image file should be.
    fs::create_directory(imageIsFolder / kImage);

    const struct {
        const char* name;
        fs::path directory;
        std::string expected;
    } cases[] = {
        {"no such directory", missing, missing.generic_string() + ": No such file or directory"},
        {"a file, not a directory", plainFile, plainFile.generic_string() + ": not a directory"},
        {"an image that is a folder", imageIsFolder, (imageIsFolder / kImage).generic_string() + ": not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto load = LoadDataSetDirectory(c.directory);
        EXPECT_EQ(load.set, nullptr);
        EXPECT_EQ(load.error, c.expected);
    }
}

}  // namespace
}  // namespace kestan
