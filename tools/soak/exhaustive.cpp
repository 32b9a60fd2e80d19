/*
 * Runs every cut case that the built-in catalogue yields for the chosen slots, or replays one case
 * by name, and judges each one through RunCutCase. All verdicts are folded into one Totals.
 * RunExhaustive checks the requested slots before it builds any case, runs each case without its
 * trace, prints each failure as soon as it is found and writes a progress line to stderr, then
 * prints the summary and derives the exit code from the totals. Replay runs one parsed case with
 * its trace rows printed and then goes through the same tally and summary, with a wall time of
 * zero.
 */
#include "exhaustive.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>

#include "cut_cases.h"
#include "cut_run.h"
#include "data/catalogue.h"

namespace kestan::soak {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kProgressEvery = 5000;  // cases between progress lines

// Counts cases, not problems: a case with three false successes adds one to falseSuccesses. The
// attempts map holds, for each attempt count, how many cases took that many.
struct Totals {
    uint64_t cases = 0;
    uint64_t cuts = 0;
    uint64_t falseSuccesses = 0;
    uint64_t partialCommits = 0;
    uint64_t stuck = 0;
    uint64_t other = 0;
    int maxAttempts = 0;
    std::map<int, uint64_t> attempts;
};

void Tally(const CaseVerdict& verdict, Totals& totals)
{
    ++totals.cases;
    // A case that was never cut has no problem list of its own, but it still fails the run,
    // because RunExhaustive requires cuts to equal cases.
    totals.cuts += verdict.cut ? 1 : 0;
    totals.falseSuccesses += verdict.falseSuccesses.empty() ? 0 : 1;
    totals.partialCommits += verdict.partialCommits.empty() ? 0 : 1;
    totals.stuck += verdict.stuck.empty() ? 0 : 1;
    totals.other += verdict.other.empty() ? 0 : 1;
    totals.maxAttempts = std::max(totals.maxAttempts, verdict.attempts);
    ++totals.attempts[verdict.attempts];
}

void PrintFailure(const CutCase& c, const CaseVerdict& verdict)
{
    const std::string name = CaseName(c);
    auto print = [&](const char* what, const std::vector<std::string>& problems) {
        for (const auto& problem : problems) std::printf("case %s: %s: %s\n", name.c_str(), what, problem.c_str());
    };
    print("FALSE SUCCESS", verdict.falseSuccesses);
    print("PARTIAL COMMIT", verdict.partialCommits);
    print("STUCK", verdict.stuck);
    print("WRONG", verdict.other);
    // The partner text is a temporary string; its c_str pointer stays valid because the temporary
    // lives until this printf call's full expression ends.
    std::printf("case %s: slot %d%s, %s path, cut %s; replay with: kestan-soak --exhaustive --case %s\n",
                name.c_str(), c.slot,
                c.partnerSlot >= 0 ? (" (with slot " + std::to_string(c.partnerSlot) + ")").c_str() : "",
                PathName(c.path), WayName(c.way), name.c_str());
}

void PrintSummary(const Totals& totals, double wallSeconds)
{
    std::string attempts;
    // Attempts {1: 900, 2: 100} print as "1 x900, 2 x100", in ascending order of attempt count
    // because the map keeps its keys sorted.
    for (const auto& [count, cases] : totals.attempts) {
        attempts += (attempts.empty() ? "" : ", ") + std::to_string(count) + " x" + std::to_string(cases);
    }
    std::printf("attempts per case: %s\n", attempts.c_str());
    std::printf("time: %.1f s; other failures (wrong log endings, cut points never reached): %" PRIu64 "\n",
                wallSeconds, totals.other);
    std::printf("exhaustive: %" PRIu64 " cases, %" PRIu64 " cuts, %" PRIu64 " false successes, %" PRIu64
                " partial commits, %" PRIu64 " stuck, max attempts %d\n",
                totals.cases, totals.cuts, totals.falseSuccesses, totals.partialCommits, totals.stuck,
                totals.maxAttempts);
}

int Replay(const std::string& name, const DataSet& dataSet)
{
    const std::optional<CutCase> c = ParseCase(name, *dataSet.catalogue);
    if (!c) {
        std::fprintf(stderr, "kestan-soak: no case named '%s'; names are SLOT:PATH:POINT:WAY, "
                             "e.g. 12:behind:record-57:power\n", name.c_str());
        return kExitUsage;
    }
    const CaseVerdict verdict = RunCutCase(*c, dataSet, true);
    for (const auto& row : verdict.trace) std::printf("%s\n", row.c_str());
    Totals totals;
    Tally(verdict, totals);
    if (!verdict.Passed()) PrintFailure(*c, verdict);
    PrintSummary(totals, 0.0);
    return verdict.Passed() ? 0 : kExitFailed;
}

}  // namespace

int RunExhaustive(const ExhaustiveOptions& options)
{
    const DataSet& dataSet = BuiltInDataSet();
    // A replay skips the slot check; ParseCase alone decides whether the name is valid.
    if (!options.replay.empty()) return Replay(options.replay, dataSet);
    for (int slot : options.slots) {
        // A bad slot ends the run before any case is built or run.
        if (slot < 0 || slot >= kCatalogueSlots || !dataSet.catalogue->slots[slot].Filled()) {
            std::fprintf(stderr, "kestan-soak: slot %d holds no built-in image\n", slot);
            return kExitUsage;
        }
    }

    const std::vector<CutCase> cases = AllCases(*dataSet.catalogue, options.slots);
    const auto start = std::chrono::steady_clock::now();
    Totals totals;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CaseVerdict verdict = RunCutCase(cases[i], dataSet, false);
        Tally(verdict, totals);
        if (!verdict.Passed()) PrintFailure(cases[i], verdict);
        // With 12000 cases this prints after case 5000 and case 10000, but not at the end.
        if ((i + 1) % kProgressEvery == 0) {
            std::fprintf(stderr, "kestan-soak: %zu of %zu cases\n", i + 1, cases.size());
        }
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    PrintSummary(totals, wall.count());
    // Flushes stdout so that the failures and the summary are written out before the exit code is
    // returned.
    std::fflush(stdout);
    const bool failed = totals.cuts != totals.cases || totals.falseSuccesses != 0 || totals.partialCommits != 0 ||
                        totals.stuck != 0 || totals.other != 0;
    return failed ? kExitFailed : 0;
}

}  // namespace kestan::soak
