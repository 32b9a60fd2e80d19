/*
 * Keeps two vectors with the same index: blocks_, the adapter state the screen shows, and
 * children_, the bookkeeping of each adapter's process; neither ever drops an entry, so an index
 * stays valid for the run. Tick lists adapters on a period, starts processes that are due and ends
 * hung ones. Handle routes each ChildEvent by its process id either to HandleLine, which parses a
 * stream line and updates the block, or to Ended, which records a device left uncommitted and
 * chooses between finishing and a restart after a doubling pause. Stop asks every process to stop,
 * then kills them; Finished and ExitCode sum up the run.
 */
#include "front/cli/station/supervisor.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "control/cycle_results.h"
#include "front/cli/exit_codes.h"

namespace kestan::cli {
namespace {

// Both IDs are five-digit decimal and the three codes four-digit upper-case hex, so hw 1553
// becomes "H:0611".
constexpr char kDeviceFormat[] = "%05u:%05u H:%04X B:%04X S:%04X";
constexpr uint32_t kPercent = 100;

// The adapter's key: its slot, which a replaced adapter keeps; else its
// serial number, which survives a re-plug under another port name, or its
// port when it has none.
std::string KeyOf(const PresentAdapter& adapter)
{
    // The "slot " prefix keeps a slot key apart from a serial or a port with the same text.
    if (!adapter.slot.empty()) return "slot " + adapter.slot;
    return adapter.serial.empty() ? adapter.port : adapter.serial;
}

// `text` as a line about the adapter `name`: most reasons name the port
// themselves, and are then not named again.
std::string Named(const std::string& name, const std::string& text)
{
    // A plain substring test: for name "/dev/ttyUSB0", "/dev/ttyUSB0: Permission denied" stays as
    // it is, while "adapter found" becomes "/dev/ttyUSB0: adapter found".
    return text.find(name) != std::string::npos ? text : name + ": " + text;
}

}  // namespace

std::string DeviceText(const DeviceIdentity& identity)
{
    // snprintf writes at most the buffer's size and cuts anything longer.
    char text[64];
    std::snprintf(text, sizeof text, kDeviceFormat, identity.idFirst, identity.idSecond, identity.hwCode,
                  identity.bootCode, identity.swCode);
    return text;
}

// One per block, at the same index; it outlives its processes, and each start gives it a new
// process and id.
struct Supervisor::Child {
    PresentAdapter adapter;
    std::unique_ptr<ChildProcess> process;
    int id = 0;
    bool present = true;
    bool stopAsked = false;   // told to stop: the station stops, or its adapter went
    bool finished = false;    // ended on its own after its device count
    bool broken = false;      // ended by the supervisor: hung, or talking nonsense
    uint32_t restartAt = 0;   // when it may be started again
    uint32_t pause = kFirstRestartPauseMs;
    uint32_t lastLine = 0;    // when its last line came
    uint32_t aliveMoved = 0;  // when its count of calls last moved
    // -1 until the current process sends its first alive count.
    int64_t alive = -1;
    DeviceProgress progress;
    std::string warned;       // the note last given as a warning
};

Supervisor::Supervisor(Seams seams) : seams_(std::move(seams)) {}

Supervisor::~Supervisor()
{
    // Only a kill here: no stop is sent and nothing waits for a device to finish.
    for (auto& child : children_)
        if (child->process) child->process->Kill();
}

void Supervisor::Say(std::size_t index, const std::string& text)
{
    if (seams_.tell) seams_.tell(Named(blocks_[index].name, text));
}

void Supervisor::Warn(std::size_t index, const std::string& text)
{
    // The note changes on every call; only the warning seam is held back while the text repeats.
    AdapterBlock& block = blocks_[index];
    block.note = text;
    std::string& warned = children_[index]->warned;
    if (warned == text) return;
    warned = text;
    if (seams_.warn) seams_.warn(Named(block.name, text));
}

std::optional<std::size_t> Supervisor::IndexOfChild(int child) const
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->process && children_[i]->id == child) return i;
    return std::nullopt;
}

