#pragma once

#include <cstdint>

namespace kestan {

inline constexpr int kProgrammed = 0;
inline constexpr int kNoUpdateData = 121;
inline constexpr int kUpToDate = 122;
inline constexpr int kRecordRefused = 201;
// The commit's last attempt was answered, but not with "R6": the device
// refused the update. Distinct from every other result of a cycle, and never
// 1, which would start a new cycle without telling the user.
inline constexpr int kCommitRefused = 206;

int ProgramImage();
int CommitUpdate();

uint32_t CommitLength();
void ClearCommit();

}  // namespace kestan
