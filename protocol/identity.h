// Who the device is: the identity read (which also learns whether the line
// echoes), the ID row, and the bridge-mode request.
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

// AdapterGone: the adapter was disconnected; no further try, and no row.
enum class IdentityResult { Read = 0, Failed = 7, AdapterGone = 2 };
enum class BridgeResult { Answered = 0, NoBridge = 13 };

// The identity of the last successful read; all zero after a failed one.
const DeviceIdentity& CurrentIdentity();
// Five tries, learning on the way whether the line echoes; a failure gets
// its row.
IdentityResult GetDeviceInfo();
// The ID row of CurrentIdentity(), unless no hardware code is known.
void ShowDeviceId();
// Three tries of the bridge-mode request; any answer counts.
BridgeResult RequestBridgeMode();

void ResetIdentity();

}  // namespace kestan
