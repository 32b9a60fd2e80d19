/*
 * Checks the command-line parser, the help text and the exit-code table against what the rest of
 * the program has. ParseOptions takes the arguments as a vector of strings and fills an Options
 * and an error string. Accepted lists must fill the fields as given, and refused ones must fail
 * with a one-line message that names what is wrong. HelpText must name every simulator scenario
 * and every exit code. Each cycle result must map through ExitOf to one fixed number in kExits.
 */
#include "front/cli/options.h"
#include "sim/scenarios.h"

#include <gtest/gtest.h>

#include "front/cli/console_view.h"
#include "front/cli/exit_codes.h"

#include <cstdio>

namespace kestan::cli {
namespace {

// One accepted argument list and the fields it must produce. port is the first of portPaths, and
// an empty string when no --port was given.
struct GoodCase {
    std::vector<std::string> args;
    bool simulate;
    std::vector<std::string> scenarios;
    std::string port;
    bool once;
};

class GoodOptions : public ::testing::TestWithParam<GoodCase> {};

// The first case passes no arguments at all, so its expected values are the defaults: no
// simulation, the single scenario update, no port and no --once.
TEST_P(GoodOptions, AreTakenAsGiven)
{
    Options options;
    std::string error;
    // ASSERT rather than EXPECT, so a refused list stops the case and prints the parser's message
    // instead of comparing fields that were never filled.
    ASSERT_TRUE(ParseOptions(GetParam().args, &options, &error)) << error;
    EXPECT_EQ(options.simulate, GetParam().simulate);
    EXPECT_EQ(options.scenarios, GetParam().scenarios);
    EXPECT_EQ(FirstOf(options.portPaths), GetParam().port);
    EXPECT_EQ(options.once, GetParam().once);
}

// Bare --simulate picks update. A list after --station keeps its order and its repeats:
// update,broken,update gives three scenarios. --port takes its value either as the next argument
// or after '='.
INSTANTIATE_TEST_SUITE_P(
    Lines, GoodOptions,
    ::testing::Values(GoodCase{{}, false, {"update"}, "", false},
                      GoodCase{{"--simulate"}, true, {"update"}, "", false},
                      GoodCase{{"--simulate=bridge", "--once"}, true, {"bridge"}, "", true},
                      GoodCase{{"--simulate=noisy"}, true, {"noisy"}, "", false},
                      GoodCase{{"--simulate=broken"}, true, {"broken"}, "", false},
                      GoodCase{{"--station", "--simulate=update,broken,update"}, true, {"update", "broken", "update"},
                               "", false},
                      GoodCase{{"--port", "/dev/ttyUSB3"}, false, {"update"}, "/dev/ttyUSB3", false},
                      GoodCase{{"--port=/dev/pts/4", "--once"}, false, {"update"}, "/dev/pts/4", true}));

// mentions is a piece of text that the error message must contain, so the message points at the
// culprit: an option name, a bad value or the limit that was broken.
struct BadCase {
    std::vector<std::string> args;
    const char* mentions;
};

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, GiveOneLineThatSaysWhatIsWrong)
{
    Options options;
    std::string error;
    // Beyond failing, the message must be one line: it must hold no newline anywhere.
    EXPECT_FALSE(ParseOptions(GetParam().args, &options, &error));
    EXPECT_NE(error.find(GetParam().mentions), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// Some rules shown here. A scenario list with more than one entry needs --station. A slot name of
// 33 characters is refused with a message naming 32. A slot needs NAME=ADAPTER with both sides
// present. --dashboard 0 is refused with a message naming 65535. --timeout takes only a whole
// number above zero and needs --once. --forward excludes the options of an update run.
INSTANTIATE_TEST_SUITE_P(Lines, BadOptions,
                         ::testing::Values(BadCase{{"--frobnicate"}, "--frobnicate"}, BadCase{{"-x"}, "-x"},
                                           BadCase{{"--port"}, "--port"}, BadCase{{"--port="}, "--port"},
                                           BadCase{{"--simulate=party"}, "party"},
                                           BadCase{{"--simulate="}, "scenario"},
                                           BadCase{{"--station", "--simulate=update,"}, "scenario ''"},
                                           BadCase{{"--station", "--simulate=update,party"}, "party"},
                                           BadCase{{"--simulate=update,broken"}, "--station"},
                                           // Slots name a station's adapters, once each.
                                           BadCase{{"--slot", "left=A1"}, "--station"},
                                           BadCase{{"--station", "--slot", "=A1"}, "NAME=ADAPTER"},
                                           BadCase{{"--station", "--slot", "left"}, "NAME=ADAPTER"},
                                           BadCase{{"--station", "--slot", "left=usb:"}, "usb:"},
                                           BadCase{{"--station", "--slot", "a=A1", "--slot", "a=B2"}, "twice"},
                                           BadCase{{"--station", "--slot", std::string(33, 'n') + "=A1"}, "32"},
                                           BadCase{{"--station", "--simulate", "--slot", "a=A1"}, "--simulate"},
                                           // The dashboard shows a station, at a port it can listen on.
                                           BadCase{{"--dashboard", "8080"}, "--station"},
                                           BadCase{{"--station", "--dashboard", "0"}, "65535"},
                                           BadCase{{"--station", "--dashboard", "host:"}, "--dashboard"},
                                           BadCase{{"--station", "--dashboard", "1", "--dashboard", "2"}, "twice"},
                                           BadCase{{"--forward", "j", "--records-db", "d", "--dashboard", "80"},
                                                   "--dashboard"},
                                           BadCase{{"--simulate", "--port", "/dev/ttyUSB0"}, "together"},
                                           // A value option given twice is refused, in either spelling.
                                           BadCase{{"--port", "/dev/a", "--port=/dev/b"}, "twice"},
                                           BadCase{{"--simulate=bridge", "--simulate=noisy"}, "twice"},
                                           BadCase{{"--once", "--timeout", "5", "--timeout", "5"}, "twice"},
                                           BadCase{{"--adapter", "A1", "--adapter", "A2"}, "twice"},
                                           BadCase{{"--trace", "a", "--trace", "b"}, "twice"},
                                           // -- ends the options, and nothing may follow.
                                           BadCase{{"--", "--once"}, "--once"},
                                           BadCase{{"stray"}, "stray"},
                                           BadCase{{"--port", "--"}, "--port"},
                                           BadCase{{"--once=yes"}, "no value"},
                                           BadCase{{"--once", "--timeout", "0"}, "--timeout"},
                                           BadCase{{"--once", "--timeout", "-3"}, "--timeout"},
                                           BadCase{{"--once", "--timeout", "1.5"}, "--timeout"},
                                           BadCase{{"--once", "--timeout", "99999999999999999999"}, "--timeout"},
                                           BadCase{{"--timeout", "5"}, "--once"},
                                           BadCase{{"--once", "--identify"}, "together"},
                                           BadCase{{"--port", "/dev/a", "--adapter", "A1"}, "together"},
                                           BadCase{{"--simulate", "--adapter", "A1"}, "together"},
                                           BadCase{{"--adapter="}, "serial"},
                                           BadCase{{"--trace="}, "--trace"},
                                           // The station's options go with --station, and the
                                           // single-adapter ones do not.
                                           BadCase{{"--devices", "3"}, "--station"},
                                           BadCase{{"--station", "--devices", "0"}, "--devices"},
                                           BadCase{{"--station", "--once"}, "--station"},
                                           BadCase{{"--station", "--trace", "t"}, "--station"},
                                           BadCase{{"--station", "--adapters", "2"}, "--adapters"},
                                           BadCase{{"--station", "--simulate", "--adapters", "65"}, "--adapters"},
                                           BadCase{{"--station", "--port", "/dev/a", "--adapter", "A1"}, "together"},
                                           BadCase{{"--identify", "--report", "r.jsonl"}, "--report"},
                                           BadCase{{"--report="}, "--report"},
                                           BadCase{{"--dataset="}, "--dataset"},
                                           // The records database forwards a journal: --report's, or
                                           // --forward's, which updates nothing.
                                           BadCase{{"--records-db", "dbname=f"}, "--report"},
                                           BadCase{{"--station", "--records-db", "dbname=f"}, "--report"},
                                           BadCase{{"--report", "r", "--records-db="}, "connection string"},
                                           BadCase{{"--station-name", "line-3"}, "--report"},
                                           BadCase{{"--report", "r", "--station-name="}, "--station-name"},
                                           BadCase{{"--forward", "j"}, "--records-db"},
                                           BadCase{{"--forward="}, "journal"},
                                           BadCase{{"--follow"}, "--forward"},
                                           BadCase{{"--follow", "--records-db", "f", "--report", "r"}, "--forward"},
                                           BadCase{{"--forward", "j", "--records-db", "f", "--follow", "--timeout", "5"},
                                                   "--follow"},
                                           BadCase{{"--forward", "j", "--records-db", "f", "--station"}, "--station"},
                                           BadCase{{"--forward", "j", "--records-db", "f", "--simulate"}, "--simulate"},
                                           BadCase{{"--forward", "j", "--records-db", "f", "--report", "r"}, "--report"},
                                           BadCase{{"--forward", "j", "--records-db", "f", "--once"}, "--once"},
                                           BadCase{{"--forward", "j", "--records-db", "f", "--port", "p"}, "--port"},
                                           BadCase{{"--forward", "j", "--records-db", "f", "--station-name", "s"},
                                                   "--station-name"},
                                           BadCase{{"--forward", "j", "--records-db", "f", "--require-signed"},
                                                   "--require-signed"}));

// A message about --records-db never repeats its value: it may hold a password.
TEST(RecordsOptions, AreTakenAsGivenAndTheConnectionStringIsNeverRepeated)
{
    Options options;
    std::string error;
    // A station run that reports to a journal may also name a records database and a station name.
    // Both are stored exactly as given, spaces and all.
    ASSERT_TRUE(ParseOptions({"--station", "--report", "r.jsonl", "--records-db", "dbname=f password=s3cret",
                              "--station-name", "line-3-a"},
                             &options, &error))
        << error;
    EXPECT_EQ(options.recordsDb, "dbname=f password=s3cret");
    EXPECT_EQ(options.stationName, "line-3-a");

    Options forward;
    // Forwarding, unlike an update run, accepts --timeout without --once. The database is given
    // here in the --records-db=VALUE spelling.
    ASSERT_TRUE(ParseOptions({"--forward", "j.jsonl", "--records-db=dbname=f", "--timeout", "5"}, &forward, &error))
        << error;
    EXPECT_EQ(forward.forwardJournal, "j.jsonl");
    EXPECT_EQ(forward.timeoutSeconds, 5u);
    EXPECT_FALSE(forward.follow);
    Options follow;
    ASSERT_TRUE(ParseOptions({"--forward", "j.jsonl", "--records-db", "dbname=f", "--follow"}, &follow, &error))
        << error;
    EXPECT_TRUE(follow.follow);

    // Three refusals that all carry the database string: it is missing --report, given twice, or
    // combined with --once under --forward. None of these messages may contain the password part
    // of that string.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--records-db", "password=s3cret"},
          std::vector<std::string>{"--records-db", "password=s3cret", "--records-db", "password=s3cret"},
          std::vector<std::string>{"--forward", "j", "--records-db", "password=s3cret", "--once"}}) {
        Options refused;
        EXPECT_FALSE(ParseOptions(args, &refused, &error));
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
}

TEST(StationOptions, TakeSeveralAdaptersAndTheStationsCounts)
{
    Options options;
    std::string error;
    // Under --station, --port may repeat, in either spelling, and the paths are kept in order.
    // Outside a station a second --port is refused as twice.
    ASSERT_TRUE(ParseOptions({"--station", "--port", "/dev/ttyUSB0", "--port=/dev/ttyUSB1", "--devices", "3",
                              "--report", "r.jsonl", "--dataset", "set"},
                             &options, &error))
        << error;
    EXPECT_TRUE(options.station);
    EXPECT_EQ(options.portPaths, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(options.devicesPerAdapter, 3u);
    EXPECT_EQ(options.reportPath, "r.jsonl");
    EXPECT_EQ(options.datasetDir, "set");

    Options slotted;
    // What follows the first '=' names the adapter: a serial as it is, or a usb: path. The usb:
    // prefix is stripped into usbPath, and serial is left empty.
    ASSERT_TRUE(ParseOptions({"--station", "--slot", "left=A50285BI", "--slot=right=usb:1-1.2"}, &slotted, &error))
        << error;
    ASSERT_EQ(slotted.slots.size(), 2u);
    EXPECT_EQ(slotted.slots[0].name, "left");
    EXPECT_EQ(slotted.slots[0].serial, "A50285BI");
    EXPECT_EQ(slotted.slots[1].name, "right");
    EXPECT_EQ(slotted.slots[1].usbPath, "1-1.2");
    EXPECT_TRUE(slotted.slots[1].serial.empty());

    // The dashboard listens on this machine unless told another address;
    // it names its station without a report.
    Options shown;
    // With only a port number, the host defaults to 127.0.0.1. A --station-name is accepted here
    // without --report because a dashboard is given.
    ASSERT_TRUE(ParseOptions({"--station", "--dashboard", "8080", "--station-name", "line 7"}, &shown, &error)) << error;
    ASSERT_TRUE(shown.dashboard);
    EXPECT_EQ(shown.dashboard->host, "127.0.0.1");
    EXPECT_EQ(shown.dashboard->port, 8080);
    // The same Options is parsed into again. A bracketed IPv6 host loses its brackets, so
    // [::1]:9000 gives host ::1 and port 9000.
    ASSERT_TRUE(ParseOptions({"--station", "--dashboard=[::1]:9000"}, &shown, &error)) << error;
    EXPECT_EQ(shown.dashboard->host, "::1");
    EXPECT_EQ(shown.dashboard->port, 9000);

    Options simulated;
    // 16 simulated adapters are accepted, while the bad cases refuse 65.
    ASSERT_TRUE(ParseOptions({"--station", "--simulate=noisy", "--adapters", "16"}, &simulated, &error)) << error;
    EXPECT_EQ(simulated.simulatedAdapters, 16u);
    // The station's help names its options; its processes' own stays out of it.
    EXPECT_NE(HelpText().find("--station "), std::string::npos);
    EXPECT_EQ(HelpText().find("--adapter-process"), std::string::npos);
}

TEST(MoreOptions, AreTakenAsGiven)
{
    Options options;
    std::string error;
    // A trailing -- with nothing after it is accepted. Only arguments after it are refused.
    ASSERT_TRUE(ParseOptions({"--identify", "--timeout=90", "--adapter", "A10K0", "--trace", "t.txt", "--"}, &options,
                             &error))
        << error;
    EXPECT_TRUE(options.identify);
    EXPECT_EQ(options.timeoutSeconds, 90u);
    EXPECT_EQ(options.adapterSerials, std::vector<std::string>{"A10K0"});
    EXPECT_EQ(options.tracePath, "t.txt");

    Options ports;
    // A repeated flag is accepted, unlike a repeated value option. Without --timeout,
    // timeoutSeconds stays unset rather than holding zero.
    ASSERT_TRUE(ParseOptions({"--ports", "--once", "--once"}, &ports, &error)) << error;  // a flag twice is harmless
    EXPECT_TRUE(ports.ports);
    EXPECT_FALSE(ports.timeoutSeconds.has_value());
}

// --help comes from the manual's reference: what it says of --simulate's
// scenarios must be what the simulator has.
TEST(HelpText, NamesEveryScenarioOfTheSimulator)
{
    const std::string help = HelpText();
    // The search starts at the --simulate entry and stops at the next --port. A scenario name
    // found only elsewhere in the help does not count.
    const std::size_t simulate = help.find("--simulate[");
    ASSERT_NE(simulate, std::string::npos);
    const std::string summary = help.substr(simulate, help.find("--port", simulate) - simulate);
    for (const auto& scenario : sim::Scenarios())
        EXPECT_NE(summary.find(scenario.name), std::string::npos) << scenario.name << " missing in: " << summary;
}

TEST(HelpText, ListsEveryExitCodeOnce)
{
    const std::string help = HelpText();
    for (const ExitInfo& info : kExits) {
        // Each code must appear on its own line, indented two spaces and right-aligned in three
        // columns: code 4 looks for "\n    4  ". Sixteen bytes hold this for any code of up to
        // three digits.
        char line[16];
        std::snprintf(line, sizeof line, "\n  %3d  ", ExitNumber(info.exit));
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
    // The last four characters of the help must not be "...\n", so the text must not close on an
    // ellipsis line.
    EXPECT_NE(help.substr(help.size() - 4), "...\n");
}

TEST(ExitCodes, EachNumberHasOneMeaning)
{
    for (const ExitInfo& a : kExits) {
        int same = 0;
        // The inner loop also meets a itself, so a value listed once counts exactly 1, and any
        // duplicate makes it 2 or more.
        for (const ExitInfo& b : kExits) same += a.exit == b.exit;
        EXPECT_EQ(same, 1) << ExitNumber(a.exit);
    }
}

// Every cycle result has its exit code; the two unanswered commits share
// one, and no result takes the number of a command-line error.
struct ResultCase {
    // A cycle result and the process exit number it must give.
    CycleResult result;
    int code;
};
class CycleExits : public ::testing::TestWithParam<ResultCase> {};
TEST_P(CycleExits, MapToTheTable)
{
    EXPECT_EQ(ExitNumber(ExitOf(GetParam().result)), GetParam().code);
    // Every exit a result maps to must also have a description in the table.
    EXPECT_NE(DescribeExit(ExitOf(GetParam().result)).meaning, nullptr);
}
// Both CommitUnanswered and CommitNotEchoed give 203. Done gives 0, and every other result gives a
// number that is not 0.
INSTANTIATE_TEST_SUITE_P(
    Results, CycleExits,
    ::testing::Values(ResultCase{CycleResult::Done, 0}, ResultCase{CycleResult::NoDevice, 4},
                      ResultCase{CycleResult::IdentityNotRead, 7}, ResultCase{CycleResult::NoImageFits, 121},
                      ResultCase{CycleResult::UpToDate, 122}, ResultCase{CycleResult::RecordRefused, 201},
                      ResultCase{CycleResult::CommitUnanswered, 203}, ResultCase{CycleResult::CommitNotEchoed, 203},
                      ResultCase{CycleResult::CommitRefused, 206}));

TEST(Answers, OnlyYOrYesIsYes)
{
    // The answer is judged after blanks and line ends around it are dropped, and y or yes count in
    // any letter case. A word that only begins like yes, such as yess, or two words, such as y y,
    // count as no.
    for (const char* yes : {"y", "Y", "yes", "YES", " yes \n", "y\r\n"}) EXPECT_TRUE(IsYes(yes)) << yes;
    for (const char* no : {"", "\n", "n", "no", "yess", "ye", "maybe", "y y"}) EXPECT_FALSE(IsYes(no)) << no;
}

TEST(Printable, ShowsControlCharactersAsBlanks)
{
    // Each control character becomes one space, so the text keeps its length: "\r\n " becomes
    // three spaces. Printable characters, punctuation included, pass unchanged.
    EXPECT_EQ(Printable("\r\n FT_SetChars Failed"), "   FT_SetChars Failed");
    EXPECT_EQ(Printable("Reconnect device please. (|)"), "Reconnect device please. (|)");
}

}  // namespace
}  // namespace kestan::cli
