/*
 * Turns one journal line into a RecordRow: the id, one text value per column of kColumns, and the
 * line itself. ReadRecordLine parses once, with a callback that watches depth and NUL characters,
 * then takes the id or derives one. It fills each column through ColumnValue, which looks up the
 * column's source keys and converts a value through ColumnText. Values that are missing or do not
 * fit a column become nullopt, so the row carries NULL there rather than failing.
 */
#include "records/record_row.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "records/digests.h"
#include "records/record_id.h"

namespace kestan::records {
namespace {

using Json = nlohmann::json;

constexpr const char* kIdKey = "id";
// Every record a journal has ever held has a result; a line without an id
// is taken as an older record only when it has one.
constexpr const char* kOlderRecordMark = "result";

// The namespace of the ids derived from the bytes of older journal lines.
constexpr UuidBytes kOlderLineNamespace = {
    std::byte{0x34}, std::byte{0xe0}, std::byte{0x1f}, std::byte{0x48}, std::byte{0x68}, std::byte{0x75},
    std::byte{0x4b}, std::byte{0xc7}, std::byte{0xb6}, std::byte{0x9b}, std::byte{0x62}, std::byte{0xfb},
    std::byte{0x74}, std::byte{0x25}, std::byte{0xa8}, std::byte{0x89}};
constexpr unsigned kNameVersion = 5;

const Json* Find(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A key with no name yields no value. With an object name, the key is looked up one level down,
// and a missing or non-object holder yields nothing.
const Json* At(const Json& record, const JsonKey& where)
{
    if (where.key == nullptr) return nullptr;
    const Json* holder = &record;
    if (where.object != nullptr) {
        holder = Find(record, where.object);
        if (holder == nullptr || !holder->is_object()) return nullptr;
    }
    return Find(*holder, where.key);
}

template <typename Int>
std::optional<std::string> IntegerText(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        // Unsigned values are checked only against the maximum, signed ones against both ends. For
        // an Integer column, 3000000000 exceeds int32_t's maximum and gives nullopt, so the column
        // stays NULL.
        if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
        return std::to_string(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<int64_t>();
        if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return std::nullopt;
        return std::to_string(v);
    }
    return std::nullopt;
}

// The column's text from one value; nullopt when it does not fit the column.
std::optional<std::string> ColumnText(ColumnType type, const Json& value)
{
    switch (type) {
    case ColumnType::Text:
        if (value.is_string()) return value.get<std::string>();
        // A number in a text column keeps its JSON spelling, so 1.5 becomes "1.5"; booleans, null,
        // objects and arrays give NULL.
        if (value.is_number()) return value.dump();
        return std::nullopt;
    case ColumnType::Integer: return IntegerText<int32_t>(value);
    case ColumnType::BigInteger: return IntegerText<int64_t>(value);
    case ColumnType::Timestamp:
        if (value.is_string() && IsRecordTime(value.get_ref<const std::string&>())) return value.get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> ColumnValue(const Json& record, const Column& column)
{
    // The fallback key is also tried when the first key holds a value that does not fit the
    // column, not only when that key is absent.
    for (const JsonKey& where : {column.from, column.orElse}) {
        const Json* value = At(record, where);
        if (value == nullptr) continue;
        if (auto text = ColumnText(column.type, *value)) return text;
    }
    return std::nullopt;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value)
{
    // Fails when the text is too short, so every later position check in IsRecordTime stays within
    // bounds.
    if (at + count > text.size()) return false;
    *value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

bool CharAt(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

}  // namespace

bool IsRecordTime(std::string_view text)
{
    constexpr int kFirstYear = 1;
    constexpr int kLastHour = 23;
    constexpr int kLastMinute = 59;
    constexpr int kLastSecond = 59;
    constexpr std::size_t kMostFractionDigits = 9;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, &year) || !CharAt(text, 4, '-') || !Digits(text, 5, 2, &month) || !CharAt(text, 7, '-') ||
        !Digits(text, 8, 2, &day) || !CharAt(text, 10, 'T') || !Digits(text, 11, 2, &hour) ||
        !CharAt(text, 13, ':') || !Digits(text, 14, 2, &minute) || !CharAt(text, 16, ':') ||
        !Digits(text, 17, 2, &second)) {
        return false;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // date.ok() checks the day against the month, so day 30 in month 02 is refused; year 0000 and
    // second 60 are refused as well.
    if (year < kFirstYear || !date.ok() || hour > kLastHour || minute > kLastMinute || second > kLastSecond) {
        return false;
    }
    std::size_t at = 19;
    if (CharAt(text, at, '.')) {
        // A fraction needs between one and nine digits; a bare dot fails.
        const std::size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == first || at - first > kMostFractionDigits) return false;
    }
    if (CharAt(text, at, 'Z')) return at + 1 == text.size();
    int offsetHours = 0, offsetMinutes = 0;
    // An offset must be exactly a sign, two digits, a colon and two digits at the end of the text,
    // with hours up to 23.
    return (CharAt(text, at, '+') || CharAt(text, at, '-')) && Digits(text, at + 1, 2, &offsetHours) &&
           CharAt(text, at + 3, ':') && Digits(text, at + 4, 2, &offsetMinutes) && at + 6 == text.size() &&
           offsetHours <= kLastHour && offsetMinutes <= kLastMinute;
}

std::string DerivedRecordId(std::string_view line)
{
    return UuidText(StampUuid(NameUuidBytes(kOlderLineNamespace, line), kNameVersion));
}

bool ReadRecordLine(std::string_view line, RecordRow* row, std::string* problem)
{
    // Checked before parsing, so an oversized line costs no parse.
    if (line.size() > kMaxRecordLineBytes) {
        *problem = "longer than " + std::to_string(kMaxRecordLineBytes) + " bytes";
        return false;
    }
    // Checked while the line is read, without recursion: the server stores
    // no NUL character in text or jsonb, and a record is nested two deep.
    std::string refusal;
    const Json::parser_callback_t check = [&refusal](int depth, Json::parse_event_t event, Json& parsed) {
        // Only the first refusal is kept. The callback always returns true, so parsing goes on,
        // and a syntax error is still reported first by the checks below.
        if (depth > kMaxRecordDepth && refusal.empty()) {
            refusal = "nested deeper than " + std::to_string(kMaxRecordDepth) + " levels";
        }
        if ((event == Json::parse_event_t::key || event == Json::parse_event_t::value) && parsed.is_string() &&
            parsed.get_ref<const std::string&>().find('\0') != std::string::npos && refusal.empty()) {
            refusal = "holds a NUL character (\\u0000), which the database cannot store";
        }
        return true;
    };
    Json record = Json::parse(line, check, /*allow_exceptions=*/false);
    if (record.is_discarded()) {
        *problem = "not JSON";
        return false;
    }
    if (!refusal.empty()) {
        *problem = refusal;
        return false;
    }
    if (!record.is_object()) {
        *problem = "not a JSON object";
        return false;
    }
    RecordRow read;
    const Json* id = Find(record, kIdKey);
    // A null id counts as no id. An id of any other type, or a string that is not a UUID, rejects
    // the line rather than falling back to a derived id.
    if (id != nullptr && !id->is_null()) {
        std::optional<std::string> canonical;
        if (id->is_string()) canonical = CanonicalUuid(id->get_ref<const std::string&>());
        if (!canonical) {
            *problem = "its id is not a UUID";
            return false;
        }
        read.id = *canonical;
    } else if (const Json* result = Find(record, kOlderRecordMark); result != nullptr && result->is_object()) {
        // The id depends on every byte of the line, so a line that differs only in spacing gets a
        // different id.
        read.id = DerivedRecordId(line);
        read.idDerived = true;
    } else {
        *problem = "no id, and no result of an older record";
        return false;
    }
    for (std::size_t c = 0; c < kColumnCount; ++c) read.values[c] = ColumnValue(record, kColumns[c]);
    // The line is kept byte for byte, not rebuilt from the parsed value.
    read.json.assign(line);
    *row = std::move(read);
    return true;
}

}  // namespace kestan::records
