/*
 * Parses the console updater's command line into Options and builds its --help text. ParseOptions
 * walks the arguments and looks each up in the kOptionRules table. It sets the rule's flag and
 * hands any value to the rule's Take function, which checks the value and either fills a field or
 * writes a one-line error. Once every argument is taken, CheckCombination refuses options that
 * cannot go together, handing over to CheckForward when --forward is given. HelpText lays out the
 * usage, options, notes and exit codes from the tables of the included help file and the exit-code
 * table.
 */
#include "front/cli/options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <optional>
#include <set>

#include "front/cli/exit_codes.h"
#include "sim/scenarios.h"

namespace kestan::cli {
namespace {

std::string ScenarioList()
{
    std::string list;
    // Puts ", " before every name but the first, so three scenarios a, b and c give "a, b, c"; the
    // list appears only in the error for an unknown scenario.
    for (const auto& scenario : sim::Scenarios()) list += (list.empty() ? "" : ", ") + std::string(scenario.name);
    return list;
}

// One scenario, or several separated by commas (a station's adapters take
// them in turn).
bool TakeScenario(const std::string& value, Options* options, std::string* error)
{
    // The names gather here and replace options->scenarios only once every one is known, so a
    // refused list leaves the default {"update"} in place.
    std::vector<std::string> scenarios;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        // For "x,y" the first pass finds the comma at 1 and takes "x", then start becomes 2, no
        // comma follows, and the rest, "y", is taken before the loop breaks.
        const std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (sim::FindScenario(name) == nullptr) {
            *error = "unknown scenario '" + name + "' for --simulate (choose one of: " + ScenarioList() + ")";
            return false;
        }
        scenarios.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    options->scenarios = std::move(scenarios);
    return true;
}

bool TakePort(const std::string& value, Options* options, std::string* error)
{
    if (value.empty()) {
        *error = "--port needs the path of a serial device, e.g. --port /dev/ttyUSB0";
        return false;
    }
    options->portPaths.push_back(value);
    return true;
}

bool TakeAdapter(const std::string& value, Options* options, std::string* error)
{
    if (value.empty()) {
        *error = "--adapter needs the adapter's USB serial number (kestan-cli --ports shows it)";
        return false;
    }
    options->adapterSerials.push_back(value);
    return true;
}

// A whole number from 1 to `most`, or nullopt.
std::optional<unsigned> WholeNumber(const std::string& value, unsigned most)
{
    // Accepting digits alone keeps out signs, spaces and the like, which std::stoul would
    // otherwise skip or accept, so "-1" or " 5" is refused here.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    unsigned long number = 0;
    try {
        // std::stoul throws when the digits exceed unsigned long; any throw counts as no number.
        number = std::stoul(value);
    } catch (...) {
        return std::nullopt;  // too many digits
    }
    // Zero is refused as well as anything above `most`; with kMaxTimeoutSeconds, "86400" passes
    // and "86401" gives nullopt.
    if (number == 0 || number > most) return std::nullopt;
    // The cast cannot lose digits because the number is at most `most`, itself an unsigned.
    return static_cast<unsigned>(number);
}

bool TakeTimeout(const std::string& value, Options* options, std::string* error)
{
    // The field is overwritten even on failure, so a refused value leaves it empty, and the caller
    // then stops parsing on the false return.
    options->timeoutSeconds = WholeNumber(value, kMaxTimeoutSeconds);
    if (!options->timeoutSeconds)
        *error = "--timeout needs a whole number of seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) +
                 ", not '" + value + "'";
    return options->timeoutSeconds.has_value();
}

bool TakeDevices(const std::string& value, Options* options, std::string* error)
{
    options->devicesPerAdapter = WholeNumber(value, kMaxDevicesPerAdapter);
    if (!options->devicesPerAdapter)
        *error = "--devices needs a whole number from 1 to " + std::to_string(kMaxDevicesPerAdapter) + ", not '" +
                 value + "'";
    return options->devicesPerAdapter.has_value();
}

bool TakeAdapterCount(const std::string& value, Options* options, std::string* error)
{
    options->simulatedAdapters = WholeNumber(value, kMaxSimulatedAdapters);
    if (!options->simulatedAdapters)
        *error = "--adapters needs a whole number from 1 to " + std::to_string(kMaxSimulatedAdapters) + ", not '" +
                 value + "'";
    return options->simulatedAdapters.has_value();
}

// A value that names a file or folder; `what` says which, for the error.
bool TakePath(const std::string& value, std::string* path, const char* option, const char* what, std::string* error)
{
    // Only emptiness is checked; the message is the option's name, " needs " and `what`, and never
    // the value itself.
    if (value.empty()) {
        *error = std::string(option) + " needs " + what;
        return false;
    }
    *path = value;
    return true;
}

bool TakeReport(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->reportPath, "--report", "the name of the file to append the records to", error);
}

bool TakeStationName(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->stationName, "--station-name", "the name the records give the station", error);
}

