#pragma once

namespace kestan {

inline constexpr int kCycleDone = 0;
inline constexpr int kCycleNoDevice = 1;

int RunUpdateCycle();

}  // namespace kestan
