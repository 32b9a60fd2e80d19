// The device report: each record as one JSON line with the same keys every
// time, strings escaped so that any byte survives, times in UTC, and a file
// that is opened at start and appended to line by line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "records/device_record.h"
#include "records/json.h"
#include "records/report_file.h"

namespace kestan::records {
namespace {

namespace fs = std::filesystem;

DeviceRecord FullRecord()
{
    DeviceRecord record;
    record.id = "5ac22091-4854-4582-9cd5-cb35d00eae09";
    record.station = "line-3-a";
    record.programVersion = "1.3";
    record.start = "2024-03-05T14:07:09.250Z";
    record.end = "2024-03-05T14:07:31.004Z";
    record.durationMs = 21754;
    record.port = "/dev/ttyUSB0";
    record.serial = "A50285BI";
    record.before = DescribeIdentity({0x0611, 0x0203, 0x0101, 12, 345});
    record.beforeCommit = DescribeIdentity({0x0611, 0x0203, 0x0101, 12, 345});
    record.firmwareAfter = "0102";
    const uint8_t version[2] = {0x12, 0x03};
    record.image = ImageFields{0, "KX40_EN", VersionText(version), std::string(64, 'a')};
    record.dataSet = DataSetFields{"factory set", "2026.12", std::string(64, 'd'), std::string(64, 'f'),
                                   DataSetTrust::Signed};
    SetResult(&record, CycleResult::Done);
    record.recordRetries = 3;
    return record;
}

TEST(DeviceReportTest, AFullRecordIsOneLineWithEveryField)
{
    EXPECT_EQ(JsonLine(FullRecord()),
              R"({"id":"5ac22091-4854-4582-9cd5-cb35d00eae09","station":"line-3-a","program_version":"1.3",)"
              R"("start":"2024-03-05T14:07:09.250Z","end":"2024-03-05T14:07:31.004Z","duration_ms":21754,)"
              R"("adapter":{"port":"/dev/ttyUSB0","serial":"A50285BI","slot":null},)"
              R"("before":{"id":"00012:00345","h":"0611","b":"0203","s":"0101"},)"
              R"("before_commit":{"id":"00012:00345","h":"0611","b":"0203","s":"0101"},)"
              R"("firmware_after":"0102",)"
              R"("image":{"slot":0,"name":"KX40_EN","version":"03.12",)"
              R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},)"
              R"("data_set":{"name":"factory set","version":"2026.12",)"
              R"("digest":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
              R"("signer":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","trust":"signed"},)"
              R"("result":{"code":0,"meaning":"every step done: the device took its commit"},)"
              R"("record_retries":3,"pair":null,"position":null})");
}

TEST(DeviceReportTest, WhatWasNotReachedIsNull)
{
    DeviceRecord record = FullRecord();
    record.id.clear();
    record.station.clear();
    record.before.reset();
    record.beforeCommit.reset();
    record.firmwareAfter.reset();
    record.image.reset();
    record.dataSet->signer.clear();
    record.dataSet->trust = DataSetTrust::Unsigned;
    record.serial.clear();
    SetResult(&record, CycleResult::IdentityNotRead);
    const std::string line = JsonLine(record);
    EXPECT_EQ(line.rfind(R"({"id":null,"station":null,"program_version":"1.3",)", 0), 0u) << line;
    EXPECT_NE(line.find(R"("serial":"")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("before":null,"before_commit":null,"firmware_after":null,"image":null,)"), std::string::npos)
        << line;
    // An unsigned set has no signer, and says so.
    EXPECT_NE(line.find(R"("signer":null,"trust":"unsigned"})"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("result":{"code":7,"meaning":"the identity was not read in five tries"})"),
              std::string::npos)
        << line;
}

TEST(DeviceReportTest, BothDevicesOfABridgedPairNameTheSamePair)
{
    DeviceRecord behind = FullRecord();
    behind.link = PairLink{"ttyUSB0-20240305T140709.250Z", PairPosition::Behind};
    DeviceRecord bridge = FullRecord();
    bridge.link = PairLink{"ttyUSB0-20240305T140709.250Z", PairPosition::Bridge};
    const std::string tail = R"("record_retries":3,"pair":"ttyUSB0-20240305T140709.250Z","position":)";
    EXPECT_NE(JsonLine(behind).find(tail + R"("behind"})"), std::string::npos) << JsonLine(behind);
    EXPECT_NE(JsonLine(bridge).find(tail + R"("bridge"})"), std::string::npos) << JsonLine(bridge);
}

// Text is written as UTF-8: characters as they are, what JSON requires
// escaped, and a byte that is not UTF-8 as U+FFFD; and it reads back.
TEST(DeviceReportTest, StringsAreWrittenAsUtf8AndReadBack)
{
    const struct {
        std::string text;
        std::string json;
        std::string readBack;  // what a reader gets
    } cases[] = {
        {"", R"("")", ""},
        {"plain ~ text", R"("plain ~ text")", "plain ~ text"},
        {"say \"hi\"", R"("say \"hi\"")", "say \"hi\""},
        {"C:\\ports\\COM3", R"("C:\\ports\\COM3")", "C:\\ports\\COM3"},
        {"line\nbreak\ttab\rcr", R"("line\nbreak\ttab\rcr")", "line\nbreak\ttab\rcr"},
        {std::string("nul\0here", 8), R"("nul\u0000here")", std::string("nul\0here", 8)},
        {"\x1f\x7f", R"("\u001f")", "\x1f\x7f"},
        {"Z\xc3\xa1pis", "\"Z\xc3\xa1pis\"", "Z\xc3\xa1pis"},            // "Zápis", as it is
        {"\xe6\xb5\x8b\xf0\x9f\x94\xa7", "\"\xe6\xb5\x8b\xf0\x9f\x94\xa7\"", "\xe6\xb5\x8b\xf0\x9f\x94\xa7"},
        {"\xff", "\"\xef\xbf\xbd\"", "\xef\xbf\xbd"},                        // not UTF-8: U+FFFD
        {"a\xc3", "\"a\xef\xbf\xbd\"", "a\xef\xbf\xbd"},                      // a cut sequence likewise
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonString(c.text), c.json) << c.json;
        EXPECT_EQ(ParseJsonString(JsonString(c.text)), c.readBack) << c.json;
    }
}

