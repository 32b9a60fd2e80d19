#include "front/cli/station/adapter_process.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "control/core_seams.h"
#include "control/update_worker.h"
#include "front/cli/device_progress.h"
#include "front/cli/exit_codes.h"
#include "front/cli/reason_reporter.h"
#include "front/cli/station/stream.h"
#include "front/cli/stoppable_clock.h"
#include "kestan_version.h"
#include "link/connection.h"
#include "records/cycle_records.h"
#include "records/json.h"
#include "shell/status_log.h"

namespace kestan::cli {
namespace {

constexpr auto kAlivePeriod = std::chrono::seconds(1);
constexpr uint32_t kPercent = 100;

// The process's standard output: one line a message, each written whole. The
// heartbeat thread and the core's thread both write.
class LineOut {
public:
    // False when the line could not be delivered (now or before).
    bool Send(const StreamLine& message)
    {
        const std::string line = FormatLine(message) + "\n";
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

// Counts every call the process makes to its adapter; the heartbeat reports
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
// the process ends, and the process's end takes it; it shares the flag it
// sets, so that it never writes to a process object that has gone.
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
// process's standard error, which the supervisor's terminal or log keeps.
void KeepUndelivered(records::ReportFile* report, const std::string& line)
{
    std::string error;
    if (report && report->AppendLine(line, &error)) return;
    if (report) std::fprintf(stderr, "kestan-cli: %s\n", error.c_str());
    std::fprintf(stderr, "kestan-cli: record not delivered to the station: %s\n", line.c_str());
    std::fflush(stderr);
}

class AdapterProcess final : public UiServices, public EventSink {
public:
    AdapterProcess(const AdapterProcessSetup& setup, HardwareAdapter* hardware, records::ReportFile* report)
        : setup_(setup), hardware_(hardware), report_(report)
    {
    }

    int Run(AdapterBackend& backend)
    {
        out_.Send(HelloLine(setup_.name, setup_.serial));
        ReadCommands(stop_);
        CountingAdapter counted(backend, calls_);
        StoppableClock clock(RealClock(), [this] { return MustStop(); });
        InstalledSeams seams({&counted, &clock, this, this});
        TheStatusLog().SetListener([this](StatusLog::Change change, const char* text) { SeeRow(change, text); });
        std::thread heartbeat([this] { Beat(); });
        try {
            ClearLog();
            UpdateWorker();
        } catch (const RunStopped&) {
        }
        CloseAdapter();
        {
            std::lock_guard<std::mutex> hold(beatLock_);
            ending_ = true;
        }
        beatWake_.notify_one();
        heartbeat.join();
        TheStatusLog().SetListener(nullptr);
        return out_.Failed() ? ExitNumber(Exit::OutputFailed) : ExitNumber(Exit::Done);
    }

    // A reason from the adapter's wrapper, for the operator.
    void Note(const std::string& text) { out_.Send(TextLine(LineKind::Note, text)); }

    void RequestRepaint() override {}
    void RequestEnd() override {}
    // After each device: go on with the next unless told to stop.
    bool AskYesNo(const char*, const char*) override
    {
        if (*stop_ || LimitReached()) return false;
        if (setup_.plugInNext) setup_.plugInNext();
        return true;
    }

    void OnEvent(const CoreEvent& event) override
    {
        progress_.See(event);
        if (const auto* step = std::get_if<event::Progress>(&event)) {
            // One line for each percent is enough for any screen.
            const uint32_t percent = step->total == 0 ? kPercent : step->done * kPercent / step->total;
            if (percent == lastPercent_ && step->done != step->total) return;
            lastPercent_ = percent;
        } else if (std::holds_alternative<event::AdapterOpened>(event)) {
            lastPercent_ = kPercent + 1;
            // The simulator's device that failed has gone quiet; a fresh one
            // is plugged in for the next cycle, as an operator would.
            if (plugInAfterFailure_ && setup_.plugInNext) setup_.plugInNext();
            plugInAfterFailure_ = false;
        }
        if (const auto* ended = std::get_if<event::CycleEnded>(&event)) SendRecords(*ended);
        out_.Send(CoreLine(event));
        if (hardware_) {
            if (const std::string notice = hardware_->TakeNotice(); !notice.empty()) Note(notice);
        }
    }

private:
    bool LimitReached() const { return setup_.devices && devicesDone_ >= *setup_.devices; }

    std::optional<StopReason> MustStop()
    {
        ++calls_;
        // A signal sent to the process itself (a service manager stopping the
        // whole group) is a stop like the supervisor's, and so is a
        // supervisor that can no longer be told anything: either way the
        // device being written is finished first.
        if (InterruptExitCode() != 0 || out_.Failed()) *stop_ = true;
        if ((*stop_ || LimitReached()) && !progress_.Writing()) return StopReason::Interrupted;
        return std::nullopt;
    }

    void SeeRow(StatusLog::Change change, const char* text)
    {
        // Rows are for people: the supervisor shows them off a terminal.
        if (change == StatusLog::Change::Appended && text[0] != '\0') out_.Send(TextLine(LineKind::Row, text));
    }

    // A cycle that reached a device sends its records before its end.
    void SendRecords(const event::CycleEnded& ended)
    {
        const NextStep next = NextStepAfter(ended.result);
        if (next != NextStep::StartOverAtOnce) ++devicesDone_;
        plugInAfterFailure_ = next == NextStep::ErrorThenWait;
        if (ended.account == nullptr || !ended.account->first) return;
        // A port named by its path has its serial number read when opened.
        const std::string serial = setup_.serial.empty() && hardware_ ? hardware_->LastOpened().serial : setup_.serial;
        // A slot's process goes by the slot's name; its records name the port too.
        std::string port = setup_.name;
        if (!setup_.slot.empty() && hardware_ && !hardware_->LastOpened().port.empty())
            port = hardware_->LastOpened().port;
        records::CycleContext context{port, serial, std::chrono::system_clock::now(), TickCount(), {}, {}, setup_.slot};
        if (setup_.data) {
            context.dataSet = setup_.data->RecordFields();
            context.imageDigest = [data = setup_.data](const CatalogueEntry& entry) { return data->ImageDigest(entry); };
        }
        context.station = setup_.station;
        context.programVersion = KESTAN_VERSION;
        std::string idError;
        for (const auto& record : records::RecordsOfCycle(*ended.account, context, &idError)) {
            const std::string line = records::JsonLine(record);
            if (!out_.Send(TextLine(LineKind::Record, line))) KeepUndelivered(report_, line);
        }
        if (!idError.empty()) Note(idError + "; the record was written without an id");
    }

    void Beat()
    {
        std::unique_lock<std::mutex> hold(beatLock_);
        while (!beatWake_.wait_for(hold, kAlivePeriod, [this] { return ending_; }))
            out_.Send(AliveLine(static_cast<int64_t>(calls_.load())));
    }

    const AdapterProcessSetup& setup_;
    HardwareAdapter* hardware_;
    records::ReportFile* report_;
    LineOut out_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<uint64_t> calls_{0};
    DeviceProgress progress_;
    uint32_t lastPercent_ = kPercent + 1;
    bool plugInAfterFailure_ = false;
    unsigned devicesDone_ = 0;
    std::mutex beatLock_;
    std::condition_variable beatWake_;
    bool ending_ = false;
};

}  // namespace

int RunAdapterProcess(const AdapterProcessSetup& setup, AdapterBackend& backend, HardwareAdapter* hardware,
                      records::ReportFile* report)
{
    AdapterProcess process(setup, hardware, report);
    std::unique_ptr<ReasonReporter> reasons;
    AdapterBackend* top = &backend;
    if (hardware) {
        reasons = std::make_unique<ReasonReporter>(backend, [hardware] { return hardware->Reason(); },
                                                   [&process](const std::string& reason) { process.Note(reason); });
        top = reasons.get();
    }
    return process.Run(*top);
}

}  // namespace kestan::cli
