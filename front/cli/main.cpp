// kestan-cli: the update worker behind a console face.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "control/update_cycle.h"
#include "control/update_worker.h"
#include "data/catalogue.h"
#include "front/cli/console_view.h"
#include "front/cli/exit_codes.h"
#include "front/cli/options.h"
#include "front/cli/platform.h"
#include "front/cli/session.h"
#include "front/cli/trace_adapter.h"
#include "link/adapter.h"
#include "link/connection.h"
#include "shell/status_log.h"
#include "shell/ui_services.h"
#include "sim/scenarios.h"

namespace kestan::cli {
namespace {

constexpr char kVersionLine[] = "KESTAN, Version 1.2";
constexpr char kFirmwareLineFormat[] = "%s ver. %02X.%02X\n";
constexpr char kUnplugHint[] = "Unplug the device to try again.";
constexpr uint32_t kMsPerSecond = 1000;

void PrintFirmwareList()
{
    for (const auto& slot : BuiltInDataSet().catalogue->slots) {
        if (slot.name != nullptr) std::printf(kFirmwareLineFormat, slot.name, slot.version[1], slot.version[0]);
    }
}

void Tell(const std::string& line)
{
    std::fprintf(stderr, "kestan-cli: %s\n", line.c_str());
    std::fflush(stderr);
}

// What --identify found, under the rows.
const char* IdentifySummary(CycleResult result)
{
    switch (result) {
    case CycleResult::Done: return "The image named above would be written; nothing was written.";
    case CycleResult::UpToDate: return "The device is up to date; nothing was written.";
    case CycleResult::NoImageFits: return "No built-in image fits this device; nothing was written.";
    default: return nullptr;
    }
}

// One run of the worker in the mode the options ask for, and its exit code.
// A stop from outside (a signal, the time limit, a dead standard output)
// unwinds it through the clock; the adapter is closed either way.
class Session {
public:
    Session(const Options& options, ConsoleView& view, HardwareAdapter* hardware)
        : options_(options), view_(view), hardware_(hardware)
    {
        if (Bounded()) {
            const unsigned seconds = options.timeoutSeconds.value_or(kDefaultAdapterWaitSeconds);
            deadline_.emplace(RealClock(), seconds * kMsPerSecond);
        }
        view_.OnRowChange([this](StatusLog::Change change, const char* text) { See(change, text); });
    }
    ~Session() { view_.OnRowChange(nullptr); }

    int Run()
    {
        StoppableClock clock(RealClock(), [this] { return MustStop(); });
        InstallClock(&clock);
        InstallUiServices(&view_);
        ClearLog();
        int code = 0;
        try {
            code = RunMode();
        } catch (const WorkerStopped& stop) {
            code = Stopped(stop.reason);
        }
        CloseAdapter();
        InstallUiServices(nullptr);
        InstallClock(nullptr);
        if (InterruptExitCode() != 0 && code != InterruptExitCode()) code = Stopped(StopReason::Interrupted);
        return code;
    }

private:
    bool Bounded() const { return options_.once || options_.identify; }

    int RunMode()
    {
        const DeviceSearch search = options_.timeoutSeconds ? DeviceSearch::UntilFound : DeviceSearch::OneSearch;
        if (options_.identify) {
            CycleResult result = IdentifyDevice();
            while (result == CycleResult::NoDevice && search == DeviceSearch::UntilFound) result = IdentifyDevice();
            CloseAdapter();
            if (const char* summary = IdentifySummary(result)) Print(summary);
            return ExitNumber(ExitOf(result));
        }
        if (options_.once) {
            const Exit exit = ExitOf(UpdateOneDevice(search));
            if (exit == Exit::CommitUnanswered) Tell(DescribeExit(exit).meaning);
            return ExitNumber(exit);
        }
        UpdateWorker();
        return ExitNumber(Exit::Done);
    }

    void Print(const char* line)
    {
        std::printf("%s\n", line);
        if (std::fflush(stdout) != 0) Tell("cannot write to standard output");
    }

    std::optional<StopReason> MustStop()
    {
        if (InterruptExitCode() != 0) return StopReason::Interrupted;
        if (view_.OutputFailed()) return StopReason::OutputFailed;
        if (deadline_ && deadline_->Passed()) return StopReason::TimedOut;
        return std::nullopt;
    }

