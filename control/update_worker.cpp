#include "control/update_worker.h"

#include "clock/clock.h"
#include "control/update_cycle.h"
#include "link/connection.h"
#include "protocol/detection.h"
#include "shell/status_log.h"
#include "shell/ui_services.h"

namespace kestan {
namespace {

constexpr uint32_t kErrorPauseMs = 2000;
constexpr uint32_t kDisconnectPollMs = 100;
constexpr int kSilentPingsForGone = 3;

constexpr char kErrorRow[] = "Update error. Try again please.";
constexpr char kDoneRow[] = "Update done o.k.";
constexpr char kDisconnectRow[] = "Disconnect device please.";
constexpr char kQuestionText[] = "Update another device?";
constexpr char kQuestionTitle[] = "Update done o.k.";

bool AnyPingAnswered()
{
    for (int ping = 0; ping < kSilentPingsForGone; ++ping) {
        if (PingDevice() == kDeviceFound) return true;
    }
    return false;
}

}  // namespace

void WaitForDisconnect()
{
    do {
        SleepMs(kDisconnectPollMs);
    } while (AnyPingAnswered());
}

int UpdateOneDevice()
{
    int result = kCycleNoDevice;
    while (result == kCycleNoDevice) result = RunUpdateCycle();
    if (result != kCycleDone) {
        AppendLogLine(kErrorRow);
        return result;
    }
    AppendLogLine("");
    AppendLogLine(kDoneRow);
    return result;
}

int UpdateWorker()
{
    for (;;) {
        const int result = RunUpdateCycle();
        if (result == kCycleNoDevice) continue;
        if (result != kCycleDone) {
            AppendLogLine(kErrorRow);
            SleepMs(kErrorPauseMs);
            WaitForDisconnect();
            CloseAdapter();
            continue;
        }
        AppendLogLine("");
        AppendLogLine(kDoneRow);
        AppendLogLine(kDisconnectRow);
        WaitForDisconnect();
        CloseAdapter();
        if (!AskYesNo(kQuestionText, kQuestionTitle)) {
            RequestEnd();
            return 0;
        }
    }
}

}  // namespace kestan
