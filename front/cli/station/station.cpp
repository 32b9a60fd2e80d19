/*
 * Runs the station: one child process per adapter, supervised on the real clock until the
 * supervisor reports it has finished. RunStation hands the Supervisor its seams: which adapters to
 * serve, how to start a process with AdapterProcessArguments, where records go and where lines are
 * told. It then loops: wait for child events, pass on Ctrl-C as a stop, tick the supervisor, and
 * every kRedrawEveryMs redraw the screen and publish to the dashboard. On a terminal that can be
 * redrawn the screen is drawn in place; otherwise lines are printed as they come.
 */
#include "front/cli/station/station.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "front/cli/console_view.h"
#include "front/cli/exit_codes.h"
#include "front/cli/station/child_process.h"
#include "front/cli/station/dashboard_feed.h"
#include "front/cli/station/screen.h"
#include "front/cli/station/supervisor.h"

namespace kestan::cli {

namespace {

// The longest one turn of the loop blocks for a child event before it goes on to interruptions,
// ticks and redraws.
constexpr uint32_t kEventWaitMs = 100;
// The simulated adapters are sim1, sim2, ...
constexpr char kSimulatedName[] = "sim";

unsigned SimulatedNumber(const PresentAdapter& adapter)
{
    // The number after the name: "sim3" gives 3. sizeof counts the terminating zero, hence the
    // minus one.
    return static_cast<unsigned>(std::stoul(adapter.port.substr(sizeof kSimulatedName - 1)));
}
constexpr uint32_t kRedrawEveryMs = 100;

// The ports the user named, each followed by the serial number of the
// adapter it had: pulled out while its process still held the old tty, an
// adapter comes back under another name, and is served there in its block.
class NamedPorts {
public:
    explicit NamedPorts(const std::vector<std::string>& ports)
    {
        for (const std::string& port : ports) ports_.push_back({port, {}});
    }

    std::vector<PresentAdapter> Present()
    {
        const std::vector<PresentAdapter> usb = ListUsbSerialPorts();
        std::vector<PresentAdapter> adapters;
        for (auto& [named, serial] : ports_) {
            std::error_code error;
            // While the named path exists it is served under that name, and its serial number is
            // refreshed from the USB port it is the same file as. Once it is gone, every USB port
            // with the last serial seen is served under its own name. A port never seen present
            // has no serial and is skipped.
            if (std::filesystem::exists(named, error)) {
                serial = SerialOf(named, usb);
                adapters.push_back({named, serial, true, {}, {}});
                continue;
            }
            if (serial.empty()) continue;
            for (const PresentAdapter& port : usb)
                if (port.serial == serial) adapters.push_back({port.port, serial, true, port.usbPath, {}});
        }
        return adapters;
    }

private:
    static std::string SerialOf(const std::string& named, const std::vector<PresentAdapter>& usb)
    {
        for (const PresentAdapter& port : usb) {
            std::error_code error;
            // equivalent with an error_code reports failure as false instead of throwing, so a
            // port that cannot be compared simply does not match.
            if (std::filesystem::equivalent(named, port.port, error)) return port.serial;
        }
        return {};
    }

