/*
 * Rebuilds a recorded update cycle as a list of steps, each with a lower bound and a breakdown of
 * the time beyond it. AnalyseCycle cuts the events, from the first successful open to the last
 * non-empty read, into spans that start at the open, each break and each write. It names each span
 * by its first event, merges consecutive search passes, and fills the bound. Break, ping and
 * search get fixed waits; answered requests get wire and device time; unanswered ones get their
 * time-out. Settle then puts what the named parts leave unexplained into the signed other field.
 */
#include "tools/bench/cycle_analysis.h"

#include <algorithm>
#include <cstring>

#include "protocol/frame.h"
#include "sim/boot_protocol.h"

namespace kestan::bench {
namespace {

// What the updater always waits, whatever the line does.
constexpr uint32_t kBreakMs = 20;
constexpr uint32_t kSearchPassMs = 6;
constexpr uint32_t kSearchAnswersNeeded = 4;
constexpr uint32_t kPingWaitMs = 20;
constexpr uint32_t kResponseTimeoutMs = 100;
constexpr uint32_t kSlowResponseTimeoutMs = 800;
// Response bytes beyond the payload; the payload length itself is the third byte of the response.
constexpr uint32_t kResponseOverhead = 5;  // lead, key, length, check

// Must follow StepKind's order, since StepName indexes this table by the kind's value.
const char* const kStepNames[kStepKinds] = {
    "set-up", "break", "search", "ping", "IDENTIFY", "BRIDGE", "BEGIN", "UNLOCK", "WRITE", "VERIFY", "COMMIT", "other",
};

bool IsConnectFrame(const std::vector<uint8_t>& bytes)
{
    return bytes.size() == sizeof connectFrame && std::memcmp(bytes.data(), connectFrame, sizeof connectFrame) == 0;
}

// A frame too short to hold a command byte, or with an unknown command, counts as Other.
StepKind KindOfRequest(const std::vector<uint8_t>& frame)
{
    if (frame.size() <= sim::kCommandOffset) return StepKind::Other;
    switch (frame[sim::kCommandOffset]) {
    case sim::kCmdIdentify: return StepKind::Identify;
    case sim::kCmdBridge: return StepKind::Bridge;
    case sim::kCmdBegin: return StepKind::Begin;
    case sim::kCmdUnlock: return StepKind::Unlock;
    case sim::kCmdWrite: return StepKind::Write;
    case sim::kCmdVerify: return StepKind::Verify;
    case sim::kCmdCommit: return StepKind::Commit;
    default: return StepKind::Other;
    }
}

uint32_t ProcessingMs(StepKind kind, const sim::DeviceTimings& t)
{
    switch (kind) {
    case StepKind::Identify: return t.identifyMs;
    case StepKind::Bridge: return t.bridgeMs;
    case StepKind::Begin: return t.beginMs;
    case StepKind::Unlock: return t.unlockMs;
    case StepKind::Write: return t.writeMs;
    case StepKind::Verify: return t.verifyMs;
    case StepKind::Commit: return t.commitMs;
    default: return t.otherMs;
    }
}

uint32_t TimeoutMs(StepKind kind) { return kind == StepKind::Verify ? kSlowResponseTimeoutMs : kResponseTimeoutMs; }

// Difference clamped at zero: a minus b, or 0 when a is not later. This keeps every excess part
// other than other non-negative.
sim::SimTime Later(sim::SimTime a, sim::SimTime b) { return a > b ? a - b : 0; }

// The events of one step: [first, last).
struct Span {
    std::size_t first;
    std::size_t last;
};

// The time at which the host had read `count` bytes within the span, and
// when the packet that brought the last of them had gone up.
struct Seen {
    bool found = false;
    sim::SimTime at = 0;
    sim::SimTime packetAt = 0;
};

// Sums read bytes in order and stops at the first non-empty read whose running total reaches
// count. If the span never reaches count, found stays false and both times are 0.
Seen WhenRead(const std::vector<AdapterEvent>& events, Span span, std::size_t count)
{
    std::size_t total = 0;
    for (std::size_t i = span.first; i < span.last; ++i) {
        const AdapterEvent& e = events[i];
        if (e.call != Call::Read) continue;
        total += e.bytes.size();
        if (total >= count && !e.bytes.empty()) return {true, e.at, e.lastPacketAt};
    }
    return {};
}

std::vector<uint8_t> BytesRead(const std::vector<AdapterEvent>& events, Span span)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = span.first; i < span.last; ++i) {
        if (events[i].call == Call::Read) bytes.insert(bytes.end(), events[i].bytes.begin(), events[i].bytes.end());
    }
    return bytes;
}

