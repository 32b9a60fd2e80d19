// The cycle results as the numbers the soak keeps in its sets of explained
// results, named once from the cycle's own table.
#pragma once

#include "control/cycle_results.h"

namespace kestan::soak {

inline constexpr int kCycleDone = CycleResultNumber(CycleResult::Done);
inline constexpr int kCycleNoDevice = CycleResultNumber(CycleResult::NoDevice);
inline constexpr int kAdapterGone = CycleResultNumber(CycleResult::AdapterGone);
inline constexpr int kIdentityFailed = CycleResultNumber(CycleResult::IdentityNotRead);
inline constexpr int kNoUpdateData = CycleResultNumber(CycleResult::NoImageFits);
inline constexpr int kUpToDate = CycleResultNumber(CycleResult::UpToDate);
inline constexpr int kRecordRefused = CycleResultNumber(CycleResult::RecordRefused);
inline constexpr int kCommitUnanswered = CycleResultNumber(CycleResult::CommitUnanswered);
inline constexpr int kCommitNotEchoed = CycleResultNumber(CycleResult::CommitNotEchoed);
inline constexpr int kCommitRefused = CycleResultNumber(CycleResult::CommitRefused);

}  // namespace kestan::soak