bool TakeRecordsDb(const std::string& value, Options* options, std::string* error)
{
    // The value is never repeated in a message: it may hold a password.
    return TakePath(value, &options->recordsDb, "--records-db",
                    "the database's connection string, e.g. --records-db 'host=db.example dbname=factory user=kestan'",
                    error);
}

bool TakeForward(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->forwardJournal, "--forward", "the journal to send (a file written with --report)",
                    error);
}

bool TakeDataset(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->datasetDir, "--dataset", "the folder that holds the data set, or its archive",
                    error);
}

bool TakeTrustedKey(const std::string& value, Options* options, std::string* error)
{
    // A local path is used so that only a non-empty value is appended to trustedKeys.
    std::string path;
    if (!TakePath(value, &path, "--trusted-key", "the file of a public key (PEM)", error)) return false;
    options->trustedKeys.push_back(path);
    return true;
}

bool TakeTrustedKeysDir(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->trustedKeysDir, "--trusted-keys-dir", "the folder of trusted public keys",
                    error);
}

// NAME=SERIAL or NAME=usb:PATH. A name is what the operator reads on the
// screen and the dashboard: printable, without '=', at most kMaxSlotName.
bool TakeSlot(const std::string& value, Options* options, std::string* error)
{
    // Only the first '=' splits the value, so everything after it, '=' included, is the adapter
    // part.
    const std::size_t equals = value.find('=');
    const auto fail = [&](const std::string& why) {
        *error = "--slot " + value + ": " + why + " (give NAME=SERIAL or NAME=usb:PATH; kestan-cli --ports shows both)";
        return false;
    };
    // Refuses a value with no '=', one that starts with it ("=A1B2") and one that ends with it
    // ("left="), since each lacks a name or an adapter.
    if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) return fail("not NAME=ADAPTER");
    SlotRule slot;
    slot.name = value.substr(0, equals);
    const std::string adapter = value.substr(equals + 1);
    // The limit counts bytes, so a name in a multi-byte encoding reaches it with fewer characters.
    if (slot.name.size() > kMaxSlotName) return fail("a name of at most " + std::to_string(kMaxSlotName) + " bytes");
    for (const char c : slot.name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail("a name without control characters");
    // Compared only with slots taken by earlier --slot options, so the second use of a name is the
    // one reported.
    for (const SlotRule& other : options->slots)
        if (other.name == slot.name) return fail("the slot " + slot.name + " is named twice");
    constexpr std::string_view kByPlace = "usb:";
    // "left=usb:1-1.2" gives a slot found by place with usbPath "1-1.2"; any other adapter part is
    // taken whole as a serial number.
    if (adapter.starts_with(kByPlace)) {
        slot.usbPath = adapter.substr(kByPlace.size());
        if (slot.usbPath.empty()) return fail("no USB port path after usb:");
    } else {
        slot.serial = adapter;
    }
    options->slots.push_back(std::move(slot));
    return true;
}

bool TakeDashboard(const std::string& value, Options* options, std::string* error)
{
    // The option counts as taken only when the parser returns an address; its error text comes
    // from that parser through `error`.
    options->dashboard = dashboard::ParseListenAddress(value, error);
    return options->dashboard.has_value();
}

bool TakeAdapterSlot(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->adapterSlot, "--adapter-slot", "the slot's name", error);
}

bool TakeAdapterProcess(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->adapterProcess, "--adapter-process", "the adapter's name", error);
}

bool TakeTrace(const std::string& value, Options* options, std::string* error)
{
    if (value.empty()) {
        *error = "--trace needs the name of the file to write the trace to";
        return false;
    }
    options->tracePath = value;
    return true;
}

