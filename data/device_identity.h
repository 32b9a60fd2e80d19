// Who a device says it is: its hardware, boot-loader and firmware codes
// (which the catalogue's images are matched against) and its two-part ID.
// All zero while no identity is known.
#pragma once

#include <cstdint>

namespace kestan {

struct DeviceIdentity {
    uint32_t hwCode = 0;
    uint32_t bootCode = 0;
    uint32_t swCode = 0;
    uint32_t idFirst = 0;
    uint32_t idSecond = 0;
};

}  // namespace kestan
