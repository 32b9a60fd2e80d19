// One soak cycle: a fresh simulated bench built from the schedule, a fresh
// core on the soak's virtual clock, one RunUpdateCycle, and what it left
// behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "fault_schedule.h"
#include "sim/boot_loader.h"

namespace kestan::soak {

struct DeviceAfter {
    uint32_t commits = 0;
    sim::Identity identity;     // as the device reports it now
    bool firmwareMatches = false;  // committed exactly the image of its planned slot
};

struct CycleRecord {
    int result = -1;
    bool hung = false;
    bool spinning = false;          // hung without letting time pass
    uint64_t elapsedMs = 0;         // virtual
    uint64_t boundMs = 0;
    std::vector<std::string> rows;  // the log as shown at the end, top row first
    std::vector<DeviceAfter> devices;  // 0 in front, 1 behind the bridge
};

CycleRecord RunCycle(const FaultSchedule& schedule, uint64_t boundMs, const DataSet& dataSet);

}  // namespace kestan::soak
