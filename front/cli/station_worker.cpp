#include "front/cli/station_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "clock/clock.h"
#include "control/update_worker.h"
#include "front/cli/exit_codes.h"
#include "front/cli/session.h"
#include "front/cli/station_events.h"
#include "front/report/cycle_records.h"
#include "front/report/json_lines.h"
#include "link/connection.h"
#include "shell/status_log.h"
#include "shell/ui_services.h"

namespace kestan::cli {
namespace {

constexpr auto kAlivePeriod = std::chrono::seconds(1);

// The worker's standard output: one event a line, each written whole. The
// heartbeat thread and the core's thread both write.
class EventOut {
public:
    // False when the event could not be delivered (now or before).
    bool Send(const StationEvent& event)
    {
        const std::string line = FormatEvent(event) + "\n";
        std::lock_guard<std::mutex> hold(lock_);
        if (failed_) return false;
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
            failed_ = true;
        return !failed_;
    }
    bool Failed()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return failed_;
    }

private:
    std::mutex lock_;
    bool failed_ = false;
};

// Counts every call the worker makes to its adapter; the heartbeat reports
// the count with the clock's slices, so that a core stuck inside a call
// shows as a count that no longer moves.
class CountingAdapter final : public PassThroughAdapter {
public:
    CountingAdapter(AdapterBackend& inner, std::atomic<uint64_t>& calls) : PassThroughAdapter(inner), calls_(calls) {}

private:
    void After(AdapterOp, FtStatus) override { ++calls_; }
    std::atomic<uint64_t>& calls_;
};

// The supervisor's commands, read on a thread of their own: the core's
// thread never waits for them. The thread is left blocked in its read when
// the worker ends, and the process's end takes it; it shares the flag it
// sets, so that it never writes to a worker that has gone.
void ReadCommands(std::shared_ptr<std::atomic<bool>> stop)
{
    std::thread([stop] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == kStopCommand) break;
        }
        *stop = true;
    }).detach();
}

// Where a record goes that the supervisor can no longer take: the report
// itself, appended with one write and flushed to the disk like every record
// (appends of whole lines by several processes do not mix), or else the
// worker's standard error, which the supervisor's terminal or log keeps.
void KeepUndelivered(report::ReportFile* report, const std::string& line)
{
    std::string error;
    if (report && report->AppendLine(line, &error)) return;
    if (report) std::fprintf(stderr, "kestan-cli: %s\n", error.c_str());
    std::fprintf(stderr, "kestan-cli: record not delivered to the station: %s\n", line.c_str());
    std::fflush(stderr);
}

class Worker final : public UiServices {
public:
    Worker(const WorkerSetup& setup, HardwareAdapter* hardware, report::ReportFile* report)
        : setup_(setup), hardware_(hardware), report_(report)
    {
    }

    int Run(AdapterBackend& backend)
    {
        out_.Send({EventKind::Hello, setup_.name, setup_.serial, 0});
        ReadCommands(stop_);
        CountingAdapter counted(backend, calls_);
        StoppableClock clock(RealClock(), [this] { return MustStop(); });
        InstallAdapter(&counted);
        InstallClock(&clock);
        InstallUiServices(this);
        TheStatusLog().SetListener([this](StatusLog::Change change, const char* text) { See(change, text); });
        std::thread heartbeat([this] { Beat(); });
        try {
            ClearLog();
            UpdateWorker([this](CycleResult result, const CycleAccount& account) { CycleEnded(result, account); });
        } catch (const WorkerStopped&) {
        }
        CloseAdapter();
        {
            std::lock_guard<std::mutex> hold(beatLock_);
            ending_ = true;
        }
        beatWake_.notify_one();
        heartbeat.join();
        TheStatusLog().SetListener(nullptr);
        InstallUiServices(nullptr);
        InstallClock(nullptr);
        InstallAdapter(nullptr);
        return out_.Failed() ? ExitNumber(Exit::OutputFailed) : ExitNumber(Exit::Done);
    }

    // A reason from the adapter's wrapper, for the operator.
    void Note(const std::string& text) { out_.Send({EventKind::Note, text, {}, 0}); }

