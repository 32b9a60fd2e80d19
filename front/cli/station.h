// kestan-cli --station: every adapter at once, unattended.
//
// One supervisor, one worker process per adapter (the same program with
// --station-worker; see docs/station.md for why processes and not threads).
// The supervisor finds the adapters, starts a worker for each, follows the
// workers' events, draws one screen for all of them, writes the report, and
// contains a worker that crashes or hangs: it is ended and started again,
// and the other adapters never wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "front/cli/options.h"
#include "front/cli/platform.h"
#include "front/cli/session.h"
#include "front/cli/station_events.h"
#include "front/cli/worker_process.h"
#include "front/report/report_file.h"

namespace kestan::cli {

// How long a worker may go without a line, or without its count of adapter
// and clock calls moving, before it counts as hung: far above the longest
// single wait of the core.
inline constexpr uint32_t kWorkerHangMs = 15000;
// The pause before a worker that ended unasked is started again; it doubles
// while the worker keeps ending, up to the longest.
inline constexpr uint32_t kFirstRestartPauseMs = 1000;
inline constexpr uint32_t kLongestRestartPauseMs = 30000;
// How often the adapters present are listed.
inline constexpr uint32_t kAdapterListPeriodMs = 1000;
// After the first Ctrl-C, how long workers may take to finish their device.
inline constexpr uint32_t kStopGraceMs = 120000;

// The adapter as the operator knows it: its port, or its serial number
// where it has no port (Windows).
inline std::string AdapterName(const PresentAdapter& adapter)
{
    return adapter.port.empty() ? adapter.serial : adapter.port;
}

// One adapter of the station as the screen shows it.
struct AdapterBlock {
    std::string name;    // its port, or its serial number where it has no port
    std::string serial;  // empty when unknown
    std::string idRow;   // the latest device's ID row
    std::string step;    // the latest row or status: what it is doing
    std::string lastResult;
    std::string note;    // why it fails, or what happened to its worker
    unsigned done = 0;
    unsigned errors = 0;
    unsigned upToDate = 0;
    bool running = false;  // a worker serves it now
};

// A device that a worker left written but not committed (it was stopped,
// crashed or hung after writing to it).
struct LeftDevice {
    std::string adapter;
    std::string idRow;
    DeviceState state = DeviceState::Written;
};

class Supervisor {
public:
    struct Seams {
        Clock* clock = nullptr;  // ticks for hangs and pauses
        // The adapters to serve, now; asked every kAdapterListPeriodMs.
        std::function<std::vector<PresentAdapter>()> listAdapters;
        // Starts the worker numbered `worker` for `adapter`.
        std::function<std::unique_ptr<WorkerProcess>(int worker, const PresentAdapter& adapter, std::string* error)>
            start;
        // Appends a record line to the report; false with a reason when it
        // cannot. Null: no report.
        std::function<bool(const std::string& line, std::string* error)> appendRecord;
        // A plain line for the operator ("NAME: text"), for a screen that is
        // not redrawn in place.
        std::function<void(const std::string& line)> tell;
        // A reason or a warning for standard error, naming the adapter once;
        // each adapter's is given once each time it changes.
        std::function<void(const std::string& line)> warn;
    };

    explicit Supervisor(Seams seams);
    ~Supervisor();

    void Handle(const ProcessEvent& event);
    // Lists the adapters when due, starts and restarts workers, ends hung
    // ones, and carries out a stop.
    void Tick();
    // First call: every worker is asked to stop (finishing a device it is
    // writing); the second, or kStopGraceMs later: every worker is ended.
    void Stop();
    // Every worker has ended and none will be started: after a stop, or
    // when every adapter has reached its device count.
    bool Finished() const;

    const std::vector<AdapterBlock>& Blocks() const { return blocks_; }
    const std::vector<LeftDevice>& LeftUncommitted() const { return left_; }
    // The exit code of the station: 0 while every device was updated or up
    // to date, else that of the last failure; a device left uncommitted
    // counts as a commit not answered.
    int ExitCode() const;

private:
    struct Worker;
    void ListAdapters();
    void StartWorker(std::size_t index);
    void HandleLine(std::size_t index, const std::string& line);
    void HandleEvent(std::size_t index, const StationEvent& event);
    void Ended(std::size_t index, const ProcessEvent& event);
    void CheckHang(std::size_t index, uint32_t now);
    void CountResult(std::size_t index, int code);
    void Say(std::size_t index, const std::string& text);
    // Why an adapter or its worker fails: its block's note, and a warning.
    void Warn(std::size_t index, const std::string& text);
    std::optional<std::size_t> IndexOfWorker(int worker) const;

    Seams seams_;
    std::vector<AdapterBlock> blocks_;
    std::vector<std::unique_ptr<Worker>> workers_;  // one for each block, by the same index
    std::vector<LeftDevice> left_;
    int nextWorker_ = 1;
    bool listedOnce_ = false;
    uint32_t lastList_ = 0;
    int stops_ = 0;
    uint32_t stopAt_ = 0;
    int lastFailure_ = 0;
};

// The station as kestan-cli runs it; returns its exit code. Each device's
// record goes to `report` when there is one; `tell` puts a line on
// standard error.
int RunStation(const Options& options, report::ReportFile* report,
               const std::function<void(const std::string&)>& tell);

// The lines of the screen for `blocks`, each cut to `width` columns (0: not cut).
std::vector<std::string> StationScreen(const std::vector<AdapterBlock>& blocks, int width);
// The summary printed when the station ends.
std::vector<std::string> StationSummary(const std::vector<AdapterBlock>& blocks, const std::vector<LeftDevice>& left);

}  // namespace kestan::cli
