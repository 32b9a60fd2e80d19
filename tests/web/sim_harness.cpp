// kestan-web-sim: the core compiled to WebAssembly, run under Node against
// the simulator compiled with it, as `kestan-cli --simulate=SCENARIO --once`
// runs it natively. It prints the log as kestan-cli prints it off a
// terminal (each appended row, and each status row that says something
// new) and exits with the cycle's result number, so that a test can put the
// two side by side.
//
//   node kestan-web-sim.js SCENARIO [--virtual-clock] [--archive FILE]
//
// By default it runs in real time on the browser clock (os/web), the clock
// the page uses; --virtual-clock runs the same on a virtual clock, at once.
//
// --archive checks FILE as the page checks an archive the user picks - the
// same passes, WebCrypto (Node's), the keys built in (a test key) - and runs
// the device with the set when it passes. A refused set ends the run before
// any cycle, as kestan-cli --dataset does: the refusal's line on standard
// error ("kestan-web-sim: LINE") and exit code 2. Either way the last line on
// standard error tells what the simulated device received:
// "device: requests=N commits=N".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <emscripten.h>

#include "control/core_seams.h"
#include "clock/virtual_clock.h"
#include "control/update_worker.h"
#include "data/catalogue.h"
#include "front/web/web_dataset.h"
#include "link/adapter.h"
#include "os/web/browser_clock.h"
#include "shell/status_log.h"
#include "sim/scenarios.h"

namespace {

using namespace kestan;

constexpr int kUsageError = 2;
constexpr int kDataSetRefused = 2;  // as kestan-cli exits when --dataset's set is refused
constexpr int kCommands = 256;
// The search row ends in " (c)", c turning through these.
constexpr char kSpinnerChars[] = "/-\\|";
constexpr std::size_t kSpinnerSuffix = 4;

std::string Printable(const char* text)
{
    std::string line(text);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return line;
}

std::string WithoutSpinner(const std::string& status)
{
    const std::size_t n = status.size();
    if (n >= kSpinnerSuffix && status.compare(n - kSpinnerSuffix, 2, " (") == 0 && status[n - 1] == ')' &&
        status[n - 2] != '\0' && std::strchr(kSpinnerChars, status[n - 2]) != nullptr)
        return status.substr(0, n - kSpinnerSuffix);
    return status;
}

// Prints the log's changes as lines, as kestan-cli does off a terminal.
class RowPrinter {
public:
    void See(StatusLog::Change change, const char* text)
    {
        switch (change) {
        case StatusLog::Change::Cleared: lastStatus_.clear(); return;
        case StatusLog::Change::Appended:
            lastStatus_.clear();
            std::printf("%s\n", Printable(text).c_str());
            return;
        case StatusLog::Change::StatusSet:
            if (WithoutSpinner(text) == WithoutSpinner(lastStatus_)) return;
            lastStatus_ = text;
            std::printf("%s\n", Printable(text).c_str());
            return;
        }
    }

private:
    std::string lastStatus_;
};

// Checks the archive at `path` as the page does (web_dataset.js): 1 when it
// passed, 0 when refused (with its line in `refusal`).
EM_ASYNC_JS(int, CheckArchive, (const char* path, char* refusal, int refusalSize), {
    const file = UTF8ToString(path);
    const bytes = new Uint8Array(require("fs").readFileSync(file));
    const verdict = await Module["kestanDataSet"].check(require("path").basename(file), bytes);
    if (verdict.outcome === "accepted") {
        console.error("kestan-web-sim: data set " + verdict.place + ": " + verdict.name + " " + verdict.version +
                      ", digest " + verdict.digest + ", " +
                      (verdict.signed === "yes" ? "signed by " + verdict.signer + " (" + verdict.signerOrigin + ")"
                                                : "unsigned") +
                      ", " + verdict.images + " images, " + verdict.passes + " passes" +
                      (verdict.warning ? "; warning: " + verdict.warning : ""));
        return 1;
    }
    stringToUTF8(verdict.refusal + " [" + verdict.cause + ", " + verdict.passes + " passes]", refusal, refusalSize);
    return 0;
});

constexpr int kRefusalBytes = 1024;

void TellDevice(sim::ScenarioBench& bench)
{
    bench.Bench().CatchUp();
    uint32_t requests = 0;
    for (int command = 0; command < kCommands; ++command) {
        requests += bench.Bench().Device().Requests(static_cast<uint8_t>(command));
    }
    std::fprintf(stderr, "device: requests=%u commits=%u\n", requests, bench.Bench().Device().Commits());
}

}  // namespace

int main(int argc, char** argv)
{
    const sim::Scenario* scenario = argc >= 2 ? sim::FindScenario(argv[1]) : nullptr;
    bool virtualClock = false;
    const char* archive = nullptr;
    bool usage = scenario == nullptr;
    for (int i = 2; i < argc && !usage; ++i) {
        if (std::strcmp(argv[i], "--virtual-clock") == 0) virtualClock = true;
        else if (std::strcmp(argv[i], "--archive") == 0 && i + 1 < argc) archive = argv[++i];
        else usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: kestan-web-sim SCENARIO [--virtual-clock] [--archive FILE]\n");
        return kUsageError;
    }
    os::BrowserClock browserClock;
    VirtualClock virtualTime;
    Clock& clock = virtualClock ? static_cast<Clock&>(virtualTime) : browserClock;

    UseDataSet(&web::DataSetInUse());
    if (archive != nullptr) {
        // The device is on the line while the set is checked, as on the
        // page; a refused set must leave it untouched.
        sim::ScenarioBench waiting(*scenario, web::DataSetInUse(), clock);
        char refusal[kRefusalBytes] = "";
        bool passed = false;
        {
            InstalledSeams seams({&waiting.Adapter(), &clock, nullptr, nullptr});
            passed = CheckArchive(archive, refusal, kRefusalBytes);
        }
        if (!passed) {
            std::fprintf(stderr, "kestan-web-sim: %s\n", refusal);
            TellDevice(waiting);
            std::fflush(stderr);
            std::exit(kDataSetRefused);
        }
        // No cycle is under way: the set is taken at once.
        web::TakeChosenDataSet();
    }
    sim::ScenarioBench bench(*scenario, web::DataSetInUse(), clock);
    RowPrinter printer;
    TheStatusLog().SetListener([&printer](StatusLog::Change change, const char* text) { printer.See(change, text); });
    CycleResult result = CycleResult::Done;
    {
        InstalledSeams seams({&bench.Adapter(), &clock, nullptr, nullptr});
        ClearLog();
        result = UpdateOneDevice(DeviceSearch::OneSearch);
    }
    TheStatusLog().SetListener(nullptr);
    std::fflush(stdout);
    TellDevice(bench);
    std::fflush(stderr);
    // Explicitly: a main that returns after sleeping through ASYNCIFY has
    // its value dropped, and Node would exit with 0.
    std::exit(CycleResultNumber(result));
}
