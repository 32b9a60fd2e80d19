// kestan-cli --station as it runs: the supervisor on the real clock, with
// the worker processes, the adapters present, the screen and the report.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "front/cli/console_view.h"
#include "front/cli/exit_codes.h"
#include "front/cli/station.h"
#include "front/report/report_file.h"

namespace kestan::cli {

namespace {

// The longest the loop blocks waiting for an event, so interruptions, Tick and the redraw are
// looked at again within about 100 ms even when no worker says anything.
constexpr uint32_t kEventWaitMs = 100;
// A redraw happens at most once per 100 ms of clock ticks, however many events arrive in that
// time.
constexpr uint32_t kRedrawEveryMs = 100;
constexpr char kCursorUpFormat[] = "\x1b[%dA";
constexpr char kClearLine[] = "\r\x1b[2K";


// The screen redrawn in place: the block of lines is written over the one
// drawn before it.
class InPlaceScreen {
public:
    explicit InPlaceScreen(std::FILE* out) : out_(out) {}
    void Draw(const std::vector<std::string>& lines)
    {
        if (shown_ > 0) std::fprintf(out_, kCursorUpFormat, shown_);
        std::fputs("\r", out_);
        for (const std::string& line : lines) std::fprintf(out_, "%s%s\n", kClearLine, line.c_str());
        for (int extra = static_cast<int>(lines.size()); extra < shown_; ++extra) std::fprintf(out_, "%s\n", kClearLine);
        shown_ = std::max(shown_, static_cast<int>(lines.size()));
        std::fflush(out_);
    }

private:
    std::FILE* out_;
    // Zero before the first draw, so the first draw moves up nothing.
    int shown_ = 0;
};

// The adapters the station serves: the simulated ones, those named, or
// every FT232R present.
std::vector<PresentAdapter> AdaptersToServe(const Options& options)
{
    // Each call builds the list again from the options; only the simulated case can be answered
    // without looking at the system.
    std::vector<PresentAdapter> adapters;
    if (options.simulate) {
        // Simulated adapters are named sim1 to simN with no serial; for example, a count of 3
        // gives sim1, sim2 and sim3.
        const unsigned count = options.simulatedAdapters.value_or(kDefaultSimulatedAdapters);
        for (unsigned n = 1; n <= count; ++n) adapters.push_back({"sim" + std::to_string(n), ""});
        return adapters;
    }
    if (!options.portPaths.empty()) {
        std::error_code error;
        // Only ports whose path exists at this call are served; a path that cannot be checked
        // counts as absent.
        for (const std::string& port : options.portPaths)
            if (std::filesystem::exists(port, error)) adapters.push_back({port, ""});
        return adapters;
    }
    adapters = ListFt232rAdapters();
    // With serials named, only present FT232R adapters whose serial is in the list are kept; a
    // named serial that is not plugged in simply contributes nothing.
    if (options.adapterSerials.empty()) return adapters;
    std::erase_if(adapters, [&](const PresentAdapter& adapter) {
        return std::find(options.adapterSerials.begin(), options.adapterSerials.end(), adapter.serial) ==
               options.adapterSerials.end();
    });
    return adapters;
}

// The worker is reached in one of three ways: the simulator's scenario, else the USB serial when
// known, else the port path. A port /dev/x with no serial gives --station-worker NAME --port
// /dev/x, then --dataset and --devices only when those options were given.
std::vector<std::string> WorkerArguments(const Options& options, const PresentAdapter& adapter)
{
    std::vector<std::string> args{"--station-worker", AdapterName(adapter)};
    if (options.simulate) args.push_back("--simulate=" + options.scenario);
    else if (!adapter.serial.empty()) args.insert(args.end(), {"--adapter", adapter.serial});
    else args.insert(args.end(), {"--port", adapter.port});
    if (!options.datasetDir.empty()) args.insert(args.end(), {"--dataset", options.datasetDir});
    if (options.devicesPerAdapter) args.insert(args.end(), {"--devices", std::to_string(*options.devicesPerAdapter)});
    return args;
}

void PrintLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int RunStation(const Options& options, report::ReportFile* report,
               const std::function<void(const std::string&)>& tell)
{
    // The terminal's size and the choice of in-place drawing are made once for the whole run.
    const TerminalSize size = SizeOfTerminal(stdout);
    const bool inPlace = CanRedrawInPlace(IsTerminal(stdout), std::getenv("TERM"), size.rows, size.columns);
    ProcessEvents events;
    Supervisor::Seams seams;
    seams.clock = &RealClock();
    // Both lambdas hold options and events by reference; both outlive the supervisor, which ends
    // with this function.
    seams.listAdapters = [&options] { return AdaptersToServe(options); };
    seams.start = [&](int worker, const PresentAdapter& adapter, std::string* error) {
        // Every worker's events go into the one ProcessEvents that the loop below waits on.
        return StartWorkerProcess(worker, WorkerArguments(options, adapter), events, error);
    };
    // Without a report, appendRecord stays unset.
    if (report) {
        seams.appendRecord = [report](const std::string& line, std::string* error) {
            return report->AppendLine(line, error);
        };
    }
    // Only a screen that is not redrawn in place gets each told line printed as it comes.
    if (!inPlace) seams.tell = [](const std::string& line) { PrintLines({line}); };
    Supervisor supervisor(std::move(seams));
    InPlaceScreen screen(stdout);
    int interruptionsSeen = 0;
    // Set one period back so the first pass draws at once. The unsigned subtraction still yields
    // 100 when Ticks() is below 100, because it wraps.
    uint32_t lastDraw = RealClock().Ticks() - kRedrawEveryMs;
    while (!supervisor.Finished()) {
        // The first wait may block up to kEventWaitMs; the zero-length waits then drain whatever
        // is already queued, so a burst is handled before the next Tick and draw.
        if (auto event = events.Wait(kEventWaitMs)) {
            supervisor.Handle(*event);
            while ((event = events.Wait(0))) supervisor.Handle(*event);
        }
        // Each interruption since the last pass is told once and calls Stop. The first gets the
        // gentler message, and every later one gets "ending every worker now", even when two
        // arrive within one pass.
        for (const int count = InterruptionCount(); interruptionsSeen < count; ++interruptionsSeen) {
            tell(interruptionsSeen == 0 ? "stopping: each adapter finishes the device it is writing (Ctrl-C again "
                                          "ends them at once)"
                                        : "ending every worker now");
            supervisor.Stop();
        }
        supervisor.Tick();
        if (inPlace && RealClock().Ticks() - lastDraw >= kRedrawEveryMs) {
            screen.Draw(StationScreen(supervisor.Blocks(), size.columns));
            lastDraw = RealClock().Ticks();
        }
    }
    // A last draw after the supervisor finishes, so the screen shows the final state even if the
    // previous draw was under 100 ms ago; the summary then goes below it as plain lines.
    if (inPlace) screen.Draw(StationScreen(supervisor.Blocks(), size.columns));
    PrintLines(StationSummary(supervisor.Blocks(), supervisor.LeftUncommitted()));
    return supervisor.ExitCode();
}

}  // namespace kestan::cli
