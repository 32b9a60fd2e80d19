// kestan-cli's exit codes, written once: the program exits with them, --help
// lists them, and the manual page and the README are checked against them.
// Each number has one meaning. The update's own results keep the numbers of
// the cycle's table, but for the two "the commit was not answered" results,
// which mean the same to whoever reads the code and share one.
#pragma once

#include <span>

#include "control/cycle_results.h"

namespace kestan::cli {

enum class Exit : int {
    Done = 0,
    Usage = 2,             // a bad command line, or a port that cannot be used
    NoAdapter = 3,         // no adapter could be opened within the time limit
    NoDevice = 4,          // no device answered (within the time limit)
    OutputFailed = 5,      // standard output could not be written
    AdapterGone = CycleResultNumber(CycleResult::AdapterGone),
    IdentityNotRead = CycleResultNumber(CycleResult::IdentityNotRead),
    RecordsWait = 8,       // --forward: the records database did not take the journal in time
    NoImageFits = CycleResultNumber(CycleResult::NoImageFits),
    UpToDate = CycleResultNumber(CycleResult::UpToDate),
    RecordRefused = CycleResultNumber(CycleResult::RecordRefused),
    CommitUnanswered = CycleResultNumber(CycleResult::CommitUnanswered),
    CommitRefused = CycleResultNumber(CycleResult::CommitRefused),
    Hangup = 129,     // 128 + SIGHUP
    Interrupt = 130,  // 128 + SIGINT (Ctrl-C)
    Terminate = 143,  // 128 + SIGTERM
};

inline constexpr int ExitNumber(Exit exit) { return static_cast<int>(exit); }

struct ExitInfo {
    Exit exit;
    const char* meaning;
};

inline constexpr ExitInfo kExits[] = {
    {Exit::Done, "done: with --once the device took its commit, with --identify an image would be written; "
                 "otherwise the user declined another device"},
    {Exit::Usage, "a bad command line, or a port that cannot be a serial device"},
    {Exit::NoAdapter, "no adapter could be opened within the time limit (--timeout, 60 s by default with --once)"},
    {Exit::NoDevice, "the adapter is open but no device answered (within the time limit)"},
    {Exit::OutputFailed, "standard output could not be written (a closed pipe, a full disk)"},
    {Exit::AdapterGone, "the adapter was disconnected during the update; standard error says what state the device "
                        "was left in"},
    {Exit::IdentityNotRead, DescribeCycleResult(CycleResult::IdentityNotRead).meaning},
    {Exit::RecordsWait, "with --forward: the records database could not be reached or refused the records for the "
                        "time limit (--timeout, 60 s by default); they wait in the journal, standard error says why"},
    {Exit::NoImageFits, DescribeCycleResult(CycleResult::NoImageFits).meaning},
    {Exit::UpToDate, DescribeCycleResult(CycleResult::UpToDate).meaning},
    {Exit::RecordRefused, "a record was not accepted after five tries; the device keeps its old firmware"},
    {Exit::CommitUnanswered,
     "the commit was not answered (the device or adapter may have been pulled out): the device's state is "
     "unknown, update it again"},
    {Exit::CommitRefused, "the device refused the commit in five tries; it keeps its old firmware"},
    {Exit::Hangup, "interrupted by SIGHUP (the terminal closed)"},
    {Exit::Interrupt, "interrupted by Ctrl-C (SIGINT)"},
    {Exit::Terminate, "interrupted by SIGTERM"},
};

// The exit code of a cycle's result under --once and --identify.
inline constexpr Exit ExitOf(CycleResult result)
{
    switch (result) {
    case CycleResult::Done: return Exit::Done;
    case CycleResult::NoDevice: return Exit::NoDevice;
    case CycleResult::AdapterGone: return Exit::AdapterGone;
    case CycleResult::IdentityNotRead: return Exit::IdentityNotRead;
    case CycleResult::NoImageFits: return Exit::NoImageFits;
    case CycleResult::UpToDate: return Exit::UpToDate;
    case CycleResult::RecordRefused: return Exit::RecordRefused;
    case CycleResult::CommitUnanswered:
    case CycleResult::CommitNotEchoed: return Exit::CommitUnanswered;
    case CycleResult::CommitRefused: break;
    }
    return Exit::CommitRefused;
}

inline constexpr const ExitInfo& DescribeExit(Exit exit)
{
    for (const ExitInfo& info : kExits) {
        if (info.exit == exit) return info;
    }
    return kExits[0];  // unreachable: every code has its row
}

}  // namespace kestan::cli
