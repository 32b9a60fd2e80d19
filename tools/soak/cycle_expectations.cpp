#include "cycle_expectations.h"

#include <algorithm>

#include "control/update_cycle.h"
#include "data/record_stream.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "sim/boot_protocol.h"
#include "result_numbers.h"
#include "update/programming.h"

namespace kestan::soak {
namespace {

// The updater's retry counts and waits, as its algorithms fix them.
constexpr uint32_t kRequestAttempts = 5;    // identity, each record, the commit
constexpr uint32_t kBridgeAttempts = 3;
constexpr uint32_t kFirstSearches = 10;
constexpr uint32_t kBridgedSearches = 1;
constexpr uint32_t kMaxRecords = 4100;      // of one image's stream
constexpr uint64_t kEchoWaitMs = 100;
// A wait ends at the first 1 ms poll that starts past its limit: at most
// two polls over, for the echo and for the response.
constexpr uint64_t kTransactOverrunMs = 4;
constexpr uint64_t kPingMs = 20;
constexpr uint64_t kSearchMs = 2500;
constexpr uint64_t kSearchPassMs = 6;       // a search notices its limit at the end of a pass
constexpr uint64_t kBreakMs = 20;
constexpr uint64_t kOpenProbeMs = 100;      // each failed open costs at most one probe pause

constexpr uint64_t TransactMs(uint64_t timeoutMs) { return kEchoWaitMs + timeoutMs + kTransactOverrunMs; }
constexpr uint64_t kIdentityMs = kRequestAttempts * (TransactMs(kResponseTimeoutMs) + kPingMs);
// A failed attempt of a record or the commit is followed by a ping and an identity read.
constexpr uint64_t AttemptsMs(uint64_t timeoutMs)
{
    return kRequestAttempts * (TransactMs(timeoutMs) + kPingMs + kIdentityMs);
}
constexpr uint64_t kCommitMs = AttemptsMs(kResponseTimeoutMs);
constexpr uint64_t kSearchBoundMs = kSearchMs + kSearchPassMs;
constexpr uint64_t kBridgeRequestMs = kBridgeAttempts * TransactMs(kResponseTimeoutMs);

uint64_t ProgrammingMs(const CatalogueEntry& entry)
{
    uint64_t total = 0;
    RecordWalker walker(entry.image + kImageHeaderSize, entry.imageSize - kImageHeaderSize);
    for (uint32_t index = 0; index < kMaxRecords && !walker.Done(); ++index, walker.Next()) {
        const uint8_t type = walker.Current().type;
        if (type == RequestR8 || type == RequestR5) total += AttemptsMs(kResponseTimeoutMs);
        if (type == SlowRequestR8) total += AttemptsMs(kSlowResponseTimeoutMs);
    }
    return total;
}

// The longest programming run of any image: faults may make the updater
// choose from another identity than the one planned.
uint64_t LongestProgrammingMs(const Catalogue& catalogue)
{
    uint64_t longest = 0;
    for (const CatalogueEntry& entry : catalogue.slots) {
        if (entry.Filled() && entry.imageSize >= kImageHeaderSize) longest = std::max(longest, ProgrammingMs(entry));
    }
    return longest;
}

bool OfDevice(const Fault& fault, int device) { return fault.device == device && IsDeviceFault(fault.kind); }

bool IsProgrammingCommand(uint8_t command)
{
    return command == sim::kCmdBegin || command == sim::kCmdUnlock || command == sim::kCmdWrite ||
           command == sim::kCmdVerify;
}

bool RefusesIdentity(const Fault& fault)
{
    return fault.kind == FaultKind::WrongReplies && (fault.command == sim::kCmdIdentify || fault.command == 0);
}

// A device whose connect answer takes about a whole number of search passes
// (6 ms) less 1 ms answers each connect frame just as the next one crosses
// the line, and the answer is lost among that frame's echo: the search can
// miss any device whose connect answer is late.
bool MayHideFromSearch(const Fault& fault)
{
    return (fault.kind == FaultKind::SlowWithinTimeouts || fault.kind == FaultKind::SlowBeyondTimeouts) &&
           fault.command == sim::kCmdConnect;
}

// Faults that can make any exchange fail now and then, or all of them from
// some time on: a cycle under one of them can end at any step.
bool Disturbs(FaultKind kind)
{
    switch (kind) {
    case FaultKind::CorruptBytes:
    case FaultKind::LostBytes:
    case FaultKind::StrayLeadByte:
    case FaultKind::FallsSilent:
    case FaultKind::CallsFail:
        return true;
    default:
        return false;
    }
}

int NominalResult(Need need)
{
    switch (need) {
    case Need::Update: return kCycleDone;
    case Need::UpToDate: return kUpToDate;
    case Need::NoImage: return kNoUpdateData;
    }
    return kCycleDone;
}

// How serving one device (identity, programming, identity, commit) may end.
//
// Refusals are counted by the device, so on a clean line their effect is
// certain: five of them fail whatever they hit, fewer never do. Where other
// faults lose attempts as well, fewer refusals can be enough.
//
// Late answers only make failures possible: a retry sent while the device
// is still busy is dropped, but the late answer carries the retry's frame
// key and may be taken for its answer. The busy device is deaf to whatever
// follows, the identity read after a failed attempt too.
std::set<int> DeviceOutcomes(const FaultSchedule& schedule, int device, bool disturbed)
{
    bool identityFails = false;      // every identity read fails
    bool identityShaky = false;      // some attempts may fail: the echo setting may be learnt wrong
    bool programmingFails = false;
    bool programmingMayFail = false;
    std::set<int> commitFailures;    // certain
    std::set<int> commitMayFail;
    for (const Fault& fault : schedule.faults) {
        if (!OfDevice(fault, device)) continue;
        const bool certain = fault.count >= kRequestAttempts;
        if (fault.kind == FaultKind::WrongReplies) {
            // Refusals of any request are all taken by the first identity read.
            if (RefusesIdentity(fault)) (certain ? identityFails : identityShaky) = true;
            if (IsProgrammingCommand(fault.command)) {
                if (certain) programmingFails = true;
                if (disturbed) programmingMayFail = true;
            }
            if (fault.command == sim::kCmdCommit) {
                if (certain) commitFailures.insert(kCommitRefused);
                if (disturbed) commitMayFail.insert(kCommitRefused);
            }
        } else if (fault.kind == FaultKind::SlowBeyondTimeouts) {
            identityShaky = true;
            if (IsProgrammingCommand(fault.command)) programmingMayFail = true;
            // The device commits, but its answer may come after the updater stopped waiting.
            if (fault.command == sim::kCmdCommit) commitMayFail.insert(kCommitUnanswered);
        }
    }
    if (identityFails) return {kIdentityFailed};
    std::set<int> outcomes;
    // An echo setting learnt wrong on an echoing line spoils requests whose
    // echo holds a lead byte, until the next identity read learns it anew.
    if (identityShaky) outcomes = {kIdentityFailed, kRecordRefused, kCommitUnanswered};
    const Need need = schedule.Plan(device).need;
    if (need != Need::Update) {
        outcomes.insert(NominalResult(need));
        return outcomes;
    }
    if (programmingFails) {
        outcomes.insert(kRecordRefused);
        return outcomes;
    }
    if (programmingMayFail) outcomes.insert(kRecordRefused);
    outcomes.insert(commitMayFail.begin(), commitMayFail.end());
    if (commitFailures.empty()) outcomes.insert(kCycleDone);
    else outcomes.insert(commitFailures.begin(), commitFailures.end());
    return outcomes;
}

// A bridge device that answers BRIDGE with a wrong code is taken for a
// bridge without becoming one: the updater serves it as the device behind,
// and after the break finds it up to date; or, when it is pulled out soon
// after that commit, cannot read its identity any more.
std::set<int> ServedAsItsOwnBridge(const std::set<int>& front, bool unpluggedAfterCommit)
{
    std::set<int> results;
    for (int r : front) {
        if (r != kCycleDone) {
            results.insert(r);
            continue;
        }
        results.insert(kUpToDate);
        if (unpluggedAfterCommit) results.insert(kIdentityFailed);
    }
    return results;
}

}  // namespace

std::set<int> ExplainedResults(const FaultSchedule& schedule)
{
    bool disturbed = false;
    bool hidden = false;             // the search may not find a device
    for (const Fault& fault : schedule.faults) {
        disturbed = disturbed || Disturbs(fault.kind);
        hidden = hidden || MayHideFromSearch(fault);
    }
    std::set<int> results;
    if (disturbed) results = {kCycleNoDevice, kCommitNotEchoed, kCommitUnanswered, kIdentityFailed, kRecordRefused};
    if (hidden) results.insert(kCycleNoDevice);
    // A vanished adapter ends the cycle at once with its own result, at
    // whatever step it went; one that goes after the cycle changes nothing.
    for (const Fault& fault : schedule.faults) {
        if (fault.kind == FaultKind::Vanishes) results.insert(kAdapterGone);
    }

    const std::set<int> front = DeviceOutcomes(schedule, 0, disturbed);
    if (!schedule.Bridged()) {
        results.insert(front.begin(), front.end());
        return results;
    }
    // The device in front is identified before the bridge request.
    if (front.count(kIdentityFailed)) results.insert(kIdentityFailed);

    bool bridgeRefused = false;      // the first BRIDGE is answered with a wrong code
    bool bridgeMayBeRefused = false;
    bool bridgeMayBeMissed = disturbed;  // the updater may not hear the bridge at all
    bool frontUnplugged = false;         // the device in front is pulled out after its commit
    bool behindUnplugged = false;        // the device behind, likewise
    for (const Fault& fault : schedule.faults) {
        if (fault.kind == FaultKind::UnpluggedAfterCommit) (fault.device == 0 ? frontUnplugged : behindUnplugged) = true;
    }
    for (const Fault& fault : schedule.faults) {
        if (fault.kind == FaultKind::WrongReplies && fault.device == 0) {
            if (fault.command == sim::kCmdBridge) bridgeRefused = true;
            if (fault.command == 0) bridgeMayBeRefused = true;
        }
        if (RefusesIdentity(fault) && fault.device == 0) bridgeMayBeMissed = true;
        // Behind the bridge a late connect answer also crosses the bridge,
        // and can miss the ping's wait that a direct device would meet; it
        // then arrives in the identity request that follows each ping and
        // spoils its answer, on every try.
        if (fault.device == 1 && MayHideFromSearch(fault)) results.insert(kIdentityFailed);
        // Without the break the bridge goes on passing traffic, and the
        // updater reads the device behind again, already up to date, or
        // finds it gone when it was pulled out after its commit.
        if (fault.kind == FaultKind::BreakOnFails) {
            results.insert(kUpToDate);
            if (behindUnplugged) results.insert(kIdentityFailed);
        }
    }
    if (!bridgeRefused) {
        // A device behind the bridge that is done, or up to date already,
        // leaves the way open to the device in front.
        for (int r : DeviceOutcomes(schedule, 1, disturbed)) {
            if (r == kCycleDone || r == kUpToDate) results.insert(front.begin(), front.end());
            else results.insert(r);
        }
    }
    if (bridgeRefused || bridgeMayBeRefused) {
        const std::set<int> own = ServedAsItsOwnBridge(front, frontUnplugged);
        results.insert(own.begin(), own.end());
    }
    if (bridgeMayBeMissed) results.insert(front.begin(), front.end());
    return results;
}

uint64_t CycleTimeBoundMs(const FaultSchedule& schedule, const Catalogue& catalogue)
{
    uint64_t failedOpens = 0;
    for (const Fault& fault : schedule.faults) {
        if (fault.kind == FaultKind::OpenFails) failedOpens += fault.count;
    }
    const uint64_t updateMs = kIdentityMs + LongestProgrammingMs(catalogue) + kIdentityMs + kCommitMs;
    uint64_t bound = failedOpens * kOpenProbeMs + kBreakMs + kFirstSearches * kSearchBoundMs + kIdentityMs +
                     kBridgeRequestMs;
    if (schedule.Bridged()) bound += kBridgedSearches * kSearchBoundMs + updateMs;
    bound += kBreakMs + updateMs;
    return bound;
}

}  // namespace kestan::soak
