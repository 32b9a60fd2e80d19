// kestan-bench: how long a whole update takes against what the serial line
// and the device allow, image by image, in virtual time.
//
//   kestan-bench              every image of the built-in set
//   kestan-bench --slot N     only the image in slot N
//   kestan-bench --steps N    also list every step of slot N's cycle
//   kestan-bench --fixed-latency MS
//                             the adapter cannot set the latency timer or the
//                             event character (as in a browser, over Web
//                             Serial); the chip's timer stays at MS (the
//                             driver's setting: 16 by default on Windows)
//
// Exit code 0 when every image was programmed and committed and every
// cycle could be accounted for, 1 otherwise, 2 for a bad command line.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tools/bench/bench_report.h"
#include "tools/bench/bench_setup.h"

namespace {

using namespace kestan::bench;

constexpr int kUsageError = 2;
constexpr char kUsage[] = "usage: kestan-bench [--slot N] [--steps N] [--fixed-latency MS]\n";
// The FT232R's latency timer takes 1 to 255 ms.
constexpr long kLatencyMinMs = 1;
constexpr long kLatencyMaxMs = 255;

struct Options {
    int onlySlot = -1;
    int stepsSlot = -1;
    AdapterSettings adapter;
};

bool ParseLatency(const char* text, AdapterSettings* adapter)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < kLatencyMinMs || value > kLatencyMaxMs) return false;
    adapter->fixedLatencyMs = static_cast<uint8_t>(value);
    return true;
}

bool ParseSlot(const char* text, int* slot)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value >= kestan::kCatalogueSlots) return false;
    *slot = static_cast<int>(value);
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fixed-latency") {
            if (i + 1 >= argc || !ParseLatency(argv[++i], &options->adapter)) return false;
            continue;
        }
        int* target = arg == "--slot" ? &options->onlySlot : arg == "--steps" ? &options->stepsSlot : nullptr;
        if (target == nullptr || i + 1 >= argc || !ParseSlot(argv[++i], target)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    std::vector<int> slots = FilledSlots();
    if (options.onlySlot >= 0) slots = {options.onlySlot};

    std::vector<ImageRun> runs;
    bool allGood = true;
    const std::clock_t cpuStart = std::clock();
    for (int slot : slots) {
        if (!kestan::BuiltInDataSet().catalogue->slots[slot].Filled()) {
            std::fprintf(stderr, "kestan-bench: slot %d holds no image\n", slot);
            return kUsageError;
        }
        ImageRun run = RunImage(slot, options.adapter);
        if (run.result != 0 || !run.updated || !run.cycle.complete) {
            std::fprintf(stderr, "kestan-bench: slot %d (%s): result %d, %s, %s\n", slot, run.name.c_str(), run.result,
                         run.updated ? "updated" : "NOT updated",
                         run.cycle.complete ? "accounted for" : "cycle NOT accounted for");
            allGood = false;
        }
        runs.push_back(std::move(run));
    }
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

    PrintHeader(stdout, options.adapter);
    PrintImageTable(stdout, runs);
    PrintBoundItems(stdout, runs);
    PrintExcessBySteps(stdout, runs);
    if (options.stepsSlot >= 0) {
        for (const ImageRun& run : runs) {
            if (run.slot == options.stepsSlot) PrintSteps(stdout, run);
        }
    }
    PrintHostWork(stdout, runs, cpuSeconds);
    PrintSummaryLine(stdout, Summarise(runs));
    return allGood ? 0 : 1;
}