    int Stopped(StopReason reason)
    {
        CloseAdapter();
        switch (reason) {
        case StopReason::Interrupted: Tell(InterruptionLine(progress_.State())); return InterruptExitCode();
        case StopReason::OutputFailed:
            Tell(std::string("cannot write to standard output: ") + std::strerror(errno));
            return ExitNumber(Exit::OutputFailed);
        case StopReason::TimedOut: break;
        }
        const unsigned seconds = options_.timeoutSeconds.value_or(kDefaultAdapterWaitSeconds);
        if (!progress_.AdapterOpened()) {
            Tell("no adapter could be opened within " + std::to_string(seconds) + " s" +
                 (hardware_ ? "" : " (the simulated one never fails: this is a fault)"));
            return ExitNumber(Exit::NoAdapter);
        }
        Tell("no device answered within " + std::to_string(seconds) + " s; check the cable and the device's power");
        return ExitNumber(Exit::NoDevice);
    }

    // Follows the rows: the time limit, the notices of the adapter, and the
    // hint after a failed update.
    void See(StatusLog::Change change, const char* text)
    {
        progress_.See(change, text);
        if (deadline_) {
            // Without --timeout only the wait for the adapter is bounded; the
            // device search keeps its own limit.
            if (options_.timeoutSeconds ? progress_.DeviceFound() : progress_.AdapterOpened()) deadline_->Disarm();
        }
        if (hardware_) {
            if (const std::string notice = hardware_->TakeNotice(); !notice.empty()) Tell(notice);
        }
        if (change == StatusLog::Change::Cleared) {
            view_.SetFooter("");
            return;
        }
        if (!Bounded() && change == StatusLog::Change::Appended && progress_.UpdateFailed()) {
            // The worker now waits for the device to go; say so, or it looks hung.
            if (view_.InPlace()) view_.SetFooter(kUnplugHint);
            else Tell(kUnplugHint);
        }
    }

    const Options& options_;
    ConsoleView& view_;
    HardwareAdapter* hardware_;
    DeviceProgress progress_;
    std::optional<Deadline> deadline_;
};

int Run(const Options& options)
{
    UseDataSet(&BuiltInDataSet());
    const TerminalSize size = SizeOfTerminal(stdout);
    const bool inPlace = CanRedrawInPlace(IsTerminal(stdout), std::getenv("TERM"), size.rows, size.columns);
    ConsoleView view(stdout, stdin, inPlace, size.columns);

    std::unique_ptr<sim::ScenarioBench> simulation;
    std::unique_ptr<HardwareAdapter> hardware;
    AdapterBackend* backend = nullptr;
    if (options.simulate) {
        simulation = std::make_unique<sim::ScenarioBench>(*sim::FindScenario(options.scenario), BuiltInDataSet(),
                                                          RealClock());
        backend = &simulation->Adapter();
        view.OnAnswer([&](bool yes) {
            if (yes) simulation->PlugInNextDevice();
        });
    } else {
        std::string error;
        hardware = MakeHardwareAdapter({options.port, options.adapterSerial}, &error);
        if (!hardware) {
            Tell(error);
            return ExitNumber(Exit::Usage);
        }
        backend = &hardware->Backend();
    }
    std::unique_ptr<TraceAdapter> trace;
    if (!options.tracePath.empty()) {
        std::string error;
        trace = TraceAdapter::Open(*backend, options.tracePath, RealClock(), &error);
        if (!trace) {
            Tell(error);
            return ExitNumber(Exit::Usage);
        }
        backend = trace.get();
    }
    std::unique_ptr<ReasonReporter> reasons;
    if (hardware) {
        reasons = std::make_unique<ReasonReporter>(*backend, [&] { return hardware->Reason(); }, stderr);
        backend = reasons.get();
    }
    InstallAdapter(backend);
    const int result = Session(options, view, hardware.get()).Run();
    InstallAdapter(nullptr);
    return result;
}

}  // namespace
}  // namespace kestan::cli

int main(int argc, char** argv)
{
    using namespace kestan::cli;
    CatchInterruptions();
    Options options;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        Tell(error);
        return ExitNumber(Exit::Usage);
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
    } else if (options.version) {
        std::puts(kVersionLine);
    } else if (options.list) {
        PrintFirmwareList();
    } else if (options.ports) {
        ListPorts(stdout);
    } else {
        PlatformStart();
        const int result = Run(options);
        PlatformStop();
        return result;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Tell(std::string("cannot write to standard output: ") + std::strerror(errno));
        return ExitNumber(Exit::OutputFailed);
    }
    return ExitNumber(Exit::Done);
}