// Fills in a transaction: the request was written at step.start.
void AnalyseTransaction(Step& step, const std::vector<AdapterEvent>& events, Span span, const LineFacts& facts)
{
    // A transaction span starts at its write, so its first event holds the request.
    const std::vector<uint8_t>& request = events[span.first].bytes;
    const uint32_t n = static_cast<uint32_t>(request.size());
    step.requestBytes = n;
    step.bound.wireOut = n * facts.byteTime;

    // On a clean line the host reads its echo, then the response.
    const std::vector<uint8_t> got = BytesRead(events, span);
    uint32_t m = 0;
    if (got.size() >= n + kResponseOverhead && got[n] == kResponseLead) {
        // After the n echo bytes, got[n] is the lead, got[n+1] must match request[1], and got[n+2]
        // is the payload length. A length byte of 3 gives an 8-byte frame.
        const uint32_t length = got[n + 2] + kResponseOverhead;
        if (got.size() >= n + length && got[n + 1] == request[1] &&
            CheckResponseFrame(got.data() + n, length) == kFrameAccepted) {
            m = length;
        }
    }
    step.answered = m > 0;
    step.responseBytes = m;

    if (step.answered) {
        step.bound.device = sim::Ms(ProcessingMs(step.kind, facts.timings));
        step.bound.wireBack = m * facts.byteTime;
        // Earliest time the whole response can have arrived: 10 request bytes and 8 response bytes
        // at about 0.26 ms each take 4.69 ms, and 2 ms of device time makes start + 6.69 ms.
        const sim::SimTime onWire = step.start + step.bound.Total();
        const Seen seen = WhenRead(events, span, n + m);
        // Delivery is how long the last packet went up after that time; polling is how long the
        // host read after both the packet and that time; between runs from that read to the step's
        // end.
        step.excess.delivery = Later(seen.packetAt, onWire);
        step.excess.polling = Later(seen.at, std::max(seen.packetAt, onWire));
        step.excess.between = Later(step.end, seen.at);
    } else {
        // An unanswered request is bounded by its time-out from the echo. Rounding is how far the
        // step ended past the echo's read plus that time-out.
        step.bound.fixed = sim::Ms(TimeoutMs(step.kind));
        const sim::SimTime echoOnWire = step.start + step.bound.wireOut;
        const Seen echo = WhenRead(events, span, n);
        if (echo.found) {
            step.excess.delivery = Later(echo.packetAt, echoOnWire);
            step.excess.polling = Later(echo.at, std::max(echo.packetAt, echoOnWire));
            step.excess.rounding = Later(step.end, echo.at + step.bound.fixed);
        }
    }
}

void AnalyseSearch(Step& step)
{
    // Four passes of 6 ms give 24 ms. Anything longer counts as delivery, so a 36 ms search shows
    // 12 ms.
    step.bound.fixed = sim::Ms(kSearchAnswersNeeded * kSearchPassMs);
    // Passes beyond four: an answer was still in the chip when its pass read.
    step.excess.delivery = Later(step.Duration(), step.bound.fixed);
}

void Settle(Step& step)
{
    // Computed before other is written, so it covers everything the bound and the other named
    // parts do not.
    const int64_t unexplained = static_cast<int64_t>(step.Duration()) - static_cast<int64_t>(step.bound.Total()) -
                                step.excess.Total();
    step.excess.other = unexplained;
}

// A break or a write opens a new step; every other call belongs to the step before it.
bool IsAnchor(const AdapterEvent& e) { return e.call == Call::BreakOn || e.call == Call::Write; }

// A DeviceInfo call inside the span marks a write of the connect frame as a search pass rather
// than a ping.
bool PassChecksAdapter(const std::vector<AdapterEvent>& events, Span span)
{
    for (std::size_t i = span.first; i < span.last; ++i) {
        if (events[i].call == Call::DeviceInfo) return true;
    }
    return false;
}

}  // namespace

const char* StepName(StepKind kind) { return kStepNames[static_cast<int>(kind)]; }

Bound& Bound::operator+=(const Bound& b)
{
    wireOut += b.wireOut;
    wireBack += b.wireBack;
    device += b.device;
    fixed += b.fixed;
    return *this;
}

int64_t Excess::Total() const
{
    return static_cast<int64_t>(delivery + polling + rounding + between) + other;
}

Excess& Excess::operator+=(const Excess& e)
{
    delivery += e.delivery;
    polling += e.polling;
    rounding += e.rounding;
    between += e.between;
    other += e.other;
    return *this;
}

Bound CycleAnalysis::TotalBound() const
{
    Bound total;
    for (const Step& s : steps) total += s.bound;
    return total;
}

