/*
 * Turns device records and other values into single-line JSON text, and reads JSON text back. The
 * helpers in the anonymous namespace map each optional group of a DeviceRecord to an object, or to
 * null when the group is absent. JsonLine then assembles those groups in a fixed key order. Every
 * writer ends in JsonText, so one set of dump settings governs all output, and parsing never
 * throws: a failed parse comes back as nullopt.
 */
#include "records/json.h"

namespace kestan::records {
namespace {

// An indent of -1 makes nlohmann's dump emit no newlines and no indentation, which keeps each
// record on one line.
constexpr int kCompact = -1;
constexpr char kIndentChar = ' ';
constexpr bool kAsciiOnly = false;  // UTF-8 stays UTF-8

Json Identity(const std::optional<IdentityFields>& identity)
{
    if (!identity) return nullptr;
    return Json{{"id", identity->id}, {"h", identity->h}, {"b", identity->b}, {"s", identity->s}};
}

Json Image(const std::optional<ImageFields>& image)
{
    if (!image) return nullptr;
    Json json{{"slot", image->slot}, {"name", image->name}, {"version", image->version}};
    // An empty digest is written as null rather than an empty string, so readers see one form for
    // an unknown value.
    json["sha256"] = image->sha256.empty() ? Json(nullptr) : Json(image->sha256);
    return json;
}

Json DataSet(const std::optional<DataSetFields>& set)
{
    if (!set) return nullptr;
    Json json{{"name", set->name}, {"version", set->version}, {"digest", set->digest}};
    json["signer"] = set->signer.empty() ? Json(nullptr) : Json(set->signer);
    json["trust"] = TrustName(set->trust);
    return json;
}

// A text that may be unknown: null when empty.
Json TextOrNull(const std::string& text)
{
    if (text.empty()) return nullptr;
    return text;
}

}  // namespace

std::string JsonText(const Json& value)
{
    // The replace handler writes U+FFFD for each invalid UTF-8 sequence instead of throwing, so
    // dumping a record's text cannot fail.
    return value.dump(kCompact, kIndentChar, kAsciiOnly, Json::error_handler_t::replace);
}

std::string JsonString(std::string_view text) { return JsonText(Json(std::string(text))); }

std::optional<Json> ParseJson(std::string_view text)
{
    // With exceptions off, a syntax error or content after the value yields a discarded value
    // instead of a throw.
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string> ParseJsonString(std::string_view text)
{
    const std::optional<Json> value = ParseJson(text);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string JsonLine(const DeviceRecord& record)
{
    // Json is ordered_json, so the order of these assignments is the key order readers see; moving
    // one changes every new line.
    Json line;
    line["id"] = TextOrNull(record.id);
    line["station"] = TextOrNull(record.station);
    line["program_version"] = TextOrNull(record.programVersion);
    line["start"] = record.start;
    line["end"] = record.end;
    line["duration_ms"] = record.durationMs;
    Json adapter{{"port", record.port}, {"serial", record.serial}};
    adapter["slot"] = record.slot.empty() ? Json(nullptr) : Json(record.slot);
    line["adapter"] = std::move(adapter);
    line["before"] = Identity(record.before);
    line["before_commit"] = Identity(record.beforeCommit);
    line["firmware_after"] = record.firmwareAfter ? Json(*record.firmwareAfter) : Json(nullptr);
    line["image"] = Image(record.image);
    line["data_set"] = DataSet(record.dataSet);
    line["result"] = Json{{"code", record.resultCode}, {"meaning", record.resultMeaning}};
    line["record_retries"] = record.recordRetries;
    if (record.link) {
        line["pair"] = record.link->pair;
        line["position"] = PositionName(record.link->position);
    } else {
        line["pair"] = nullptr;
        line["position"] = nullptr;
    }
    return JsonText(line);
}

}  // namespace kestan::records
