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

inline constexpr int kIdentityRead = 0;
inline constexpr int kIdentityFailed = 7;
inline constexpr int kBridgeAnswered = 0;
inline constexpr int kNoBridge = 13;

const DeviceIdentity& CurrentIdentity();
int GetDeviceInfo();
void ShowDeviceId();
int RequestBridgeMode();

void ResetIdentity();

}  // namespace kestan
