// The records database: every statement the forwarder sends, and the one
// table of columns they are built from. A column is filled from a key of the
// record line (or a key within one of its objects); a key that is missing,
// null or of another type leaves the column NULL, and the whole line is kept
// in `record` whatever it holds. docs/records-database.md describes it.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

namespace kestan::records {

enum class ColumnType { Text, Integer, BigInteger, Timestamp };

// A key of the record line: `object` is null for a key at the top level.
struct JsonKey {
    const char* object;
    const char* key;
};

struct Column {
    const char* name;
    ColumnType type;
    JsonKey from;
    JsonKey orElse;  // read when `from` gives nothing; key null for none
    const char* meaning;
};

inline constexpr JsonKey kNoKey{nullptr, nullptr};

// In the order of the table and of the insert's parameters; the id column
// comes before them and the whole record after them.
inline constexpr Column kColumns[] = {
    {"station", ColumnType::Text, {nullptr, "station"}, kNoKey, "the station's name (the host name unless set)"},
    {"program_version", ColumnType::Text, {nullptr, "program_version"}, kNoKey, "the updater's version"},
    {"adapter_port", ColumnType::Text, {"adapter", "port"}, kNoKey, "the adapter's port"},
    {"adapter_serial", ColumnType::Text, {"adapter", "serial"}, kNoKey, "the adapter's USB serial number"},
    {"slot", ColumnType::Text, {"adapter", "slot"}, kNoKey, "the station's slot name for the adapter"},
    {"device_id", ColumnType::Text, {"before", "id"}, {"before_commit", "id"}, "the device's ID row, NNNNN:NNNNN"},
    {"hardware_code", ColumnType::Text, {"before", "h"}, {"before_commit", "h"}, "the device's hardware code"},
    {"boot_code", ColumnType::Text, {"before", "b"}, {"before_commit", "b"}, "its boot loader's code"},
    {"firmware_before", ColumnType::Text, {"before", "s"}, kNoKey, "the firmware code it ran when found"},
    // Older journals called the identity read just before the commit
    // "after"; it still shows the old firmware, so it is that column's, and
    // such a record names no firmware after.
    {"firmware_before_commit", ColumnType::Text, {"before_commit", "s"}, {"after", "s"},
     "the firmware code read just before the commit"},
    {"firmware_after", ColumnType::Text, {nullptr, "firmware_after"}, kNoKey,
     "the firmware code it runs once committed; NULL when it was not"},
    {"image_slot", ColumnType::Integer, {"image", "slot"}, kNoKey, "the image's slot in the data set"},
    {"image_name", ColumnType::Text, {"image", "name"}, kNoKey, "the image's name"},
    {"image_version", ColumnType::Text, {"image", "version"}, kNoKey, "the image's version, VV.VV"},
    {"image_sha256", ColumnType::Text, {"image", "sha256"}, kNoKey, "the image's SHA-256, hexadecimal"},
    {"data_set_name", ColumnType::Text, {"data_set", "name"}, kNoKey, "the data set's name"},
    {"data_set_version", ColumnType::Text, {"data_set", "version"}, kNoKey, "the data set's version"},
    {"data_set_digest", ColumnType::Text, {"data_set", "digest"}, kNoKey, "the data set's digest, hexadecimal"},
    {"data_set_signer", ColumnType::Text, {"data_set", "signer"}, kNoKey, "the fingerprint of its signer's key"},
    {"result_code", ColumnType::Integer, {"result", "code"}, kNoKey, "the cycle's result code"},
    {"result_meaning", ColumnType::Text, {"result", "meaning"}, kNoKey, "what the result means"},
    {"record_retries", ColumnType::Integer, {nullptr, "record_retries"}, kNoKey, "records the device made sent again"},
    {"pair_id", ColumnType::Text, {nullptr, "pair"}, kNoKey, "the bridged pair both records share"},
    {"pair_position", ColumnType::Text, {nullptr, "position"}, kNoKey, "behind or bridge"},
    {"start_time", ColumnType::Timestamp, {nullptr, "start"}, kNoKey, "when the device was found"},
    {"end_time", ColumnType::Timestamp, {nullptr, "end"}, kNoKey, "when it was done with"},
    {"duration_ms", ColumnType::BigInteger, {nullptr, "duration_ms"}, kNoKey, "end less start, in milliseconds"},
};
inline constexpr std::size_t kColumnCount = std::size(kColumns);
// Parameters of one record in the insert: the id, the columns, the record.
inline constexpr std::size_t kParametersPerRecord = kColumnCount + 2;

inline constexpr const char* kRecordsTable = "kestan_records";
inline constexpr const char* kYieldView = "kestan_yield";

// One query: true when the table and the view are both there, so that a
// user without the right to create them can still insert.
std::string SchemaPresentSql();
// Creates what is missing, under a lock that keeps stations which start
// together from creating it at the same time. One transaction.
std::string CreateSchemaSql();
// Inserts `records` records in one statement; a record whose id is there
// already is left as it is. Its parameters: kParametersPerRecord a record.
std::string InsertSql(std::size_t records);
// The SQL type of a column, as created.
const char* SqlType(ColumnType type);

}  // namespace kestan::records
