#include "front/cli/options.h"

#include <cstdio>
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
    options->port = value;
    return true;
}

bool TakeAdapter(const std::string& value, Options* options, std::string* error)
{
    if (value.empty()) {
        *error = "--adapter needs the adapter's USB serial number (kestan-cli --ports shows it)";
        return false;
    }
    options->adapterSerial = value;
    return true;
}

bool TakeTimeout(const std::string& value, Options* options, std::string* error)
{
    unsigned long seconds = 0;
    std::size_t used = 0;
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        try {
            seconds = std::stoul(value, &used);
        } catch (...) {
            seconds = kMaxTimeoutSeconds + 1ul;  // too many digits: out of range below
        }
    }
    if (!digits || seconds == 0 || seconds > kMaxTimeoutSeconds) {
        *error = "--timeout needs a whole number of seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) +
                 ", not '" + value + "'";
        return false;
    }
    options->timeoutSeconds = static_cast<unsigned>(seconds);
    return true;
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

enum class Takes { Nothing, Value, OptionalValue };

struct OptionRule {
    const char* name;
    Takes takes;
    bool Options::*flag;  // set when the option is given; null for none
    bool (*take)(const std::string& value, Options* options, std::string* error);
};

// Every option once: what it takes and what it sets.
constexpr OptionRule kOptionRules[] = {
    {"--simulate", Takes::OptionalValue, &Options::simulate, TakeScenario},
    {"--port", Takes::Value, nullptr, TakePort},
    {"--adapter", Takes::Value, nullptr, TakeAdapter},
    {"--once", Takes::Nothing, &Options::once, nullptr},
    {"--identify", Takes::Nothing, &Options::identify, nullptr},
    {"--timeout", Takes::Value, nullptr, TakeTimeout},
    {"--trace", Takes::Value, nullptr, TakeTrace},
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
    if (o.simulate && !o.port.empty()) return fail("--simulate and --port cannot be used together");
    if (o.simulate && !o.adapterSerial.empty()) return fail("--simulate and --adapter cannot be used together");
    if (!o.port.empty() && !o.adapterSerial.empty())
        return fail("--port and --adapter cannot be used together: each names the adapter");
    if (o.once && o.identify) return fail("--once and --identify cannot be used together");
    if (o.timeoutSeconds && !o.once && !o.identify)
        return fail("--timeout bounds --once and --identify; give one of them too");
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
        if (!valuesGiven.insert(name).second) {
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
           "  --ports                list the USB-serial adapters present and exit\n"
           "  --list                 print the built-in firmware list and exit\n"
           "  --version              print the version and exit\n"
           "  --help                 print this help and exit\n"
           "  --                     end of the options\n"
           "\n"
           "Without --once, after each device the program waits until the device is\n"
           "disconnected and asks \"Update another device?\"; anything but y or yes ends it.\n"
           "On a terminal the log is redrawn in place; otherwise each row is printed once,\n"
           "as it is written. Reasons and warnings go to standard error.\n"
           "\n"
           "Exit status:\n" +
           ExitHelp();
}

}  // namespace kestan::cli
