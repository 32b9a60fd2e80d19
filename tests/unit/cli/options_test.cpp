#include "front/cli/options.h"

#include <gtest/gtest.h>

#include "front/cli/console_view.h"

namespace kestan::cli {
namespace {

struct GoodCase {
    std::vector<std::string> args;
    bool simulate;
    std::string scenario;
    std::string port;
    bool once;
};

class GoodOptions : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptions, AreTakenAsGiven)
{
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(GetParam().args, &options, &error)) << error;
    EXPECT_EQ(options.simulate, GetParam().simulate);
    EXPECT_EQ(options.scenario, GetParam().scenario);
    EXPECT_EQ(options.port, GetParam().port);
    EXPECT_EQ(options.once, GetParam().once);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GoodOptions,
    ::testing::Values(GoodCase{{}, false, "update", "", false},
                      GoodCase{{"--simulate"}, true, "update", "", false},
                      GoodCase{{"--simulate=bridge", "--once"}, true, "bridge", "", true},
                      GoodCase{{"--simulate=noisy"}, true, "noisy", "", false},
                      GoodCase{{"--port", "/dev/ttyUSB3"}, false, "update", "/dev/ttyUSB3", false},
                      GoodCase{{"--port=/dev/pts/4", "--once"}, false, "update", "/dev/pts/4", true}));

struct BadCase {
    std::vector<std::string> args;
    const char* mentions;
};

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, GiveOneLineThatSaysWhatIsWrong)
{
    Options options;
    std::string error;
    EXPECT_FALSE(ParseOptions(GetParam().args, &options, &error));
    EXPECT_NE(error.find(GetParam().mentions), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, BadOptions,
                         ::testing::Values(BadCase{{"--frobnicate"}, "--frobnicate"}, BadCase{{"-x"}, "-x"},
                                           BadCase{{"--port"}, "--port"}, BadCase{{"--port="}, "--port"},
                                           BadCase{{"--simulate=party"}, "party"},
                                           BadCase{{"--simulate="}, "scenario"},
                                           BadCase{{"--simulate", "--port", "/dev/ttyUSB0"}, "together"}));

TEST(Answers, OnlyYOrYesIsYes)
{
    for (const char* yes : {"y", "Y", "yes", "YES", " yes \n", "y\r\n"}) EXPECT_TRUE(IsYes(yes)) << yes;
    for (const char* no : {"", "\n", "n", "no", "yess", "ye", "maybe", "y y"}) EXPECT_FALSE(IsYes(no)) << no;
}

TEST(Printable, ShowsControlCharactersAsBlanks)
{
    EXPECT_EQ(Printable("\r\n FT_SetChars Failed"), "   FT_SetChars Failed");
    EXPECT_EQ(Printable("Reconnect device please. (|)"), "Reconnect device please. (|)");
}

}  // namespace
}  // namespace kestan::cli