    void RequestRepaint() override {}
    void RequestEnd() override {}
    // After each device: go on with the next unless told to stop.
    bool AskYesNo(const char*, const char*) override
    {
        if (*stop_ || LimitReached()) return false;
        if (setup_.plugInNext) setup_.plugInNext();
        return true;
    }

private:
    bool LimitReached() const { return setup_.devices && devicesDone_ >= *setup_.devices; }

    // A device that has been written to is finished before a stop is obeyed.
    bool Busy() const
    {
        const DeviceState state = progress_.State();
        return inCycle_ && (state == DeviceState::Written || state == DeviceState::CommitUnknown);
    }

    std::optional<StopReason> MustStop()
    {
        ++calls_;
        // A signal sent to the worker itself (a service manager stopping the
        // whole group) is a stop like the supervisor's, and so is a
        // supervisor that can no longer be told anything: either way the
        // device being written is finished first.
        if (InterruptExitCode() != 0 || out_.Failed()) *stop_ = true;
        if ((*stop_ || LimitReached()) && !Busy()) return StopReason::Interrupted;
        return std::nullopt;
    }

    void See(StatusLog::Change change, const char* text)
    {
        progress_.See(change, text);
        switch (change) {
        case StatusLog::Change::Cleared:
            inCycle_ = true;
            // The simulator's device that failed has gone quiet; a fresh one
            // is plugged in for the next cycle, as an operator would.
            if (plugInAfterFailure_ && setup_.plugInNext) setup_.plugInNext();
            plugInAfterFailure_ = false;
            out_.Send({EventKind::Clear, {}, {}, 0});
            break;
        case StatusLog::Change::Appended: out_.Send({EventKind::Row, text, {}, 0}); break;
        case StatusLog::Change::StatusSet: out_.Send({EventKind::Status, text, {}, 0}); break;
        }
        if (hardware_) {
            if (const std::string notice = hardware_->TakeNotice(); !notice.empty()) Note(notice);
        }
    }

    // A cycle that reached a device is reported: its records, then its result.
    void CycleEnded(CycleResult result, const CycleAccount& account)
    {
        inCycle_ = false;
        if (!account.first) return;
        // A port named by its path has its serial number read when opened.
        const std::string serial = setup_.serial.empty() && hardware_ ? hardware_->LastOpened().serial : setup_.serial;
        const report::CycleContext context{setup_.name, serial, std::chrono::system_clock::now(), TickCount()};
        for (const auto& record : report::RecordsOfCycle(account, context)) {
            const std::string line = report::JsonLine(record);
            if (!out_.Send({EventKind::Record, line, {}, 0})) KeepUndelivered(report_, line);
        }
        out_.Send({EventKind::Result, {}, {}, CycleResultNumber(result)});
        if (NextStepAfter(result) != NextStep::StartOverAtOnce) ++devicesDone_;
        plugInAfterFailure_ = NextStepAfter(result) == NextStep::ErrorThenWait;
    }

    void Beat()
    {
        std::unique_lock<std::mutex> hold(beatLock_);
        while (!beatWake_.wait_for(hold, kAlivePeriod, [this] { return ending_; }))
            out_.Send({EventKind::Alive, {}, {}, static_cast<int64_t>(calls_.load())});
    }

    const WorkerSetup& setup_;
    HardwareAdapter* hardware_;
    report::ReportFile* report_;
    EventOut out_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<uint64_t> calls_{0};
    DeviceProgress progress_;
    bool inCycle_ = false;
    bool plugInAfterFailure_ = false;
    unsigned devicesDone_ = 0;
    std::mutex beatLock_;
    std::condition_variable beatWake_;
    bool ending_ = false;
};

}  // namespace

int RunStationWorker(const WorkerSetup& setup, AdapterBackend& backend, HardwareAdapter* hardware,
                     report::ReportFile* report)
{
    Worker worker(setup, hardware, report);
    std::unique_ptr<ReasonReporter> reasons;
    AdapterBackend* top = &backend;
    if (hardware) {
        reasons = std::make_unique<ReasonReporter>(backend, [hardware] { return hardware->Reason(); },
                                                   [&worker](const std::string& reason) { worker.Note(reason); });
        top = reasons.get();
    }
    return worker.Run(*top);
}

}  // namespace kestan::cli
