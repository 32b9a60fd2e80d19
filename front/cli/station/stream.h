// What an adapter's process tells the station's supervisor: one line a
// message on its standard output, a word and, for most, one JSON value:
//
//   hello {"version":2,"name":"/dev/ttyUSB0","serial":"A50285BI"}
//   row "..."                         a row of the status log, for people only
//   note "/dev/ttyUSB0: Permission denied (...)"   why the adapter fails, or a change to hear of
//   record {...}                      one device's report line, exactly as it goes into the report
//   alive 18342                       every second: the count of the process's adapter and clock calls
//
// and each of the core's events (events/core_events.h), by which the
// supervisor knows where each adapter stands; it never reads the rows:
//
//   opened                          open-failed "REASON"         disconnected "REASON"
//   searching                       detected                     not-detected
//   identity {"hw":1553,"boot":515,"sw":830,"first":1000,"second":7}
//   bridge                          image {"slot":3,"name":"KX40_EN","version":"03.12"}
//   progress {"done":120,"total":640}                            identity-again {...}
//   commit                          ended {"result":0}           awaiting-disconnect
//
// JSON keeps every line one line (no row or name can break it) and texts as
// UTF-8 (records/json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events/core_events.h"

namespace kestan::cli {

inline constexpr int kStationStreamVersion = 2;
// The supervisor's one command on a process's standard input.
inline constexpr char kStopCommand[] = "stop";

enum class LineKind { Hello, Row, Note, Record, Alive, Core };

struct StreamLine {
    LineKind kind = LineKind::Row;
    // Core: the event. A CycleEnded read from a line has no account (the
    // records travel as record lines); an ImageChosen has no catalogue
    // entry (its name and version are below).
    CoreEvent core;
    std::string text;     // Hello: the adapter's name; Row, Note: the text; Record: the JSON object;
                          // Core ImageChosen: the image's name
    std::string serial;   // Hello: the adapter's USB serial number
    std::string version;  // Core ImageChosen: the image's display version
    int64_t number = 0;   // Alive: the count of calls
};

// Messages other than the core's events.
StreamLine HelloLine(const std::string& name, const std::string& serial);
StreamLine TextLine(LineKind kind, std::string text);  // Row, Note, Record
StreamLine AliveLine(int64_t calls);
StreamLine CoreLine(const CoreEvent& event);

// The line, without its newline.
std::string FormatLine(const StreamLine& line);
// The message on `line`; nullopt for a line that is not one (unknown word,
// a missing or malformed value, another stream version, a record that is
// not one JSON object).
std::optional<StreamLine> ParseLine(std::string_view line);

}  // namespace kestan::cli
