/*
 * Draws the fault schedule for one soak cycle from a seed: a device in front, sometimes a device
 * behind a bridge, and up to four faults of weighted kinds. Each fault is written into the bench's
 * line or adapter settings, or into a device plan's config, and is kept with a text for the log.
 * Every choice comes from one Draw, taken in a fixed order, so any added or reordered draw changes
 * the schedule that a given seed produces. Device faults land in the plans first and are copied
 * into the bench only at the end. The vanish time is set last because it depends on every open
 * failure. PlanFor matches an identity against the catalogue to decide whether the device needs an
 * update.
 */
#include "fault_schedule.h"

#include <cmath>
#include <cstdio>

#include "sim/boot_protocol.h"
#include "sim/prng.h"

namespace kestan::soak {
namespace {

using sim::AdapterOp;

// Shares of the cycles, in percent.
constexpr uint32_t kBridgedPercent = 30;
// 15 percent of cycles get no fault at all; the rest get between one and kMaxFaultsPerCycle
// faults.
constexpr uint32_t kFaultFreePercent = 15;
// This many faults are drawn, but Add drops duplicates, so fewer may land.
constexpr uint32_t kMaxFaultsPerCycle = 4;

// How a device's firmware stands against the built-in images, in percent.
constexpr uint32_t kOlderFirmwarePercent = 78;
// A roll of 0 to 99 picks the firmware state: 0 to 77 older, 78 to 87 current, 88 to 93 newer, and
// 94 to 99 a foreign boot code.
constexpr uint32_t kCurrentFirmwarePercent = 10;
constexpr uint32_t kNewerFirmwarePercent = 6;  // the rest: a boot code no image is for

// Noise rates. Per byte for corruption and loss: at the top of the range a
// 170-byte record fails about one attempt in three.
constexpr double kMinByteFaultRate = 2e-5;
constexpr double kMaxByteFaultRate = 2e-3;
// Per write or per response for noise and stray lead bytes.
constexpr double kMinFrameFaultRate = 0.02;
constexpr double kMaxFrameFaultRate = 0.5;
constexpr double kMaxStrayLeadRate = 0.3;
// Each noise burst is between 1 and this many bytes long.
constexpr uint32_t kMaxNoiseBytes = 8;

// Refusal counts run from 1 to 8, so some counts reach the updater's five attempts and some stay
// below them.
constexpr uint32_t kMaxRefusals = 8;
constexpr uint32_t kRunSpanMs = 30000;        // faults that start at a time start within this
constexpr uint32_t kMaxOpenFailures = 60;
constexpr uint32_t kMaxFailingCalls = 30;
constexpr uint32_t kMaxUnplugDelayMs = 3000;
// The tick count wraps somewhere within the first 40 s of the run.
constexpr uint32_t kTickWrapWithinMs = 40000;

// Answer times, in ms, that stay inside the updater's waits (100 ms, and
// 800 ms for VERIFY) even for a 170-byte request on a line without echo,
// whose time on the wire then counts against the wait, and with the chip's
// default latency of 16 ms; and answer times beyond those waits. For the
// connect answer the ping's 20 ms is the wait; a late one also leaves the
// device deaf to the request that follows the ping.
struct SlowRange {
    uint8_t command;
    uint32_t withinMin, withinMax;
    uint32_t beyondMin, beyondMax;
};
// The last entry, BRIDGE, has an empty beyond range; kSlowBeyondChoices covers only the first
// seven entries, so that range is never drawn.
constexpr SlowRange kSlowRanges[] = {
    {sim::kCmdConnect, 2, 10, 40, 200},   {sim::kCmdIdentify, 10, 30, 150, 400},
    {sim::kCmdBegin, 10, 30, 150, 400},   {sim::kCmdUnlock, 10, 30, 150, 400},
    {sim::kCmdWrite, 10, 30, 150, 400},   {sim::kCmdVerify, 300, 700, 900, 2000},
    {sim::kCmdCommit, 10, 30, 150, 400},  {sim::kCmdBridge, 10, 30, 0, 0},
};
// A bridge that answers BRIDGE later than the updater waits cannot be told
// from a device without one; it is out of the protocol's reach, so it is
// never drawn (see docs/reliability.md).
constexpr std::size_t kSlowBeyondChoices = 7;

// A 0 refuses any request, and CommandName shows it that way. BRIDGE comes last, so the first
// kRefusableWithoutBridge entries leave it out.
constexpr uint8_t kRefusableCommands[] = {sim::kCmdIdentify, sim::kCmdBegin,  sim::kCmdUnlock, sim::kCmdWrite,
                                          sim::kCmdVerify,   sim::kCmdCommit, 0,               sim::kCmdBridge};
constexpr std::size_t kRefusableWithoutBridge = 7;

constexpr AdapterOp kOpenOps[] = {AdapterOp::CreateDeviceInfoList, AdapterOp::OpenEx};
constexpr AdapterOp kSettingOps[] = {AdapterOp::SetFlowControl, AdapterOp::SetDataCharacteristics,
                                     AdapterOp::SetBaudRate, AdapterOp::SetLatencyTimer, AdapterOp::SetChars};
constexpr AdapterOp kCallOps[] = {AdapterOp::GetStatus, AdapterOp::Read, AdapterOp::Write, AdapterOp::GetDeviceInfo,
                                  AdapterOp::SetBreakOff};

// Weights of the fault kinds when one is drawn.
struct KindWeight {
    FaultKind kind;
    uint32_t weight;
};
// The weights sum to 40; WrongReplies, with a weight of 4, makes up one draw in ten.
constexpr KindWeight kKindWeights[] = {
    {FaultKind::CorruptBytes, 3},       {FaultKind::LostBytes, 3},          {FaultKind::NoiseBeforeEcho, 2},
    {FaultKind::NoiseBeforeResponse, 2}, {FaultKind::StrayLeadByte, 2},      {FaultKind::EchoOff, 3},
    {FaultKind::SparseConnectAnswers, 2}, {FaultKind::WrongReplies, 4},      {FaultKind::FallsSilent, 2},
    {FaultKind::SlowWithinTimeouts, 3}, {FaultKind::SlowBeyondTimeouts, 2}, {FaultKind::UnpluggedAfterCommit, 1},
    {FaultKind::OpenFails, 2},          {FaultKind::SettingFails, 2},       {FaultKind::CallsFail, 3},
    {FaultKind::BreakOnFails, 1},       {FaultKind::Vanishes, 2},           {FaultKind::TickCountWraps, 1},
};

class Draw {
public:
    explicit Draw(uint64_t seed) : rng_(seed) {}