    std::vector<std::pair<std::string, std::string>> ports_;  // as named, and its adapter's serial number
};

// The adapters the station serves: the simulated ones, those named, or
// every FT232R present.
std::vector<PresentAdapter> AdaptersToServe(const Options& options, NamedPorts& named)
{
    std::vector<PresentAdapter> adapters;
    // Simulated adapters carry sim1 to simN in their port field and have no serial; that number
    // picks each one's scenario.
    if (options.simulate) {
        const unsigned count = options.simulatedAdapters.value_or(kDefaultSimulatedAdapters);
        for (unsigned n = 1; n <= count; ++n) adapters.push_back({kSimulatedName + std::to_string(n), "", false, {}, {}});
        return adapters;
    }
    if (!options.portPaths.empty()) return named.Present();
    if (!options.slots.empty()) {
        // Each slot takes the adapter of its serial number or the one in its
        // USB socket, whatever its product string (the operator named it);
        // an adapter in no slot is not served. Where ports have names
        // (Linux) the slot's process opens its port, which the slot follows.
        std::vector<PresentAdapter> candidates = ListUsbSerialPorts();
        // When no USB serial ports are listed, the FT232R adapters serve as candidates instead.
        if (candidates.empty()) candidates = ListFt232rAdapters();
        std::vector<PresentAdapter> slotted;
        for (const SlotRule& slot : options.slots) {
            for (const PresentAdapter& adapter : candidates) {
                // A slot with a serial number matches by serial; one without matches by USB path.
                // Each slot takes the first matching candidate, and is marked to open by port when
                // that candidate has a port name.
                const bool ours = slot.serial.empty() ? adapter.usbPath == slot.usbPath : adapter.serial == slot.serial;
                if (!ours) continue;
                slotted.push_back(adapter);
                slotted.back().slot = slot.name;
                slotted.back().byPort = !adapter.port.empty();
                break;
            }
        }
        return slotted;
    }
    adapters = ListFt232rAdapters();
    // With no serial numbers given, every FT232R listed is served; otherwise only those whose
    // serial is among them.
    if (options.adapterSerials.empty()) return adapters;
    std::erase_if(adapters, [&](const PresentAdapter& adapter) {
        return std::find(options.adapterSerials.begin(), options.adapterSerials.end(), adapter.serial) ==
               options.adapterSerials.end();
    });
    return adapters;
}

void PrintLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

std::vector<std::string> AdapterProcessArguments(const Options& options, const PresentAdapter& adapter,
                                                 const std::string& station)
{
    std::vector<std::string> args{"--adapter-process", AdapterName(adapter)};
    if (!adapter.slot.empty()) args.insert(args.end(), {"--adapter-slot", adapter.slot});
    // The process finds its adapter by the first rule that applies: a simulated scenario, then the
    // serial number when the adapter is not followed by port, else the port.
    if (options.simulate) args.push_back("--simulate=" + ScenarioOf(options, SimulatedNumber(adapter)));
    else if (!adapter.byPort && !adapter.serial.empty()) args.insert(args.end(), {"--adapter", adapter.serial});
    else args.insert(args.end(), {"--port", adapter.port});
    // Each process checks the set itself, with the same trust, and writes
    // its images from the bytes it checked.
    if (!options.datasetDir.empty()) args.insert(args.end(), {"--dataset", options.datasetDir});
    for (const std::string& key : options.trustedKeys) args.insert(args.end(), {"--trusted-key", key});
    if (!options.trustedKeysDir.empty()) args.insert(args.end(), {"--trusted-keys-dir", options.trustedKeysDir});
    if (options.requireSigned) args.push_back("--require-signed");
    // Written by the process only when the supervisor can no longer take its records.
    if (!options.reportPath.empty()) args.insert(args.end(), {"--report", options.reportPath});
    // The station name is passed only together with a report path.
    if (!options.reportPath.empty() && !station.empty()) args.insert(args.end(), {"--station-name", station});
    if (options.devicesPerAdapter) args.insert(args.end(), {"--devices", std::to_string(*options.devicesPerAdapter)});
    return args;
}

int RunStation(const Options& options, const DataSetInUse& data, const RecordKeeping& records,
               dashboard::Server* dashboard, const std::function<void(const std::string&)>& tell)
{
    const TerminalSize size = SizeOfTerminal(stdout);
    // Whether to redraw in place is decided once, from the terminal size read at the start.
    const bool inPlace = CanRedrawInPlace(IsTerminal(stdout), std::getenv("TERM"), size.rows, size.columns);
    ChildEvents events;
    Supervisor::Seams seams;
    seams.clock = &RealClock();
    NamedPorts named(options.portPaths);
    seams.listAdapters = [&options, &named] { return AdaptersToServe(options, named); };
    seams.start = [&](int child, const PresentAdapter& adapter, std::string* error) {
        return StartChildProcess(child, AdapterProcessArguments(options, adapter, records.station), events, error);
    };
    if (records.report) {
        seams.appendRecord = [&records](const std::string& line, std::string* error) {
            return records.Append(line, error);
        };
    }
    // Lines the supervisor tells are printed straight away only when the screen is not redrawn in
    // place.
    if (!inPlace) seams.tell = [](const std::string& line) { PrintLines({line}); };
    seams.warn = tell;
    std::optional<DashboardFeed> feed;
    if (dashboard) {
        feed.emplace(*dashboard, records.station, data.RecordFields());
        // feed outlives the supervisor declared after it, so the reference this lambda holds stays
        // valid for every record the supervisor passes on.
        seams.recordSeen = [&feed](const AdapterBlock& block, const std::string& line) { feed->Record(block, line); };
    }
    Supervisor supervisor(std::move(seams));
    InPlaceScreen screen(stdout);
    if (!inPlace) PrintLines({"Data set: " + data.Describe()});
    RecordsStatusLines recordsLines;
    // The screen's line about forwarding; empty when records are not forwarded.
    const auto recordsLine = [&records] {
        return records.forwarding ? RecordsStatusText(records.forwarding->Status()) : std::string();
    };
    const auto publish = [&] {
        if (!feed) return;
        std::optional<RecordsStatus> status;
        if (records.forwarding) status = records.forwarding->Status();
        feed->Publish(supervisor.Blocks(), status);
    };
    int interruptionsSeen = 0;
    // Set one interval back so the first turn of the loop draws at once. Unsigned 32-bit
    // subtraction keeps the difference right across the clock's wrap.
    uint32_t lastDraw = RealClock().Ticks() - kRedrawEveryMs;
    while (!supervisor.Finished()) {
        // After one event arrives, every event already queued is handled without waiting, so a
        // burst is taken in one turn.
        if (auto event = events.Wait(kEventWaitMs)) {
            supervisor.Handle(*event);
            while ((event = events.Wait(0))) supervisor.Handle(*event);
        }
        // Each interruption counted since the last turn gets one message and one Stop call, so two
        // Ctrl-Cs between turns still give both.
        for (const int count = InterruptionCount(); interruptionsSeen < count; ++interruptionsSeen) {
            tell(interruptionsSeen == 0 ? "stopping: each adapter finishes the device it is writing (Ctrl-C again "
                                          "ends them at once)"
                                        : "ending every adapter's process now");
            supervisor.Stop();
        }
        supervisor.Tick();
        if (records.forwarding) {
            for (const std::string& note : records.forwarding->TakeNotes()) tell(note);
            if (!inPlace) {
                // Off a terminal, the forwarding status is printed as a line whenever recordsLines
                // has a new one to give.
                const std::string line = recordsLines.Next(records.forwarding->Status(), RealClock().Ticks());
                if (!line.empty()) PrintLines({line});
            }
        }
        if (RealClock().Ticks() - lastDraw >= kRedrawEveryMs) {
            if (inPlace) screen.Draw(StationScreen(supervisor.Blocks(), data.Describe(), size.columns, recordsLine()));
            publish();
            lastDraw = RealClock().Ticks();
        }
    }
    // One last draw and publish after the loop, so the screen and the dashboard end on the final
    // state before the summary is printed.
    if (inPlace) screen.Draw(StationScreen(supervisor.Blocks(), data.Describe(), size.columns, recordsLine()));
    publish();
    PrintLines(StationSummary(supervisor.Blocks(), supervisor.LeftUncommitted()));
    return supervisor.ExitCode();
}

}  // namespace kestan::cli
