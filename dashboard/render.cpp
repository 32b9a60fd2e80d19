/*
 * Renders a station snapshot for the dashboard in two forms: a JSON status document and metrics
 * text in the HELP/TYPE/sample line format. Text that comes from devices, adapters or settings
 * passes through WithoutSecrets first. That function masks the password in URI user info, then
 * every value after a password key. Verdicts and meanings come from the cycle results table. Done
 * and UpToDate count as passed, and every other code counts as failed.
 */
#include "dashboard/render.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "control/cycle_results.h"

namespace kestan::dashboard {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kMask[] = "***";
constexpr std::string_view kPasswordKey = "password";
constexpr std::string_view kSchemeEnd = "://";
// Progress is clamped to 0..100 before it is shown, so out-of-range counts never reach the page.
constexpr int kPercentMax = 100;

// --- secrets ------------------------------------------------------------------

bool SameLetters(std::string_view text, std::size_t at, std::string_view word)
{
    // Compares lowercased text against `word`, which must itself be lowercase; "Password" and
    // "PASSWORD" both match.
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    }
    return true;
}

// Only spaces and tabs may surround the '=', so a line break between key and '=' is not a match.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The end of a value that starts at `at`: a quoted one runs to its closing
// quote (a backslash escapes the next character), a bare one to a blank or
// a separator of URI parameters, or a double quote (the end of a text
// that holds it).
std::size_t ValueEnd(std::string_view text, std::size_t at)
{
    // An unterminated quote runs to the end of the text, so everything after it is masked.
    if (at < text.size() && (text[at] == '\'' || text[at] == '"')) {
        const char quote = text[at];
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            // Skips the character after a backslash, so in 'a\'b' the escaped quote does not end
            // the value.
            if (text[i] == '\\') ++i;
            else if (text[i] == quote) return i + 1;
        }
        return text.size();
    }
    // An empty bare value ends where it starts, and it still gets the mask.
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '&' &&
           text[end] != '"')
        ++end;
    return end;
}

std::string MaskUriPasswords(std::string_view text)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t scheme = text.find(kSchemeEnd); scheme != std::string_view::npos;
         scheme = text.find(kSchemeEnd, from)) {
        const std::size_t start = scheme + kSchemeEnd.size();
        std::size_t end = start;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '/' &&
               text[end] != '?' && text[end] != '#')
            ++end;
        const std::string_view authority = text.substr(start, end - start);
        const std::size_t at = authority.rfind('@');
        // Without an '@' there is no user info, and colon stays npos; a user name without a colon
        // is left unchanged.
        const std::size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
        if (colon != std::string_view::npos) {
            out.append(text.substr(from, start + colon + 1 - from));
            out += kMask;
            // Resumes at the '@', so the host part is copied unchanged.
            from = start + at;
        }
        out.append(text.substr(from, end - from));
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

// Also matches the key inside longer names: "db_password=x" becomes "db_password=***". Example:
// "password = 'se cret' x" gives "password = *** x".
std::string MaskPasswordValues(std::string_view text)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!SameLetters(text, i, kPasswordKey)) continue;
        std::size_t j = i + kPasswordKey.size();
        while (j < text.size() && IsBlank(text[j])) ++j;
        if (j >= text.size() || text[j] != '=') continue;
        ++j;
        while (j < text.size() && IsBlank(text[j])) ++j;
        const std::size_t end = ValueEnd(text, j);
        out.append(text.substr(from, j - from));
        out += kMask;
        from = end;
        // Sets i one short of the value's end, so the loop's ++i resumes scanning right after the
        // masked value.
        i = end > 0 ? end - 1 : end;
    }
    out.append(text.substr(from));
    return out;
}

// --- JSON ------------------------------------------------------------------------

Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// "result" and "verdict" are null until the slot has a last result; the result object pairs its
// code with its table meaning.
Json SlotJson(const SlotView& slot)
{
    Json result = nullptr;
    if (slot.lastResult) result = {{"code", *slot.lastResult}, {"meaning", ResultMeaning(*slot.lastResult)}};
    return {
        {"name", WithoutSecrets(slot.name)},
        {"adapter", WithoutSecrets(slot.adapter)},
        {"present", slot.present},
        {"state", StateWord(slot.state)},
        {"progress", std::clamp(slot.progress, 0, kPercentMax)},
        {"device", OrNull(slot.device)},
        {"verdict", slot.lastResult ? Json(VerdictWord(*slot.lastResult)) : Json(nullptr)},
        {"result", result},
        {"counts", {{"done", slot.done}, {"failed", slot.failed}, {"up_to_date", slot.upToDate}}},
        {"note", WithoutSecrets(slot.note)},
    };
}