void Supervisor::ListAdapters()
{
    const uint32_t now = seams_.clock->Ticks();
    lastList_ = now;
    listedOnce_ = true;
    // Every child is first marked absent, and only those that match a listed adapter by key are
    // marked present again.
    const std::vector<PresentAdapter> present = seams_.listAdapters();
    for (auto& child : children_) child->present = false;
    for (const PresentAdapter& adapter : present) {
        auto known = std::find_if(children_.begin(), children_.end(),
                                  [&](const auto& c) { return KeyOf(c->adapter) == KeyOf(adapter); });
        if (known != children_.end()) {
            Child& child = **known;
            child.present = true;
            // A different serial under the same slot key is another adapter in that socket;
            // without a slot the key is the serial, so this branch cannot be taken.
            if (child.adapter.serial != adapter.serial && !adapter.slot.empty()) {
                // Another adapter in the slot's socket: its next process opens that one.
                Say(static_cast<std::size_t>(known - children_.begin()), "another adapter in the slot: " + adapter.serial);
                child.adapter = adapter;
                blocks_[static_cast<std::size_t>(known - children_.begin())].serial = adapter.serial;
                blocks_[static_cast<std::size_t>(known - children_.begin())].port = adapter.port;
            } else if (child.adapter.port != adapter.port && !child.adapter.port.empty()) {
                // Back under another name: its next process opens it there.
                Say(static_cast<std::size_t>(known - children_.begin()), "the adapter is back as " + adapter.port);
                child.adapter = adapter;
                blocks_[static_cast<std::size_t>(known - children_.begin())].port = adapter.port;
            }
            continue;
        }
        auto child = std::make_unique<Child>();
        child->adapter = adapter;
        // Due now: the loop in Tick that follows this listing starts it at once.
        child->restartAt = now;
        children_.push_back(std::move(child));
        AdapterBlock block;
        block.name = AdapterName(adapter);
        block.port = adapter.port;
        block.serial = adapter.serial;
        blocks_.push_back(std::move(block));
        Say(blocks_.size() - 1, "adapter found");
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Child& child = *children_[i];
        blocks_[i].present = child.present;
        // A removed adapter is sent stop only once, and only while a process runs for it;
        // stopAsked keeps a later listing from sending it again.
        if (child.present || !child.process || child.stopAsked) continue;
        // It finishes a device it is writing, if the adapter lets it; an
        // idle process ends at once.
        child.stopAsked = true;
        child.process->Send(kStopCommand);
        blocks_[i].note = "adapter removed";
        Say(i, "adapter removed");
    }
}

void Supervisor::StartChild(std::size_t index)
{
    Child& child = *children_[index];
    const uint32_t now = seams_.clock->Ticks();
    // A fresh id each start: Handle drops lines still arriving from the process before.
    child.id = nextChild_++;
    child.stopAsked = child.broken = false;
    child.progress = DeviceProgress{};
    child.alive = -1;
    child.lastLine = child.aliveMoved = now;
    std::string error;
    child.process = seams_.start(child.id, child.adapter, &error);
    AdapterBlock& block = blocks_[index];
    if (!child.process) {
        Warn(index, "adapter process not started: " + error);
        child.restartAt = now + child.pause;
        // The pause doubles after every failed start: with 1000 the next try comes 1 s later and
        // the pause becomes 2000, then 4000, up to 30000.
        child.pause = std::min(child.pause * 2, kLongestRestartPauseMs);
        return;
    }
    block.running = true;
}

void Supervisor::Tick()
{
    const uint32_t now = seams_.clock->Ticks();
    // Tick arithmetic is unsigned, so a clock that wraps still gives the right elapsed time; no
    // listing happens once a stop has begun.
    if (!listedOnce_ || now - lastList_ >= kAdapterListPeriodMs) {
        if (stops_ == 0) ListAdapters();
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Child& child = *children_[i];
        if (child.process) {
            CheckHang(i, now);
            continue;
        }
        // The signed cast reads a restartAt just past a wrap as due: now 5 and restartAt
        // 0xFFFFFFFE give 7, which is due.
        const bool due = static_cast<int32_t>(now - child.restartAt) >= 0;
        if (stops_ == 0 && child.present && !child.finished && due) StartChild(i);
    }
    // Every tick after the grace kills whatever still runs, until Ended clears each one.
    if (stops_ > 0 && now - stopAt_ >= kStopGraceMs) {
        for (auto& child : children_)
            if (child->process) child->process->Kill();
    }
}

