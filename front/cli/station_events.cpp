#include "front/cli/station_events.h"

#include <charconv>

#include "front/report/json_lines.h"

namespace kestan::cli {
namespace {

// What follows an event's word.
enum class Payload { None, Text, Number, Hello, Object };

struct EventRule {
    EventKind kind;
    const char* word;
    Payload payload;
};

// The words are unique; FormatEvent and ParseEvent both take the first rule that matches.
constexpr EventRule kEventRules[] = {
    {EventKind::Hello, "hello", Payload::Hello},   {EventKind::Clear, "clear", Payload::None},
    {EventKind::Row, "row", Payload::Text},        {EventKind::Status, "status", Payload::Text},
    {EventKind::Note, "note", Payload::Text},      {EventKind::Result, "result", Payload::Number},
    {EventKind::Record, "record", Payload::Object}, {EventKind::Alive, "alive", Payload::Number},
};

const EventRule& RuleOf(EventKind kind)
{
    for (const EventRule& rule : kEventRules)
        if (rule.kind == kind) return rule;
    // Reached only for a kind missing from the table; the event is then formatted as hello.
    return kEventRules[0];  // unreachable: every kind has its rule
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One \uXXXX escape at `text` (after the backslash and u) whose value is a
// byte, as JsonString writes them.
std::optional<char> EscapedByte(std::string_view text)
{
    // Exactly four hex digits of either case: "00FF" gives byte 0xFF, "0100" is refused as more
    // than a byte.
    if (text.size() < 4) return std::nullopt;
    int value = 0;
    for (char c : text.substr(0, 4)) {
        const int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
    }
    if (value > 0xFF) return std::nullopt;
    return static_cast<char>(value);
}

std::optional<int64_t> ParseNumber(std::string_view text)
{
    int64_t value = 0;
    // from_chars takes an optional '-' and no '+' or spaces, and the whole text must be used: "12
    // " and the empty text are both refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A text payload: one JSON string and nothing after it.
std::optional<std::string> WholeString(std::string_view text)
{
    std::size_t used = 0;
    auto value = ParseJsonString(text, &used);
    if (!value || used != text.size()) return std::nullopt;
    return value;
}

// hello's payload: the version, a space, the name, a space, the serial.
bool ParseHello(std::string_view text, StationEvent* event)
{
    const std::size_t space = text.find(' ');
    // A hello from another stream version is refused, as is a version that is not a number.
    if (space == std::string_view::npos || ParseNumber(text.substr(0, space)) != kStationStreamVersion) return false;
    text.remove_prefix(space + 1);
    std::size_t used = 0;
    auto name = ParseJsonString(text, &used);
    // The name must be followed by exactly one space and then the serial as the rest of the line.
    if (!name || used >= text.size() || text[used] != ' ') return false;
    auto serial = WholeString(text.substr(used + 1));
    if (!serial) return false;
    event->text = std::move(*name);
    event->serial = std::move(*serial);
    return true;
}

bool ParsePayload(Payload payload, std::string_view text, StationEvent* event)
{
    switch (payload) {
    // Nothing may follow the word.
    case Payload::None: return text.empty();
    case Payload::Text: {
        auto value = WholeString(text);
        if (value) event->text = std::move(*value);
        return value.has_value();
    }
    case Payload::Number: {
        auto value = ParseNumber(text);
        if (value) event->number = *value;
        return value.has_value();
    }
    case Payload::Hello: return ParseHello(text, event);
    case Payload::Object:
        // A record is passed on as it is; it must at least be one object.
        if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
        event->text = std::string(text);
        return true;
    }
    return false;
}

}  // namespace

std::string FormatEvent(const StationEvent& event)
{
    const EventRule& rule = RuleOf(event.kind);
    std::string line = rule.word;
    switch (rule.payload) {
    case Payload::None: break;
    case Payload::Text: line += " " + report::JsonString(event.text); break;
    case Payload::Number: line += " " + std::to_string(event.number); break;
    case Payload::Hello:
        line += " " + std::to_string(kStationStreamVersion) + " " + report::JsonString(event.text) + " " +
                report::JsonString(event.serial);
        break;
    case Payload::Object: line += " " + event.text; break;
    }
    return line;
}

std::optional<StationEvent> ParseEvent(std::string_view line)
{
    // A newline anywhere makes it more than one message.
    if (line.find('\n') != std::string_view::npos) return std::nullopt;
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    for (const EventRule& rule : kEventRules) {
        if (word != rule.word) continue;
        StationEvent event;
        event.kind = rule.kind;
        // A word that needs a payload but has no space after it is refused.
        if (space == std::string_view::npos && rule.payload != Payload::None) return std::nullopt;
        if (!ParsePayload(rule.payload, rest, &event)) return std::nullopt;
        return event;
    }
    return std::nullopt;
}

std::optional<std::string> ParseJsonString(std::string_view text, std::size_t* used)
{
    // On success *used is the length up to and including the closing quote; on failure it is left
    // as it was.
    if (text.empty() || text[0] != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            *used = i + 1;
            return value;
        }
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        // A backslash at the very end has no escape to read.
        if (++i >= text.size()) return std::nullopt;
        if (text[i] == '"' || text[i] == '\\') {
            value.push_back(text[i]);
            continue;
        }
        // Any other escape, \n for one, is refused, because only byte escapes are read.
        if (text[i] != 'u') return std::nullopt;
        const auto byte = EscapedByte(text.substr(i + 1));
        if (!byte) return std::nullopt;
        value.push_back(*byte);
        // Skips the four hex digits; the loop's increment then steps past the last of them.
        i += 4;
    }
    // No closing quote.
    return std::nullopt;
}

}  // namespace kestan::cli
