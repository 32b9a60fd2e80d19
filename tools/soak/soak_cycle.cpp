/*
 * Runs one soak cycle: a virtual clock and a simulated bench are built from the schedule and
 * installed as the core's seams, core state is reset, and one update cycle runs, with the clock's
 * overrun caught as a hang. The adapter seam is dropped once the cycle ends, while the clock seam
 * stays through the settling time, after which each device is inspected against its plan.
 */
#include "soak_cycle.h"

#include "control/core_reset.h"
#include "control/core_seams.h"
#include "control/update_cycle.h"
#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/identity.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"
#include "sim/simulated_bench.h"
#include "soak_clock.h"
#include "update/programming.h"

namespace kestan::soak {
namespace {

// After the cycle the bench runs on this long, so that a request the device
// was still working on (a late commit) is carried out before it is judged.
constexpr uint32_t kSettleMs = 5000;

// A full log shows kLogRows rows; otherwise only slots below Count() are kept.
std::vector<std::string> ShownRows()
{
    const StatusLog& log = TheStatusLog();
    const int shown = log.Full() ? kLogRows : log.Count();
    std::vector<std::string> rows;
    log.ReadRows([&](int slot, const char* text) {
        if (slot < shown) rows.emplace_back(text);
    });
    return rows;
}

DeviceAfter Inspect(sim::BootLoader& device, const DevicePlan& plan, const Catalogue& catalogue)
{
    DeviceAfter after;
    after.commits = device.Commits();
    after.identity = device.CurrentIdentity();
    // With no planned slot (-1), firmwareMatches stays false.
    if (plan.slot >= 0) {
        const CatalogueEntry& entry = catalogue.slots[plan.slot];
        after.firmwareMatches = device.FirmwareMatches(entry.image, entry.imageSize);
    }
    return after;
}

void ScheduleAdapterFaults(const FaultSchedule& schedule, SoakClock& clock, sim::SimulatedBench& bench)
{
    for (const Fault& fault : schedule.faults) {
        // Only CallsFail and BreakOnFails are timed here; a fault at atMs 0 is applied at once by
        // At, before the cycle starts.
        if (fault.kind != FaultKind::CallsFail && fault.kind != FaultKind::BreakOnFails) continue;
        clock.At(fault.atMs, [&bench, fault] { bench.Adapter().FailNext(fault.op, fault.count); });
    }
}

}  // namespace

CycleRecord RunCycle(const FaultSchedule& schedule, uint64_t boundMs, const DataSet& dataSet)
{
    CycleRecord record;
    record.boundMs = boundMs;
    SoakClock clock(schedule.clockStart, boundMs);
    // The clock seam is installed before the bench is built and is held to the end, so settling
    // and inspecting still run on this clock.
    InstalledSeams clockSeam({nullptr, &clock, nullptr, nullptr});
    sim::SimulatedBench bench(clock, schedule.bench);
    ScheduleAdapterFaults(schedule, clock, bench);
    {
        InstalledSeams adapterSeam({&bench.Adapter(), nullptr, nullptr, nullptr});
        UseDataSet(&dataSet);
        // Called after the seams and data set are installed, so each cycle starts from fresh core
        // state.
        ResetCoreState();
        try {
            record.result = CycleResultNumber(RunUpdateCycle());
        } catch (const CycleOverrun& overrun) {
            record.hung = true;
            record.spinning = overrun.spinning;
        }
        record.elapsedMs = clock.ElapsedMs();
        record.rows = ShownRows();
    }
    ResetConnection();  // the handle belonged to this bench
    // The bench then carries out what the settled time allows before the devices are judged.
    clock.Settle(kSettleMs);
    bench.CatchUp();
    for (int device = 0; device < bench.DeviceCount(); ++device) {
        record.devices.push_back(Inspect(bench.Device(device), schedule.Plan(device), *dataSet.catalogue));
    }
    UseDataSet(nullptr);
    return record;
}

}  // namespace kestan::soak
