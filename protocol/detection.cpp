#include "protocol/detection.h"

#include <cstdio>

#include "clock/clock.h"
#include "link/adapter.h"
#include "link/connection.h"
#include "protocol/frame.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"

namespace kestan {
namespace {

constexpr uint32_t kPingWaitMs = 20;
constexpr uint32_t kSearchPassSleepMs = 6;
constexpr uint32_t kSearchLimitMs = 2500;
constexpr uint32_t kPromptEveryMs = 500;
constexpr int kAnswersToFind = 4;
constexpr uint32_t kAnswerReadMax = 260;
constexpr uint32_t kInfoBufferBytes = 260;

constexpr char kSearchingRow[] = "Device searching...";
constexpr char kDetectedRow[] = "Device detected.";
constexpr char kNotDetectedRow[] = "Device not detected.";
constexpr char kReconnectPrompt[] = "Reconnect device please.";
constexpr char kSpinnerFormat[] = " (%c)";
constexpr char kSpinnerChars[] = "/-\\|";

int spinnerIndex = 0;

void SendConnectFrame(FtHandle handle)
{
    uint32_t written = 0;
    FT_Write(handle, TxFrame(), TxLength(), &written);  // a lost frame shows as a missing answer
}

// Reads what waits (at most 260 bytes) and counts the connect answers in it.
// The pattern is sought within this one read only.
template <typename OnAnswer>
void ReadAnswers(FtHandle handle, OnAnswer onAnswer)
{
    uint8_t buffer[kAnswerReadMax];
    uint32_t waiting = 0;
    uint32_t tx = 0;
    uint32_t events = 0;
    FT_GetStatus(handle, &waiting, &tx, &events);
    if (waiting == 0) return;
    const uint32_t want = waiting < kAnswerReadMax ? waiting : kAnswerReadMax;
    uint32_t got = 0;
    if (FT_Read(handle, buffer, want, &got) != kFtOk) return;
    for (uint32_t i = 0; i + 1 < got; ++i) {
        if (buffer[i] == kConnectLead && buffer[i + 1] == kConnectKey) {
            if (!onAnswer()) return;
        }
    }
}

void ShowReconnectPrompt()
{
    spinnerIndex = (spinnerIndex + 1) % 4;
    char line[64];
    int n = std::snprintf(line, sizeof line, "%s", kReconnectPrompt);
    std::snprintf(line + n, sizeof line - n, kSpinnerFormat, kSpinnerChars[spinnerIndex]);
    SetStatusLine(line);
}

void CheckAdapterPresent(FtHandle handle)
{
    uint32_t type = 0;
    uint32_t id = 0;
    char serial[kInfoBufferBytes];
    char description[kInfoBufferBytes];
    if (FT_GetDeviceInfo(handle, &type, &id, serial, description, nullptr) != kFtOk) MarkAdapterGone();
}

}  // namespace

int PingDevice()
{
    const FtHandle handle = AdapterHandle();
    if (handle == nullptr) return kDeviceNotFound;
    DrainInput();
    LoadRequest(connectFrame, sizeof connectFrame);
    SendConnectFrame(handle);
    SleepMs(kPingWaitMs);
    bool answered = false;
    ReadAnswers(handle, [&] {
        answered = true;
        return false;
    });
    return answered ? kDeviceFound : kDeviceNotFound;
}

int SearchDevice()
{
    const FtHandle handle = AdapterHandle();
    if (handle == nullptr) return kDeviceNotFound;
    const uint32_t start = TickCount();
    uint32_t lastAnswer = start;
    int answers = 0;
    DrainInput();
    LoadRequest(connectFrame, sizeof connectFrame);
    for (;;) {
        SendConnectFrame(handle);
        SleepMs(kSearchPassSleepMs);
        bool found = false;
        ReadAnswers(handle, [&] {
            lastAnswer = TickCount();
            found = ++answers >= kAnswersToFind;
            return !found;
        });
        if (found) {
            DrainInput();
            return kDeviceFound;
        }
        if (TickCount() - lastAnswer >= kPromptEveryMs) {
            lastAnswer += kPromptEveryMs;
            ShowReconnectPrompt();
        }
        CheckAdapterPresent(handle);
        if (TickCount() - start >= kSearchLimitMs || LinkFaults() != 0) return kDeviceNotFound;
    }
}

int DetectDevice(int attempts)
{
    AppendLogLine(kSearchingRow);
    for (;;) {
        if (SearchDevice() == kDeviceFound) {
            AppendLogLine(kDetectedRow);
            return kDeviceFound;
        }
        if (--attempts <= 0) {
            AppendLogLine(kNotDetectedRow);
            return kDeviceNotFound;
        }
    }
}

int SpinnerIndex() { return spinnerIndex; }
void ResetSpinner() { spinnerIndex = 0; }

}  // namespace kestan
