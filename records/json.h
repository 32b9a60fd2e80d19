// JSON as the records and the station's stream write and read it: one module
// for both ways, on nlohmann-json.
//
// Text is written as UTF-8: valid UTF-8 as its characters, so that a reader
// shows "Zápis" as it is; what JSON requires escaped (quotes, backslashes,
// control characters) escaped; and every byte that is not part of valid
// UTF-8 (a name in a legacy code page, a cut sequence) written as U+FFFD,
// the replacement character, so that a line is always valid JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/device_record.h"

namespace kestan::records {

// Objects keep their keys in the order they were added.
using Json = nlohmann::ordered_json;

// `value` as compact JSON text on one line, by the rules above.
std::string JsonText(const Json& value);
// `text` as a JSON string, quotes included, by the rules above.
std::string JsonString(std::string_view text);

// The value that `text` holds, all of it; nullopt when it is not one JSON
// value (or holds something after it).
std::optional<Json> ParseJson(std::string_view text);
// The string that the JSON string `text` holds; nullopt for anything else.
std::optional<std::string> ParseJsonString(std::string_view text);

// The record as one JSON object, without the line's newline: the same keys
// in the same order every time, absent values as null, so that a line can be
// read with any JSON reader and the file with grep, jq or a spreadsheet.
std::string JsonLine(const DeviceRecord& record);

}  // namespace kestan::records
