/*
 * Turns the analysed cycles of a set of image runs into the benchmark's text tables and its
 * closing summary line. Every printer reads only the ImageRun values and their CycleAnalysis, so
 * they can run in any order. TotalsByKind folds every step of every run into one KindTotals per
 * StepKind, and both the bound-items table and the per-step table start from it. Times stay in
 * simulated units until printing, where Ms, SignedMs and Seconds convert them. Each ratio is
 * actual cycle time over the summed lower bound.
 */
#include "tools/bench/bench_report.h"

#include <algorithm>
#include <array>

namespace kestan::bench {
namespace {

// Simulated units per millisecond as a double, so the divisions below keep their fractions.
constexpr double kUnitsPerMs = static_cast<double>(sim::kUnitsPerMs);
constexpr double kMsPerSecond = 1000.0;
// Bytes per second in each direction: 38400 baud at 10 bits a byte gives 3840 B/s.
constexpr double kBytesPerSecond = static_cast<double>(kBenchBaud) / kBenchBitsPerByte;

double Ms(sim::SimTime t) { return static_cast<double>(t) / kUnitsPerMs; }
// Takes a signed value because Excess::other can be negative when a step took less than its bound
// plus its named excess parts.
double SignedMs(int64_t t) { return static_cast<double>(t) / kUnitsPerMs; }
double Seconds(sim::SimTime t) { return Ms(t) / kMsPerSecond; }

// Actual duration over the cycle's summed lower bound, so 1.0 means the cycle ran exactly at the
// bound. A zero bound gives 0 rather than a division by zero.
double Ratio(const CycleAnalysis& c)
{
    const sim::SimTime bound = c.TotalBound().Total();
    return bound ? static_cast<double>(c.Duration()) / static_cast<double>(bound) : 0.0;
}

// Everything the set's steps of one kind add up to.
struct KindTotals {
    int count = 0;
    int answered = 0;
    sim::SimTime duration = 0;
    uint64_t requestBytes = 0;
    uint64_t responseBytes = 0;
    uint64_t sleeps = 0;
    Bound bound;
    Excess excess;
};

// Indexed by the StepKind's integer value, so every kind must be below kStepKinds. The
// value-initialised array starts every counter at zero.
std::array<KindTotals, kStepKinds> TotalsByKind(const std::vector<ImageRun>& runs)
{
    std::array<KindTotals, kStepKinds> totals{};
    for (const ImageRun& run : runs) {
        for (const Step& s : run.cycle.steps) {
            KindTotals& t = totals[static_cast<int>(s.kind)];
            ++t.count;
            // Counted apart from count so that count minus answered gives the unanswered requests
            // of a kind.
            t.answered += s.answered ? 1 : 0;
            t.duration += s.Duration();
            t.requestBytes += s.requestBytes;
            t.responseBytes += s.responseBytes;
            t.sleeps += s.sleeps;
            t.bound += s.bound;
            t.excess += s.excess;
        }
    }
    return totals;
}

const KindTotals& Of(const std::array<KindTotals, kStepKinds>& totals, StepKind kind)
{
    return totals[static_cast<int>(kind)];
}

}  // namespace

// Median and worst of the per-image ratios after sorting. With an even count the median is the
// mean of the two middle values: ratios 1.1, 1.2, 1.4, 1.9 give mid 2 and a median of (1.2 + 1.4)
// / 2 = 1.3, and the worst is 1.9. With no runs, images is 0 and both ratios stay 0.
Summary Summarise(const std::vector<ImageRun>& runs)
{
    std::vector<double> ratios;
    for (const ImageRun& run : runs) ratios.push_back(Ratio(run.cycle));
    Summary summary;
    summary.images = static_cast<int>(ratios.size());
    if (ratios.empty()) return summary;
    std::sort(ratios.begin(), ratios.end());
    const std::size_t mid = ratios.size() / 2;
    summary.medianRatio = ratios.size() % 2 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
    summary.worstRatio = ratios.back();
    return summary;
}

void PrintHeader(std::FILE* out, const AdapterSettings& settings)
{
    // 120 bytes hold either sentence; snprintf truncates instead of overrunning if a longer one is
    // put in.
    char adapter[120];
    if (settings.fixedLatencyMs)
        std::snprintf(adapter, sizeof adapter,
                      "latency timer fixed at %u ms, no event character (neither can be set, as in a browser)",
                      static_cast<unsigned>(*settings.fixedLatencyMs));
    else
        std::snprintf(adapter, sizeof adapter, "latency timer 4 ms and event character 0x0D as the cycle sets them");
    std::fprintf(out,
                 "kestan-bench: one update cycle per built-in image, a simulated device in virtual time\n"
                 "line: %u baud, %u bits a byte (%.0f B/s each way), echo, FT232R packets of %u bytes,\n"
                 "      %s\n"
                 "device: %u ms per ordinary request, %u ms for VERIFY, %u ms for COMMIT\n"
                 "cycle time: from the adapter opening to the accepted commit\n\n",
                 kBenchBaud, kBenchBitsPerByte, kBytesPerSecond, kBenchPacketBytes, adapter, kOrdinaryRequestMs,
                 kSlowRequestMs, kCommitMs);
}

// One row per run, then the set's sums and the per-image means. The record columns divide the
// excess of the BEGIN to COMMIT steps by the record count. The last column gives the whole excess
// of all other steps per cycle.
void PrintImageTable(std::FILE* out, const std::vector<ImageRun>& runs)
{
    std::fprintf(out, "%52s %-22s %s\n", "", "rest per record, ms", "rest of the other steps");
    std::fprintf(out, "%4s  %-10s %7s %9s %9s %6s %10s %9s %14s\n", "slot", "image", "records", "cycle s", "bound s",
                 "ratio", "chip", "polling", "ms per cycle");
    sim::SimTime duration = 0;
    sim::SimTime bound = 0;
    int records = 0;
    Excess rest;
    for (const ImageRun& run : runs) {
        const CycleAnalysis& c = run.cycle;
        // At least 1, so a cycle with no records prints its record columns as plain sums instead
        // of dividing by zero.
        const int n = std::max(c.Records(), 1);
        // The rest of the steps that are not records (search, bridge, ...).
        Excess recordRest;
        Excess fixedRest;
        for (const Step& s : c.steps) {
            // Relies on Begin, Unlock, Write, Verify and Commit being consecutive in StepKind, the
            // order kStepNames shows. These are the same five kinds Records counts.
            const bool record = s.kind >= StepKind::Begin && s.kind <= StepKind::Commit;
            (record ? recordRest : fixedRest) += s.excess;
        }
        // The chip column is delivery per record. The polling column is polling plus the signed
        // other part per record; rounding and between appear in neither column.
        std::fprintf(out, "%4d  %-10s %7d %9.3f %9.3f %6.3f %10.2f %9.2f %14.1f\n", run.slot, run.name.c_str(),
                     c.Records(), Seconds(c.Duration()), Seconds(c.TotalBound().Total()), Ratio(c),
                     Ms(recordRest.delivery) / n, (Ms(recordRest.polling) + SignedMs(recordRest.other)) / n,
                     SignedMs(fixedRest.Total()));
        duration += c.Duration();
        bound += c.TotalBound().Total();
        records += c.Records();
        rest += c.TotalExcess();
    }
    // The set's ratio is summed duration over summed bound, not the mean of the per-image ratios,
    // so longer cycles weigh more.
    std::fprintf(out, "%4s  %-10s %7d %9.3f %9.3f %6.3f\n", "", "set", records, Seconds(duration), Seconds(bound),
                 bound ? static_cast<double>(duration) / static_cast<double>(bound) : 0.0);
    // Guards the divisions by runs.size() that give the per-image means.
    if (!runs.empty()) {
        std::fprintf(out, "%4s  %-10s %7.1f %9.3f %9.3f   (mean per image)\n\n", "", "",
                     static_cast<double>(records) / runs.size(), Seconds(duration) / runs.size(),
                     Seconds(bound) / runs.size());
    }
}

void PrintBoundItems(std::FILE* out, const std::vector<ImageRun>& runs)
{
    // Lists the lower bound item by item: wire time in each direction, device time by request
    // class, fixed waits for breaks and searches, and time-outs. The total row is the sum of every
    // kind's whole bound.
    const auto totals = TotalsByKind(runs);
    uint64_t requestBytes = 0;
    uint64_t responseBytes = 0;
    sim::SimTime wireOut = 0;
    sim::SimTime wireBack = 0;
    int ordinary = 0;
    sim::SimTime ordinaryTime = 0;
    for (const KindTotals& t : totals) {
        requestBytes += t.requestBytes;
        responseBytes += t.responseBytes;
        wireOut += t.bound.wireOut;
        wireBack += t.bound.wireBack;
    }
    // These four kinds share the ordinary request time. Only answered steps get bound.device, so
    // their count is answered, not count.
    for (StepKind k : {StepKind::Identify, StepKind::Begin, StepKind::Unlock, StepKind::Write}) {
        ordinary += Of(totals, k).answered;
        ordinaryTime += Of(totals, k).bound.device;
    }
    const KindTotals& verify = Of(totals, StepKind::Verify);
    const KindTotals& commit = Of(totals, StepKind::Commit);
    const KindTotals& breaks = Of(totals, StepKind::Break);
    const KindTotals& search = Of(totals, StepKind::Search);
    sim::SimTime all = 0;
    for (const KindTotals& t : totals) all += t.bound.Total();

    // Divisor for the per-image column; it is 1 with no runs, so that column then equals the set
    // column.
    const double n = runs.empty() ? 1.0 : static_cast<double>(runs.size());
    std::fprintf(out, "lower bound, item by item                                      set s   per image s\n");
    auto row = [&](const char* what, sim::SimTime t) {
        std::fprintf(out, "  %-58s %9.3f %9.3f\n", what, Seconds(t), Seconds(t) / n);
    };
    char text[128];
    std::snprintf(text, sizeof text, "request bytes at %.0f B/s (echo alongside): %llu", kBytesPerSecond,
                  static_cast<unsigned long long>(requestBytes));
    row(text, wireOut);
    std::snprintf(text, sizeof text, "response bytes at %.0f B/s: %llu", kBytesPerSecond,
                  static_cast<unsigned long long>(responseBytes));
    row(text, wireBack);
    std::snprintf(text, sizeof text, "device, ordinary requests: %d x %u ms", ordinary, kOrdinaryRequestMs);
    row(text, ordinaryTime);
    std::snprintf(text, sizeof text, "device, VERIFY: %d x %u ms", verify.answered, kSlowRequestMs);
    row(text, verify.bound.device);
    std::snprintf(text, sizeof text, "device, COMMIT: %d x %u ms", commit.answered, kCommitMs);
    row(text, commit.bound.device);
    // The literals in these two labels repeat kBreakMs, kSearchPassMs and kSearchAnswersNeeded
    // from cycle_analysis.cpp, which set the bounds themselves. A change there needs these texts
    // changed too.
    std::snprintf(text, sizeof text, "break pulses: %d x 20 ms", breaks.count);
    row(text, breaks.bound.fixed);
    std::snprintf(text, sizeof text, "device search, four answers: %d x 4 passes x 6 ms", search.count);
    row(text, search.bound.fixed);
    // Requests left unanswered wait out their response time-out (on the
    // bench only BRIDGE, which a device without a second one behind ignores).
    for (int k = static_cast<int>(StepKind::Identify); k < kStepKinds; ++k) {
        // The loop starts at Identify because set-up, break, search and ping are never marked
        // answered and would otherwise print as time-outs. The per-request time-out is recovered
        // as fixed bound over the unanswered count: 3 unanswered BRIDGE steps with 300 ms fixed
        // print 3 x 100 ms.
        const KindTotals& t = totals[k];
        if (t.count == t.answered) continue;
        std::snprintf(text, sizeof text, "%s unanswered, response time-out: %d x %.0f ms",
                      StepName(static_cast<StepKind>(k)), t.count - t.answered,
                      Ms(t.bound.fixed) / (t.count - t.answered));
        row(text, t.bound.fixed);
    }
    row("total", all);
    std::fputc('\n', out);
}

void PrintExcessBySteps(std::FILE* out, const std::vector<ImageRun>& runs)
{
    // Each column is a mean over that kind's count, and kinds with no steps are skipped, so
    // nothing divides by zero. The closing line gives set sums in seconds, with other passed
    // through SignedMs so it keeps its sign.
    const auto totals = TotalsByKind(runs);
    std::fprintf(out,
                 "where the time goes, per step (ms, mean of the set's steps of each kind)\n"
                 "  chip: held in the FT232R after crossing the wire (latency timer, packets)\n"
                 "  polling: delivered, seen at the next 1 ms poll; rounding: a time-out ends a whole pass late\n"
                 "  %-9s %6s %9s %9s %8s %8s %8s %8s %8s %7s\n",
                 "step", "count", "actual", "bound", "chip", "polling", "rounding", "between", "other", "sleeps");
    Excess all;
    sim::SimTime duration = 0;
    sim::SimTime bound = 0;
    for (int k = 0; k < kStepKinds; ++k) {
        const KindTotals& t = totals[k];
        if (t.count == 0) continue;
        const double n = t.count;
        std::fprintf(out, "  %-9s %6d %9.3f %9.3f %8.3f %8.3f %8.3f %8.3f %8.3f %7.1f\n",
                     StepName(static_cast<StepKind>(k)), t.count, Ms(t.duration) / n, Ms(t.bound.Total()) / n,
                     Ms(t.excess.delivery) / n, Ms(t.excess.polling) / n, Ms(t.excess.rounding) / n,
                     Ms(t.excess.between) / n, SignedMs(t.excess.other) / n, static_cast<double>(t.sleeps) / n);
        all += t.excess;
        duration += t.duration;
        bound += t.bound.Total();
    }
    std::fprintf(out, "  set, s: actual %.3f, bound %.3f, chip %.3f, polling %.3f, rounding %.3f, between %.3f, other %.3f\n\n",
                 Seconds(duration), Seconds(bound), Seconds(all.delivery), Seconds(all.polling),
                 Seconds(all.rounding), Seconds(all.between), SignedMs(all.other) / kMsPerSecond);
}

void PrintSteps(std::FILE* out, const ImageRun& run)
{
    // Start times are relative to the cycle's start, the adapter's successful open. The index
    // counts steps after one search's passes have been merged into a single step.
    std::fprintf(out, "steps of slot %d (%s), ms from the adapter opening\n", run.slot, run.name.c_str());
    std::fprintf(out, "  %5s %-9s %10s %9s %9s %5s %5s %8s %8s %8s %8s %8s %6s\n", "#", "step", "start", "actual",
                 "bound", "out", "back", "chip", "polling", "rounding", "between", "other", "sleeps");
    int index = 0;
    for (const Step& s : run.cycle.steps) {
        std::fprintf(out, "  %5d %-9s %10.3f %9.3f %9.3f %5u %5u %8.3f %8.3f %8.3f %8.3f %8.3f %6llu\n", index++,
                     StepName(s.kind), Ms(s.start - run.cycle.start), Ms(s.Duration()), Ms(s.bound.Total()),
                     s.requestBytes, s.responseBytes, Ms(s.excess.delivery), Ms(s.excess.polling),
                     Ms(s.excess.rounding), Ms(s.excess.between), SignedMs(s.excess.other),
                     static_cast<unsigned long long>(s.sleeps));
    }
    std::fputc('\n', out);
}

void PrintHostWork(std::FILE* out, const std::vector<ImageRun>& runs, double cpuSeconds)
{
    // With no runs there is no cycle to divide by, so nothing is printed. The CPU time comes from
    // the caller and covers all runs together. Because sleeps are virtual, the percentage is host
    // work measured against the simulated cycle time.
    if (runs.empty()) return;
    uint64_t sleeps = 0;
    sim::SimTime duration = 0;
    for (const ImageRun& run : runs) {
        for (const Step& s : run.cycle.steps) sleeps += s.sleeps;
        duration += run.cycle.Duration();
    }
    const double n = static_cast<double>(runs.size());
    std::fprintf(out,
                 "host work without real sleeps (updater, simulator and this accounting): %.3f s processor time,\n"
                 "  %.1f ms per cycle, %.3f %% of the cycle's %.3f s; %.0f sleeps of 1 ms per cycle\n\n",
                 cpuSeconds, cpuSeconds * kMsPerSecond / n, 100.0 * cpuSeconds / Seconds(duration),
                 Seconds(duration) / n, static_cast<double>(sleeps) / n);
}

void PrintSummaryLine(std::FILE* out, const Summary& summary)
{
    std::fprintf(out, "bench: median ratio %.3f over %d images, worst %.3f\n", summary.medianRatio, summary.images,
                 summary.worstRatio);
}

}  // namespace kestan::bench
