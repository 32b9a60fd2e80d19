// A device record as one line of JSON (JSON Lines): one object, no newline
// inside it, the same keys in the same order every time, absent values as
// null, so that a line can be read with any JSON reader and the file with
// grep, jq or a spreadsheet import.
#pragma once

#include <string>
#include <string_view>

#include "front/report/device_record.h"

namespace kestan::report {

// The record as one JSON object, without the line's newline.
std::string JsonLine(const DeviceRecord& record);

// `text` as a JSON string, quotes included. Quotes and backslashes are
// escaped; control characters and every byte outside ASCII become \u00XX, so
// the line is plain ASCII whatever bytes a port name or an image name holds,
// and each byte can be recovered.
std::string JsonString(std::string_view text);

}  // namespace kestan::report