// Repeated: a value option that may be given more than once (each adapter
// of a station); the others are refused the second time.
enum class Takes { Nothing, Value, OptionalValue, Repeated };

// One command-line option: how it takes a value, which boolean it sets, and the function that
// checks and stores its value.
struct OptionRule {
    const char* name;
    Takes takes;
    bool Options::*flag;  // set when the option is given; null for none
    // Null only for options that take no value, which the parse loop skips before it would call
    // this.
    bool (*take)(const std::string& value, Options* options, std::string* error);
};

// Every option once: what it takes and what it sets. --adapter-process and
// --adapter-slot are the station's own: it starts one process per adapter
// with them, and --help does not show them.
constexpr OptionRule kOptionRules[] = {
    {"--simulate", Takes::OptionalValue, &Options::simulate, TakeScenario},
    {"--port", Takes::Repeated, nullptr, TakePort},
    {"--adapter", Takes::Repeated, nullptr, TakeAdapter},
    {"--once", Takes::Nothing, &Options::once, nullptr},
    {"--identify", Takes::Nothing, &Options::identify, nullptr},
    {"--timeout", Takes::Value, nullptr, TakeTimeout},
    {"--trace", Takes::Value, nullptr, TakeTrace},
    {"--station", Takes::Nothing, &Options::station, nullptr},
    {"--devices", Takes::Value, nullptr, TakeDevices},
    {"--adapters", Takes::Value, nullptr, TakeAdapterCount},
    {"--report", Takes::Value, nullptr, TakeReport},
    {"--station-name", Takes::Value, nullptr, TakeStationName},
    {"--records-db", Takes::Value, nullptr, TakeRecordsDb},
    {"--forward", Takes::Value, nullptr, TakeForward},
    {"--follow", Takes::Nothing, &Options::follow, nullptr},
    {"--dataset", Takes::Value, nullptr, TakeDataset},
    {"--trusted-key", Takes::Repeated, nullptr, TakeTrustedKey},
    {"--trusted-keys-dir", Takes::Value, nullptr, TakeTrustedKeysDir},
    {"--require-signed", Takes::Nothing, &Options::requireSigned, nullptr},
    {"--adapter-process", Takes::Value, nullptr, TakeAdapterProcess},
    {"--adapter-slot", Takes::Value, nullptr, TakeAdapterSlot},
    {"--slot", Takes::Repeated, nullptr, TakeSlot},
    {"--dashboard", Takes::Value, nullptr, TakeDashboard},
    {"--ports", Takes::Nothing, &Options::ports, nullptr},
    {"--list", Takes::Nothing, &Options::list, nullptr},
    {"--version", Takes::Nothing, &Options::version, nullptr},
    {"--help", Takes::Nothing, &Options::help, nullptr},
    {"-h", Takes::Nothing, &Options::help, nullptr},
};

// Exact, case-sensitive match on the part before any '='; "-h" has its own rule, which sets the
// same flag as "--help".
const OptionRule* FindRule(const std::string& name)
{
    for (const OptionRule& rule : kOptionRules)
        if (name == rule.name) return &rule;
    return nullptr;
}

// --forward sends a journal and touches no adapter: the options of an
// update are refused beside it.
bool CheckForward(const Options& o, std::string* error)
{
    // Each update option paired with whether it was given; the first one given, in this order, is
    // the one the error names.
    const struct {
        bool given;
        const char* option;
    } updating[] = {
        {o.simulate, "--simulate"},
        {!o.portPaths.empty(), "--port"},
        {!o.adapterSerials.empty(), "--adapter"},
        {o.once, "--once"},
        {o.identify, "--identify"},
        {!o.tracePath.empty(), "--trace"},
        {o.station, "--station"},
        {o.devicesPerAdapter.has_value(), "--devices"},
        {o.simulatedAdapters.has_value(), "--adapters"},
        {!o.reportPath.empty(), "--report"},
        {!o.datasetDir.empty(), "--dataset"},
        {!o.trustedKeys.empty(), "--trusted-key"},
        {!o.trustedKeysDir.empty(), "--trusted-keys-dir"},
        {o.requireSigned, "--require-signed"},
        {!o.slots.empty(), "--slot"},
        {o.dashboard.has_value(), "--dashboard"},
        {!o.adapterProcess.empty(), "--adapter-process"},
        {!o.adapterSlot.empty(), "--adapter-slot"},
        {!o.stationName.empty(), "--station-name"},
    };
    for (const auto& option : updating) {
        if (!option.given) continue;
        *error = std::string("--forward sends a journal and updates no device; ") + option.option +
                 " is for updating devices";
        return false;
    }
    if (o.recordsDb.empty()) {
        *error = "--forward needs --records-db CONNINFO: the database to send the journal to";
        return false;
    }
    // With --follow, --forward runs until interrupted, so a time bound is refused only when both
    // are given.
    if (o.follow && o.timeoutSeconds) {
        *error = "--follow goes on until Ctrl-C; --timeout bounds --forward without it";
        return false;
    }
    return true;
}

