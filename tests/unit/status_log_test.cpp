/*
 * Tests a ten-slot status log. Appends fill slots 0 to 9, and the eleventh append scrolls every
 * row up one. SetStatus writes the slot after the last append, or replaces the newest row when the
 * log is full, and the next append either overwrites it or pushes it up. Texts of 260 characters
 * or more are refused. Each accepted change asks the installed UiServices for exactly one repaint.
 * A fixture installs a counting front end around each test and reads the rows back through
 * ReadRows.
 */
#include "shell/status_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/ui_services.h"

namespace kestan {
namespace {

// Counts repaint requests only; AskYesNo always answers no and RequestEnd does nothing.
class CountingUi final : public UiServices {
public:
    void RequestRepaint() override { ++repaints; }
    void RequestEnd() override {}
    bool AskYesNo(const char*, const char*) override { return false; }
    int repaints = 0;
};

class StatusLogTest : public ::testing::Test {
protected:
    // Installing in SetUp routes every log change of a test to this ui; TearDown removes it so
    // nothing keeps pointing at the fixture's ui once the fixture is gone.
    void SetUp() override { InstallUiServices(&ui); }
    void TearDown() override { InstallUiServices(nullptr); }

    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        // The slot index handed to the callback is ignored; rows are kept in the order ReadRows
        // gives them, which the tests read as Rows()[i] being slot i.
        log.ReadRows([&](int, const char* text) { rows.emplace_back(text); });
        return rows;
    }
    void AppendNumbered(int from, int to)
    {
        // Inclusive at both ends: AppendNumbered(0, 8) appends nine rows, "row 0" to "row 8".
        for (int i = from; i <= to; ++i) log.Append(("row " + std::to_string(i)).c_str());
    }

    CountingUi ui;
    StatusLog log;
};

TEST_F(StatusLogTest, BuildingItEmptiesItWithoutRepaint)
{
    EXPECT_EQ(log.Count(), 0);
    EXPECT_FALSE(log.Full());
    for (const auto& row : Rows()) EXPECT_EQ(row, "");
    EXPECT_EQ(ui.repaints, 0);
}

TEST_F(StatusLogTest, NineAppendsLeaveTheStatusRowInSlotNine)
{
    AppendNumbered(0, 8);
    EXPECT_EQ(log.Count(), 9);
    EXPECT_FALSE(log.Full());
    log.SetStatus("status");
    auto rows = Rows();
    EXPECT_EQ(rows[8], "row 8");
    EXPECT_EQ(rows[9], "status");
    // Nine appends plus one status set make ten repaints.
    EXPECT_EQ(ui.repaints, 10);
}

TEST_F(StatusLogTest, TenthAppendFillsWithoutScrollingAndEleventhScrolls)
{
    AppendNumbered(0, 9);
    EXPECT_TRUE(log.Full());
    // After the tenth append Full is true while Count still reports 9.
    EXPECT_EQ(log.Count(), 9);
    EXPECT_EQ(Rows()[0], "row 0");
    EXPECT_EQ(Rows()[9], "row 9");

    log.Append("row 10");
    auto rows = Rows();
    // The eleventh append drops "row 0" and moves every row up one slot.
    EXPECT_EQ(rows[0], "row 1");
    EXPECT_EQ(rows[8], "row 9");
    EXPECT_EQ(rows[9], "row 10");
}

TEST_F(StatusLogTest, WhenFullTheStatusReplacesTheNewestRowAndMovesUpOnTheNextAppend)
{
    AppendNumbered(0, 9);
    log.SetStatus("progress");
    EXPECT_EQ(Rows()[9], "progress");
    EXPECT_EQ(Rows()[8], "row 8");
    log.Append("next");
    // When full, the next append pushes the status up into slot 8 instead of overwriting it,
    // unlike the not-full case below.
    EXPECT_EQ(Rows()[8], "progress");
    EXPECT_EQ(Rows()[9], "next");
}

TEST_F(StatusLogTest, StatusRowIsOverwrittenByTheNextAppend)
{
    AppendNumbered(0, 2);
    log.SetStatus("spinner");
    EXPECT_EQ(Rows()[3], "spinner");
    EXPECT_EQ(log.Count(), 3);
    log.Append("found");
    EXPECT_EQ(Rows()[3], "found");
    EXPECT_EQ(log.Count(), 4);
}

TEST_F(StatusLogTest, EmptyTextTakesASlot)
{
    log.Append("");
    log.Append("after");
    EXPECT_EQ(log.Count(), 2);
    EXPECT_EQ(Rows()[0], "");
    EXPECT_EQ(Rows()[1], "after");
}

TEST_F(StatusLogTest, TextsOf260CharactersOrMoreAreRefusedWhole)
{
    // 259 characters is the longest text accepted; 260 is refused whole, not cut short.
    const std::string longest(259, 'x');
    const std::string tooLong(260, 'y');
    log.Append(longest.c_str());
    EXPECT_EQ(Rows()[0], longest);
    const int repaints = ui.repaints;

    log.Append(tooLong.c_str());
    log.SetStatus(tooLong.c_str());
    EXPECT_EQ(log.Count(), 1);
    // Neither the refused append nor the refused status writes a row or asks for a repaint.
    EXPECT_EQ(Rows()[1], "");
    EXPECT_EQ(ui.repaints, repaints);
}

TEST_F(StatusLogTest, ClearEmptiesEverythingAndRepaints)
{
    AppendNumbered(0, 12);
    log.Clear();
    EXPECT_EQ(log.Count(), 0);
    EXPECT_FALSE(log.Full());
    for (const auto& row : Rows()) EXPECT_EQ(row, "");
    // Thirteen appends plus one Clear make 14 repaints.
    EXPECT_EQ(ui.repaints, 14);
}

TEST_F(StatusLogTest, WithoutAFrontEndARepaintRequestDoesNothing)
{
    InstallUiServices(nullptr);
    log.Append("quiet");
    EXPECT_EQ(ui.repaints, 0);
    EXPECT_EQ(Rows()[0], "quiet");
}

TEST_F(StatusLogTest, ListenerHearsEveryChangeInOrder)
{
    std::vector<std::string> heard;
    log.SetListener([&](StatusLog::Change change, const char* text) {
        // The Cleared change arrives with an empty text, so it is heard as "0" alone.
        const char* kind = change == StatusLog::Change::Appended ? "+" : change == StatusLog::Change::StatusSet ? "=" : "0";
        heard.push_back(std::string(kind) + text);
    });
    log.Append("a");
    log.SetStatus("b");
    log.Clear();
    EXPECT_EQ(heard, (std::vector<std::string>{"+a", "=b", "0"}));
}

}  // namespace
}  // namespace kestan
