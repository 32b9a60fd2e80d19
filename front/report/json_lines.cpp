/*
 * Renders a device record as the text of one JSON object. JsonObject appends "key":value pairs in
 * call order and closes the brace only in Text. Nested objects (adapter, identities, image,
 * result) are built separately and spliced in through Raw. JsonString escapes each string so that
 * the line stays printable ASCII.
 */
#include "front/report/json_lines.h"

#include <cstdio>

namespace kestan::report {
namespace {

// The printable ASCII range that JsonString copies unchanged.
constexpr unsigned char kFirstPlain = 0x20;
constexpr unsigned char kLastPlain = 0x7E;

// Builds one object: keys in the order they are added.
class JsonObject {
public:
    JsonObject& String(const char* key, std::string_view value) { return Raw(key, JsonString(value)); }
    JsonObject& Number(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
    JsonObject& Null(const char* key) { return Raw(key, "null"); }
    JsonObject& Raw(const char* key, const std::string& json)
    {
        // The first pair opens the brace and each later pair adds a comma, so Text can add the
        // closing brace without changing text_.
        text_ += text_.empty() ? "{" : ",";
        text_ += JsonString(key) + ":" + json;
        return *this;
    }
    // With no pairs added, text_ is empty and the result is "{}".
    std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};

std::string Identity(const std::optional<IdentityFields>& identity)
{
    // A missing identity still gets its key, with the value null.
    if (!identity) return "null";
    return JsonObject().String("id", identity->id).String("h", identity->h).String("b", identity->b)
        .String("s", identity->s).Text();
}

std::string Image(const std::optional<ImageFields>& image)
{
    if (!image) return "null";
    return JsonObject().Number("slot", image->slot).String("name", image->name).String("version", image->version)
        .Text();
}

}  // namespace

std::string JsonString(std::string_view text)
{
    std::string out;
    // Reserves room for the text and its two quotes only; escapes make the result longer.
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte >= kFirstPlain && byte <= kLastPlain) {
            out.push_back(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        }
    }
    out.push_back('"');
    return out;
}

std::string JsonLine(const DeviceRecord& record)
{
    JsonObject line;
    line.String("start", record.start).String("end", record.end).Number("duration_ms", record.durationMs);
    line.Raw("adapter", JsonObject().String("port", record.port).String("serial", record.serial).Text());
    line.Raw("before", Identity(record.before)).Raw("after", Identity(record.after));
    line.Raw("image", Image(record.image));
    line.Raw("result", JsonObject().Number("code", record.resultCode).String("meaning", record.resultMeaning).Text());
    line.Number("record_retries", record.recordRetries);
    // Without a link, both keys are still written as null, so every line has the same keys.
    if (record.link) {
        line.String("pair", record.link->pair).String("position", PositionName(record.link->position));
    } else {
        line.Null("pair").Null("position");
    }
    return line.Text();
}

}  // namespace kestan::report
