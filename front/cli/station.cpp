/*
 * Runs the station's supervisor and draws its screen and summary. Supervisor keeps two vectors in
 * step by index: one Worker for each adapter ever seen and one AdapterBlock that the screen shows.
 * Neither is ever shrunk. Tick lists adapters, starts workers that are due, ends hung ones and
 * enforces the stop grace. Handle routes each process event by worker id to
 * HandleLine/HandleEvent, or to Ended, which decides between finishing, restarting at once and
 * restarting after a doubling pause. StationScreen and StationSummary only read the blocks and
 * left devices.
 */
#include "front/cli/station.h"

#include <algorithm>
#include <cstdio>

#include "control/cycle_results.h"
#include "front/cli/console_view.h"
#include "front/cli/exit_codes.h"

namespace kestan::cli {
namespace {

constexpr char kIdRowStart[] = "ID (";

// The adapter's key: its serial number, which survives a re-plug under
// another port name, or its port when it has none.
std::string KeyOf(const PresentAdapter& adapter) { return adapter.serial.empty() ? adapter.port : adapter.serial; }

// Linear scan of the result table; null for a code it does not hold, which CountResult shows as
// "unknown result" and counts as an error without touching the exit code.
const CycleResultInfo* FindResult(int code)
{
    for (const CycleResultInfo& info : kCycleResults)
        if (CycleResultNumber(info.result) == code) return &info;
    return nullptr;
}

}  // namespace

// Outlives each worker process: counters, back-off pause and warnings carry over from one process
// of the adapter to the next, while StartWorker resets the per-run fields.
struct Supervisor::Worker {
    PresentAdapter adapter;
    std::unique_ptr<WorkerProcess> process;
    int id = 0;
    bool present = true;
    bool stopAsked = false;   // told to stop: the station stops, or its adapter went
    bool finished = false;    // ended on its own after its device count
    bool broken = false;      // ended by the supervisor: hung, or talking nonsense
    uint32_t restartAt = 0;   // when it may be started again
    uint32_t pause = kFirstRestartPauseMs;
    uint32_t lastLine = 0;    // when its last line came
    uint32_t aliveMoved = 0;  // when its count of calls last moved
    // -1 means no Alive count has come since this process started.
    int64_t alive = -1;
    bool inCycle = false;     // between a "clear" and a "result"
    DeviceProgress progress;
    std::string warned;       // the note last given as a warning
};

Supervisor::Supervisor(Seams seams) : seams_(std::move(seams)) {}

// Kills only processes still running; their ending events are never handled, so nothing is added
// to left_ here.
Supervisor::~Supervisor()
{
    for (auto& worker : workers_)
        if (worker->process) worker->process->Kill();
}

namespace {

// `text` as a line about the adapter `name`: most reasons name the port
// themselves, and are then not named again.
std::string Named(const std::string& name, const std::string& text)
{
    // With name "COM3", "adapter found" becomes "COM3: adapter found", while a text already
    // containing "COM3" passes unchanged.
    return text.find(name) != std::string::npos ? text : name + ": " + text;
}

}  // namespace

void Supervisor::Say(std::size_t index, const std::string& text)
{
    if (seams_.tell) seams_.tell(Named(blocks_[index].name, text));
}

// The note is always replaced, but the warning seam hears a text only when it differs from the
// last one warned; a Result clears that memory.
void Supervisor::Warn(std::size_t index, const std::string& text)
{
    AdapterBlock& block = blocks_[index];
    block.note = text;
    std::string& warned = workers_[index]->warned;
    if (warned == text) return;
    warned = text;
    if (seams_.warn) seams_.warn(Named(block.name, text));
}

// Matches only workers with a live process, and ids come from an ever-growing counter, so lines
// from an ended or replaced process find nothing.
std::optional<std::size_t> Supervisor::IndexOfWorker(int worker) const
{
    for (std::size_t i = 0; i < workers_.size(); ++i)
        if (workers_[i]->process && workers_[i]->id == worker) return i;
    return std::nullopt;
}

// Every worker is first marked absent, then matched by serial (or port) so that a re-plug under a
// new port keeps its counts and block.
void Supervisor::ListAdapters()
{
    const uint32_t now = seams_.clock->Ticks();
    lastList_ = now;
    listedOnce_ = true;
    const std::vector<PresentAdapter> present = seams_.listAdapters();
    for (auto& worker : workers_) worker->present = false;
    for (const PresentAdapter& adapter : present) {
        auto known = std::find_if(workers_.begin(), workers_.end(),
                                  [&](const auto& w) { return KeyOf(w->adapter) == KeyOf(adapter); });
        if (known != workers_.end()) {
            Worker& worker = **known;
            worker.present = true;
            // An adapter known with an empty port (named by its serial) is never announced as
            // moved.
            if (worker.adapter.port != adapter.port && !worker.adapter.port.empty()) {
                // Back under another name: its next worker opens it there.
                Say(static_cast<std::size_t>(known - workers_.begin()), "the adapter is back as " + adapter.port);
                worker.adapter = adapter;
            }
            continue;
        }
        auto worker = std::make_unique<Worker>();
        worker->adapter = adapter;
        // Due at once: Tick calls this before its start loop, so a new adapter gets its worker in
        // the same Tick.
        worker->restartAt = now;
        workers_.push_back(std::move(worker));
        // Appended together with the worker to keep the two vectors aligned; the fields follow
        // AdapterBlock's order, with running false until a start succeeds.
        blocks_.push_back(AdapterBlock{AdapterName(adapter), adapter.serial, {}, {}, {}, {}, 0, 0, 0, false});
        Say(blocks_.size() - 1, "adapter found");
    }
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        Worker& worker = *workers_[i];
        // stopAsked makes this happen once per disappearance; an absent adapter without a process
        // gets no command and is simply not started.
        if (worker.present || !worker.process || worker.stopAsked) continue;
        // It finishes a device it is writing, if the adapter lets it; an
        // idle worker ends at once.
        worker.stopAsked = true;
        worker.process->Send(kStopCommand);
        blocks_[i].note = "adapter removed";
        Say(i, "adapter removed");
    }
}

