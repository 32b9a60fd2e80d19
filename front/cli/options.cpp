#include "front/cli/options.h"

#include <cstdio>
#include <optional>
#include <set>

#include "front/cli/exit_codes.h"
#include "sim/scenarios.h"

namespace kestan::cli {
namespace {

std::string ScenarioList()
{
    std::string list;
    for (const auto& scenario : sim::Scenarios()) list += (list.empty() ? "" : ", ") + std::string(scenario.name);
    return list;
}

bool TakeScenario(const std::string& value, Options* options, std::string* error)
{
    if (sim::FindScenario(value) == nullptr) {
        *error = "unknown scenario '" + value + "' for --simulate (choose one of: " + ScenarioList() + ")";
        return false;
    }
    options->scenario = value;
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
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    unsigned long number = 0;
    try {
        number = std::stoul(value);
    } catch (...) {
        return std::nullopt;  // too many digits
    }
    if (number == 0 || number > most) return std::nullopt;
    return static_cast<unsigned>(number);
}

bool TakeTimeout(const std::string& value, Options* options, std::string* error)
{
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

bool TakeDataset(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->datasetDir, "--dataset", "the folder that holds the data set", error);
}

bool TakeWorkerName(const std::string& value, Options* options, std::string* error)
{
    return TakePath(value, &options->stationWorker, "--station-worker", "the adapter's name", error);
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

struct OptionRule {
    const char* name;
    Takes takes;
    bool Options::*flag;  // set when the option is given; null for none
    bool (*take)(const std::string& value, Options* options, std::string* error);
};

// Every option once: what it takes and what it sets. --station-worker is the
// station's own: it starts one worker per adapter with it, and --help does
// not show it.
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
    {"--dataset", Takes::Value, nullptr, TakeDataset},
    {"--station-worker", Takes::Value, nullptr, TakeWorkerName},
    {"--ports", Takes::Nothing, &Options::ports, nullptr},
    {"--list", Takes::Nothing, &Options::list, nullptr},
    {"--version", Takes::Nothing, &Options::version, nullptr},
    {"--help", Takes::Nothing, &Options::help, nullptr},
    {"-h", Takes::Nothing, &Options::help, nullptr},
};

const OptionRule* FindRule(const std::string& name)
{
    for (const OptionRule& rule : kOptionRules)
        if (name == rule.name) return &rule;
    return nullptr;
}

// Options that cannot be combined, and what a value option needs.
bool CheckCombination(const Options& o, std::string* error)
{
    const auto fail = [&](const char* text) {
        *error = text;
        return false;
    };
    if (o.simulate && !o.portPaths.empty()) return fail("--simulate and --port cannot be used together");
    if (o.simulate && !o.adapterSerials.empty()) return fail("--simulate and --adapter cannot be used together");
    if (!o.portPaths.empty() && !o.adapterSerials.empty())
        return fail("--port and --adapter cannot be used together: each names the adapter");
    const bool station = o.station || !o.stationWorker.empty();
    if (!station && o.portPaths.size() > 1) return fail("--port is given twice; give it once, or use --station");
    if (!station && o.adapterSerials.size() > 1) return fail("--adapter is given twice; give it once, or use --station");
    if (o.once && o.identify) return fail("--once and --identify cannot be used together");
    if (o.timeoutSeconds && !o.once && !o.identify)
        return fail("--timeout bounds --once and --identify; give one of them too");
    if (station && (o.once || o.identify || o.timeoutSeconds || !o.tracePath.empty()))
        return fail("--station serves every adapter until stopped; --once, --identify, --timeout and --trace are "
                    "for one adapter");
    if (o.devicesPerAdapter && !station) return fail("--devices counts the devices of each adapter of --station");
    if (o.simulatedAdapters && !(station && o.simulate))
        return fail("--adapters sets how many simulated adapters --station --simulate has");
    if (o.identify && !o.reportPath.empty()) return fail("--identify writes nothing, so it has nothing for --report");
    return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error)
{
    std::set<std::string> valuesGiven;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionRule* rule = FindRule(name);
        if (rule == nullptr) {
            *error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
        const bool inlineValue = equals != std::string::npos;
        if (rule->takes == Takes::Nothing && inlineValue) {
            *error = name + " takes no value";
            return false;
        }
        if (rule->flag) options->*(rule->flag) = true;
        if (rule->takes == Takes::Nothing || (rule->takes == Takes::OptionalValue && !inlineValue)) continue;
        if (!valuesGiven.insert(name).second && rule->takes != Takes::Repeated) {
            *error = name + " is given twice; give it once";
            return false;
        }
        std::string value;
        if (inlineValue) value = arg.substr(equals + 1);
        else if (i + 1 < args.size() && args[i + 1] != "--") value = args[++i];
        if (!rule->take(value, options, error)) return false;
    }
    return CheckCombination(*options, error);
}

namespace {

// One help line per scenario, from the simulator's table.
std::string ScenarioHelp()
{
    std::string lines;
    for (const auto& scenario : sim::Scenarios()) {
        char line[160];
        std::snprintf(line, sizeof line, "                           %-8s %s\n", scenario.name, scenario.summary);
        lines += line;
    }
    return lines;
}

// Every exit code, from the one table of them.
std::string ExitHelp()
{
    std::string lines;
    for (const ExitInfo& info : kExits) {
        char line[240];
        std::snprintf(line, sizeof line, "  %3d  %s\n", ExitNumber(info.exit), info.meaning);
        lines += line;
    }
    return lines;
}

}  // namespace

std::string HelpText()
{
    return "Usage: kestan-cli [OPTION]...\n"
           "Brings the firmware of a device up to date through an FT232R USB-serial adapter,\n"
           "device after device, and reports every step in a ten-row log.\n"
           "\n"
           "  --simulate[=SCENARIO]  update a built-in simulated device instead of real hardware,\n"
           "                         in real time; SCENARIO is one of:\n" +
           ScenarioHelp() +
           "  --port PATH            use this serial device (any tty, or a /dev/serial/by-id/ path)\n"
           "                         instead of looking the adapter up by its description\n"
           "                         \"FT232R USB UART\"\n"
           "  --adapter SERIAL       use the FT232R with this USB serial number (see --ports)\n"
           "  --once                 update one device and exit with the update's result\n"
           "  --identify             find the device, show its identity and the image that\n"
           "                         would be written, write nothing, and exit\n"
           "  --timeout SECONDS      how long --once or --identify waits for the adapter and the\n"
           "                         device (default: 60 s for the adapter, one device search)\n"
           "  --trace FILE           write every adapter call, with its time and bytes, to FILE\n"
           "  --report FILE          append one JSON line per device and attempt to FILE (JSON Lines:\n"
           "                         times, adapter, identity before and after, image, result,\n"
           "                         record retries), each flushed to the disk\n"
           "  --dataset DIR          use the data set in the folder DIR instead of the built-in one;\n"
           "                         it is checked in full first, and refused with its place named\n"
           "  --station              serve every FT232R adapter at once (or each --port/--adapter\n"
           "                         given, which may then be repeated), device after device,\n"
           "                         without a question, on one screen; Ctrl-C stops after each\n"
           "                         adapter has finished the device it is writing\n"
           "  --devices N            with --station: each adapter stops after N devices\n"
           "  --adapters N           with --station --simulate: N simulated adapters (default 2)\n"
           "  --ports                list the USB-serial adapters present and exit\n"
           "  --list                 print the firmware list of the data set in use and exit\n"
           "  --version              print the version and exit\n"
           "  --help                 print this help and exit\n"
           "  --                     end of the options\n"
           "\n"
           "Without --once, after each device the program waits until the device is\n"
           "disconnected and asks \"Update another device?\"; anything but y or yes ends it.\n"
           "The station exits 0 when every device was updated or up to date, otherwise with\n"
           "the code of the last failure, or 203 when it left a device written but not\n"
           "committed, which its summary names.\n"
           "On a terminal the log is redrawn in place; otherwise each row is printed once,\n"
           "as it is written. Reasons and warnings go to standard error.\n"
           "\n"
           "Exit status:\n" +
           ExitHelp();
}

}  // namespace kestan::cli