Excess CycleAnalysis::TotalExcess() const
{
    Excess total;
    for (const Step& s : steps) total += s.excess;
    return total;
}

int CycleAnalysis::Records() const
{
    int records = 0;
    for (const Step& s : steps) {
        switch (s.kind) {
        case StepKind::Begin:
        case StepKind::Unlock:
        case StepKind::Write:
        case StepKind::Verify:
        case StepKind::Commit: ++records; break;
        default: break;
        }
    }
    return records;
}

CycleAnalysis AnalyseCycle(const std::vector<AdapterEvent>& events, const LineFacts& facts)
{
    CycleAnalysis cycle;
    // events.size() marks "not found". With no successful open, or no non-empty read after it, the
    // cycle comes back empty and incomplete.
    std::size_t open = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].call == Call::Open && events[i].status == kFtOk) {
            open = i;
            break;
        }
    }
    if (open == events.size()) return cycle;
    // The cycle ends with the read that completed the commit's answer.
    std::size_t lastRead = events.size();
    // Walks backwards and includes the open itself, stopping once i reaches open.
    for (std::size_t i = events.size(); i-- > open;) {
        if (events[i].call == Call::Read && !events[i].bytes.empty()) {
            lastRead = i;
            break;
        }
    }
    if (lastRead == events.size()) return cycle;
    cycle.start = events[open].at;
    cycle.end = events[lastRead].at;
    const std::size_t stop = lastRead + 1;

    // Step boundaries: the open, every break and every write.
    std::vector<std::size_t> anchors{open};
    for (std::size_t i = open + 1; i < stop; ++i) {
        if (IsAnchor(events[i])) anchors.push_back(i);
    }
    for (std::size_t a = 0; a < anchors.size(); ++a) {
        const Span span{anchors[a], a + 1 < anchors.size() ? anchors[a + 1] : stop};
        const AdapterEvent& first = events[span.first];
        // A step ends at the next anchor's time; the last step ends at the cycle's end, the final
        // read.
        const sim::SimTime end = a + 1 < anchors.size() ? events[span.last].at : cycle.end;
        const uint64_t sleepsAtEnd =
            a + 1 < anchors.size() ? events[span.last].sleepsBefore : events[lastRead].sleepsBefore;

        StepKind kind = StepKind::Setup;
        if (first.call == Call::BreakOn) kind = StepKind::Break;
        if (first.call == Call::Write) {
            // A search pass checks the adapter after its read, except the
            // pass that finds the fourth answer; a ping never does.
            const bool searching = !cycle.steps.empty() && cycle.steps.back().kind == StepKind::Search;
            // A write that is not the connect frame is a request named by its command byte. A
            // connect frame right after a search step always continues that search, even if its
            // own span shows no DeviceInfo.
            kind = !IsConnectFrame(first.bytes)                      ? KindOfRequest(first.bytes)
                   : searching || PassChecksAdapter(events, span) ? StepKind::Search
                                                                  : StepKind::Ping;
        }
        // The passes of one search make one step.
        if (kind == StepKind::Search && !cycle.steps.empty() && cycle.steps.back().kind == StepKind::Search) {
            // The merged step keeps its first pass's start and sums the sleeps of every pass.
            cycle.steps.back().end = end;
            cycle.steps.back().sleeps += sleepsAtEnd - first.sleepsBefore;
            continue;
        }
        Step step;
        step.kind = kind;
        step.start = first.at;
        step.end = end;
        step.sleeps = sleepsAtEnd - first.sleepsBefore;
        switch (kind) {
        case StepKind::Setup: break;
        case StepKind::Break: step.bound.fixed = sim::Ms(kBreakMs); break;
        case StepKind::Search: break;  // once all its passes are in
        case StepKind::Ping: step.bound.fixed = sim::Ms(kPingWaitMs); break;
        default: AnalyseTransaction(step, events, span, facts); break;
        }
        cycle.steps.push_back(step);
    }
    // Runs after all merging, so each search is bounded once over all its passes.
    for (Step& step : cycle.steps) {
        if (step.kind == StepKind::Search) AnalyseSearch(step);
        // These steps have no named parts of their own, so their whole excess over the bound
        // counts as between.
        if (step.kind == StepKind::Setup || step.kind == StepKind::Break || step.kind == StepKind::Ping)
            step.excess.between = Later(step.Duration(), step.bound.Total());
        Settle(step);
    }
    // Complete only when the last step is an answered COMMIT.
    cycle.complete = !cycle.steps.empty() && cycle.steps.back().kind == StepKind::Commit && cycle.steps.back().answered;
    return cycle;
}

}  // namespace kestan::bench
