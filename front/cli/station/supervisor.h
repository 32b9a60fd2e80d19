// The station's supervisor: it finds the adapters, starts an adapter's
// process for each (the same program with --adapter-process; see
// docs/station.md for why processes and not threads), follows what each
// process tells, keeps the state of every adapter for the screen, writes the
// report, and contains a process that crashes or hangs: it is ended and
// started again, and the other adapters never wait for it.
//
// It runs on seams of its own (a clock, the list of adapters, the start of a
// process, the report, the operator's lines), so that it is tested on a
// virtual clock with scripted processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "front/cli/device_progress.h"
#include "front/cli/platform.h"
#include "front/cli/station/child_process.h"
#include "front/cli/station/stream.h"

namespace kestan::cli {

// How long a process may go without a line, or without its count of adapter
// and clock calls moving, before it counts as hung: far above the longest
// single wait of the core.
inline constexpr uint32_t kHangMs = 15000;
// The pause before a process that ended unasked is started again; it doubles
// while the process keeps ending, up to the longest.
inline constexpr uint32_t kFirstRestartPauseMs = 1000;
inline constexpr uint32_t kLongestRestartPauseMs = 30000;
// How often the adapters present are listed.
inline constexpr uint32_t kAdapterListPeriodMs = 1000;
// After the first Ctrl-C, how long the processes may take to finish their device.
inline constexpr uint32_t kStopGraceMs = 120000;

// The adapter as the operator knows it: its slot's name, or its port, or its
// serial number where it has no port (Windows).
inline std::string AdapterName(const PresentAdapter& adapter)
{
    if (!adapter.slot.empty()) return adapter.slot;
    return adapter.port.empty() ? adapter.serial : adapter.port;
}

// Where an adapter stands, as its process's events tell.
enum class SlotState {
    NoAdapter,  // its adapter cannot be opened (the note says why)
    Waiting,    // open, before a device is searched for
    Searching,
    Writing,    // a device is being written (the percentage says how far)
    Committing, // the whole image is written, the commit is on its way
    Done,       // the latest device took its commit
    Failed,     // the latest device's update failed
    Unplug,     // the latest device is to be unplugged
};

// One adapter of the station, as the screen shows it.
struct AdapterBlock {
    std::string name;    // its slot, its port, or its serial number where it has no port
    std::string port;    // the port its process opens; empty where it has none (Windows)
    std::string serial;  // empty when unknown
    bool present = true;  // the adapter was there when the adapters were last listed
    std::string device;  // the latest device: its ID and codes; empty before the first
    std::string image;   // the image being written, or last written: its name and version
    SlotState state = SlotState::Waiting;
    uint32_t percent = 0;     // while Writing
    std::string lastResult;   // the latest device's result: its number and meaning
    std::optional<int> lastResultCode;  // and its number alone; none before the first device
    std::string note;         // why it fails, or what happened to its process
    unsigned done = 0;
    unsigned errors = 0;
    unsigned upToDate = 0;
    bool running = false;  // a process serves it now
};

// A device that a process left written but not committed (it was stopped,
// crashed or hung after writing to it).
struct LeftDevice {
    std::string adapter;
    std::string device;  // its ID and codes; empty when it was not identified
    DeviceState state = DeviceState::Written;
};

// The identity as a block shows it: "01000:00007 H:0611 B:0203 S:033E".
std::string DeviceText(const DeviceIdentity& identity);

class Supervisor {
public:
    struct Seams {
        Clock* clock = nullptr;  // ticks for hangs and pauses
        // The adapters to serve, now; asked every kAdapterListPeriodMs.
        std::function<std::vector<PresentAdapter>()> listAdapters;
        // Starts the process numbered `child` for `adapter`.
        std::function<std::unique_ptr<ChildProcess>(int child, const PresentAdapter& adapter, std::string* error)>
            start;
        // Appends a record line to the report; false with a reason when it
        // cannot. Null: no report.
        std::function<bool(const std::string& line, std::string* error)> appendRecord;
        // Every record a process sends, with its adapter's block, whether it
        // is kept or not (the dashboard counts it). Null: none.
        std::function<void(const AdapterBlock& block, const std::string& line)> recordSeen;
        // A plain line for the operator ("NAME: text"), for a screen that is
        // not redrawn in place.
        std::function<void(const std::string& line)> tell;
        // A reason or a warning for standard error, naming the adapter once;
        // each adapter's is given once each time it changes.
        std::function<void(const std::string& line)> warn;
    };

    explicit Supervisor(Seams seams);
    ~Supervisor();

    void Handle(const ChildEvent& event);
    // Lists the adapters when due, starts and restarts processes, ends hung
    // ones, and carries out a stop.
    void Tick();
    // First call: every process is asked to stop (finishing a device it is
    // writing); the second, or kStopGraceMs later: every process is ended.
    void Stop();
    // Every process has ended and none will be started: after a stop, or
    // when every adapter has reached its device count.
    bool Finished() const;

    const std::vector<AdapterBlock>& Blocks() const { return blocks_; }
    const std::vector<LeftDevice>& LeftUncommitted() const { return left_; }
    // The exit code of the station: 0 while every device was updated or up
    // to date, else that of the last failure; a device left uncommitted
    // counts as a commit not answered.
    int ExitCode() const;

private:
    struct Child;
    void ListAdapters();
    void StartChild(std::size_t index);
    void HandleLine(std::size_t index, const std::string& line);
    void HandleCore(std::size_t index, const StreamLine& line);
    void Ended(std::size_t index, const ChildEvent& event);
    void CheckHang(std::size_t index, uint32_t now);
    void CountResult(std::size_t index, CycleResult result);
    void Say(std::size_t index, const std::string& text);
    // Why an adapter or its process fails: its block's note, and a warning.
    void Warn(std::size_t index, const std::string& text);
    std::optional<std::size_t> IndexOfChild(int child) const;

    Seams seams_;
    std::vector<AdapterBlock> blocks_;
    std::vector<std::unique_ptr<Child>> children_;  // one for each block, by the same index
    std::vector<LeftDevice> left_;
    int nextChild_ = 1;
    bool listedOnce_ = false;
    uint32_t lastList_ = 0;
    int stops_ = 0;
    uint32_t stopAt_ = 0;
    int lastFailure_ = 0;
};

}  // namespace kestan::cli