// Options that cannot be combined, and what a value option needs.
bool CheckCombination(const Options& o, std::string* error)
{
    const auto fail = [&](const char* text) {
        *error = text;
        return false;
    };
    // With --forward, only CheckForward's rules apply and none of the checks below run.
    if (!o.forwardJournal.empty()) return CheckForward(o, error);
    // The checks run in order and return at the first failure, so only one problem is reported per
    // run.
    if (o.follow) return fail("--follow keeps --forward going as the journal grows; give --forward JOURNAL too");
    if (!o.recordsDb.empty() && o.reportPath.empty())
        return fail("--records-db forwards the records of --report FILE, the journal: give --report too "
                    "(or --forward JOURNAL to send a journal written before)");
    if (!o.stationName.empty() && o.reportPath.empty() && !o.dashboard)
        return fail("--station-name names the station in the records of --report FILE and on --dashboard: give "
                    "one of them too");
    if (o.simulate && !o.portPaths.empty()) return fail("--simulate and --port cannot be used together");
    if (o.simulate && !o.adapterSerials.empty()) return fail("--simulate and --adapter cannot be used together");
    if (!o.portPaths.empty() && !o.adapterSerials.empty())
        return fail("--port and --adapter cannot be used together: each names the adapter");
    // A process started by a station with --adapter-process counts as a station here: it may name
    // several ports or adapters, and it is refused --once, --identify, --timeout and --trace like
    // --station.
    const bool station = o.station || !o.adapterProcess.empty();
    if (!station && o.portPaths.size() > 1) return fail("--port is given twice; give it once, or use --station");
    if (!station && o.adapterSerials.size() > 1) return fail("--adapter is given twice; give it once, or use --station");
    if (o.once && o.identify) return fail("--once and --identify cannot be used together");
    if (o.timeoutSeconds && !o.once && !o.identify)
        return fail("--timeout bounds --once, --identify and --forward; give one of them too");
    if (station && (o.once || o.identify || o.timeoutSeconds || !o.tracePath.empty()))
        return fail("--station serves every adapter until stopped; --once, --identify, --timeout and --trace are "
                    "for one adapter");
    if (o.devicesPerAdapter && !station) return fail("--devices counts the devices of each adapter of --station");
    if (o.simulatedAdapters && !(station && o.simulate))
        return fail("--adapters sets how many simulated adapters --station --simulate has");
    if (o.identify && !o.reportPath.empty()) return fail("--identify writes nothing, so it has nothing for --report");
    // --slot and --dashboard need --station itself; --adapter-process alone does not satisfy them.
    if (!o.slots.empty() && !o.station) return fail("--slot names the adapters of --station");
    if (o.dashboard && !o.station) return fail("--dashboard shows a station: give --station too");
    if (!o.slots.empty() && (o.simulate || !o.portPaths.empty() || !o.adapterSerials.empty()))
        return fail("--slot names the adapters itself: --simulate, --port and --adapter cannot go with it");
    // Checked after the parse has split the --simulate list, so "--simulate=a,b" without a station
    // is refused here rather than in TakeScenario.
    if (o.scenarios.size() > 1 && !station)
        return fail("a list of scenarios is for --station, one for each adapter in turn; give one here");
    return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error)
{
    // Names of options that have already taken a value; it is used to refuse a second value for
    // any option that is not Repeated.
    std::set<std::string> valuesGiven;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "--" ends the options, and any argument after it is an error; with nothing after it,
        // parsing just stops.
        if (arg == "--") {
            if (i + 1 < args.size()) {
                *error = "unexpected argument '" + args[i + 1] + "'";
                return false;
            }
            break;
        }
        if (arg.empty() || arg[0] != '-') {
            *error = "unexpected argument '" + arg + "': kestan-cli takes options only (see --help)";
            return false;
        }
        // "--timeout=5" splits into the name "--timeout" and the inline value "5"; without '=',
        // substr(0, npos) keeps the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionRule* rule = FindRule(name);
        if (rule == nullptr) {
            // Its name only: a mistyped --records-db=... may hold a password.
            *error = "unknown option '" + name + "' (see --help)";
            return false;
        }
        const bool inlineValue = equals != std::string::npos;
        if (rule->takes == Takes::Nothing && inlineValue) {
            *error = name + " takes no value";
            return false;
        }
        // The flag is set before the value is checked, which only matters if parsing fails, and
        // then the call returns false anyway.
        if (rule->flag) options->*(rule->flag) = true;
        // A flag option, or --simulate without "=...", takes no value; "--simulate x" leaves "x"
        // to be refused as an unexpected argument on the next pass.
        if (rule->takes == Takes::Nothing || (rule->takes == Takes::OptionalValue && !inlineValue)) continue;
        // insert reports whether the name was new; a repeat is refused unless the rule is
        // Repeated, while a repeated flag option never reaches here and is accepted.
        if (!valuesGiven.insert(name).second && rule->takes != Takes::Repeated) {
            *error = name + " is given twice; give it once";
            return false;
        }
        std::string value;
        if (inlineValue) value = arg.substr(equals + 1);
        else if (i + 1 < args.size() && args[i + 1] != "--") value = args[++i];
        if (!rule->take(value, options, error)) return false;
    }
    // Combinations are judged only after every argument is taken, so the order of options on the
    // command line does not change the outcome.
    return CheckCombination(*options, error);
}

