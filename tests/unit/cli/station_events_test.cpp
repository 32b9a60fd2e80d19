#include "front/cli/station_events.h"

#include <gtest/gtest.h>

namespace kestan::cli {
namespace {

struct RoundTrip {
    const char* name;
    StationEvent event;
    const char* line;
};

class Events : public ::testing::TestWithParam<RoundTrip> {};

// Each event is one line, and the line gives back the same event: rows with
// quotes, backslashes, control characters and bytes outside ASCII included.
TEST_P(Events, AreOneLineAndReadBackTheSame)
{
    const RoundTrip& c = GetParam();
    const std::string line = FormatEvent(c.event);
    EXPECT_EQ(line, c.line);
    const auto back = ParseEvent(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->kind, c.event.kind);
    EXPECT_EQ(back->text, c.event.text);
    EXPECT_EQ(back->serial, c.event.serial);
    EXPECT_EQ(back->number, c.event.number);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Events,
    ::testing::Values(
        RoundTrip{"hello", {EventKind::Hello, "/dev/ttyUSB0", "A50285BI", 0}, R"(hello 1 "/dev/ttyUSB0" "A50285BI")"},
        RoundTrip{"hello_without_serial", {EventKind::Hello, "sim 1", "", 0}, R"(hello 1 "sim 1" "")"},
        RoundTrip{"clear", {EventKind::Clear, "", "", 0}, "clear"},
        RoundTrip{"row", {EventKind::Row, "Device detected.", "", 0}, R"(row "Device detected.")"},
        RoundTrip{"row_with_line_break", {EventKind::Row, "\r\nUpdate error. \"x\\y\"", "", 0},
                  R"(row "\u000D\u000AUpdate error. \"x\\y\"")"},
        RoundTrip{"status_outside_ascii", {EventKind::Status, "Pr\xC3\xBC", "", 0}, R"(status "Pr\u00C3\u00BC")"},
        RoundTrip{"note", {EventKind::Note, "/dev/ttyUSB0: Permission denied", "", 0},
                  R"(note "/dev/ttyUSB0: Permission denied")"},
        RoundTrip{"result", {EventKind::Result, "", "", 201}, "result 201"},
        RoundTrip{"record", {EventKind::Record, R"({"a":1,"b":"x y"})", "", 0}, R"(record {"a":1,"b":"x y"})"},
        RoundTrip{"alive", {EventKind::Alive, "", "", 18342}, "alive 18342"}),
    [](const auto& info) { return std::string(info.param.name); });

class NotEvents : public ::testing::TestWithParam<const char*> {};

TEST_P(NotEvents, AreRefused) { EXPECT_FALSE(ParseEvent(GetParam()).has_value()) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Lines, NotEvents,
                         ::testing::Values("", "bogus 1", "row", "row Device", R"(row "open)", R"(row "a" extra)",
                                           R"(row "\q")", R"(row "\u12")", R"(row "\u0100")", "result", "result x",
                                           "result 1.5", "alive -", "clear now", R"(hello 2 "a" "b")",
                                           R"(hello 1 "a")", R"(hello 1 "a""b")", "record", "record [1]",
                                           "record {\"a\":1}\n", "Programming, please wait ( 37%)"));

}  // namespace
}  // namespace kestan::cli