TEST(DeviceReportTest, TimesAreUtcWithMilliseconds)
{
    using namespace std::chrono;
    const struct {
        sys_time<milliseconds> time;
        const char* text;
    } cases[] = {
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
        {sys_days{2038y / January / 19} + 3h + 14min + 8s + 1ms, "2038-01-19T03:14:08.001Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(Iso8601Utc(c.time), c.text);
    // Below a millisecond is cut, not rounded: an end never shows before its start.
    EXPECT_EQ(Iso8601Utc(sys_days{2024y / March / 5} + 999999us), "2024-03-05T00:00:00.999Z");
}

TEST(DeviceReportTest, IdentityAndVersionAreShownAsOnTheRows)
{
    const IdentityFields fields = DescribeIdentity({0xABCD, 0x0204, 0xFEED, 65535, 7});
    EXPECT_EQ(fields.id, "65535:00007");
    EXPECT_EQ(fields.h, "ABCD");
    EXPECT_EQ(fields.b, "0204");
    EXPECT_EQ(fields.s, "FEED");
    const uint8_t version[2] = {0x0A, 0xB1};
    EXPECT_EQ(VersionText(version), "B1.0A");
}

// ---- the file ----------------------------------------------------------------

class ReportFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        directory_ = fs::temp_directory_path() /
                     ("kestan-report-" + std::string(test->name()) + "-" +
                      std::to_string(std::hash<std::string>{}(fs::current_path().string())));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override
    {
        std::error_code ignored;  // a leftover temporary directory fails no test
        fs::remove_all(directory_, ignored);
    }

    std::string Contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path directory_;
};

TEST_F(ReportFileTest, APathInAMissingDirectoryIsRefusedAtOpenWithTheReason)
{
    const fs::path path = directory_ / "no-such-folder" / "report.jsonl";
    std::string error;
    EXPECT_EQ(ReportFile::Open(path, &error), nullptr);
    EXPECT_EQ(error, path.string() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(ReportFileTest, ADirectoryIsRefusedAtOpen)
{
    std::string error;
    EXPECT_EQ(ReportFile::Open(directory_, &error), nullptr);
    EXPECT_EQ(error.rfind(directory_.string() + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), directory_.string().size() + 2) << "no reason given";
}

TEST_F(ReportFileTest, RecordsAreAppendedOneLineEachAfterWhatIsThere)
{
    const fs::path path = directory_ / "report.jsonl";
    {
        std::ofstream earlier(path, std::ios::binary);
        earlier << "{\"earlier\":1}\n";
    }
    std::string error;
    auto report = ReportFile::Open(path, &error);
    ASSERT_NE(report, nullptr) << error;
    ASSERT_TRUE(report->Append(FullRecord(), &error)) << error;
    ASSERT_TRUE(report->AppendLine("{\"next\":2}", &error)) << error;
    EXPECT_EQ(Contents(path), "{\"earlier\":1}\n" + JsonLine(FullRecord()) + "\n{\"next\":2}\n");
}

TEST_F(ReportFileTest, AFileCreatedAtOpenIsThereBeforeAnyRecord)
{
    const fs::path path = directory_ / "new.jsonl";
    std::string error;
    auto report = ReportFile::Open(path, &error);
    ASSERT_NE(report, nullptr) << error;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(ReportFileTest, ALineCutShortEarlierIsNotRunOnInto)
{
    const fs::path path = directory_ / "cut.jsonl";
    {
        std::ofstream earlier(path, std::ios::binary);
        earlier << "{\"whole\":1}\n{\"cut\":";
    }
    std::string error;
    auto report = ReportFile::Open(path, &error);
    ASSERT_NE(report, nullptr) << error;
    ASSERT_TRUE(report->AppendLine("{\"a\":1}", &error)) << error;
    ASSERT_TRUE(report->AppendLine("{\"b\":2}", &error)) << error;
    EXPECT_EQ(Contents(path), "{\"whole\":1}\n{\"cut\":\n{\"a\":1}\n{\"b\":2}\n");
}

}  // namespace
}  // namespace kestan::records
