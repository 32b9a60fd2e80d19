// What a station worker tells its supervisor: one event a line on its
// standard output. The first word names the event; texts are JSON strings
// (every byte outside printable ASCII escaped), so no row can break a line
// or be mistaken for another event.
//
//   hello 1 "NAME" "SERIAL"   the stream's version, the adapter's name and USB serial number
//   clear                     the log was emptied: a new cycle begins
//   row "TEXT"                a row was appended to the log
//   status "TEXT"             the status row changed (the step and its percentage)
//   note "TEXT"               why the adapter fails, or a change the operator should hear of
//   result N                  a cycle ended with result N
//   record {...}              one device's report line, exactly as it goes into the report
//   alive N                   every second: the count of the worker's calls to its adapter and clock
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestan::cli {

enum class EventKind { Hello, Clear, Row, Status, Note, Result, Record, Alive };

struct StationEvent {
    EventKind kind = EventKind::Clear;
    std::string text;    // Hello: the adapter's name; Row, Status, Note: the text; Record: the JSON object
    std::string serial;  // Hello only
    int64_t number = 0;  // Result, Alive
};

inline constexpr int kStationStreamVersion = 1;
// The supervisor's one command on a worker's standard input.
inline constexpr char kStopCommand[] = "stop";

// The event as one line, without its newline.
std::string FormatEvent(const StationEvent& event);
// The event on `line`; nullopt for a line that is not one (unknown word,
// missing or malformed value, another stream version, a record that is not
// one JSON object on one line).
std::optional<StationEvent> ParseEvent(std::string_view line);

// The text of a JSON string as JsonString writes it, quotes included;
// nullopt when it is not one. `used` gets the characters it took.
std::optional<std::string> ParseJsonString(std::string_view text, std::size_t* used);

}  // namespace kestan::cli
