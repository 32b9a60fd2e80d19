// docs/records-database.md lists the table's columns; the list must be the
// table the forwarder creates: every column, its type, the key it is read
// from, in order.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "records/schema.h"

namespace kestan::records {
namespace {

// Formats a key as the doc writes it: in backquotes, prefixed by the object and a dot when there
// is one. Object adapter with key port gives `adapter.port`.
std::string KeyText(const JsonKey& key)
{
    return "`" + (key.object ? std::string(key.object) + "." : std::string()) + key.key + "`";
}

std::vector<std::string> TableRowsOfTheDoc()
{
    // KESTAN_DOCS_DIR must be defined when the test is built. EXPECT rather than ASSERT means a
    // missing file just yields no rows, and the size check below then fails.
    std::ifstream in(std::string(KESTAN_DOCS_DIR) + "/records-database.md");
    EXPECT_TRUE(in) << "docs/records-database.md";
    std::vector<std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        // A heading starting with "## The table:" opens the section and any other level-two
        // heading closes it. Inside it, only lines starting with "| " are kept.
        if (line.rfind("## The table:", 0) == 0) inTable = true;
        else if (line.rfind("## ", 0) == 0) inTable = false;
        if (inTable && line.rfind("| ", 0) == 0) rows.push_back(line);
    }
    return rows;
}

TEST(SchemaDocTest, TheDocumentedColumnsAreTheTablesColumns)
{
    const std::vector<std::string> rows = TableRowsOfTheDoc();
    // The header, the id first, the columns, then the record and when it came.
    ASSERT_EQ(rows.size(), 1 + 1 + kColumnCount + 2);
    // rows[0] is the header. Since rfind at position 0 only tests a prefix, the id row's meaning
    // text is not checked.
    EXPECT_EQ(rows[1].rfind("| id | uuid, primary key | `id` |", 0), 0u) << rows[1];
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        const Column& column = kColumns[c];
        // The expected row is built from the schema itself, so renaming, retyping or reordering a
        // column fails this test until the doc matches.
        std::string expected = "| " + std::string(column.name) + " | " + SqlType(column.type) + " | " +
                               KeyText(column.from);
        // A column with a fallback key adds ", else" followed by that key.
        if (column.orElse.key != nullptr) expected += ", else " + KeyText(column.orElse);
        expected += " | " + std::string(column.meaning) + " |";
        EXPECT_EQ(rows[2 + c], expected);
    }
    EXPECT_EQ(rows[2 + kColumnCount].rfind("| record | jsonb, not null |", 0), 0u);
    EXPECT_EQ(rows[3 + kColumnCount].rfind("| received_at | timestamptz, not null |", 0), 0u);
}

TEST(SchemaDocTest, TheCreatedTableHasEveryColumnWithItsType)
{
    const std::string sql = CreateSchemaSql();
    EXPECT_NE(sql.find("id uuid PRIMARY KEY"), std::string::npos);
    for (const Column& column : kColumns) {
        // Each column must appear as name, space, type, comma and newline, so a column written as
        // the statement's last line without a comma would not match.
        EXPECT_NE(sql.find(std::string(column.name) + " " + SqlType(column.type) + ",\n"), std::string::npos)
            << column.name;
    }
    EXPECT_NE(sql.find("record jsonb NOT NULL"), std::string::npos);
    EXPECT_NE(sql.find("CREATE VIEW kestan_yield"), std::string::npos);
}

TEST(SchemaDocTest, TheInsertCastsEachParameterToItsColumn)
{
    const std::string two = InsertSql(2);
    EXPECT_EQ(two.rfind("INSERT INTO kestan_records (id, station, ", 0), 0u);
    EXPECT_NE(two.find("($1::uuid, $2::text"), std::string::npos);
    // For two records, the last placeholder is number 2 × kParametersPerRecord, cast to jsonb. The
    // conflict clause must follow it directly so ids already stored are skipped.
    const std::string last = "$" + std::to_string(2 * kParametersPerRecord) + "::jsonb)";
    EXPECT_NE(two.find(last + " ON CONFLICT (id) DO NOTHING"), std::string::npos) << two;
}

}  // namespace
}  // namespace kestan::records
