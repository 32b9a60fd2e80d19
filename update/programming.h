#pragma once

#include <cstdint>

namespace kestan {

inline constexpr int kProgrammed = 0;
inline constexpr int kNoUpdateData = 121;
inline constexpr int kUpToDate = 122;
inline constexpr int kRecordRefused = 201;

int ProgramImage();
int CommitUpdate();

uint32_t CommitLength();
void ClearCommit();

}  // namespace kestan
