/*
 * Converts between the lines an adapter's process writes to the station and StreamLine values;
 * each line is a word, optionally followed by one JSON value. The Wire specialisations give each
 * core event its word, and say how its value is written and read back; ReadCore tries them in the
 * variant's order. ParseLine reads what FormatLine writes, with two exceptions. An image event
 * read back carries its name and version as text instead of a catalogue entry. A cycle's end
 * carries no info pointer.
 */
#include "front/cli/station/stream.h"

#include <type_traits>
#include <utility>

#include "control/cycle_results.h"
#include "records/device_record.h"
#include "records/json.h"

namespace kestan::cli {
namespace {

using records::Json;

// How each core event travels: its word, and its value (none for most).
template <typename E>
struct Wire;

// A bare event is the word alone, and reading it fails when a value follows: "searching {}" is not
// SearchStarted.
#define KESTAN_BARE_EVENT(type, name)                               \
    template <>                                                    \
    struct Wire<event::type> {                                     \
        static constexpr const char* kWord = name;                 \
        static std::optional<Json> Value(const event::type&) { return std::nullopt; } \
        static std::optional<event::type> Read(const std::optional<Json>& value) \
        {                                                          \
            if (value) return std::nullopt;                        \
            return event::type{};                                  \
        }                                                          \
    };
KESTAN_BARE_EVENT(AdapterOpened, "opened")
KESTAN_BARE_EVENT(SearchStarted, "searching")
KESTAN_BARE_EVENT(DeviceDetected, "detected")
KESTAN_BARE_EVENT(DeviceNotDetected, "not-detected")
KESTAN_BARE_EVENT(BridgeActivated, "bridge")
KESTAN_BARE_EVENT(CommitSent, "commit")
KESTAN_BARE_EVENT(AwaitingDisconnect, "awaiting-disconnect")
#undef KESTAN_BARE_EVENT

std::optional<std::string> StringOf(const std::optional<Json>& value)
{
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

template <typename E>
struct ReasonWire {
    // Events with a reason travel as a JSON string, e.g. disconnected "cable pulled"; anything but
    // a string is refused.
    static std::optional<Json> Value(const E& e) { return Json(e.reason); }
    static std::optional<E> Read(const std::optional<Json>& value)
    {
        auto reason = StringOf(value);
        if (!reason) return std::nullopt;
        return E{std::move(*reason)};
    }
};
template <>
struct Wire<event::AdapterOpenFailed> : ReasonWire<event::AdapterOpenFailed> {
    static constexpr const char* kWord = "open-failed";
};
template <>
struct Wire<event::AdapterDisconnected> : ReasonWire<event::AdapterDisconnected> {
    static constexpr const char* kWord = "disconnected";
};

// A member of `value` that is a whole number from 0 to `most`.
template <typename T>
std::optional<T> Whole(const Json& value, const char* key, T most)
{
    // Rejects a missing member, a non-integer, a negative number and one above most: with most 9,
    // both 10 and -1 fail.
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    const auto number = it->get<int64_t>();
    if (number < 0 || static_cast<uint64_t>(number) > static_cast<uint64_t>(most)) return std::nullopt;
    return static_cast<T>(number);
}

// The largest 32-bit value, the bound for identity codes and progress counts.
constexpr uint32_t kMostCode = 0xFFFFFFFFu;

template <typename E>
struct IdentityWire {
    static std::optional<Json> Value(const E& e)
    {
        const DeviceIdentity& id = e.identity;
        return Json{{"hw", id.hwCode}, {"boot", id.bootCode}, {"sw", id.swCode}, {"first", id.idFirst},
                    {"second", id.idSecond}};
    }
    static std::optional<E> Read(const std::optional<Json>& value)
    {
        if (!value || !value->is_object()) return std::nullopt;
        const auto hw = Whole(*value, "hw", kMostCode), boot = Whole(*value, "boot", kMostCode),
                   sw = Whole(*value, "sw", kMostCode), first = Whole(*value, "first", kMostCode),
                   second = Whole(*value, "second", kMostCode);
        // All five codes must be present and in range, or the identity is refused.
        if (!hw || !boot || !sw || !first || !second) return std::nullopt;
        return E{DeviceIdentity{*hw, *boot, *sw, *first, *second}};
    }
};
template <>
struct Wire<event::IdentityRead> : IdentityWire<event::IdentityRead> {
    static constexpr const char* kWord = "identity";
};
template <>
struct Wire<event::IdentityReadAgain> : IdentityWire<event::IdentityReadAgain> {
    static constexpr const char* kWord = "identity-again";
};

template <>
struct Wire<event::ImageChosen> {
    static constexpr const char* kWord = "image";
    static std::optional<Json> Value(const event::ImageChosen& e)
    {
        // Name and version are written as empty strings when there is no catalogue entry, so a
        // reader always finds both keys.
        Json value{{"slot", e.slot}, {"name", ""}, {"version", ""}};
        if (e.entry != nullptr) {
            value["name"] = e.entry->name != nullptr ? e.entry->name : "";
            value["version"] = records::VersionText(e.entry->version);
        }
        return value;
    }
    static std::optional<event::ImageChosen> Read(const std::optional<Json>& value)
    {
        if (!value || !value->is_object()) return std::nullopt;
        // Only the slot is read back, and it must lie within the catalogue. The entry pointer is
        // left null, and ParseLine keeps the name and version as text.
        const auto slot = Whole(*value, "slot", kCatalogueSlots - 1);
        if (!slot) return std::nullopt;
        return event::ImageChosen{*slot, nullptr};
    }
};

template <>
struct Wire<event::Progress> {
    static constexpr const char* kWord = "progress";
    static std::optional<Json> Value(const event::Progress& e) { return Json{{"done", e.done}, {"total", e.total}}; }
    static std::optional<event::Progress> Read(const std::optional<Json>& value)
    {
        if (!value || !value->is_object()) return std::nullopt;
        const auto done = Whole(*value, "done", kMostCode), total = Whole(*value, "total", kMostCode);
        // Done may not exceed total: {"done":11,"total":10} is refused.
        if (!done || !total || *done > *total) return std::nullopt;
        return event::Progress{*done, *total};
    }
};

template <>
struct Wire<event::CycleEnded> {
    static constexpr const char* kWord = "ended";
    static std::optional<Json> Value(const event::CycleEnded& e)
    {
        return Json{{"result", CycleResultNumber(e.result)}};
    }
    static std::optional<event::CycleEnded> Read(const std::optional<Json>& value)
    {
        if (!value || !value->is_object()) return std::nullopt;
        // The number must match one of the numbers in kCycleResults, or the line is refused; the
        // info pointer is left null.
        const auto code = Whole(*value, "result", 0xFFFF);
        if (!code) return std::nullopt;
        for (const CycleResultInfo& info : kCycleResults)
            if (CycleResultNumber(info.result) == *code) return event::CycleEnded{info.result, nullptr};
        return std::nullopt;
    }
};

// The core event of the alternative `I` on the line with `word`, when it is that one.
template <std::size_t I = 0>
std::optional<CoreEvent> ReadCore(std::string_view word, const std::optional<Json>& value)
{
    // Walks CoreEvent's alternatives in order at compile time. The first whose word matches
    // decides, and a value it cannot read fails the line without trying the rest.
    if constexpr (I == std::variant_size_v<CoreEvent>) {
        return std::nullopt;
    } else {
        using E = std::variant_alternative_t<I, CoreEvent>;
        if (word == Wire<E>::kWord) {
            if (auto e = Wire<E>::Read(value)) return CoreEvent{std::move(*e)};
            return std::nullopt;
        }
        return ReadCore<I + 1>(word, value);
    }
}

// The other messages' words.
struct TextRule {
    LineKind kind;
    const char* word;
};
constexpr TextRule kTextRules[] = {
    {LineKind::Hello, "hello"}, {LineKind::Row, "row"},     {LineKind::Note, "note"},
    {LineKind::Record, "record"}, {LineKind::Alive, "alive"},
};

const char* WordOf(LineKind kind)
{
    for (const TextRule& rule : kTextRules)
        if (rule.kind == kind) return rule.word;
    return "";  // Core: the event's own word
}

std::string WithValue(std::string_view word, const std::optional<Json>& value)
{
    std::string line(word);
    // A line with no value is the word alone, with no trailing space.
    if (value) line += " " + records::JsonText(*value);
    return line;
}

}  // namespace

StreamLine HelloLine(const std::string& name, const std::string& serial)
{
    StreamLine line;
    line.kind = LineKind::Hello;
    line.text = name;
    line.serial = serial;
    return line;
}

StreamLine TextLine(LineKind kind, std::string text)
{
    StreamLine line;
    line.kind = kind;
    line.text = std::move(text);
    return line;
}

StreamLine AliveLine(int64_t calls)
{
    StreamLine line;
    line.kind = LineKind::Alive;
    line.number = calls;
    return line;
}

StreamLine CoreLine(const CoreEvent& event)
{
    StreamLine line;
    line.kind = LineKind::Core;
    line.core = event;
    return line;
}

std::string FormatLine(const StreamLine& line)
{
    switch (line.kind) {
    case LineKind::Hello:
        // The hello value carries kStationStreamVersion, which ParseLine demands back exactly.
        return WithValue(WordOf(line.kind),
                         Json{{"version", kStationStreamVersion}, {"name", line.text}, {"serial", line.serial}});
    case LineKind::Row:
    case LineKind::Note: return WithValue(WordOf(line.kind), Json(line.text));
    case LineKind::Record: return std::string(WordOf(line.kind)) + " " + line.text;  // already one JSON line
    case LineKind::Alive: return WithValue(WordOf(line.kind), Json(line.number));
    case LineKind::Core: break;
    }
    // Core events take their word and value from their Wire specialisation.
    return std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            return WithValue(Wire<E>::kWord, Wire<E>::Value(e));
        },
        line.core);
}

