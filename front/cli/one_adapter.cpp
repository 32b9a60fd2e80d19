#include "front/cli/one_adapter.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "clock/clock.h"
#include "control/core_seams.h"
#include "control/update_cycle.h"
#include "control/update_worker.h"
#include "front/cli/console_view.h"
#include "front/cli/device_progress.h"
#include "front/cli/exit_codes.h"
#include "front/cli/reason_reporter.h"
#include "front/cli/stoppable_clock.h"
#include "link/connection.h"
#include "kestan_version.h"
#include "records/cycle_records.h"
#include "records/json.h"
#include "shell/status_log.h"

namespace kestan::cli {
namespace {

constexpr char kUnplugHint[] = "Unplug the device to try again.";
constexpr char kSimulatedPort[] = "simulated";
constexpr char kDisconnectedCause[] = "the adapter was disconnected";
constexpr uint32_t kMsPerSecond = 1000;
// How often forwarding's notes are passed on while the core runs.
constexpr uint32_t kNotesEveryMs = 250;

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
class Session final : public EventSink {
public:
    Session(const Options& options, ConsoleView& view, AdapterBackend& backend, HardwareAdapter* hardware,
            const RecordKeeping& records, const DataSetInUse& data, std::function<void(const std::string&)> tell)
        : options_(options), view_(view), backend_(backend), hardware_(hardware), records_(records), data_(data),
          tell_(std::move(tell))
    {
        if (Bounded()) {
            const unsigned seconds = options.timeoutSeconds.value_or(kDefaultAdapterWaitSeconds);
            deadline_.emplace(RealClock(), seconds * kMsPerSecond);
        }
    }

    int Run()
    {
        StoppableClock clock(RealClock(), [this] { return MustStop(); });
        int code = 0;
        {
            InstalledSeams seams({&backend_, &clock, &view_, this});
            ClearLog();
            try {
                code = RunMode();
            } catch (const RunStopped& stop) {
                code = Stopped(stop.reason);
            }
            CloseAdapter();
        }
        if (InterruptExitCode() != 0 && code != InterruptExitCode()) code = Stopped(StopReason::Interrupted);
        return code;
    }

    // Follows the core: the time limit, the notices of the adapter, the
    // records, and what the user is to hear when a cycle ends.
    void OnEvent(const CoreEvent& event) override
    {
        progress_.See(event);
        if (deadline_) {
            // Without --timeout only the wait for the adapter is bounded; the
            // device search keeps its own limit.
            if (options_.timeoutSeconds ? progress_.DeviceFound() : progress_.AdapterOpened()) deadline_->Disarm();
        }
        if (hardware_) {
            if (const std::string notice = hardware_->TakeNotice(); !notice.empty()) tell_(notice);
        }
        if (const auto* ended = std::get_if<event::CycleEnded>(&event)) CycleEnded(*ended);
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
                Print(("Data set: " + data_.Describe() + ".").c_str());
            }
            return ExitNumber(ExitOf(result));
        }
        if (options_.once) {
            const Exit exit = ExitOf(UpdateOneDevice(search));
            if (exit == Exit::CommitUnanswered) tell_(DescribeExit(exit).meaning);
            return ExitNumber(exit);
        }
        UpdateWorker();
        return ExitNumber(Exit::Done);
    }

    void CycleEnded(const event::CycleEnded& ended)
    {
        if (ended.account != nullptr) Record(*ended.account);
        // The reason named the adapter; this says what became of the device.
        if (ended.result == CycleResult::AdapterGone) tell_(LeftStateLine(kDisconnectedCause, progress_.State()));
        if (!Bounded() && NextStepAfter(ended.result) == NextStep::ErrorThenWait) {
            // The worker now waits for the device to go; say so, or it looks hung.
            if (view_.InPlace()) view_.SetFooter(kUnplugHint);
            else tell_(kUnplugHint);
        }
    }

    // Appends the cycle's records to the report, if there is one. A record
    // that cannot be written is told, and the updates go on: the device
    // must not pay for a full disk.
    void Record(const CycleAccount& account)
    {
        if (records_.report == nullptr) return;
        // The port that was opened; D2XX names none, nor does the simulator.
        const PresentAdapter opened =
            hardware_ ? hardware_->LastOpened() : PresentAdapter{kSimulatedPort, "", false, {}, {}};
        records::CycleContext context{opened.port.empty() ? std::string(kAdapterDescription) : opened.port,
                                      opened.serial,
                                      std::chrono::system_clock::now(),
                                      TickCount(),
                                      data_.RecordFields(),
                                      [this](const CatalogueEntry& entry) { return data_.ImageDigest(entry); },
                                      {}};
        context.station = records_.station;
        context.programVersion = KESTAN_VERSION;
        std::string idError;
        for (const auto& record : records::RecordsOfCycle(account, context, &idError)) {
            std::string error;
            if (!records_.Append(records::JsonLine(record), &error)) tell_(error);
        }
        if (!idError.empty()) tell_(idError + "; the record was written without an id");
    }

    // Forwarding's notes (the database failing and coming back, lines
    // skipped), passed on from the core's thread between its sleeps.
    void PassOnNotes()
    {
        if (records_.forwarding == nullptr || TickCount() - notesAt_ < kNotesEveryMs) return;
        notesAt_ = TickCount();
        for (const std::string& note : records_.forwarding->TakeNotes()) tell_(note);
    }

    void Print(const char* line)
    {
        std::printf("%s\n", line);
        if (std::fflush(stdout) != 0) tell_("cannot write to standard output");
    }

    std::optional<StopReason> MustStop()
    {
        PassOnNotes();
        if (InterruptExitCode() != 0) return StopReason::Interrupted;
        if (view_.OutputFailed()) return StopReason::OutputFailed;
        if (deadline_ && deadline_->Passed()) return StopReason::TimedOut;
        return std::nullopt;
    }

    int Stopped(StopReason reason)
    {
        CloseAdapter();
        switch (reason) {
        case StopReason::Interrupted: tell_(InterruptionLine(progress_.State())); return InterruptExitCode();
        case StopReason::OutputFailed:
            tell_(std::string("cannot write to standard output: ") + std::strerror(errno));
            return ExitNumber(Exit::OutputFailed);
        case StopReason::TimedOut: break;
        }
        const unsigned seconds = options_.timeoutSeconds.value_or(kDefaultAdapterWaitSeconds);
        if (!progress_.AdapterOpened()) {
            tell_("no adapter could be opened within " + std::to_string(seconds) + " s" +
                  (hardware_ ? "" : " (the simulated one never fails: this is a fault)"));
            return ExitNumber(Exit::NoAdapter);
        }
        tell_("no device answered within " + std::to_string(seconds) + " s; check the cable and the device's power");
        return ExitNumber(Exit::NoDevice);
    }

    const Options& options_;
    ConsoleView& view_;
    AdapterBackend& backend_;
    HardwareAdapter* hardware_;
    const RecordKeeping& records_;
    uint32_t notesAt_ = 0;
    const DataSetInUse& data_;
    std::function<void(const std::string&)> tell_;
    DeviceProgress progress_;
    std::optional<Deadline> deadline_;
};

}  // namespace

int RunOneAdapter(const Options& options, AdapterStack& stack, const DataSetInUse& data,
                  const RecordKeeping& records, const std::function<void(const std::string&)>& tell)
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
        reasons = std::make_unique<ReasonReporter>(*backend, [hardware] { return hardware->Reason(); }, tell);
        backend = reasons.get();
    }
    return Session(options, view, *backend, stack.hardware.get(), records, data, tell).Run();
}

}  // namespace kestan::cli
