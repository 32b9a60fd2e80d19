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
        ClearLog();
    }
    void TearDown() override
    {
        InstallUiServices(nullptr);
        std::fclose(out);
        std::fclose(in);
    }

    void Type(const char* text)
    {
        std::fputs(text, in);
        std::rewind(in);
    }

    std::string Printed()
    {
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
    SetStatusLine("Programming, please wait (  0%)");
    SetStatusLine("Programming, please wait (  1%)");
    AppendLogLine("\r\n FT_SetChars Failed");
    ClearLog();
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
    EXPECT_EQ(once.find("\x1b[10A"), std::string::npos);  // nothing to go back over yet
    EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 10);
    EXPECT_NE(once.find("first\n"), std::string::npos);

    AppendLogLine("second");
    const std::string twice = Printed().substr(once.size());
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
    EXPECT_EQ(Printed().rfind("Update done o.k. Update another device? [y/N] ", 0), 0u);
}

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

}  // namespace
}  // namespace kestan::cli