std::optional<StreamLine> ParseLine(std::string_view text)
{
    // Everything after the first space is parsed as one JSON value. A line with a space but
    // unreadable JSON is refused whatever its word.
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    std::optional<Json> value;
    if (space != std::string_view::npos) {
        value = records::ParseJson(text.substr(space + 1));
        if (!value) return std::nullopt;
    }
    StreamLine line;
    for (const TextRule& rule : kTextRules) {
        if (word != rule.word) continue;
        line.kind = rule.kind;
        // Every text kind needs a value, so "alive" alone is refused.
        if (!value) return std::nullopt;
        switch (rule.kind) {
        case LineKind::Hello: {
            const auto version = Whole(*value, "version", 0xFFFF);
            const auto name = value->find("name"), serial = value->find("serial");
            // Hello needs exactly the current stream version, plus a string name and a string
            // serial; any other version refuses the line.
            if (version != kStationStreamVersion || name == value->end() || !name->is_string() ||
                serial == value->end() || !serial->is_string())
                return std::nullopt;
            line.text = name->get<std::string>();
            line.serial = serial->get<std::string>();
            return line;
        }
        case LineKind::Row:
        case LineKind::Note:
            if (!value->is_string()) return std::nullopt;
            line.text = value->get<std::string>();
            return line;
        case LineKind::Record:
            if (!value->is_object()) return std::nullopt;
            // The record's JSON is kept as the original text after the first space, not
            // re-serialised from the parsed value.
            line.text = std::string(text.substr(space + 1));  // passed on exactly as it came
            return line;
        case LineKind::Alive:
            if (!value->is_number_integer()) return std::nullopt;
            line.number = value->get<int64_t>();
            return line;
        case LineKind::Core: break;
        }
    }
    // A word that is no text kind is tried as a core event; an unknown word gives no line.
    std::optional<CoreEvent> core = ReadCore(word, value);
    if (!core) return std::nullopt;
    line.kind = LineKind::Core;
    line.core = std::move(*core);
    if (const auto* image = std::get_if<event::ImageChosen>(&line.core)) {
        (void)image;
        // The image's name and version are kept in text and version; a missing or non-string
        // member leaves them empty.
        line.text = (*value)["name"].is_string() ? (*value)["name"].get<std::string>() : std::string();
        line.version = (*value)["version"].is_string() ? (*value)["version"].get<std::string>() : std::string();
    }
    return line;
}

}  // namespace kestan::cli
