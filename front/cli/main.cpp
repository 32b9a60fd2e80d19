// kestan-cli: the update worker behind a console face.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "control/update_worker.h"
#include "data/catalogue.h"
#include "front/cli/console_view.h"
#include "front/cli/options.h"
#include "front/cli/platform.h"
#include "link/adapter.h"
#include "shell/status_log.h"
#include "shell/ui_services.h"
#include "sim/scenarios.h"

namespace kestan::cli {
namespace {

constexpr char kVersionLine[] = "KESTAN, Version 1.2";
constexpr char kFirmwareLineFormat[] = "%s ver. %02X.%02X\n";

void PrintFirmwareList()
{
    for (const auto& slot : BuiltInDataSet().catalogue->slots) {
        if (slot.name != nullptr) std::printf(kFirmwareLineFormat, slot.name, slot.version[1], slot.version[0]);
    }
}

// Runs the worker until the user declines another device (or, with --once,
// for one device) and gives the program's exit code.
int RunUpdates(const Options& options, ConsoleView& view)
{
    InstallUiServices(&view);
    ClearLog();
    const int result = options.once ? CycleResultNumber(UpdateOneDevice()) : UpdateWorker();
    InstallUiServices(nullptr);
    return result;
}

int Run(const Options& options)
{
    UseDataSet(&BuiltInDataSet());
    InstallClock(&RealClock());
    ConsoleView view(stdout, stdin, IsTerminal(stdout));

    std::unique_ptr<sim::ScenarioBench> simulation;
    std::unique_ptr<AdapterBackend> hardware;
    if (options.simulate) {
        simulation = std::make_unique<sim::ScenarioBench>(*sim::FindScenario(options.scenario), BuiltInDataSet(),
                                                          RealClock());
        InstallAdapter(&simulation->Adapter());
        view.OnAnswer([&](bool yes) {
            if (yes) simulation->PlugInNextDevice();
        });
    } else {
        std::string error;
        hardware = MakeHardwareAdapter(options.port, &error);
        if (!hardware) {
            std::fprintf(stderr, "kestan-cli: %s\n", error.c_str());
            return kUsageError;
        }
        InstallAdapter(hardware.get());
    }
    const int result = RunUpdates(options, view);
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    return result;
}

}  // namespace
}  // namespace kestan::cli

int main(int argc, char** argv)
{
    using namespace kestan::cli;
    Options options;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "kestan-cli: %s\n", error.c_str());
        return kUsageError;
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts(kVersionLine);
        return 0;
    }
    if (options.list) {
        PrintFirmwareList();
        return 0;
    }
    PlatformStart();
    const int result = Run(options);
    PlatformStop();
    return result;
}
