#include "front/cli/options.h"

#include <cstdio>

#include "control/cycle_results.h"
#include "sim/scenarios.h"

namespace kestan::cli {
namespace {

constexpr char kSimulatePrefix[] = "--simulate=";
constexpr char kPortPrefix[] = "--port=";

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
    options->simulate = true;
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

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--simulate") {
            options->simulate = true;
        } else if (arg.rfind(kSimulatePrefix, 0) == 0) {
            if (!TakeScenario(arg.substr(sizeof kSimulatePrefix - 1), options, error)) return false;
        } else if (arg == "--port") {
            if (i + 1 == args.size()) return TakePort("", options, error);
            if (!TakePort(args[++i], options, error)) return false;
        } else if (arg.rfind(kPortPrefix, 0) == 0) {
            if (!TakePort(arg.substr(sizeof kPortPrefix - 1), options, error)) return false;
        } else if (arg == "--once") {
            options->once = true;
        } else if (arg == "--list") {
            options->list = true;
        } else if (arg == "--version") {
            options->version = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else {
            *error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }
    if (options->simulate && !options->port.empty()) {
        *error = "--simulate and --port cannot be used together";
        return false;
    }
    return true;
}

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

// The results --once can end with, from the cycle's table of results; those
// after which the loop starts over at once are never the last.
std::string ResultHelp()
{
    std::string lines;
    for (const CycleResultInfo& info : kCycleResults) {
        if (info.next == NextStep::StartOverAtOnce) continue;
        char line[200];
        std::snprintf(line, sizeof line, "  %3d  %s\n", CycleResultNumber(info.result), info.meaning);
        lines += line;
    }
    return lines;
}

std::string HelpText()
{
    return "Usage: kestan-cli [OPTION]...\n"
           "Brings the firmware of a device up to date through an FT232R USB-serial adapter,\n"
           "device after device, and reports every step in a ten-row log.\n"
           "\n"
           "  --simulate[=SCENARIO]  update a built-in simulated device instead of real hardware,\n"
           "                         in real time; SCENARIO is one of:\n" +
           ScenarioHelp() +
           "  --port PATH            use this serial device (any tty) instead of looking the\n"
           "                         adapter up by its description \"FT232R USB UART\"\n"
           "  --once                 update one device and exit with the update's result\n"
           "  --list                 print the built-in firmware list and exit\n"
           "  --version              print the version and exit\n"
           "  --help                 print this help and exit\n"
           "\n"
           "Without --once, after each device the program waits until the device is\n"
           "disconnected and asks \"Update another device?\"; anything but y or yes ends it.\n"
           "On a terminal the log is redrawn in place; otherwise each row is printed once,\n"
           "as it is written.\n"
           "\n"
           "Exit status: 0 after a normal end, 2 for a bad command line or port;\n"
           "with --once, the update's result:\n" +
           ResultHelp();
}

}  // namespace kestan::cli