void Supervisor::CheckHang(std::size_t index, uint32_t now)
{
    Child& child = *children_[index];
    // A child already killed is only waiting for its Ended event.
    if (child.broken) return;
    // Both timers start at StartChild, so a process that never speaks counts as silent after
    // kHangMs; the warning texts spell that out as 15 s.
    const bool silent = now - child.lastLine >= kHangMs;
    const bool stuck = now - child.aliveMoved >= kHangMs;
    if (!silent && !stuck) return;
    child.broken = true;
    child.process->Kill();
    Warn(index, silent ? "adapter process silent for 15 s: ended" : "adapter process stuck for 15 s: ended");
}

void Supervisor::Stop()
{
    ++stops_;
    // Only the first call sends stop; while stops_ is above zero, Tick neither lists adapters nor
    // starts a process.
    if (stops_ == 1) {
        stopAt_ = seams_.clock->Ticks();
        for (auto& child : children_) {
            if (!child->process) continue;
            child->stopAsked = true;
            child->process->Send(kStopCommand);
        }
        return;
    }
    for (auto& child : children_)
        if (child->process) child->process->Kill();
}

bool Supervisor::Finished() const
{
    bool anyFinished = false;
    for (const auto& child : children_) {
        // Not finished while any process runs; without a stop, also not while a present adapter
        // has not finished.
        if (child->process) return false;
        if (child->present && !child->finished && stops_ == 0) return false;
        anyFinished = anyFinished || child->finished;
    }
    // With no stop and no adapter finished, as when no adapter was ever found, it stays false;
    // absent unfinished adapters do not hold it back.
    return stops_ > 0 || anyFinished;
}

void Supervisor::Handle(const ChildEvent& event)
{
    const std::optional<std::size_t> index = IndexOfChild(event.child);
    if (!index) return;  // a late line of a process already ended
    if (event.ended) Ended(*index, event);
    else HandleLine(*index, event.text);
}

void Supervisor::HandleLine(std::size_t index, const std::string& text)
{
    Child& child = *children_[index];
    // Set before parsing, so any line, even a malformed one, counts against silence.
    child.lastLine = seams_.clock->Ticks();
    const std::optional<StreamLine> line = ParseLine(text);
    if (!line) {
        // A line that is not a message kills the process once; the warning is not repeated for its
        // further lines.
        if (child.broken) return;
        child.broken = true;
        child.process->Kill();
        Warn(index, "adapter process sent a line that is not a message: ended");
        return;
    }
    AdapterBlock& block = blocks_[index];
    switch (line->kind) {
    case LineKind::Hello: break;
    case LineKind::Row:
        // Rows are for people: off a terminal they are the station's log.
        if (!line->text.empty()) Say(index, line->text);
        break;
    case LineKind::Note: Warn(index, line->text); break;
    case LineKind::Record:
        // recordSeen runs before the append and whatever the append returns.
        if (seams_.recordSeen) seams_.recordSeen(block, line->text);
        if (seams_.appendRecord) {
            std::string error;
            if (!seams_.appendRecord(line->text, &error)) Warn(index, "record not written: " + error);
        }
        break;
    case LineKind::Alive:
        // Measured from the process's start: its first count is no movement.
        if (child.alive >= 0 && line->number != child.alive) child.aliveMoved = seams_.clock->Ticks();
        child.alive = line->number;
        break;
    case LineKind::Core:
        // Progress sees the event before HandleCore, which reads DeviceReached on CycleEnded.
        child.progress.See(line->core);
        HandleCore(index, *line);
        (void)block;
        break;
    }
}