// A fresh id on every start makes late lines of the previous process unmatchable.
void Supervisor::StartWorker(std::size_t index)
{
    Worker& worker = *workers_[index];
    const uint32_t now = seams_.clock->Ticks();
    worker.id = nextWorker_++;
    worker.stopAsked = worker.broken = false;
    worker.inCycle = false;
    worker.progress = DeviceProgress{};
    worker.alive = -1;
    // The hang clocks start at the start, so a worker has kWorkerHangMs to send its first line and
    // first count.
    worker.lastLine = worker.aliveMoved = now;
    std::string error;
    worker.process = seams_.start(worker.id, worker.adapter, &error);
    AdapterBlock& block = blocks_[index];
    if (!worker.process) {
        Warn(index, "worker not started: " + error);
        worker.restartAt = now + worker.pause;
        // Failed starts back off 1000, 2000, 4000 ... ms, capped at 30000.
        worker.pause = std::min(worker.pause * 2, kLongestRestartPauseMs);
        return;
    }
    block.running = true;
}

void Supervisor::Tick()
{
    const uint32_t now = seams_.clock->Ticks();
    // After a stop, adapters are no longer listed, so no new worker is found or asked to stop.
    if (!listedOnce_ || now - lastList_ >= kAdapterListPeriodMs) {
        if (stops_ == 0) ListAdapters();
    }
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        Worker& worker = *workers_[i];
        if (worker.process) {
            CheckHang(i, now);
            continue;
        }
        // Signed difference so the test survives the tick counter wrapping: a restartAt just ahead
        // of now gives a negative value.
        const bool due = static_cast<int32_t>(now - worker.restartAt) >= 0;
        if (stops_ == 0 && worker.present && !worker.finished && due) StartWorker(i);
    }
    // Once kStopGraceMs has passed since the first stop, every remaining process is killed on each
    // Tick until its end arrives.
    if (stops_ > 0 && now - stopAt_ >= kStopGraceMs) {
        for (auto& worker : workers_)
            if (worker->process) worker->process->Kill();
    }
}

void Supervisor::CheckHang(std::size_t index, uint32_t now)
{
    Worker& worker = *workers_[index];
    // A worker already killed is left alone until its ended event arrives.
    if (worker.broken) return;
    // Silent catches a process that sends nothing at all; stuck catches one whose lines still come
    // while its adapter and clock call count stays still.
    const bool silent = now - worker.lastLine >= kWorkerHangMs;
    const bool stuck = now - worker.aliveMoved >= kWorkerHangMs;
    if (!silent && !stuck) return;
    worker.broken = true;
    worker.process->Kill();
    Warn(index, silent ? "worker silent for 15 s: ended" : "worker stuck for 15 s: ended");
}