// Every string within `value`, keys left as they are, without secrets.
void MaskStrings(Json& value)
{
    // Strings are replaced in place; arrays and objects recurse into their values, so object keys
    // keep their text.
    if (value.is_string()) {
        value = WithoutSecrets(value.get_ref<const std::string&>());
        return;
    }
    if (value.is_structured()) {
        for (auto& item : value) MaskStrings(item);
    }
}

// A record as the report wrote it, with its verdict: the record is an
// object, or, if the line cannot be read, the line itself, so that nothing
// given is dropped.
Json RecordJson(const std::string& line)
{
    // Parses without exceptions; invalid JSON comes back discarded and is shown as the masked raw
    // line.
    Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded()) return {{"verdict", nullptr}, {"record", WithoutSecrets(line)}};
    MaskStrings(record);
    Json verdict = nullptr;
    // A verdict is given only when result.code exists and is an integer; any other shape leaves it
    // null.
    if (record.is_object() && record.contains("result") && record["result"].is_object() &&
        record["result"].contains("code") && record["result"]["code"].is_number_integer())
        verdict = VerdictWord(record["result"]["code"].get<int>());
    return {{"verdict", verdict}, {"record", record}};
}

// --- the text format ---------------------------------------------------------------

std::string Number(double value)
{
    // to_chars writes the shortest form that round-trips, so 0.5 renders as "0.5" and 2.0 as "2".
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "NaN";
}

// Escapes backslash, double quote and newline the way label values in the text format require: a"b
// becomes a\"b.
std::string LabelValue(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out;
}

void Family(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(std::string& out, const std::string& name, const std::string& labels, const std::string& value)
{
    out += name;
    // Braces are written only when labels are present, as for the _sum and _count samples.
    if (!labels.empty()) out += "{" + labels + "}";
    out += " " + value + "\n";
}

std::string Label(const char* name, std::string_view value)
{
    // Masks before escaping, so the password scan sees the raw text rather than added backslashes.
    return std::string(name) + "=\"" + LabelValue(WithoutSecrets(value)) + "\"";
}

}  // namespace

// Only result 0 (Done) and 122 (UpToDate) pass.
bool Passed(int result)
{
    return result == CycleResultNumber(CycleResult::Done) || result == CycleResultNumber(CycleResult::UpToDate);
}

const char* VerdictWord(int result) { return Passed(result) ? "PASS" : "FAIL"; }

