// kestan-web-sim: the core compiled to WebAssembly, run under Node against
// the simulator compiled with it, as `kestan-cli --simulate=SCENARIO --once`
// runs it natively. It prints the log as kestan-cli prints it off a
// terminal (each appended row, and each status row that says something
// new) and exits with the cycle's result number, so that a test can put the
// two side by side.
//
//   node kestan-web-sim.js SCENARIO [--virtual-clock]
//
// By default it runs in real time on the browser clock (os/web), the clock
// the page uses; --virtual-clock runs the same on a virtual clock, at once.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/core_seams.h"
#include "clock/virtual_clock.h"
#include "control/update_worker.h"
#include "data/catalogue.h"
#include "link/adapter.h"
#include "os/web/browser_clock.h"
#include "shell/status_log.h"
#include "sim/scenarios.h"

namespace {

using namespace kestan;

constexpr int kUsageError = 2;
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

}  // namespace

int main(int argc, char** argv)
{
    const sim::Scenario* scenario = argc >= 2 ? sim::FindScenario(argv[1]) : nullptr;
    const bool virtualClock = argc == 3 && std::strcmp(argv[2], "--virtual-clock") == 0;
    if (scenario == nullptr || argc > 3 || (argc == 3 && !virtualClock)) {
        std::fprintf(stderr, "usage: kestan-web-sim SCENARIO [--virtual-clock]\n");
        return kUsageError;
    }
    os::BrowserClock browserClock;
    VirtualClock virtualTime;
    Clock& clock = virtualClock ? static_cast<Clock&>(virtualTime) : browserClock;

    UseDataSet(&BuiltInDataSet());
    sim::ScenarioBench bench(*scenario, BuiltInDataSet(), clock);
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
    // Explicitly: a main that returns after sleeping through ASYNCIFY has
    // its value dropped, and Node would exit with 0.
    std::exit(CycleResultNumber(result));
}
