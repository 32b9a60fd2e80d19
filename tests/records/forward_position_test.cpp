// The position file: written whole, read back, refused when it is not one
// of ours; and the journal's guard against truncation and replacement.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "records/digests.h"
#include "records/forward_position.h"
#include "records/journal_file.h"
#include "records_fixture.h"

namespace kestan::records::test {
namespace {

// Checks how a forwarding position is saved to and loaded from its file, which texts are refused
// as one, and how JournalFile compares a position with the journal on disk. A position holds a
// byte offset, a line count, the length of the last forwarded line and that line's SHA-256, and
// these must agree with one another. The offset must end right after a line whose bytes hash to
// the digest. Each JournalFile test opens the fixture's journal with OpenAt before calling Holds,
// ReadLines or CountLineEnds.
class PositionTest : public JournalTest {};

TEST_F(PositionTest, WrittenAndReadBack)
{
    // The tail length 300 stays within offset 1234; a refused case below, with tail-length 13 past
    // offset 12, shows that a load checks this.
    const ForwardPosition position{1234, 5, 300, Sha256Hex("line\n")};
    std::string error;
    ASSERT_TRUE(SavePosition(PositionFile(), position, &error)) << error;
    // The position file is named after the journal with ".forwarded" appended.
    EXPECT_EQ(PositionFile().filename().string(), "devices.jsonl.forwarded");
    ForwardPosition read;
    EXPECT_EQ(LoadPosition(PositionFile(), &read, &error), PositionLoad::Read);
    EXPECT_EQ(read, position);
    // A version line comes first, then one key and value per line, each ended by a newline, in
    // this fixed order.
    EXPECT_EQ(Read(PositionFile()), "kestan-forwarded 1\noffset 1234\nline 5\ntail-length 300\ntail-sha256 " +
                                        Sha256Hex("line\n") + "\n");
}

TEST_F(PositionTest, MissingMeansFromTheStart)
{
    ForwardPosition read{9, 9, 9, "x"};
    std::string error;
    EXPECT_EQ(LoadPosition(PositionFile(), &read, &error), PositionLoad::Missing);
}

TEST_F(PositionTest, TextsThatAreNotAPosition)
{
    const std::string digest = Sha256Hex("x");
    // An empty text and a wrong version give the same message, and a short text and a negative
    // offset both count as a missing number. A tail of 13 bytes cannot end at offset 12, and zero
    // lines with a "-" digest cannot sit at a nonzero offset.
    const struct {
        std::string text;
        const char* problem;
    } cases[] = {
        {"", "not a forwarding position (its first line is not \"kestan-forwarded 1\")"},
        {"kestan-forwarded 2\n", "not a forwarding position (its first line is not \"kestan-forwarded 1\")"},
        {"kestan-forwarded 1\noffset 12\n", "a line is missing or not a number"},
        {"kestan-forwarded 1\noffset -1\nline 1\ntail-length 1\ntail-sha256 " + digest + "\n",
         "a line is missing or not a number"},
        {"kestan-forwarded 1\noffset 12\nline 1\ntail-length 3\ntail-sha256 abc\n",
         "the last line's digest is not a SHA-256"},
        {"kestan-forwarded 1\noffset 12\nline 1\ntail-length 13\ntail-sha256 " + digest + "\n",
         "its offset, line and last line do not agree"},
        {"kestan-forwarded 1\noffset 12\nline 0\ntail-length 0\ntail-sha256 -\n",
         "its offset, line and last line do not agree"},
    };
    for (const auto& c : cases) {
        ForwardPosition read;
        std::string problem;
        EXPECT_FALSE(ReadPositionText(c.text, &read, &problem)) << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
}

TEST_F(PositionTest, TheJournalHoldsOnlyTheVeryLinesForwarded)
{
    Append("first\nsecond\nthird\n");
    // "first\n" is 6 bytes and "second\n" is 7, so after the second line the offset is 13, the
    // line count 2 and the tail 7 bytes.
    const ForwardPosition afterSecond{13, 2, 7, Sha256Hex("second\n")};
    // Holds compares only the 7 bytes ending at offset 13 and needs the byte just before them to
    // be a line end. A different first line of the same length therefore passes, while a cut, a
    // change inside "second" or an unended first line fails.
    const struct {
        const char* journal;
        bool holds;
    } cases[] = {
        {"first\nsecond\nthird\n", true},
        {"first\nsecond\n", true},
        {"first\nsecond", false},          // cut inside the line
        {"first\n", false},                // truncated
        {"", false},
        {"firsT\nsecond\nthird\n", true},  // only the last confirmed line is compared
        {"first\nsecont\nthird\n", false},
        {"firstXsecond\nthird\n", false},  // the line before it is not ended
        {"other\nsecond\nmore lines\n", true},
    };
    for (const auto& c : cases) {
        Replace(c.journal);
        JournalFile file;
        std::string error;
        ASSERT_EQ(file.OpenAt(journal_, &error), JournalFile::Open::Opened);
        EXPECT_EQ(file.Holds(afterSecond), c.holds) << c.journal;
        // The default position, with nothing forwarded, is held by every journal, even an empty
        // one.
        EXPECT_TRUE(file.Holds(ForwardPosition())) << c.journal;
    }
}

TEST_F(PositionTest, LinesAreReadWholeWithThePositionAfterEach)
{
    // "a\r\n" is 3 bytes, "bb\n" 3 and "\n" 1, then "ccc" has no end.
    Append("a\r\nbb\n\nccc");
    JournalFile file;
    std::string error;
    ASSERT_EQ(file.OpenAt(journal_, &error), JournalFile::Open::Opened);
    bool torn = false;
    // With room for 10 lines only the three ended lines come back; the unended "ccc" sets torn.
    const std::vector<JournalLine> lines = file.ReadLines(ForwardPosition(), 10, &torn);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(torn);
    EXPECT_EQ(lines[0].text, "a");  // a Windows line end is not part of the record
    EXPECT_EQ(lines[1].text, "bb");
    EXPECT_EQ(lines[2].text, "");
    // After "bb" the offset is 3 + 3 = 6. The hash covers the raw bytes with the newline, not the
    // returned text.
    EXPECT_EQ(lines[1].after, (ForwardPosition{6, 2, 3, Sha256Hex("bb\n")}));
    EXPECT_EQ(lines[2].after.offset, 7u);
    uint64_t afterLast = 0;
    // The three line ends are counted from offset 0, and 7 is the offset just after the last.
    EXPECT_EQ(file.CountLineEnds(0, &afterLast), 3u);
    EXPECT_EQ(afterLast, 7u);

    const std::vector<JournalLine> two = file.ReadLines(ForwardPosition(), 2, &torn);
    EXPECT_EQ(two.size(), 2u);
    EXPECT_FALSE(torn);  // stopped by the count, not by a line still coming
}

TEST_F(PositionTest, AnOverlongLineIsCutButItsPositionAndGuardCoverAllOfIt)
{
    const std::string longLine(kMaxRecordLineBytes + 5000, 'x');
    Append(longLine + "\nnext\n");
    JournalFile file;
    std::string error;
    ASSERT_EQ(file.OpenAt(journal_, &error), JournalFile::Open::Opened);
    bool torn = false;
    const std::vector<JournalLine> lines = file.ReadLines(ForwardPosition(), 10, &torn);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].overlong);
    // Only the text is cut; the offset and digest cover the whole line and its newline, so Holds
    // still matches the journal.
    EXPECT_EQ(lines[0].text.size(), kMaxRecordLineBytes);
    EXPECT_EQ(lines[0].after.offset, longLine.size() + 1);
    EXPECT_EQ(lines[0].after.tailSha256, Sha256Hex(longLine + "\n"));
    EXPECT_TRUE(file.Holds(lines[0].after));
    EXPECT_EQ(lines[1].text, "next");
}

}  // namespace
}  // namespace kestan::records::test