void Supervisor::HandleCore(std::size_t index, const StreamLine& line)
{
    AdapterBlock& block = blocks_[index];
    Child& child = *children_[index];
    // Core events not named below leave the block as it is.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::AdapterOpened>) {
                block.state = SlotState::Waiting;
            } else if constexpr (std::is_same_v<E, event::AdapterOpenFailed>) {
                block.state = SlotState::NoAdapter;
            } else if constexpr (std::is_same_v<E, event::SearchStarted>) {
                block.state = SlotState::Searching;
            } else if constexpr (std::is_same_v<E, event::IdentityRead>) {
                block.device = DeviceText(e.identity);
            } else if constexpr (std::is_same_v<E, event::ImageChosen>) {
                block.image = line.text + " " + line.version;
            } else if constexpr (std::is_same_v<E, event::Progress>) {
                // The final progress moves the block to Committing: done 640 of 640 does, 120 of
                // 640 gives Writing at 18 percent by integer division.
                block.state = e.done >= e.total ? SlotState::Committing : SlotState::Writing;
                // A total of zero counts as complete: 100 percent, and Committing because done is
                // at least zero.
                block.percent = e.total == 0 ? kPercent : e.done * kPercent / e.total;
            } else if constexpr (std::is_same_v<E, event::CycleEnded>) {
                child.pause = kFirstRestartPauseMs;  // it works again
                child.warned.clear();                // and a reason that comes back is told again
                // A cycle that found no device is no device's result.
                if (child.progress.DeviceReached()) CountResult(index, e.result);
            } else if constexpr (std::is_same_v<E, event::AwaitingDisconnect>) {
                block.state = SlotState::Unplug;
            }
        },
        line.core);
}

void Supervisor::CountResult(std::size_t index, CycleResult result)
{
    AdapterBlock& block = blocks_[index];
    const CycleResultInfo& info = DescribeCycleResult(result);
    block.lastResult = std::to_string(CycleResultNumber(result)) + " " + info.meaning;
    block.lastResultCode = CycleResultNumber(result);
    // Done and UpToDate both show as Done and are counted apart; every other result counts as an
    // error.
    if (result == CycleResult::Done) {
        ++block.done;
        block.state = SlotState::Done;
    } else if (result == CycleResult::UpToDate) {
        ++block.upToDate;
        block.state = SlotState::Done;
    } else {
        ++block.errors;
        block.state = SlotState::Failed;
        // The last failure overwrites any earlier one.
        lastFailure_ = ExitNumber(ExitOf(result));
    }
    Say(index, "result " + block.lastResult);
}

void Supervisor::Ended(std::size_t index, const ChildEvent& event)
{
    Child& child = *children_[index];
    AdapterBlock& block = blocks_[index];
    // Reset first: from here on IndexOfChild no longer finds this id.
    child.process.reset();
    block.running = false;
    // A process gone while its device is written but not committed leaves that device on the list
    // that ExitCode reports.
    if (child.progress.Writing()) {
        left_.push_back({block.name, block.device, child.progress.State()});
        Say(index, "left written but not committed: " + (block.device.empty() ? "device not identified" : block.device));
    }
    const uint32_t now = seams_.clock->Ticks();
    if (event.cleanExit && !child.broken) {
        // Asked to stop, or its device count is reached: either way it is done.
        // One stopped because its adapter went is started again when it returns.
        child.finished = !child.stopAsked || stops_ > 0;
        if (!child.stopAsked) block.note = "finished";
        child.restartAt = now;
        return;
    }
    // A broken process was already warned about when it was killed.
    if (!child.broken) Warn(index, "adapter process ended: " + event.text);
    child.restartAt = now + child.pause;
    child.pause = std::min(child.pause * 2, kLongestRestartPauseMs);
}

int Supervisor::ExitCode() const
{
    // Any uncommitted device outranks every device result.
    if (!left_.empty()) return ExitNumber(Exit::CommitUnanswered);
    return lastFailure_;
}

}  // namespace kestan::cli
