// What kestan-cli shows of forwarding the records (the station's screen and
// its line mode), and how a record reaches the journal and forwarding.
#include "front/cli/records_forwarding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "front/cli/station/screen.h"

namespace kestan::cli {
namespace {

constexpr char kDatabase[] = "records database user=kestan dbname=factory host=db.example";
constexpr char kRefused[] = "connection to server at \"db.example\", port 5432 failed: Connection refused";

RecordsStatus Status(uint64_t waiting, const std::string& reason, uint64_t forwarded = 0)
{
    RecordsStatus status;
    status.database = kDatabase;
    status.waiting = waiting;
    status.reason = reason;
    status.forwarded = forwarded;
    return status;
}

TEST(RecordsStatusText, SaysHowManyWaitAndWhy)
{
    RecordsStatus torn = Status(0, "", 7);
    torn.lineComing = true;
    RecordsStatus skipped = Status(2, "");
    skipped.skipped = 1;
    const struct {
        RecordsStatus status;
        std::string says;
    } cases[] = {
        {Status(12, kRefused), std::string("Records: 12 wait in the journal: ") + kRefused + " (" + kDatabase + ")"},
        {Status(1, kRefused), std::string("Records: 1 waits in the journal: ") + kRefused + " (" + kDatabase + ")"},
        {Status(3, ""), std::string("Records: 3 are being forwarded (") + kDatabase + ")"},
        {Status(1, ""), std::string("Records: 1 is being forwarded (") + kDatabase + ")"},
        {Status(0, "", 57), std::string("Records: all forwarded, 57 in this run (") + kDatabase + ")"},
        {torn, std::string("Records: all forwarded, 7 in this run; a last line is still being written (") + kDatabase +
                   ")"},
        {skipped, std::string("Records: 2 are being forwarded; 1 line skipped (") + kDatabase + ")"},
    };
    for (const auto& c : cases) EXPECT_EQ(RecordsStatusText(c.status), c.says);
}

// Off a terminal the station prints the line when forwarding starts to fail
// or its reason changes, while it fails at most every 30 s as the count
// grows, and once when all that waited is in; never for each record while
// all is well.
TEST(RecordsStatusLines, ArePrintedWhenTheStoryChangesNotForEachRecord)
{
    RecordsStatusLines lines;
    const std::string other = "FATAL: password authentication failed for user \"kestan\"";
    const struct {
        uint32_t at;
        RecordsStatus status;
        bool printed;
    } steps[] = {
        {0, Status(0, ""), false},
        {100, Status(1, ""), false},     // a record on its way
        {200, Status(0, "", 1), false},  // and in
        {1000, Status(1, kRefused), true},
        {2000, Status(2, kRefused), false},  // the count grows: not yet
        {30999, Status(3, kRefused), false},
        {31000, Status(3, kRefused), true},  // 30 s after the last line
        {32000, Status(3, kRefused), false},
        {70000, Status(3, kRefused), false},  // nothing changed
        {70100, Status(3, other), true},      // another reason
        {71000, Status(3, ""), false},        // going again: not all in yet
        {71100, Status(0, "", 4), true},      // all in
        {72000, Status(1, ""), false},
        {72100, Status(0, "", 5), false},
    };
    for (const auto& step : steps) {
        const std::string line = lines.Next(step.status, step.at);
        EXPECT_EQ(!line.empty(), step.printed) << "at " << step.at << ": " << line;
        if (!line.empty()) {
            EXPECT_EQ(line, RecordsStatusText(step.status));
        }
    }
}

TEST(StationScreen, ShowsTheRecordsLineUnderTheHeaderCutToTheWidth)
{
    AdapterBlock block;
    block.name = "sim1";
    const std::string records = RecordsStatusText(Status(12, kRefused));
    const auto lines = StationScreen({block}, "built-in", 60, records);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Data set: built-in");
    EXPECT_EQ(lines[2], records.substr(0, 60));
    EXPECT_EQ(StationScreen({block}, "built-in", 60).size(), lines.size() - 1);  // none without forwarding
}

// Stands in for the forwarder: it only counts what it is told.
class CountingForwarding final : public RecordsForwarding {
public:
    void JournalGrew() override { ++grew; }
    RecordsStatus Status() const override { return {}; }
    std::vector<std::string> TakeNotes() override { return {}; }
    std::string Finish() override { return {}; }
    int grew = 0;
};

// A record goes to the journal first, flushed to the disk, and only then is
// forwarding told to look: what it reads is always there.
TEST(RecordKeeping, AppendsToTheJournalThenTellsForwarding)
{
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kestan-keeping-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    const auto journal = folder / "devices.jsonl";
    {   // Windows removes no file that is still open: the journal and its reader close first.
        std::string error;
        auto report = records::ReportFile::Open(journal, &error);
        ASSERT_TRUE(report) << error;
        CountingForwarding forwarding;
        RecordKeeping keeping{report.get(), &forwarding, "line-3-a"};
        EXPECT_TRUE(keeping.Append(R"({"id":"a"})", &error)) << error;
        EXPECT_TRUE(keeping.Append(R"({"id":"b"})", &error)) << error;
        EXPECT_EQ(forwarding.grew, 2);
        std::ifstream in(journal);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(contents, "{\"id\":\"a\"}\n{\"id\":\"b\"}\n");

        RecordKeeping none;  // no report: nothing is kept, and nothing fails
        EXPECT_TRUE(none.Append("{}", &error));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestan::cli
