// Who the device is: the identity read (which also learns whether the line
// echoes), the ID row, and the bridge-mode request.
#pragma once

#include <cstdint>

#include "data/device_identity.h"

namespace kestan {

// The row of an identity that could not be read, and the format of the row
// of one read; here for the checks that read the log as a user would.
inline constexpr char kIdentityFailedRow[] = "Error_GetDeviceInfo !!!";
inline constexpr char kIdRowFormat[] = "ID (%05d:%05d) H:%04X B:%04X S:%04X";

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