namespace {

struct HelpOption {
    const char* spelling;  // "--port PATH"
    const char* summary;   // lines joined by newlines
};

#include "front/cli/kestan-cli-help.inc"

constexpr int kSpellingWidth = 22;
constexpr char kOptionIndent[] = "  ";

// An option's lines: its spelling, then its summary beside it and under it.
std::string OptionHelp(const HelpOption& option)
{
    std::string lines;
    std::string_view summary = option.summary;
    std::string spelling = option.spelling;
    bool first = true;
    // A spelling wider than the 22-column field goes on a line of its own, and its summary starts
    // on the next line under the field.
    if (spelling.size() > kSpellingWidth) {
        // Too long to have its summary beside it: the summary starts below.
        lines += kOptionIndent + spelling + "\n";
        first = false;
    }
    // A short spelling is padded to 22 columns, so "--port PATH" (11 characters) gets 11 spaces,
    // one more space, and then its first summary line.
    spelling.resize(std::max<std::size_t>(spelling.size(), kSpellingWidth), ' ');
    // `first` makes the loop run once even for an empty summary, so a short spelling still gets
    // its line.
    while (!summary.empty() || first) {
        const std::size_t end = summary.find('\n');
        const std::string_view line = summary.substr(0, end);
        lines += kOptionIndent + (first ? spelling : std::string(kSpellingWidth, ' ')) + " " + std::string(line) + "\n";
        // After the last line, or after a trailing newline, the summary becomes empty and the loop
        // ends.
        summary = end == std::string_view::npos ? std::string_view() : summary.substr(end + 1);
        first = false;
    }
    return lines;
}

// Every exit code, from the one table of them.
std::string ExitHelp()
{
    std::string lines;
    for (const ExitInfo& info : kExits) {
        // A meaning longer than the 240-byte buffer allows is cut short by snprintf rather than
        // overflowing it.
        char line[240];
        // %3d right-aligns each exit number in three columns, so codes 1 and 100 line up.
        std::snprintf(line, sizeof line, "  %3d  %s\n", ExitNumber(info.exit), info.meaning);
        lines += line;
    }
    return lines;
}

}  // namespace

std::string HelpText()
{
    // Usage line, summary sentence and a blank line come first; then every option's lines, the
    // notes and the exit codes, in the tables' order.
    std::string text = std::string("Usage: ") + kHelpSynopsis + "\n" + kHelpSummary + ".\n\n";
    for (const HelpOption& option : kHelpOptions) text += OptionHelp(option);
    return text + "\n" + kHelpNotes + "\nExit status:\n" + ExitHelp();
}

}  // namespace kestan::cli
