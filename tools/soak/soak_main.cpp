// kestan-soak: thousands of seeded update cycles on the simulated bench, in
// virtual time, each with its own random faults, each checked for what it
// committed, the result it gave, the rows it left and the time it took.
//
// usage: kestan-soak [--cycles N] [--from S] [--seed S] [--verbose]
//        kestan-soak --exhaustive [--slots A,B,...] [--case SLOT:PATH:POINT:WAY]
//
// It ends with one line,
//   soak: N cycles, F faults, C commits, B bad commits, H hangs
// and exits 1 when a cycle committed a wrong image, reported a success that
// did not happen, hung, ended with a result its faults do not explain or
// left the wrong rows; 2 on a bad option. Every failing seed is printed and
// can be replayed alone with --seed.
//
// With --exhaustive it cuts every built-in image's update (or those of the
// slots listed) at every point, in every way, and follows each case through
// the worker loop until the devices are updated; see exhaustive.h. --case
// replays one case with its rows.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cycle_checks.h"
#include "cycle_expectations.h"
#include "data/catalogue.h"
#include "exhaustive.h"
#include "fault_schedule.h"
#include "soak_cycle.h"

namespace {

using namespace kestan::soak;

// Printed after any bad option.
constexpr char kUsage[] =
    "kestan-soak [--cycles N] [--from S] [--seed S] [--verbose] | "
    "kestan-soak --exhaustive [--slots A,B,...] [--case SLOT:PATH:POINT:WAY]";
constexpr uint64_t kDefaultCycles = 2000;
constexpr uint64_t kDefaultFirstSeed = 1;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    uint64_t cycles = kDefaultCycles;
    uint64_t firstSeed = kDefaultFirstSeed;
    bool verbose = false;
    bool exhaustive = false;
    // Holds the slots of --slots and the case of --case for RunExhaustive.
    ExhaustiveOptions cuts;
};

// Reads a comma-separated list such as "2,5" into {2, 5}, each in [0, kCatalogueSlots); an empty
// item ("2,"), a sign-free non-number or another separator fails. Slots are appended, so repeated
// --slots options add up.
bool ParseSlots(const char* text, std::vector<int>* slots)
{
    if (text == nullptr || *text == '\0') return false;
    for (const char* at = text;;) {
        char* end = nullptr;
        const long slot = std::strtol(at, &end, 10);
        if (end == at || slot < 0 || slot >= kestan::kCatalogueSlots) return false;
        slots->push_back(static_cast<int>(slot));
        if (*end == '\0') return true;
        if (*end != ',') return false;
        at = end + 1;
    }
}

bool ParseNumber(const char* text, uint64_t* value)
{
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // strtoull would accept "-1" and negate it, so a leading minus is refused here; any trailing
    // text such as "12x" is refused too.
    if (*end != '\0' || text[0] == '-') return false;
    *value = parsed;
    return true;
}

// Options apply in order: --seed sets one verbose cycle, but a later --cycles or --from overrides
// it. An option whose value is missing or does not parse falls to the last branch and is reported
// as bad itself.
bool ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--verbose") == 0) {
            options->verbose = true;
        } else if (std::strcmp(arg, "--exhaustive") == 0) {
            options->exhaustive = true;
        } else if (std::strcmp(arg, "--slots") == 0 && ParseSlots(value, &options->cuts.slots)) {
            ++i;
        } else if (std::strcmp(arg, "--case") == 0 && value != nullptr && *value != '\0') {
            options->cuts.replay = value;
            options->exhaustive = true;
            ++i;
        } else if (std::strcmp(arg, "--cycles") == 0 && ParseNumber(value, &options->cycles) && options->cycles > 0) {
            ++i;
        } else if (std::strcmp(arg, "--from") == 0 && ParseNumber(value, &options->firstSeed)) {
            ++i;
        } else if (std::strcmp(arg, "--seed") == 0 && ParseNumber(value, &options->firstSeed)) {
            options->cycles = 1;
            options->verbose = true;
            ++i;
        } else {
            std::fprintf(stderr, "kestan-soak: bad option '%s'; usage: %s\n", arg, kUsage);
            return false;
        }
    }
    return true;
}

// results counts only cycles that did not hang, keyed by result number; largestShareOfBound is the
// highest elapsed time over bound of any cycle.
struct Totals {
    uint64_t cycles = 0;
    uint64_t faults = 0;
    uint64_t commits = 0;
    uint64_t badCommits = 0;
    uint64_t hangs = 0;
    uint64_t unexplainedResults = 0;
    uint64_t wrongEndings = 0;
    uint64_t virtualMs = 0;
    uint64_t longestMs = 0;
    uint64_t longestSeed = 0;
    double largestShareOfBound = 0;
    std::map<int, uint64_t> results;
    std::map<FaultKind, uint64_t> faultKinds;
    uint64_t bridged = 0;
};

void Report(uint64_t seed, const char* what, const std::string& detail)
{
    std::printf("seed %" PRIu64 ": %s: %s\n", seed, what, detail.c_str());
}

