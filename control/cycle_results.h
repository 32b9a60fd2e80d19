// Every result an update cycle can end with: its number (what `kestan-cli
// --once` exits with), the row that the step which met it has logged, what
// it means, and what the worker loop does next. Front ends and documents
// take the results from this one table.
#pragma once

#include <span>

#include "protocol/detection.h"
#include "protocol/identity.h"
#include "update/programming.h"

namespace kestan {

enum class CycleResult : int {
    Done = 0,
    NoDevice = 1,
    AdapterGone = 6,
    IdentityNotRead = 7,
    NoImageFits = 121,
    UpToDate = 122,
    RecordRefused = 201,
    CommitUnanswered = 203,
    CommitNotEchoed = 204,
    CommitRefused = 206,
};

// What the worker loop does after a cycle.
enum class NextStep {
    AskForAnother,     // done rows, wait for the device to go, the question
    StartOverAtOnce,   // a new cycle at once, without a row
    ErrorThenWait,     // the error row, a pause, wait for the device to go
};

struct CycleResultInfo {
    CycleResult result;
    const char* row;      // logged by the step that met it; "" for none
    const char* meaning;
    NextStep next;
};

inline constexpr CycleResultInfo kCycleResults[] = {
    {CycleResult::Done, "", "every step done: the device took its commit", NextStep::AskForAnother},
    {CycleResult::NoDevice, kNotDetectedRow, "no device answered, or the adapter failed during the search",
     NextStep::StartOverAtOnce},
    // The adapter went away (pulled out, its port hung up or closed): the
    // step that met it gave up at once, and the loop waits for an adapter
    // again at once, which is what the user then sees asked for.
    {CycleResult::AdapterGone, "", "the adapter was disconnected during the update", NextStep::StartOverAtOnce},
    {CycleResult::IdentityNotRead, kIdentityFailedRow, "the identity was not read in five tries",
     NextStep::ErrorThenWait},
    {CycleResult::NoImageFits, kNoDataRow, "no built-in image fits the device",
     NextStep::ErrorThenWait},
    {CycleResult::UpToDate, kUpToDateRow, "the device already runs the newest built-in version",
     NextStep::ErrorThenWait},
    {CycleResult::RecordRefused, kRecordRefusedRow, "a record was not accepted after five tries",
     NextStep::ErrorThenWait},
    {CycleResult::CommitUnanswered, "",
     "the commit got no valid answer in five tries: whether the device took it is unknown",
     NextStep::ErrorThenWait},
    // The commit's last try saw not even its echo: the device or the adapter
    // was most likely pulled out just then, so the loop looks for a device
    // again at once, as after a search that found none.
    {CycleResult::CommitNotEchoed, "",
     "the commit's last try saw no echo: whether the device took it is unknown", NextStep::StartOverAtOnce},
    {CycleResult::CommitRefused, "", "the device refused the commit in five tries", NextStep::ErrorThenWait},
};

inline constexpr int CycleResultNumber(CycleResult result) { return static_cast<int>(result); }

// The table's row for `result`.
inline constexpr const CycleResultInfo& DescribeCycleResult(CycleResult result)
{
    for (const CycleResultInfo& info : kCycleResults) {
        if (info.result == result) return info;
    }
    return kCycleResults[0];  // unreachable: every result has its row
}

inline constexpr NextStep NextStepAfter(CycleResult result) { return DescribeCycleResult(result).next; }

}  // namespace kestan
