// The dashboard's answers, made from a snapshot and the tally by pure
// functions: the status as JSON (for /api/status and the page's live
// updates) and the metrics in the Prometheus text format (/metrics).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dashboard/snapshot.h"
#include "dashboard/tally.h"

namespace kestan::dashboard {

// The last records shown, newest last.
inline constexpr std::size_t kShownRecords = 20;
// Hexadecimal digits of a data set's digest shown as its short form.
inline constexpr std::size_t kShortDigestLength = 12;

// A device passes when it ends up running the newest firmware: updated, or
// already up to date. Every other result is a failure.
bool Passed(int result);
const char* VerdictWord(int result);  // "PASS" or "FAIL"
const char* StateWord(SlotState state);
// What a result code means, from the one table of cycle results.
std::string ResultMeaning(int result);

struct Totals {
    unsigned devices = 0;
    unsigned passed = 0;  // done and up to date
    unsigned failed = 0;
    unsigned done = 0;
    unsigned upToDate = 0;
    std::optional<double> yield;  // passed over devices; none before the first
};
Totals TotalsOf(const StationSnapshot& snapshot);
unsigned AdaptersPresent(const StationSnapshot& snapshot);

// `text` with every password left in it masked: the value after any
// "password=" (sslpassword, PGPASSWORD and the like included, in any case)
// and the password of a URI's user ("scheme://user:PASSWORD@host").
std::string WithoutSecrets(std::string_view text);

// The status as one line of JSON. `devicesPerHour`: from the tally, none
// before the first device.
std::string StatusJson(const StationSnapshot& snapshot, std::optional<double> devicesPerHour);

// The metrics in the Prometheus text exposition format (version 0.0.4).
std::string MetricsText(const StationSnapshot& snapshot, const Tally& tally);

}  // namespace kestan::dashboard
