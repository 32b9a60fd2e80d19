/*
 * Tests ConsoleView writing to and reading from temporary files, with log and status lines sent
 * through the installed UiServices and the printed text read back. Off a terminal, rows print once
 * as plain lines, and a status that repeats or differs only in its spinner mark is dropped. On a
 * terminal, a ten-row block is redrawn in place with cursor-up sequences, with an optional footer
 * row. Other tests cover yes/no answers read from typed input, the end request, when in-place
 * redraw is allowed, and noticing failed writes.
 */
#include "front/cli/console_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shell/status_log.h"
#include "shell/ui_services.h"

namespace kestan::cli {
namespace {

// A console on temporary files: what the view prints, and what the user types.
class ConsoleViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = std::tmpfile();
        in = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in, nullptr);
        // The log outlives each test, so it is cleared to keep an earlier test's rows out of the
        // output.
        ClearLog();
    }
    void TearDown() override
    {
        // Uninstalls the view first, so no later UI call reaches a view that no longer exists.
        InstallUiServices(nullptr);
        std::fclose(out);
        std::fclose(in);
    }

    void Type(const char* text)
    {
        std::fputs(text, in);
        // Rewinds so the view reads what was typed from its start.
        std::rewind(in);
    }

    std::string Printed()
    {
        // Flushes so buffered output reaches the file, then reads from the start; each call
        // returns everything printed so far, which is why tests take substrings after an earlier
        // size.
        std::fflush(out);
        std::rewind(out);
        std::string text;
        for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
        return text;
    }

    std::FILE* out = nullptr;
    std::FILE* in = nullptr;
};

TEST_F(ConsoleViewTest, OffATerminalEachRowIsPrintedOnceAsALine)
{
    ConsoleView view(out, in, false);
    InstallUiServices(&view);
    AppendLogLine("USB adapter o.k.");
    SetStatusLine("Programming, please wait (  0%)");
    // The repeated status is printed only once.
    SetStatusLine("Programming, please wait (  0%)");
    SetStatusLine("Programming, please wait (  1%)");
    // The `\r` and `\n` come out as spaces, giving three spaces before the text.
    AppendLogLine("\r\n FT_SetChars Failed");
    ClearLog();
    // After ClearLog the same status prints again, as the expected output shows.
    SetStatusLine("Programming, please wait (  1%)");
    EXPECT_EQ(Printed(), "USB adapter o.k.\n"
                         "Programming, please wait (  0%)\n"
                         "Programming, please wait (  1%)\n"
                         "   FT_SetChars Failed\n"
                         "Programming, please wait (  1%)\n");
}

TEST_F(ConsoleViewTest, OnATerminalTheTenRowsAreRedrawnInPlace)
{
    ConsoleView view(out, in, true);
    InstallUiServices(&view);
    AppendLogLine("first");
    const std::string once = Printed();
    // The first draw has nothing above it to move back over.
    EXPECT_EQ(once.find("\x1b[10A"), std::string::npos);  // nothing to go back over yet
    // Ten newlines, one for each row of the block.
    EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 10);
    EXPECT_NE(once.find("first\n"), std::string::npos);

    AppendLogLine("second");
    const std::string twice = Printed().substr(once.size());
    // Each later draw starts by moving up ten rows, then clears every line with ESC[2K before
    // writing it.
    EXPECT_EQ(twice.rfind("\x1b[10A", 0), 0u);
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 10);
    EXPECT_NE(twice.find("first\n\r\x1b[2Ksecond\n"), std::string::npos);
}

TEST_F(ConsoleViewTest, AfterTheQuestionTheRowsStartANewBlock)
{
    ConsoleView view(out, in, true);
    InstallUiServices(&view);
    AppendLogLine("done");
    Type("y\n");
    // The question ends the block, so the next row must not move the cursor back up over it.
    EXPECT_TRUE(AskYesNo("Update another device?", "Update done o.k."));
    const std::size_t asked = Printed().size();
    AppendLogLine("next");
    EXPECT_EQ(Printed().substr(asked).find("\x1b[10A"), std::string::npos);
}

struct AnswerCase {
    const char* typed;
    bool yes;
};

class Answers : public ConsoleViewTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, OnlyYesOrYIsYesAndTheEndOfInputIsNo)
{
    ConsoleView view(out, in, false);
    int heard = 0;
    // Starts opposite to the expected answer, so the check proves the callback ran with it.
    bool heardYes = !GetParam().yes;
    view.OnAnswer([&](bool yes) {
        ++heard;
        heardYes = yes;
    });
    InstallUiServices(&view);
    Type(GetParam().typed);
    EXPECT_EQ(AskYesNo("Update another device?", "Update done o.k."), GetParam().yes);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(heardYes, GetParam().yes);
    // The prompt is the title, the text, then "[y/N] ".
    EXPECT_EQ(Printed().rfind("Update done o.k. Update another device? [y/N] ", 0), 0u);
}

// "y" and "Yes" count as yes; an empty line, "n" and end of input count as No.
INSTANTIATE_TEST_SUITE_P(Typed, Answers,
                         ::testing::Values(AnswerCase{"y\n", true}, AnswerCase{"Yes\n", true}, AnswerCase{"\n", false},
                                           AnswerCase{"n\n", false}, AnswerCase{"", false}));

