// What one update cycle did to each device it reached, for a front end that
// keeps a record of every device: who the device was before and after, which
// image it was given, how many records had to be sent again, when it was
// found and when it was done with, and how it ended. The cycle fills it in
// as it goes; it adds no row and changes no step.
#pragma once

#include <cstdint>
#include <optional>

#include "control/cycle_results.h"
#include "data/catalogue.h"
#include "protocol/identity.h"

namespace kestan {

struct DeviceAccount {
    uint32_t foundTicks = 0;  // the clock's ticks when the device answered the search
    uint32_t endTicks = 0;    // when its part of the cycle ended
    std::optional<DeviceIdentity> before;  // its identity as first read; none: not read
    std::optional<DeviceIdentity> after;   // read again after programming; none: not read again
    int slot = -1;                         // the image that matched it, or -1
    const CatalogueEntry* entry = nullptr;
    int recordRetries = 0;
    CycleResult result = CycleResult::NoDevice;
};

struct CycleAccount {
    // The device that answered the search: the only one on the direct path,
    // the bridge device on the bridge path. Its result is the cycle's.
    std::optional<DeviceAccount> first;
    // The device behind the bridge, once the bridge answered.
    std::optional<DeviceAccount> behind;
};

}  // namespace kestan
