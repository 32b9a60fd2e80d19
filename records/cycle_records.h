// The report's records of one update cycle, from what the cycle did to each
// device: none when no device answered, one on the direct path, two on the
// bridge path (the device behind the bridge first), linked by a pair id.
// Each record is given an id of its own, a random UUID.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/cycle_account.h"
#include "records/device_record.h"
#include "records/record_id.h"

namespace kestan::records {

// Where the cycle ran: the adapter, how the cycle's clock ticks map to the
// time of day (the clock's ticks `nowTicks` were read at `now`), the station
// and the program.
struct CycleContext {
    std::string port;
    std::string serial;
    std::chrono::system_clock::time_point now;
    uint32_t nowTicks = 0;
    std::optional<DataSetFields> dataSet{};  // the data set in use, when known
    // The SHA-256 of an image as written; null: not given.
    std::function<std::string(const CatalogueEntry&)> imageDigest{};
    std::string slot{};  // the station's name for the adapter; empty: none
    std::string station{};
    std::string programVersion{};
    // Makes each record's id: NewRecordId, or a tests' own. Empty, with the
    // reason, when it cannot.
    std::string (*newId)(std::string* error) = NewRecordId;
};

// `*idError`, when given, tells why a record had to go without an id (the
// system's random source failed): the forwarder then derives one from the
// line's bytes, so the record is still kept once.
std::vector<DeviceRecord> RecordsOfCycle(const CycleAccount& account, const CycleContext& context,
                                         std::string* idError = nullptr);

// The firmware code a device runs once it took the commit of the image in
// `entry`: the image's S code; none when `result` is not a taken commit, and
// none for an image whose S code is kSwCodeAnyVersion, which names no version.
std::optional<std::string> FirmwareAfter(const CatalogueEntry* entry, CycleResult result);

}  // namespace kestan::records
