// kestan-cli: the update worker behind a console face.

#include <chrono>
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
#include "dataset/dataset_directory.h"
#include "front/cli/console_view.h"
#include "front/cli/exit_codes.h"
#include "front/cli/options.h"
#include "front/cli/platform.h"
#include "front/cli/session.h"
#include "front/cli/station.h"
#include "front/cli/station_worker.h"
#include "front/cli/trace_adapter.h"
#include "front/report/cycle_records.h"
#include "front/report/report_file.h"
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
constexpr char kSimulatedPort[] = "simulated";
constexpr char kDisconnectedCause[] = "the adapter was disconnected";
constexpr uint32_t kMsPerSecond = 1000;

void Tell(const std::string& line)
{
    std::fprintf(stderr, "kestan-cli: %s\n", line.c_str());
    std::fflush(stderr);
}

// The data set in use: the built-in one, or one read from --dataset's folder.
class DataSetInUse {
public:
    // False, after telling the loader's one line, when the folder's set is refused.
    bool Load(const std::string& directory)
    {
        if (directory.empty()) return true;
        DataSetDirectoryLoad load = LoadDataSetDirectory(directory);
        if (!load.set) {
            Tell(load.error);
            return false;
        }
        loaded_ = std::move(load.set);
        return true;
    }
    const DataSet& Set() const { return loaded_ ? loaded_->Set() : BuiltInDataSet(); }
    std::string Describe() const
    {
        int images = 0;
        for (const auto& slot : Set().catalogue->slots) images += slot.name != nullptr;
        const std::string where = loaded_ ? loaded_->Directory().string() : std::string("built in");
        return where + ", " + std::to_string(images) + " images";
    }

private:
    std::unique_ptr<DirectoryDataSet> loaded_;
};

// The firmware list; a data set from a folder is named above it.
void PrintFirmwareList(const DataSetInUse& data, bool fromFolder)
{
    if (fromFolder) std::printf("data set: %s\n", data.Describe().c_str());
    for (const auto& slot : data.Set().catalogue->slots) {
        if (slot.name != nullptr) std::printf(kFirmwareLineFormat, slot.name, slot.version[1], slot.version[0]);
    }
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
    Session(const Options& options, ConsoleView& view, HardwareAdapter* hardware, report::ReportFile* report,
            std::string dataSet)
        : options_(options), view_(view), hardware_(hardware), report_(report), dataSet_(std::move(dataSet))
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
            if (const char* summary = IdentifySummary(result)) {
                Print(summary);
                Print(("Data set: " + dataSet_ + ".").c_str());
            }
            return ExitNumber(ExitOf(result));
        }
        const CycleListener record = [this](CycleResult result, const CycleAccount& account) {
            Record(account);
            // The reason named the adapter; this says what became of the device.
            if (result == CycleResult::AdapterGone) Tell(LeftStateLine(kDisconnectedCause, progress_.State()));
        };
        if (options_.once) {
            const Exit exit = ExitOf(UpdateOneDevice(search, record));
            if (exit == Exit::CommitUnanswered) Tell(DescribeExit(exit).meaning);
            return ExitNumber(exit);
        }
        UpdateWorker(record);
        return ExitNumber(Exit::Done);
    }

    // Appends the cycle's records to the report, if there is one. A record
    // that cannot be written is told, and the updates go on: the device
    // must not pay for a full disk.
    void Record(const CycleAccount& account)
    {
        if (report_ == nullptr) return;
        // The port that was opened; D2XX names none, nor does the simulator.
        const PresentAdapter opened = hardware_ ? hardware_->LastOpened() : PresentAdapter{kSimulatedPort, ""};
        const report::CycleContext context{opened.port.empty() ? std::string(kAdapterDescription) : opened.port,
                                           opened.serial, std::chrono::system_clock::now(), TickCount()};
        for (const auto& line : report::RecordsOfCycle(account, context)) {
            std::string error;
            if (!report_->Append(line, &error)) Tell(error);
        }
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
    report::ReportFile* report_;
    std::string dataSet_;
    DeviceProgress progress_;
    std::optional<Deadline> deadline_;
};

