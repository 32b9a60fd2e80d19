/*
 * Drives the worker thread from one cycle to the next. Each cycle's result picks the next step
 * from the results table. A failure ends with the error row and a pause; a success ends with the
 * done rows and the question. In both cases the wait for the device to be pulled comes before the
 * adapter is closed.
 */
#include "control/update_worker.h"

#include "clock/clock.h"
#include "events/core_events.h"
#include "control/update_cycle.h"
#include "link/connection.h"
#include "protocol/detection.h"
#include "shell/status_log.h"
#include "shell/ui_services.h"

namespace kestan {
namespace {

constexpr uint32_t kErrorPauseMs = 2000;
constexpr uint32_t kDisconnectPollMs = 100;
// Three unanswered pings in a row count as gone; a single answer keeps the wait going.
constexpr int kSilentPingsForGone = 3;

constexpr char kErrorRow[] = "Update error. Try again please.";
constexpr char kDoneRow[] = "Update done o.k.";
constexpr char kDisconnectRow[] = "Disconnect device please.";
constexpr char kQuestionText[] = "Update another device?";
constexpr char kQuestionTitle[] = "Update done o.k.";

bool AnyPingAnswered()
{
    // Gone with its adapter: nothing can answer any more.
    if (AdapterDisconnected()) return false;
    // Returns at the first answer, so a present device costs one ping per poll and a gone one
    // costs three.
    for (int ping = 0; ping < kSilentPingsForGone; ++ping) {
        if (PingDevice() == DetectResult::Found) return true;
    }
    return false;
}

void ShowDone()
{
    AppendLogLine("");
    AppendLogLine(kDoneRow);
}

CycleResult RunCycle()
{
    // The account lives only for this call, so the pointer inside CycleEnded is valid only while
    // EmitEvent runs.
    CycleAccount account;
    const CycleResult result = RunUpdateCycle(&account);
    EmitEvent(event::CycleEnded{result, &account});
    return result;
}

}  // namespace

void WaitForDisconnect()
{
    EmitEvent(event::AwaitingDisconnect{});
    // Sleeps before the first check, so the device is pinged at the earliest one poll interval
    // after the wait begins.
    do {
        SleepMs(kDisconnectPollMs);
    } while (AnyPingAnswered());
}

CycleResult UpdateOneDevice(DeviceSearch search)
{
    CycleResult result = RunCycle();
    while (result == CycleResult::NoDevice && search == DeviceSearch::UntilFound) result = RunCycle();
    if (result == CycleResult::Done) ShowDone();
    else AppendLogLine(kErrorRow);
    return result;
}

int UpdateWorker()
{
    for (;;) {
        const CycleResult result = RunCycle();
        switch (NextStepAfter(result)) {
        case NextStep::StartOverAtOnce: continue;
        case NextStep::ErrorThenWait:
            AppendLogLine(kErrorRow);
            SleepMs(kErrorPauseMs);
            WaitForDisconnect();
            // Closed only after the wait, because the pings that detect the disconnect go through
            // the adapter.
            CloseAdapter();
            continue;
        case NextStep::AskForAnother: break;
        }
        ShowDone();
        AppendLogLine(kDisconnectRow);
        WaitForDisconnect();
        CloseAdapter();
        // Declining posts the end request and ends the thread with 0; accepting starts the next
        // cycle.
        if (!AskYesNo(kQuestionText, kQuestionTitle)) {
            RequestEnd();
            return 0;
        }
    }
}

}  // namespace kestan