void Tally(const FaultSchedule& schedule, const CycleRecord& record, const Verdict& verdict, Totals& totals)
{
    ++totals.cycles;
    totals.faults += schedule.faults.size();
    for (const Fault& fault : schedule.faults) ++totals.faultKinds[fault.kind];
    totals.bridged += schedule.Bridged() ? 1 : 0;
    totals.commits += static_cast<uint64_t>(verdict.commits);
    // badCommits adds every bad outcome of the cycle, whereas hangs, unexplained results and wrong
    // endings count at most one per cycle.
    totals.badCommits += verdict.badOutcomes.size();
    totals.hangs += verdict.hang ? 1 : 0;
    totals.unexplainedResults += verdict.unexplainedResult.empty() ? 0 : 1;
    totals.wrongEndings += verdict.wrongRows.empty() ? 0 : 1;
    totals.virtualMs += record.elapsedMs;
    if (!record.hung) ++totals.results[record.result];
    // Strictly greater, so on a tie the earlier seed is kept.
    if (record.elapsedMs > totals.longestMs) {
        totals.longestMs = record.elapsedMs;
        totals.longestSeed = schedule.seed;
    }
    // For example, 3000 ms elapsed against a bound of 12000 ms gives 0.25.
    const double share = static_cast<double>(record.elapsedMs) / static_cast<double>(record.boundMs);
    if (share > totals.largestShareOfBound) totals.largestShareOfBound = share;
}

void PrintCycle(const FaultSchedule& schedule, const CycleRecord& record, const Verdict& verdict, bool verbose)
{
    const uint64_t seed = schedule.seed;
    // In verbose mode the schedule and rows come before any failure reports; otherwise a failing
    // cycle prints its schedule and the replay command after them.
    if (verbose) {
        std::printf("seed %" PRIu64 ": %s\n", seed, Describe(schedule).c_str());
        std::printf("seed %" PRIu64 ": result %d after %" PRIu64 " ms (bound %" PRIu64 " ms), %d committed\n", seed,
                    record.result, record.elapsedMs, record.boundMs, verdict.commits);
        for (const auto& row : record.rows) std::printf("    | %s\n", row.c_str());
    }
    // A passing cycle prints nothing unless verbose.
    if (verdict.Passed()) return;
    for (const auto& bad : verdict.badOutcomes) Report(seed, "BAD", bad);
    if (verdict.hang) {
        Report(seed, "HANG", (record.spinning ? "reads the clock without end after " : "still running after ") +
                                 std::to_string(record.elapsedMs) + " ms, bound " + std::to_string(record.boundMs) +
                                 " ms");
    }
    if (!verdict.unexplainedResult.empty()) Report(seed, "UNEXPLAINED", verdict.unexplainedResult);
    if (!verdict.wrongRows.empty()) Report(seed, "ROWS", verdict.wrongRows);
    if (!verbose) {
        std::printf("seed %" PRIu64 ": %s\n", seed, Describe(schedule).c_str());
        std::printf("seed %" PRIu64 ": replay with: kestan-soak --seed %" PRIu64 "\n", seed, seed);
    }
}

void PrintSummary(const Totals& totals, double wallSeconds)
{
    std::string results;
    // The maps are ordered, so results appear in ascending number and fault kinds in enumeration
    // order.
    for (const auto& [result, count] : totals.results) {
        results += (results.empty() ? "" : ", ") + std::to_string(result) + " x" + std::to_string(count);
    }
    std::string kinds;
    for (const auto& [kind, count] : totals.faultKinds) {
        kinds += (kinds.empty() ? "" : ", ") + std::string(FaultKindName(kind)) + " " + std::to_string(count);
    }
    std::printf("faults: %s\n", kinds.c_str());
    std::printf("benches: %" PRIu64 " with a device behind a bridge\n", totals.bridged);
    std::printf("results: %s\n", results.c_str());
    // Virtual milliseconds over 3.6e6 give hours, so 7,200,000 ms reads 2.0 h.
    std::printf("time: %.1f h virtual in %.1f s; longest cycle %.1f s (seed %" PRIu64 "), at most %.1f%% of a bound\n",
                static_cast<double>(totals.virtualMs) / 3.6e6, wallSeconds,
                static_cast<double>(totals.longestMs) / 1000.0, totals.longestSeed, 100.0 * totals.largestShareOfBound);
    std::printf("unexplained: %" PRIu64 " results, %" PRIu64 " log endings\n", totals.unexplainedResults,
                totals.wrongEndings);
    std::printf("soak: %" PRIu64 " cycles, %" PRIu64 " faults, %" PRIu64 " commits, %" PRIu64 " bad commits, %" PRIu64
                " hangs\n",
                totals.cycles, totals.faults, totals.commits, totals.badCommits, totals.hangs);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) return kExitUsage;
    // The exhaustive run returns its own exit code and skips the seeded loop.
    if (options.exhaustive) return RunExhaustive(options.cuts);

    const kestan::DataSet& dataSet = kestan::BuiltInDataSet();
    const kestan::Catalogue& catalogue = *dataSet.catalogue;
    const auto start = std::chrono::steady_clock::now();
    Totals totals;
    for (uint64_t i = 0; i < options.cycles; ++i) {
        // Seeds run consecutively from firstSeed, so seed firstSeed + i is replayable alone with
        // --seed.
        const FaultSchedule schedule = DrawSchedule(options.firstSeed + i, catalogue);
        const CycleRecord record = RunCycle(schedule, CycleTimeBoundMs(schedule, catalogue), dataSet);
        // The faults drawn for the schedule decide which results count as explained; the verdict
        // compares the record against them.
        const Verdict verdict = Judge(schedule, ExplainedResults(schedule), record, catalogue);
        Tally(schedule, record, verdict, totals);
        PrintCycle(schedule, record, verdict, options.verbose);
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    PrintSummary(totals, wall.count());
    // Flushed before returning so the summary line is complete before the exit code is seen.
    std::fflush(stdout);

    // Any bad commit, hang, unexplained result or wrong ending fails the whole run.
    const bool failed = totals.badCommits != 0 || totals.hangs != 0 || totals.unexplainedResults != 0 ||
                        totals.wrongEndings != 0;
    return failed ? kExitFailed : 0;
}
