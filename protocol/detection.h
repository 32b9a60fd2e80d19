// Finding the boot loader with the connect frame: one ping, a search of up to
// 2.5 s that prompts the user while nothing answers, and a number of searches
// reported in the log.
#pragma once

namespace kestan {

inline constexpr int kDeviceFound = 0;
inline constexpr int kDeviceNotFound = 1;

int PingDevice();
int SearchDevice();
int DetectDevice(int attempts);

int SpinnerIndex();
void ResetSpinner();

}  // namespace kestan
