// A journal line read as a record: each column from its key, NULL for what is
// missing or does not fit, the id required (or derived for an older record),
// and every reason a line is not a record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/record_row.h"
#include "records/schema.h"
#include "records_fixture.h"

namespace kestan::records::test {
namespace {

// Checks ReadRecordLine, which turns one journal line into a RecordRow holding an id, the line's
// JSON and one optional value per schema column. It also checks IsRecordTime, which decides which
// time texts are taken. This helper finds a column by name in kColumns, whose order matches
// row.values, and fails the test for an unknown name. The tests cover a full record, values that
// are kept or made NULL, every refusal message, the form an id is stored in and the id derived for
// an older line.
std::optional<std::string> Column(const RecordRow& row, const std::string& name)
{
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (name == kColumns[c].name) return row.values[c];
    }
    ADD_FAILURE() << "no column " << name;
    return std::nullopt;
}

TEST(RecordRowTest, EveryColumnOfAFullRecord)
{
    RecordRow row;
    std::string problem;
    // RecordLine(42) is the fixture's full record, carrying TestId(42) as its id.
    ASSERT_TRUE(ReadRecordLine(RecordLine(42), &row, &problem)) << problem;
    const struct {
        const char* column;
        const char* value;
    } expected[] = {
        {"station", "line-3-a"}, {"program_version", "1.3"}, {"adapter_port", "/dev/ttyUSB0"},
        {"adapter_serial", "A50285BI"}, {"slot", "left"}, {"device_id", "01234:00056"}, {"hardware_code", "0001"},
        {"boot_code", "0002"}, {"firmware_before", "033E"}, {"firmware_before_commit", "033E"},
        {"firmware_after", "0340"}, {"image_slot", "3"}, {"image_name", "KX42_FR"}, {"image_version", "03.40"},
        {"image_sha256", "ab12"}, {"data_set_name", "set-2026-12"}, {"data_set_version", "7"},
        {"data_set_digest", "cd34"}, {"result_code", "0"}, {"result_meaning", "every step done"},
        {"record_retries", "0"}, {"start_time", "2026-12-13T10:00:00.000Z"},
        {"end_time", "2026-12-13T10:00:11.400Z"}, {"duration_ms", "11400"},
    };
    for (const auto& [column, value] : expected) EXPECT_EQ(Column(row, column), std::string(value)) << column;
    // The full record has no value for these three columns, so each is NULL.
    for (const char* null : {"data_set_signer", "pair_id", "pair_position"}) {
        EXPECT_EQ(Column(row, null), std::nullopt) << null;
    }
    EXPECT_EQ(row.id, TestId(42));
    EXPECT_EQ(row.json, RecordLine(42));
}

TEST(RecordRowTest, ValuesThatDoNotFitTheirColumnAreNull)
{
    // record_retries keeps -2 but not 2^32 or non-integers, while duration_ms keeps 2^32 but not
    // 2^64-1. A number in a text column becomes its text, but a boolean does not. A time must be a
    // real date, and an offset zone is kept as written.
    const struct {
        const char* line;
        const char* column;
        std::optional<std::string> value;
    } cases[] = {
        {R"({"id":"%","record_retries":"3"})", "record_retries", std::nullopt},
        {R"({"id":"%","record_retries":3.5})", "record_retries", std::nullopt},
        {R"({"id":"%","record_retries":4294967296})", "record_retries", std::nullopt},
        {R"({"id":"%","record_retries":-2})", "record_retries", "-2"},
        {R"({"id":"%","duration_ms":4294967296})", "duration_ms", "4294967296"},
        {R"({"id":"%","duration_ms":18446744073709551615})", "duration_ms", std::nullopt},
        {R"({"id":"%","station":true})", "station", std::nullopt},
        {R"({"id":"%","station":12})", "station", "12"},
        {R"({"id":"%","adapter":"ttyUSB0"})", "adapter_port", std::nullopt},
        {R"({"id":"%","adapter":null})", "adapter_serial", std::nullopt},
        {R"({"id":"%","start":"yesterday"})", "start_time", std::nullopt},
        {R"({"id":"%","start":"2026-02-30T10:00:00Z"})", "start_time", std::nullopt},
        {R"({"id":"%","start":"2026-12-13T10:00:00+01:00"})", "start_time", "2026-12-13T10:00:00+01:00"},
        // The identity read before the commit stands in for one read first.
        {R"({"id":"%","before":null,"before_commit":{"id":"00001:00002"}})", "device_id", "00001:00002"},
        // Older journals named the identity read just before the commit
        // "after": it still shows the old firmware, and names none after.
        {R"({"id":"%","after":{"s":"0101"}})", "firmware_before_commit", "0101"},
        {R"({"id":"%","after":{"s":"0101"}})", "firmware_after", std::nullopt},
        {R"({"id":"%","before_commit":{"s":"0101"},"after":{"s":"0999"}})", "firmware_before_commit", "0101"},
        {R"({"id":"%","firmware_after":"0102","after":{"s":"0101"}})", "firmware_after", "0102"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        // Puts TestId(1) in place of the % so that every case carries a valid id.
        line.replace(line.find('%'), 1, TestId(1));
        RecordRow row;
        std::string problem;
        ASSERT_TRUE(ReadRecordLine(line, &row, &problem)) << line << ": " << problem;
        EXPECT_EQ(Column(row, c.column), c.value) << line;
    }
}

TEST(RecordRowTest, LinesThatAreNotRecords)
{
    // Each line fails with exactly this problem. An id that is present but malformed is refused
    // even next to a result, and a null id with a result that is not an object counts as no id. A
    // NUL is refused in a key as well as a value, and 20 brackets inside the object pass 16
    // levels.
    const struct {
        std::string line;
        const char* problem;
    } cases[] = {
        {"", "not JSON"},
        {"{\"id\":", "not JSON"},
        {"\xff\xfe{}", "not JSON"},
        {R"({"id":"x","station":"\xc3"})", "not JSON"},  // not UTF-8
        {"42", "not a JSON object"},
        {R"(["id"])", "not a JSON object"},
        {R"({"station":"a"})", "no id, and no result of an older record"},
        {R"({"id":null,"result":5})", "no id, and no result of an older record"},
        {R"({"id":"1234","result":{}})", "its id is not a UUID"},
        {R"({"id":7})", "its id is not a UUID"},
        {R"({"id":"00000000-0000-4000-8000-00000000000g"})", "its id is not a UUID"},
        {R"({"id":"00000000-0000-4000-8000-000000000001","port":"a\u0000b"})",
         "holds a NUL character (\\u0000), which the database cannot store"},
        {R"({"id":"00000000-0000-4000-8000-000000000001","a\u0000":1})",
         "holds a NUL character (\\u0000), which the database cannot store"},
        {R"({"id":"00000000-0000-4000-8000-000000000001","x":)" + std::string(20, '[') + std::string(20, ']') + "}",
         "nested deeper than 16 levels"},
        {std::string(kMaxRecordLineBytes + 1, ' '), "longer than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        RecordRow row;
        std::string problem;
        // Only the first 80 characters are printed, since one case is longer than the line limit.
        EXPECT_FALSE(ReadRecordLine(c.line, &row, &problem)) << c.line.substr(0, 80);
        EXPECT_EQ(problem, c.problem) << c.line.substr(0, 80);
    }
}

TEST(RecordRowTest, AnIdInCapitalsIsStoredInItsCanonicalForm)
{
    RecordRow row;
    std::string problem;
    // Capital hex digits are accepted and stored lowered.
    ASSERT_TRUE(ReadRecordLine(R"({"id":"0A1B2C3D-0000-4000-8000-00000000ABCD"})", &row, &problem)) << problem;
    EXPECT_EQ(row.id, "0a1b2c3d-0000-4000-8000-00000000abcd");
}

TEST(RecordRowTest, AnOlderRecordsIdIsAVersion5UuidOfItsBytes)
{
    const std::string a = R"({"start":"2024-03-05T14:07:09.250Z","result":{"code":0}})";
    // The two lines differ by one millisecond digit in start.
    const std::string b = R"({"start":"2024-03-05T14:07:09.251Z","result":{"code":0}})";
    RecordRow row;
    std::string problem;
    ASSERT_TRUE(ReadRecordLine(a, &row, &problem)) << problem;
    EXPECT_TRUE(row.idDerived);
    EXPECT_EQ(row.id, DerivedRecordId(a));
    EXPECT_NE(DerivedRecordId(a), DerivedRecordId(b));
    // 36 characters are 32 hex digits and 4 hyphens.
    EXPECT_EQ(row.id.size(), 36u);
    EXPECT_EQ(row.id[14], '5');                                  // version 5
    EXPECT_NE(std::string("89ab").find(row.id[19]), std::string::npos);  // RFC 4122 variant
}

TEST(RecordRowTest, RecordTimes)
{
    // Taken are a date, T, a time with an optional fraction of up to at least six digits, and Z or
    // a ±hh:mm offset. Refused are a dot with no digits, 29 February in a non-leap year, month 13,
    // hour 24, minute or second 60, a space for T, a missing zone, year 0000, trailing text, a
    // one-digit offset hour and ten fraction digits.
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"2026-12-13T10:00:00.000Z", true}, {"2026-12-13T10:00:00Z", true}, {"2024-02-29T23:59:59.123456Z", true},
        {"2026-12-13T10:00:00-05:30", true}, {"2026-12-13T10:00:00.Z", false}, {"2025-02-29T10:00:00Z", false},
        {"2026-13-01T10:00:00Z", false}, {"2026-12-13T24:00:00Z", false}, {"2026-12-13T10:60:00Z", false},
        {"2026-12-13T10:00:60Z", false}, {"2026-12-13 10:00:00Z", false}, {"2026-12-13T10:00:00", false},
        {"0000-01-01T00:00:00Z", false}, {"2026-12-13T10:00:00Zjunk", false}, {"2026-12-13T10:00:00+5:00", false},
        {"2026-12-13T10:00:00.1234567890Z", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRecordTime(c.text), c.taken) << c.text;
}

}  // namespace
}  // namespace kestan::records::test