// The adapter the program works through, with whatever wraps it.
struct AdapterStack {
    std::unique_ptr<sim::ScenarioBench> simulation;
    std::unique_ptr<HardwareAdapter> hardware;
    std::unique_ptr<TraceAdapter> trace;
    AdapterBackend* top = nullptr;
};

bool BuildAdapterStack(const Options& options, const DataSet& data, AdapterStack* stack, std::string* error)
{
    if (options.simulate) {
        stack->simulation = std::make_unique<sim::ScenarioBench>(*sim::FindScenario(options.scenario), data, RealClock());
        stack->top = &stack->simulation->Adapter();
    } else {
        stack->hardware = MakeHardwareAdapter({FirstOf(options.portPaths), FirstOf(options.adapterSerials)}, error);
        if (!stack->hardware) return false;
        stack->top = &stack->hardware->Backend();
    }
    if (!options.tracePath.empty()) {
        stack->trace = TraceAdapter::Open(*stack->top, options.tracePath, RealClock(), error);
        if (!stack->trace) return false;
        stack->top = stack->trace.get();
    }
    return true;
}

int RunWorker(const Options& options, AdapterStack& stack, report::ReportFile* report)
{
    WorkerSetup setup{options.stationWorker, FirstOf(options.adapterSerials), options.devicesPerAdapter, nullptr};
    if (stack.simulation) setup.plugInNext = [&stack] { stack.simulation->PlugInNextDevice(); };
    return RunStationWorker(setup, *stack.top, stack.hardware.get(), report);
}

int RunOneAdapter(const Options& options, AdapterStack& stack, const DataSetInUse& data, report::ReportFile* report)
{
    const TerminalSize size = SizeOfTerminal(stdout);
    const bool inPlace = CanRedrawInPlace(IsTerminal(stdout), std::getenv("TERM"), size.rows, size.columns);
    ConsoleView view(stdout, stdin, inPlace, size.columns);
    if (stack.simulation) {
        view.OnAnswer([&](bool yes) {
            if (yes) stack.simulation->PlugInNextDevice();
        });
    }
    AdapterBackend* backend = stack.top;
    std::unique_ptr<ReasonReporter> reasons;
    if (stack.hardware) {
        HardwareAdapter* hardware = stack.hardware.get();
        reasons = std::make_unique<ReasonReporter>(*backend, [hardware] { return hardware->Reason(); }, Tell);
        backend = reasons.get();
    }
    InstallAdapter(backend);
    const int result = Session(options, view, stack.hardware.get(), report, data.Describe()).Run();
    InstallAdapter(nullptr);
    return result;
}

// Everything is checked and opened before the first adapter is touched: the
// data set, the adapter (or the station's workers) and then the report, so
// that a usage error leaves no report file behind.
int Run(const Options& options)
{
    DataSetInUse data;
    if (!data.Load(options.datasetDir)) return ExitNumber(Exit::Usage);
    UseDataSet(&data.Set());
    std::string error;
    AdapterStack stack;
    if (!options.station && !BuildAdapterStack(options, data.Set(), &stack, &error)) {
        Tell(error);
        return ExitNumber(Exit::Usage);
    }
    std::unique_ptr<report::ReportFile> report;
    if (!options.reportPath.empty()) {
        report = report::ReportFile::Open(options.reportPath, &error);
        if (!report) {
            Tell(error);
            return ExitNumber(Exit::Usage);
        }
    }
    if (options.station) return RunStation(options, report.get(), Tell);
    if (!options.stationWorker.empty()) return RunWorker(options, stack, report.get());
    return RunOneAdapter(options, stack, data, report.get());
}

int List(const Options& options)
{
    DataSetInUse data;
    if (!data.Load(options.datasetDir)) return ExitNumber(Exit::Usage);
    PrintFirmwareList(data, !options.datasetDir.empty());
    return ExitNumber(Exit::Done);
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
        if (const int code = List(options); code != ExitNumber(Exit::Done)) return code;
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