TEST_F(ConsoleViewTest, TheEndRequestIsRemembered)
{
    ConsoleView view(out, in, false);
    InstallUiServices(&view);
    EXPECT_FALSE(view.EndRequested());
    RequestEnd();
    EXPECT_TRUE(view.EndRequested());
}

struct ScreenCase {
    bool terminal;
    const char* term;
    int rows;
    int columns;
    bool inPlace;
};
class Screens : public ::testing::TestWithParam<ScreenCase> {};
TEST_P(Screens, RedrawInPlaceOnlyWhereTheTerminalCan)
{
    const auto& c = GetParam();
    EXPECT_EQ(CanRedrawInPlace(c.terminal, c.term, c.rows, c.columns), c.inPlace);
}
// Redraw needs a terminal and a TERM other than "dumb" (unset passes), at least 10 rows and at
// least 40 columns; 9 rows, 39 columns or 0 × 0 are refused.
INSTANTIATE_TEST_SUITE_P(Terminals, Screens,
                         ::testing::Values(ScreenCase{true, "xterm", 24, 80, true},
                                           ScreenCase{true, nullptr, 10, 40, true},
                                           ScreenCase{true, "dumb", 24, 80, false},
                                           ScreenCase{true, "xterm", 9, 80, false},
                                           ScreenCase{true, "xterm", 24, 39, false},
                                           ScreenCase{true, "xterm", 0, 0, false},
                                           ScreenCase{false, "xterm", 24, 80, false}));

TEST_F(ConsoleViewTest, OffATerminalRepeatedRowsArePrintedAndTheSpinnerIsNot)
{
    ConsoleView view(out, in, false);
    InstallUiServices(&view);
    AppendLogLine("ID (00001:00002) H:0001 B:0002 S:0003");
    AppendLogLine("ID (00001:00002) H:0001 B:0002 S:0003");
    // These three statuses differ only in the spinner mark, so only the first is printed, while
    // both identical log lines are.
    SetStatusLine("Device searching... (/)");
    SetStatusLine("Device searching... (-)");
    SetStatusLine("Device searching... (\\)");
    SetStatusLine("Programming, please wait (  1%)");
    SetStatusLine("Programming, please wait (  1%)");
    EXPECT_EQ(Printed(), "ID (00001:00002) H:0001 B:0002 S:0003\n"
                         "ID (00001:00002) H:0001 B:0002 S:0003\n"
                         "Device searching... (/)\n"
                         "Programming, please wait (  1%)\n");
}

TEST(Spinner, OnlyTheTurningMarkIsDropped)
{
    // A trailing parenthesised mark after text is dropped with the space before it, while a
    // percentage, a bare "(x)" and empty text stay as they are.
    EXPECT_EQ(WithoutSpinner("Device searching... (|)"), "Device searching...");
    EXPECT_EQ(WithoutSpinner("Programming, please wait (  1%)"), "Programming, please wait (  1%)");
    EXPECT_EQ(WithoutSpinner("(x)"), "(x)");
    EXPECT_EQ(WithoutSpinner(""), "");
}

TEST_F(ConsoleViewTest, OnATerminalRowsAreCutToTheWidthAndTheFooterStandsBelowThem)
{
    // A width of 40 cuts each row to 40 characters.
    ConsoleView view(out, in, true, 40);
    InstallUiServices(&view);
    AppendLogLine(std::string(60, 'x').c_str());
    EXPECT_NE(Printed().find(std::string(40, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(Printed().find(std::string(41, 'x')), std::string::npos);

    const std::size_t before = Printed().size();
    view.SetFooter("Unplug the device to try again.");
    const std::string withFooter = Printed().substr(before);
    EXPECT_EQ(withFooter.rfind("\x1b[10A", 0), 0u);
    // The footer adds an eleventh line below the ten rows.
    EXPECT_EQ(std::count(withFooter.begin(), withFooter.end(), '\n'), 11);
    EXPECT_NE(withFooter.find("\r\x1b[2KUnplug the device to try again.\n"), std::string::npos);

    // Gone again: its line is blanked, and the block keeps eleven lines.
    const std::size_t shown = Printed().size();
    view.SetFooter("");
    const std::string cleared = Printed().substr(shown);
    // Clearing the footer moves up 11 rows, because the block still covers the footer line, and
    // then blanks it.
    EXPECT_EQ(cleared.rfind("\x1b[11A", 0), 0u);
    EXPECT_EQ(cleared.find("Unplug"), std::string::npos);
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), '\n'), 11);
}

TEST_F(ConsoleViewTest, AFailedWriteIsNoticed)
{
    // Writes to /dev/full fail, so the first printed line must set OutputFailed; the test is
    // skipped where the device does not exist.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    {
        ConsoleView view(full, in, false);
        InstallUiServices(&view);
        EXPECT_FALSE(view.OutputFailed());
        AppendLogLine("USB adapter o.k.");
        EXPECT_TRUE(view.OutputFailed());
        // Uninstalls before the view goes out of scope at the brace.
        InstallUiServices(nullptr);
    }
    std::fclose(full);
}

}  // namespace
}  // namespace kestan::cli