void Supervisor::Stop()
{
    ++stops_;
    // Only the first stop records stopAt_, so the grace is measured from the first Ctrl-C.
    if (stops_ == 1) {
        stopAt_ = seams_.clock->Ticks();
        for (auto& worker : workers_) {
            if (!worker->process) continue;
            worker->stopAsked = true;
            worker->process->Send(kStopCommand);
        }
        return;
    }
    for (auto& worker : workers_)
        if (worker->process) worker->process->Kill();
}

// Absent adapters do not hold the station open. With no workers and no stop this is false, so the
// station waits for an adapter.
bool Supervisor::Finished() const
{
    bool anyFinished = false;
    for (const auto& worker : workers_) {
        if (worker->process) return false;
        if (worker->present && !worker->finished && stops_ == 0) return false;
        anyFinished = anyFinished || worker->finished;
    }
    // Without a stop, at least one worker must have reached its device count.
    return stops_ > 0 || anyFinished;
}

void Supervisor::Handle(const ProcessEvent& event)
{
    const std::optional<std::size_t> index = IndexOfWorker(event.worker);
    if (!index) return;  // a late line of a worker already ended
    if (event.ended) Ended(*index, event);
    else HandleLine(*index, event.text);
}

void Supervisor::HandleLine(std::size_t index, const std::string& line)
{
    Worker& worker = *workers_[index];
    // Any line, even one that fails to parse, counts as a sign of life.
    worker.lastLine = seams_.clock->Ticks();
    const std::optional<StationEvent> event = ParseEvent(line);
    if (event) {
        HandleEvent(index, *event);
        return;
    }
    // The first unparsable line kills the worker and warns; later ones from the same process are
    // ignored.
    if (worker.broken) return;
    worker.broken = true;
    worker.process->Kill();
    Warn(index, "worker sent a line that is not an event: ended");
}

void Supervisor::HandleEvent(std::size_t index, const StationEvent& event)
{
    Worker& worker = *workers_[index];
    AdapterBlock& block = blocks_[index];
    switch (event.kind) {
    case EventKind::Hello: break;
    case EventKind::Clear:
        worker.progress.See(StatusLog::Change::Cleared, "");
        worker.inCycle = true;
        break;
    case EventKind::Row:
        worker.progress.See(StatusLog::Change::Appended, event.text.c_str());
        // A prefix test: the row is kept as the device's identity for the screen and for any
        // left-uncommitted entry.
        if (event.text.rfind(kIdRowStart, 0) == 0) block.idRow = event.text;
        // Empty rows change neither the step nor the told lines.
        if (!event.text.empty()) block.step = Printable(event.text.c_str());
        if (!event.text.empty()) Say(index, block.step);
        break;
    case EventKind::Status:
        worker.progress.See(StatusLog::Change::StatusSet, event.text.c_str());
        block.step = Printable(event.text.c_str());
        break;
    case EventKind::Note: Warn(index, event.text); break;
    case EventKind::Result:
        worker.inCycle = false;
        // A completed cycle proves the worker healthy, so the next failure backs off from the
        // first pause again.
        worker.pause = kFirstRestartPauseMs;  // it works again
        worker.warned.clear();                // and a reason that comes back is told again
        CountResult(index, static_cast<int>(event.number));
        break;
    case EventKind::Record:
        if (seams_.appendRecord) {
            std::string error;
            if (!seams_.appendRecord(event.text, &error)) Warn(index, "record not written: " + error);
        }
        break;
    case EventKind::Alive:
        // Measured from the worker's start: its first count is no movement.
        if (worker.alive >= 0 && event.number != worker.alive) worker.aliveMoved = seams_.clock->Ticks();
        worker.alive = event.number;
        break;
    }
}

void Supervisor::CountResult(std::size_t index, int code)
{
    AdapterBlock& block = blocks_[index];
    const CycleResultInfo* info = FindResult(code);
    block.lastResult = std::to_string(code) + " " + (info ? info->meaning : "unknown result");
    if (code == CycleResultNumber(CycleResult::Done)) {
        ++block.done;
    } else if (code == CycleResultNumber(CycleResult::UpToDate)) {
        ++block.upToDate;
    } else {
        ++block.errors;
        // Only a known failing result sets the exit code, and a later failure overwrites an
        // earlier one.
        if (info) lastFailure_ = ExitNumber(ExitOf(info->result));
    }
    Say(index, "result " + block.lastResult);
}

