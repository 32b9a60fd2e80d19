#include "records/schema.h"

#include "control/cycle_results.h"

namespace kestan::records {
namespace {

// Any constant will do as long as every station uses the same: it names the
// lock under which the schema is created.
constexpr long long kSchemaLock = 0x4B455354414E;  // "KESTAN"

constexpr int kUpdated = static_cast<int>(CycleResult::Done);
constexpr int kUpToDate = static_cast<int>(CycleResult::UpToDate);

std::string Quoted(const char* text) { return std::string("'") + text + "'"; }

}  // namespace

const char* SqlType(ColumnType type)
{
    switch (type) {
    case ColumnType::Text: return "text";
    case ColumnType::Integer: return "integer";
    case ColumnType::BigInteger: return "bigint";
    case ColumnType::Timestamp: return "timestamptz";
    }
    return "text";
}

std::string SchemaPresentSql()
{
    return std::string("SELECT to_regclass(") + Quoted(kRecordsTable) + ") IS NOT NULL AND to_regclass(" +
           Quoted(kYieldView) + ") IS NOT NULL";
}

std::string CreateSchemaSql()
{
    const std::string table = kRecordsTable;
    std::string sql = "SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ");\n";
    sql += "CREATE TABLE IF NOT EXISTS " + table + " (\n  id uuid PRIMARY KEY";
    for (const Column& column : kColumns) sql += ",\n  " + std::string(column.name) + " " + SqlType(column.type);
    sql += ",\n  record jsonb NOT NULL,\n  received_at timestamptz NOT NULL DEFAULT now()\n);\n";
    sql += "CREATE INDEX IF NOT EXISTS " + table + "_station_start ON " + table + " (station, start_time);\n";
    // A view has no IF NOT EXISTS, and OR REPLACE would undo a change made
    // to it on the server: it is created only when missing.
    const std::string updated = "count(*) FILTER (WHERE result_code = " + std::to_string(kUpdated) + ")";
    sql += "DO $kestan$ BEGIN IF to_regclass(" + Quoted(kYieldView) + ") IS NULL THEN\n";
    sql += "CREATE VIEW " + std::string(kYieldView) + " AS SELECT\n"
           "  station,\n"
           "  (start_time AT TIME ZONE 'UTC')::date AS day,\n"
           "  image_name,\n"
           "  image_version,\n"
           "  count(*) AS records,\n"
           "  " + updated + " AS updated,\n"
           "  count(*) FILTER (WHERE result_code = " + std::to_string(kUpToDate) + ") AS up_to_date,\n"
           "  count(*) FILTER (WHERE result_code NOT IN (" + std::to_string(kUpdated) + ", " +
           std::to_string(kUpToDate) + ")) AS failed,\n"
           "  round(100.0 * " + updated + " / NULLIF(count(*) FILTER (WHERE result_code <> " +
           std::to_string(kUpToDate) + "), 0), 1) AS yield_percent\n"
           "FROM " + table + "\nGROUP BY station, day, image_name, image_version;\n";
    sql += "END IF; END $kestan$;\n";
    return sql;
}

std::string InsertSql(std::size_t records)
{
    std::string sql = std::string("INSERT INTO ") + kRecordsTable + " (id";
    for (const Column& column : kColumns) sql += std::string(", ") + column.name;
    sql += ", record) VALUES ";
    std::size_t parameter = 0;
    for (std::size_t r = 0; r < records; ++r) {
        sql += r == 0 ? "(" : ", (";
        // Each parameter cast to its column's type, so that the server
        // never has to guess it across the rows of the list.
        sql += "$" + std::to_string(++parameter) + "::uuid";
        for (const Column& column : kColumns) sql += ", $" + std::to_string(++parameter) + "::" + SqlType(column.type);
        sql += ", $" + std::to_string(++parameter) + "::jsonb";
        sql += ")";
    }
    sql += " ON CONFLICT (id) DO NOTHING";
    return sql;
}

}  // namespace kestan::records