const char* StateWord(SlotState state)
{
    switch (state) {
    case SlotState::Waiting: return "waiting";
    case SlotState::Searching: return "searching";
    case SlotState::Writing: return "writing";
    case SlotState::Done: return "done";
    case SlotState::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators; such a value is shown as waiting.
    return "waiting";
}

std::string ResultMeaning(int result)
{
    for (const CycleResultInfo& info : kCycleResults) {
        if (CycleResultNumber(info.result) == result) return info.meaning;
    }
    // An unknown code still gets a meaning, e.g. 42 becomes "result 42".
    return "result " + std::to_string(result);
}

// Example: 3 done, 1 up to date and 1 failed give passed 4, devices 5 and yield 0.8.
Totals TotalsOf(const StationSnapshot& snapshot)
{
    Totals totals;
    for (const SlotView& slot : snapshot.slots) {
        totals.done += slot.done;
        totals.upToDate += slot.upToDate;
        totals.failed += slot.failed;
    }
    totals.passed = totals.done + totals.upToDate;
    totals.devices = totals.passed + totals.failed;
    // Yield stays empty with no devices, which avoids a division by zero and is rendered as null.
    if (totals.devices > 0) totals.yield = static_cast<double>(totals.passed) / totals.devices;
    return totals;
}

unsigned AdaptersPresent(const StationSnapshot& snapshot)
{
    return static_cast<unsigned>(
        std::count_if(snapshot.slots.begin(), snapshot.slots.end(), [](const SlotView& slot) { return slot.present; }));
}

std::string WithoutSecrets(std::string_view text) { return MaskPasswordValues(MaskUriPasswords(text)); }

std::string StatusJson(const StationSnapshot& snapshot, std::optional<double> devicesPerHour)
{
    const Totals totals = TotalsOf(snapshot);
    Json slots = Json::array();
    for (const SlotView& slot : snapshot.slots) slots.push_back(SlotJson(slot));
    Json records = Json::array();
    // Keeps only the newest kShownRecords lines, oldest first: with N lines and N above that
    // limit, it starts at N minus the limit.
    const std::size_t first = snapshot.lastRecords.size() > kShownRecords ? snapshot.lastRecords.size() - kShownRecords : 0;
    for (std::size_t i = first; i < snapshot.lastRecords.size(); ++i) records.push_back(RecordJson(snapshot.lastRecords[i]));
    const DataSetView& set = snapshot.dataSet;
    // short_digest uses substr, which clamps, so a digest shorter than kShortDigestLength is shown
    // whole.
    const Json status = {
        {"station", WithoutSecrets(snapshot.station)},
        {"slots", slots},
        {"totals",
         {{"devices", totals.devices},
          {"passed", totals.passed},
          {"failed", totals.failed},
          {"done", totals.done},
          {"up_to_date", totals.upToDate},
          {"yield", totals.yield ? Json(*totals.yield) : Json(nullptr)},
          {"devices_per_hour", devicesPerHour ? Json(*devicesPerHour) : Json(nullptr)},
          {"adapters_present", AdaptersPresent(snapshot)}}},
        {"data_set",
         {{"name", set.name},
          {"version", set.version},
          {"digest", set.digest},
          {"short_digest", set.digest.substr(0, kShortDigestLength)},
          {"signer", OrNull(WithoutSecrets(set.signer))},
          {"trust", OrNull(set.trust)}}},
        {"records",
         {{"forwarding", snapshot.records.forwarding},
          {"database", OrNull(WithoutSecrets(snapshot.records.database))},
          {"waiting", snapshot.records.waiting},
          {"reason", OrNull(WithoutSecrets(snapshot.records.reason))}}},
        {"last_records", records},
    };
    // Texts come from devices and adapters: bytes that are not UTF-8 are
    // replaced rather than refused.
    return status.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string MetricsText(const StationSnapshot& snapshot, const Tally& tally)
{
    std::string out;
    Family(out, "kestan_devices_total", "counter", "Devices the station finished with, by slot and result code.");
    // One sample per (slot, result code) pair the tally holds; pairs that were never seen are
    // absent, not zero.
    for (const auto& [key, count] : tally.Devices()) {
        Sample(out, "kestan_devices_total", Label("slot", key.first) + "," + Label("result", std::to_string(key.second)),
               std::to_string(count));
    }

    // Every slot shown, and every slot that has finished a device.
    std::map<std::string, uint64_t> retries = tally.RecordRetries();
    // try_emplace adds 0 for slots with no retries yet and keeps existing counts; the map orders
    // the samples by slot name.
    for (const SlotView& slot : snapshot.slots) retries.try_emplace(slot.name, 0);
    Family(out, "kestan_record_retries_total", "counter", "Records sent to a device again, by slot.");
    for (const auto& [slot, count] : retries) Sample(out, "kestan_record_retries_total", Label("slot", slot), std::to_string(count));

    Family(out, "kestan_update_duration_seconds", "histogram",
           "How long each device took, from found to its last step.");
    const auto& buckets = tally.DurationBuckets();
    // Each bucket's count is labelled "le" with the duration bound at the same index in
    // kDurationBucketsS.
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        Sample(out, "kestan_update_duration_seconds_bucket", Label("le", Number(kDurationBucketsS[i])),
               std::to_string(buckets[i]));
    }
    // The +Inf bucket carries the total count, because every observation falls at or below +Inf.
    Sample(out, "kestan_update_duration_seconds_bucket", Label("le", "+Inf"), std::to_string(tally.DurationCount()));
    Sample(out, "kestan_update_duration_seconds_sum", "", Number(tally.DurationSumS()));
    Sample(out, "kestan_update_duration_seconds_count", "", std::to_string(tally.DurationCount()));

    Family(out, "kestan_adapters_present", "gauge", "Adapters plugged in and served.");
    Sample(out, "kestan_adapters_present", "", std::to_string(AdaptersPresent(snapshot)));
    Family(out, "kestan_records_waiting", "gauge", "Records in the journal not yet confirmed by the records database.");
    Sample(out, "kestan_records_waiting", "", std::to_string(snapshot.records.waiting));
    return out;
}

}  // namespace kestan::dashboard