    uint32_t Below(uint32_t n) { return rng_.Below(n); }
    // Both bounds are included: Between(2, 4) yields 2, 3 or 4.
    uint32_t Between(uint32_t lo, uint32_t hi) { return lo + rng_.Below(hi - lo + 1); }
    bool Percent(uint32_t percent) { return rng_.Below(100) < percent; }
    uint64_t Next() { return rng_.Next(); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
    // Spreads draws evenly over the decades: with Unit at 0.5, the range 2e-5 to 2e-3 gives 2e-4.
    double LogUniform(double lo, double hi) { return lo * std::pow(hi / lo, Unit()); }
    template <typename T, std::size_t N>
    const T& Pick(const T (&choices)[N], std::size_t count = N)
    {
        // With a count below N, only the first count entries can be picked.
        return choices[rng_.Below(static_cast<uint32_t>(count))];
    }

private:
    // Keeps the top 53 bits, which a double holds exactly, and scales them so the result stays
    // below 1.
    double Unit() { return static_cast<double>(rng_.Next() >> 11) / 9007199254740992.0; }  // [0, 1)

    sim::Prng rng_;
};

// A 0 and any unlisted code read as "any request".
const char* CommandName(uint8_t command)
{
    switch (command) {
    case sim::kCmdConnect: return "connect";
    case sim::kCmdIdentify: return "IDENTIFY";
    case sim::kCmdBridge: return "BRIDGE";
    case sim::kCmdBegin: return "BEGIN";
    case sim::kCmdUnlock: return "UNLOCK";
    case sim::kCmdWrite: return "WRITE";
    case sim::kCmdVerify: return "VERIFY";
    case sim::kCmdCommit: return "COMMIT";
    default: return "any request";
    }
}

// Text longer than 159 characters is cut off by snprintf.
std::string Format(const char* format, auto... args)
{
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Returns a reference, so the caller writes straight into the device's timings. Unlisted commands
// map to commitMs.
uint32_t& TimingOf(sim::DeviceTimings& timings, uint8_t command)
{
    switch (command) {
    case sim::kCmdConnect: return timings.connectMs;
    case sim::kCmdIdentify: return timings.identifyMs;
    case sim::kCmdBridge: return timings.bridgeMs;
    case sim::kCmdBegin: return timings.beginMs;
    case sim::kCmdUnlock: return timings.unlockMs;
    case sim::kCmdWrite: return timings.writeMs;
    case sim::kCmdVerify: return timings.verifyMs;
    default: return timings.commitMs;
    }
}

std::vector<int> FilledSlots(const Catalogue& catalogue)
{
    std::vector<int> slots;
    for (int slot = 0; slot < kCatalogueSlots; ++slot) {
        if (catalogue.slots[slot].Filled()) slots.push_back(slot);
    }
    return slots;
}

// An avoidSlot of -1 avoids nothing. The front device is drawn with -1, and the device behind
// avoids the front's slot.
DevicePlan DrawDevice(Draw& draw, const Catalogue& catalogue, int avoidSlot)
{
    const std::vector<int> slots = FilledSlots(catalogue);
    // Two devices on one bench get different images, so that their rows differ.
    std::size_t index = draw.Below(static_cast<uint32_t>(slots.size()));
    // Steps to the next filled slot. With only one filled slot, the step lands on that same slot.
    if (slots[index] == avoidSlot) index = (index + 1) % slots.size();
    const int slot = slots[index];
    const ImageHeader header = ReadImageHeader(catalogue.slots[slot].image);

    sim::DeviceConfig config;
    sim::Identity& id = config.identity;
    id.hwCode = header.hwCode;
    id.bootCode = header.bootCode;
    id.idFirst = static_cast<uint16_t>(draw.Below(0x10000));
    id.idSecond = static_cast<uint16_t>(draw.Below(0x10000));
    const uint32_t roll = draw.Below(100);
    constexpr uint32_t kUpToNewer = kOlderFirmwarePercent + kCurrentFirmwarePercent + kNewerFirmwarePercent;
    // A header swCode of 0 leaves no older value, so such a roll falls through to the current
    // firmware.
    if (roll < kOlderFirmwarePercent && header.swCode > 0) {
        id.swCode = static_cast<uint16_t>(draw.Below(header.swCode));
    } else if (roll < kOlderFirmwarePercent + kCurrentFirmwarePercent) {
        id.swCode = header.swCode;
    } else if (roll < kUpToNewer && header.swCode < 0xFFFF) {
        id.swCode = static_cast<uint16_t>(draw.Between(header.swCode + 1u, 0xFFFF));
    } else {
        id.swCode = static_cast<uint16_t>(draw.Below(0x10000));
        // XOR with a value from 1 to 0xFFFF always changes the boot code away from the drawn
        // image's.
        id.bootCode = static_cast<uint16_t>(id.bootCode ^ (1 + draw.Below(0xFFFF)));
    }
    // The plan is worked out from the final identity, so a changed boot code can lead to no image,
    // or to a slot other than the drawn one.
    return PlanFor(catalogue, config);
}

class ScheduleBuilder {
public:
    ScheduleBuilder(FaultSchedule& schedule, Draw& draw) : s_(schedule), draw_(draw) {}

    // Adds a fault of `kind`, unless the same target has one of that kind
    // already (failing adapter calls excepted: several may fail in turn).
    void Add(FaultKind kind)
    {
        Fault fault;
        fault.kind = kind;
        // The device index is drawn only on a bridged bench, and that draw is taken even when the
        // fault is then dropped as a duplicate.
        if (IsDeviceFault(kind) && s_.Bridged()) fault.device = static_cast<int>(draw_.Below(2));
        for (const Fault& other : s_.faults) {
            // A fault whose kind and device already have a fault is dropped without a replacement.
            // Adapter kinds share one device value, so each of them appears once, except
            // CallsFail.
            if (other.kind == kind && other.device == fault.device && kind != FaultKind::CallsFail) return;
        }
        Apply(fault);
        s_.faults.push_back(fault);
    }

private:
    // Device 1 is chosen only on a bridged bench, so behind holds a plan whenever this is reached.
    sim::DeviceConfig& Device(int device) { return device == 1 ? s_.behind->config : s_.front.config; }
    const char* Where(int device) const { return device == 1 ? "behind" : "front"; }

    // One draw in ten fails for good; the rest fail between 1 and max times.
    uint32_t FailCount(uint32_t max)
    {
        return draw_.Percent(10) ? sim::kFailAlways : draw_.Between(1, max);
    }
    static std::string Times(uint32_t count)
    {
        return count == sim::kFailAlways ? std::string("always") : Format("%u times", count);
    }

    // Fills in `fault` and puts it into the bench or the device plans.
    void Apply(Fault& fault)
    {
        sim::LineFaults& line = s_.bench.lineFaults;
        switch (fault.kind) {
        case FaultKind::CorruptBytes:
            line.corruptRate = draw_.LogUniform(kMinByteFaultRate, kMaxByteFaultRate);
            fault.text = Format("line corrupts bytes at %.1e", line.corruptRate);
            return;
        case FaultKind::LostBytes:
            line.lossRate = draw_.LogUniform(kMinByteFaultRate, kMaxByteFaultRate);
            fault.text = Format("line loses bytes at %.1e", line.lossRate);
            return;
        case FaultKind::NoiseBeforeEcho:
            line.garbageBeforeEchoRate = draw_.Uniform(kMinFrameFaultRate, kMaxFrameFaultRate);
            // Both noise kinds share garbageMaxBytes, and the kind applied later sets the value
            // that is kept.
            line.garbageMaxBytes = draw_.Between(1, kMaxNoiseBytes);
            fault.text = Format("noise before %.0f%% of echoes", 100 * line.garbageBeforeEchoRate);
            return;
        case FaultKind::NoiseBeforeResponse:
            line.garbageBeforeResponseRate = draw_.Uniform(kMinFrameFaultRate, kMaxFrameFaultRate);
            line.garbageMaxBytes = draw_.Between(1, kMaxNoiseBytes);
            fault.text = Format("noise before %.0f%% of answers", 100 * line.garbageBeforeResponseRate);
            return;
        case FaultKind::StrayLeadByte:
            line.strayLeadRate = draw_.Uniform(kMinFrameFaultRate, kMaxStrayLeadRate);
            fault.text = Format("stray lead byte before %.0f%% of answers", 100 * line.strayLeadRate);
            return;
        case FaultKind::EchoOff:
            s_.bench.line.echo = false;
            fault.text = "line without echo";
            return;
        case FaultKind::SparseConnectAnswers: {
            const uint32_t every = draw_.Between(2, 4);
            Device(fault.device).faults.answerConnectEvery = every;
            fault.text = Format("%s answers one connect frame in %u", Where(fault.device), every);
            return;
        }
        case FaultKind::WrongReplies: {
            // BRIDGE can be refused only by the device in front of a bridge.
            const bool bridgeFront = s_.Bridged() && fault.device == 0;
            fault.command = draw_.Pick(kRefusableCommands, bridgeFront ? std::size(kRefusableCommands)
                                                                      : kRefusableWithoutBridge);
            fault.count = draw_.Between(1, kMaxRefusals);
            // A device holds one refusal setting; Add allows one WrongReplies per device, so
            // nothing is overwritten.
            Device(fault.device).faults.wrongReplies = fault.count;
            Device(fault.device).faults.wrongReplyCommand = fault.command;
            fault.text = Format("%s refuses %u x %s", Where(fault.device), fault.count, CommandName(fault.command));
            return;
        }
        case FaultKind::FallsSilent:
            fault.atMs = draw_.Below(kRunSpanMs);
            Device(fault.device).faults.silentAfterMs = fault.atMs;
            fault.text = Format("%s falls silent at %u ms", Where(fault.device), fault.atMs);
            return;
        case FaultKind::SlowWithinTimeouts: {
            const SlowRange& range = draw_.Pick(kSlowRanges);
            fault.command = range.command;
            // The fault's count holds the answer time in ms for both slow kinds.
            fault.count = draw_.Between(range.withinMin, range.withinMax);
            TimingOf(Device(fault.device).timings, fault.command) = fault.count;
            fault.text = Format("%s answers %s in %u ms", Where(fault.device), CommandName(fault.command), fault.count);
            return;
        }
        case FaultKind::SlowBeyondTimeouts: {
            // Limited to the first seven ranges, so BRIDGE is never drawn here.
            const SlowRange& range = draw_.Pick(kSlowRanges, kSlowBeyondChoices);
            fault.command = range.command;
            fault.count = draw_.Between(range.beyondMin, range.beyondMax);
            TimingOf(Device(fault.device).timings, fault.command) = fault.count;
            fault.text = Format("%s answers %s too late, in %u ms", Where(fault.device), CommandName(fault.command),
                                fault.count);
            return;
        }
        case FaultKind::UnpluggedAfterCommit:
            fault.atMs = draw_.Below(kMaxUnplugDelayMs);
            Device(fault.device).unplugAfterCommitMs = fault.atMs;
            fault.text = Format("%s unplugged %u ms after its commit", Where(fault.device), fault.atMs);
            return;
        case FaultKind::OpenFails:
            fault.op = draw_.Pick(kOpenOps);
            fault.count = draw_.Between(1, kMaxOpenFailures);
            s_.bench.adapterFaults.Fail(fault.op, fault.count);
            fault.text = Format("adapter %s fails %u times", sim::AdapterOpName(fault.op), fault.count);
            return;
        case FaultKind::SettingFails:
            fault.op = draw_.Pick(kSettingOps);
            // Half of the failing settings fail once, the other half fail every time.
            fault.count = draw_.Percent(50) ? 1 : sim::kFailAlways;
            s_.bench.adapterFaults.Fail(fault.op, fault.count);
            fault.text = Format("adapter %s fails %s", sim::AdapterOpName(fault.op), Times(fault.count).c_str());
            return;
        case FaultKind::CallsFail:
            fault.op = draw_.Pick(kCallOps);
            // The count and start time are only recorded in the fault here; nothing is written
            // into the bench for this kind.
            fault.count = FailCount(kMaxFailingCalls);
            fault.atMs = draw_.Below(kRunSpanMs);
            fault.text = Format("adapter %s fails %s from %u ms", sim::AdapterOpName(fault.op),
                                Times(fault.count).c_str(), fault.atMs);
            return;
        case FaultKind::BreakOnFails:
            fault.op = AdapterOp::SetBreakOn;
            fault.count = FailCount(3);
            fault.atMs = draw_.Below(kRunSpanMs);
            fault.text = Format("adapter SetBreakOn fails %s from %u ms", Times(fault.count).c_str(), fault.atMs);
            return;
        case FaultKind::Vanishes:
            // Counted from the open: the cycle waits for an adapter without
            // end, as it should, so one that is gone before it has been
            // opened would hold the soak for ever. Set once every fault is in.
            fault.atMs = draw_.Between(1, kRunSpanMs);
            fault.text = Format("adapter vanishes %u ms after the open", fault.atMs);
            return;
        case FaultKind::TickCountWraps:
            fault.atMs = draw_.Below(kTickWrapWithinMs);
            // Unsigned arithmetic puts the start atMs + 1 ms before the wrap: an atMs of 999 gives
            // a start 1000 ms below the top of the 32-bit range. This replaces the random start
            // drawn earlier.
            s_.clockStart = static_cast<uint32_t>(0u - fault.atMs - 1u);
            fault.text = Format("tick count wraps at %u ms", fault.atMs + 1);
            return;
        }
    }

    FaultSchedule& s_;
    Draw& draw_;
};

// Walks down the weights: a pick of 0 to 2 gives CorruptBytes, 3 to 5 gives LostBytes, 6 to 7
// gives NoiseBeforeEcho, and so on. The final return is reached only if every weight is zero.
FaultKind DrawKind(Draw& draw)
{
    uint32_t total = 0;
    for (const KindWeight& k : kKindWeights) total += k.weight;
    uint32_t pick = draw.Below(total);
    for (const KindWeight& k : kKindWeights) {
        if (pick < k.weight) return k.kind;
        pick -= k.weight;
    }
    return kKindWeights[0].kind;
}

// Each failed open costs the cycle one probe pause of 100 ms at most.
uint32_t OpenedByMs(const FaultSchedule& schedule)
{
    // Adds up every failed open, each at its pause, so an upper bound on how late the open
    // happens.
    constexpr uint32_t kOpenProbeMs = 100;
    uint32_t failures = 0;
    for (const Fault& fault : schedule.faults) {
        if (fault.kind == FaultKind::OpenFails) failures += fault.count;
    }
    return failures * kOpenProbeMs;
}

}  // namespace

// The first filled slot in catalogue order wins when its image is active, its hardware and boot
// codes match, and it is not older than the device, unless its swCode is kSwCodeAnyVersion. A
// later slot with a newer image is never considered. With no match, the plan keeps its default
// need and slot.
DevicePlan PlanFor(const Catalogue& catalogue, const sim::DeviceConfig& config)
{
    DevicePlan plan;
    plan.config = config;
    const sim::Identity& id = config.identity;
    for (int slot = 0; slot < kCatalogueSlots; ++slot) {
        const CatalogueEntry& entry = catalogue.slots[slot];
        // Entries too short for a header are skipped before the header is read.
        if (!entry.Filled() || entry.imageSize < kImageHeaderSize) continue;
        const ImageHeader header = ReadImageHeader(entry.image);
        if (header.kind != kKindActive || header.hwCode != id.hwCode || header.bootCode != id.bootCode) continue;
        if (id.swCode > header.swCode && header.swCode != kSwCodeAnyVersion) continue;
        plan.slot = slot;
        plan.need = header.swCode == id.swCode ? Need::UpToDate : Need::Update;
        return plan;
    }
    return plan;
}

FaultSchedule DrawSchedule(uint64_t seed, const Catalogue& catalogue)
{
    FaultSchedule schedule;
    schedule.seed = seed;
    Draw draw(seed);
    // A random start below 2^24 ms; a TickCountWraps fault replaces it.
    schedule.clockStart = draw.Below(1u << 24);
    schedule.front = DrawDevice(draw, catalogue, -1);
    // About 30 percent of benches get a device behind a bridge, and that device is given a
    // different image where the catalogue has more than one.
    if (draw.Percent(kBridgedPercent)) schedule.behind = DrawDevice(draw, catalogue, schedule.front.slot);
    schedule.bench.lineFaults.seed = draw.Next();

    // The builder needs the bridge decision already made, because a device index is drawn only on
    // a bridged bench.
    if (!draw.Percent(kFaultFreePercent)) {
        ScheduleBuilder builder(schedule, draw);
        const uint32_t count = draw.Between(1, kMaxFaultsPerCycle);
        for (uint32_t i = 0; i < count; ++i) builder.Add(DrawKind(draw));
    }
    // This runs after all faults are drawn because an OpenFails fault may come later in the list.
    // Add allows only one Vanishes fault.
    for (const Fault& fault : schedule.faults) {
        if (fault.kind != FaultKind::Vanishes) continue;
        // With 3 failed opens and an atMs of 500, the adapter vanishes 800 ms after the run
        // starts, which is 500 ms after the latest possible open.
        schedule.bench.adapterFaults.vanishAfterMs = OpenedByMs(schedule) + fault.atMs;
    }
    // Device faults went into the plans; the bench takes its devices from them.
    schedule.bench.device = schedule.front.config;
    if (schedule.behind) schedule.bench.behind = schedule.behind->config;
    return schedule;
}

std::string Describe(const FaultSchedule& schedule)
{
    auto device = [](const DevicePlan& plan) {
        const char* need = plan.need == Need::Update     ? "update"
                           : plan.need == Need::UpToDate ? "up to date"
                                                         : "no image";
        const sim::Identity& id = plan.config.identity;
        return Format("H:%04X B:%04X S:%04X (%s%s)", id.hwCode, id.bootCode, id.swCode, need,
                      plan.slot >= 0 ? Format(", slot %d", plan.slot).c_str() : "");
    };
    std::string text = "front " + device(schedule.front);
    if (schedule.behind) text += ", behind " + device(*schedule.behind);
    if (schedule.faults.empty()) return text + "; no faults";
    text += "; faults:";
    for (std::size_t i = 0; i < schedule.faults.size(); ++i) text += (i ? ", " : " ") + schedule.faults[i].text;
    return text;
}

// Values outside the enumeration read as "?".
const char* FaultKindName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::CorruptBytes: return "corrupted bytes";
    case FaultKind::LostBytes: return "lost bytes";
    case FaultKind::NoiseBeforeEcho: return "noise before the echo";
    case FaultKind::NoiseBeforeResponse: return "noise before the answer";
    case FaultKind::StrayLeadByte: return "stray lead bytes";
    case FaultKind::EchoOff: return "echo off";
    case FaultKind::SparseConnectAnswers: return "sparse connect answers";
    case FaultKind::WrongReplies: return "wrong reply codes";
    case FaultKind::FallsSilent: return "silent device";
    case FaultKind::SlowWithinTimeouts: return "slow device";
    case FaultKind::SlowBeyondTimeouts: return "too slow device";
    case FaultKind::UnpluggedAfterCommit: return "unplugged after commit";
    case FaultKind::OpenFails: return "failing opens";
    case FaultKind::SettingFails: return "failing settings";
    case FaultKind::CallsFail: return "failing calls";
    case FaultKind::BreakOnFails: return "failing break";
    case FaultKind::Vanishes: return "vanishing adapter";
    case FaultKind::TickCountWraps: return "tick count wrap";
    }
    return "?";
}

}  // namespace kestan::soak
