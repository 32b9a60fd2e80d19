// The report's records of one update cycle, from what the cycle did to each
// device: none when no device answered, one on the direct path, two on the
// bridge path (the device behind the bridge first), linked by a pair id.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "control/cycle_account.h"
#include "records/device_record.h"

namespace kestan::records {

// Where the cycle ran: the adapter, and how the cycle's clock ticks map to
// the time of day (the clock's ticks `nowTicks` were read at `now`).
struct CycleContext {
    std::string port;
    std::string serial;
    std::chrono::system_clock::time_point now;
    uint32_t nowTicks = 0;
    std::optional<DataSetFields> dataSet;  // the data set in use, when known
    // The SHA-256 of an image as written; null: not given.
    std::function<std::string(const CatalogueEntry&)> imageDigest;
    std::string slot;  // the station's name for the adapter; empty: none
};

std::vector<DeviceRecord> RecordsOfCycle(const CycleAccount& account, const CycleContext& context);

}  // namespace kestan::records
