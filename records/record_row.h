// One line of the journal read as a record: its id, the value of each column
// of the records table (records/schema.h) in the text form the server takes,
// and the line itself for the record's jsonb column.
//
// Only the id matters for a record to be sent. A line that carries none but
// is plainly a record (an object with a "result", as every journal written
// before records had ids) is given one derived from its bytes: a name-based
// UUID (version 5), so the same line forwarded twice is still kept once.
// Anything else is not a record: the reason says why.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "records/schema.h"

namespace kestan::records {

struct RecordRow {
    std::string id;        // canonical UUID text
    bool idDerived = false;  // an older line without an id
    std::array<std::optional<std::string>, kColumnCount> values;  // nullopt: NULL
    std::string json;      // the line as it came, without its line end
};

// Longest line taken as a record; a record line is well under a kilobyte.
inline constexpr std::size_t kMaxRecordLineBytes = 1u << 20;
// Deepest nesting of objects and arrays taken; a record line has two.
inline constexpr int kMaxRecordDepth = 16;

// `line` (without its '\n') as a record. False, with why it is not one in
// `problem`, for a line that is not a JSON object, holds no id and is no
// older record, has an id that is not a UUID, or holds what the database
// cannot store (a NUL character, nesting deeper than kMaxRecordDepth).
bool ReadRecordLine(std::string_view line, RecordRow* row, std::string* problem);

// Whether `text` is a date and time the timestamptz column takes as it is:
// YYYY-MM-DDTHH:MM:SS, optional fraction, then Z or a +HH:MM offset.
bool IsRecordTime(std::string_view text);

// The id an older line without one is given: a version 5 UUID of its bytes.
std::string DerivedRecordId(std::string_view line);

}  // namespace kestan::records