void Supervisor::Ended(std::size_t index, const ProcessEvent& event)
{
    Worker& worker = *workers_[index];
    AdapterBlock& block = blocks_[index];
    worker.process.reset();
    block.running = false;
    const DeviceState state = worker.progress.State();
    // Only a worker that ended between a clear and a result, after writing, left a device needing
    // another update.
    if (worker.inCycle && (state == DeviceState::Written || state == DeviceState::CommitUnknown)) {
        left_.push_back({block.name, block.idRow, state});
        Say(index, "left written but not committed: " + block.idRow);
    }
    const uint32_t now = seams_.clock->Ticks();
    if (event.cleanExit && !worker.broken) {
        // Asked to stop, or its device count is reached: either way it is done.
        // One stopped because its adapter went is started again when it returns.
        worker.finished = !worker.stopAsked || stops_ > 0;
        if (!worker.stopAsked) block.note = "finished";
        worker.restartAt = now;
        return;
    }
    // A broken worker was already warned about when it was killed; it still backs off like any
    // other crash.
    if (!worker.broken) Warn(index, "worker ended: " + event.text);
    worker.restartAt = now + worker.pause;
    worker.pause = std::min(worker.pause * 2, kLongestRestartPauseMs);
}

int Supervisor::ExitCode() const
{
    // Any left device overrides every other result.
    if (!left_.empty()) return ExitNumber(Exit::CommitUnanswered);
    return lastFailure_;
}

namespace {

std::string Cut(std::string line, int width)
{
    // Width 0 or less leaves the line whole; the cut is in bytes, so a multi-byte character at the
    // edge may be split.
    if (width > 0 && line.size() > static_cast<std::size_t>(width)) line.resize(static_cast<std::size_t>(width));
    return line;
}

std::string Counts(const AdapterBlock& block)
{
    return std::to_string(block.done) + " done, " + std::to_string(block.errors) + " errors, " +
           std::to_string(block.upToDate) + " up to date";
}

const char* LeftStateText(DeviceState state)
{
    return state == DeviceState::CommitUnknown ? "whole image written, whether it took the commit is unknown"
                                               : "records written, not committed: it keeps its old firmware";
}

}  // namespace

// One header line with the totals, then three lines per adapter, plus a fourth when it has a note.
std::vector<std::string> StationScreen(const std::vector<AdapterBlock>& blocks, int width)
{
    unsigned done = 0, errors = 0, upToDate = 0;
    for (const AdapterBlock& block : blocks) {
        done += block.done;
        errors += block.errors;
        upToDate += block.upToDate;
    }
    std::vector<std::string> lines;
    lines.push_back(Cut("KESTAN station: " + std::to_string(blocks.size()) + " adapters; " + std::to_string(done) +
                            " done, " + std::to_string(errors) + " errors, " + std::to_string(upToDate) +
                            " up to date. Ctrl-C stops.",
                        width));
    if (blocks.empty()) lines.push_back(Cut("  waiting for an adapter...", width));
    for (const AdapterBlock& block : blocks) {
        std::string head = block.name;
        // On a system without port names the name is the serial, so it is not shown twice.
        if (!block.serial.empty() && block.serial != block.name) head += " (" + block.serial + ")";
        head += "  " + Counts(block);
        if (!block.running) head += "  [no worker]";
        lines.push_back(Cut(head, width));
        lines.push_back(Cut("    " + (block.idRow.empty() ? std::string("no device yet") : block.idRow), width));
        std::string now = "    " + block.step;
        if (!block.lastResult.empty()) now += "  | last: " + block.lastResult;
        lines.push_back(Cut(now, width));
        if (!block.note.empty()) lines.push_back(Cut("    ! " + block.note, width));
    }
    return lines;
}

std::vector<std::string> StationSummary(const std::vector<AdapterBlock>& blocks, const std::vector<LeftDevice>& left)
{
    std::vector<std::string> lines{"Station stopped."};
    for (const AdapterBlock& block : blocks) lines.push_back(block.name + ": " + Counts(block));
    if (left.empty()) {
        lines.push_back("No device was left written but not committed.");
        return lines;
    }
    lines.push_back("Left written but not committed; update these again:");
    for (const LeftDevice& device : left)
        lines.push_back("  " + device.adapter + ": " + (device.idRow.empty() ? "device not identified" : device.idRow) +
                        ": " + LeftStateText(device.state));
    return lines;
}

}  // namespace kestan::cli
