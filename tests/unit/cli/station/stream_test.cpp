/*
 * Checks the one-line text format that carries messages from an adapter's worker process:
 * FormatLine writes a StreamLine as a kind word with an optional payload, and ParseLine reads such
 * a line back or refuses it. A parameterised suite formats each kind of message, compares the
 * exact text, parses it and formats the result again, so a field lost in either direction shows up
 * as a changed line. Further tests cover the repair of invalid bytes, the image and result
 * payloads, and lines that must be refused.
 */
#include "front/cli/station/stream.h"

#include <gtest/gtest.h>

#include "control/cycle_results.h"
#include "data/catalogue.h"

namespace kestan::cli {
namespace {

// The line a message makes, and that the line reads back as the same message.
struct RoundTrip {
    const char* name;
    StreamLine message;
    const char* line;
};

// Keeps the table short: each event from the core becomes the StreamLine that carries it through
// CoreLine.
StreamLine Core(const CoreEvent& event) { return CoreLine(event); }

class Messages : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Messages, AreOneLineAndReadBackTheSame)
{
    const RoundTrip& c = GetParam();
    const std::string line = FormatLine(c.message);
    EXPECT_EQ(line, c.line);
    // One message per line, so a line break inside a text payload has to be escaped rather than
    // written.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = ParseLine(line);
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(back->kind, c.message.kind);
    EXPECT_EQ(back->text, c.message.text);
    EXPECT_EQ(back->serial, c.message.serial);
    EXPECT_EQ(back->number, c.message.number);
    // Only the variant alternative is compared here; the reformat below catches any difference in
    // its contents.
    EXPECT_EQ(back->core.index(), c.message.core.index());
    // Read back, it formats as the same line: nothing of it was lost.
    EXPECT_EQ(FormatLine(*back), line);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Messages,
    ::testing::Values(
        RoundTrip{"hello", HelloLine("/dev/ttyUSB0", "A50285BI"),
                  R"(hello {"version":2,"name":"/dev/ttyUSB0","serial":"A50285BI"})"},
        RoundTrip{"row", TextLine(LineKind::Row, "Device detected."), R"(row "Device detected.")"},
        RoundTrip{"row_with_line_break", TextLine(LineKind::Row, "\r\nUpdate error. \"x\\y\""),
                  R"(row "\r\nUpdate error. \"x\\y\"")"},
        // UTF-8 stays UTF-8; a byte that is not UTF-8 becomes U+FFFD.
        RoundTrip{"note_in_utf8", TextLine(LineKind::Note, "Z\xC3\xA1pis"), "note \"Z\xC3\xA1pis\""},
        RoundTrip{"record", TextLine(LineKind::Record, R"({"a":1,"b":"x y"})"), R"(record {"a":1,"b":"x y"})"},
        RoundTrip{"alive", AliveLine(18342), "alive 18342"},
        RoundTrip{"opened", Core(event::AdapterOpened{}), "opened"},
        RoundTrip{"open_failed", Core(event::AdapterOpenFailed{"/dev/ttyUSB0: Permission denied"}),
                  R"(open-failed "/dev/ttyUSB0: Permission denied")"},
        RoundTrip{"disconnected", Core(event::AdapterDisconnected{"x: the adapter was disconnected"}),
                  R"(disconnected "x: the adapter was disconnected")"},
        RoundTrip{"searching", Core(event::SearchStarted{}), "searching"},
        RoundTrip{"detected", Core(event::DeviceDetected{}), "detected"},
        RoundTrip{"not_detected", Core(event::DeviceNotDetected{}), "not-detected"},
        RoundTrip{"identity", Core(event::IdentityRead{{0x611, 0x203, 0x33E, 1000, 7}}),
                  R"(identity {"hw":1553,"boot":515,"sw":830,"first":1000,"second":7})"},
        RoundTrip{"bridge", Core(event::BridgeActivated{}), "bridge"},
        RoundTrip{"progress", Core(event::Progress{120, 640}), R"(progress {"done":120,"total":640})"},
        RoundTrip{"identity_again", Core(event::IdentityReadAgain{{1, 2, 3, 4, 5}}),
                  R"(identity-again {"hw":1,"boot":2,"sw":3,"first":4,"second":5})"},
        RoundTrip{"commit", Core(event::CommitSent{}), "commit"},
        RoundTrip{"ended", Core(event::CycleEnded{CycleResult::RecordRefused, nullptr}), R"(ended {"result":201})"},
        RoundTrip{"awaiting_disconnect", Core(event::AwaitingDisconnect{}), "awaiting-disconnect"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamLines, AnInvalidByteIsReplacedSoTheLineStaysJson)
{
    const std::string line = FormatLine(TextLine(LineKind::Row, "a\xFF" "b"));
    // EF BF BD is U+FFFD in UTF-8; it takes the place of the lone 0xFF byte, so the payload stays
    // a valid JSON string.
    EXPECT_EQ(line, "row \"a\xEF\xBF\xBD" "b\"");
    ASSERT_TRUE(ParseLine(line).has_value());
}

TEST(StreamLines, TheImageCarriesItsNameAndVersionAndTheResultItsKind)
{
    // The version is two bytes shown second byte first, each as two hex digits, so {0x12, 0x03}
    // reads "03.12".
    static const uint8_t version[2] = {0x12, 0x03};
    CatalogueEntry entry{};
    entry.name = "KX40_EN";
    entry.version[0] = version[0];
    entry.version[1] = version[1];
    const auto image = ParseLine(FormatLine(Core(event::ImageChosen{3, &entry})));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(std::get<event::ImageChosen>(image->core).slot, 3);
    EXPECT_EQ(image->text, "KX40_EN");
    EXPECT_EQ(image->version, "03.12");
    const auto ended = ParseLine(R"(ended {"result":6})");
    ASSERT_TRUE(ended.has_value());
    // Parsing maps the number back to the enum: result 6 is AdapterGone.
    EXPECT_EQ(std::get<event::CycleEnded>(ended->core).result, CycleResult::AdapterGone);
}

class NotMessages : public ::testing::TestWithParam<const char*> {};

TEST_P(NotMessages, AreRefused) { EXPECT_FALSE(ParseLine(GetParam()).has_value()) << GetParam(); }

// Refused: unknown kinds, text that is missing, unquoted or unterminated, trailing data, an
// unknown escape, a heartbeat that is not an integer, a payload on a kind that takes none, a hello
// of version 1 or without a serial, a record that is not an object, progress that is negative or
// past its total, an incomplete identity, an unknown result, an image with slot 65, and raw
// adapter output.
INSTANTIATE_TEST_SUITE_P(Lines, NotMessages,
                         ::testing::Values("", "bogus", "bogus 1", "row", "row Device", R"(row "open)",
                                           R"(row "a" extra)", R"(row "\q")", R"(row 5)", "alive", "alive x",
                                           "alive 1.5", R"(opened "x")", "open-failed", "open-failed 3",
                                           R"(hello {"version":1,"name":"a","serial":"b"})",
                                           R"(hello {"version":2,"name":"a"})", "record", "record [1]",
                                           R"(progress {"done":5,"total":4})", R"(progress {"done":-1,"total":4})",
                                           R"(identity {"hw":1})", R"(ended {"result":999})", R"(ended {})",
                                           R"(image {"slot":65})", "Programming, please wait ( 37%)"));

}  // namespace
}  // namespace kestan::cli
