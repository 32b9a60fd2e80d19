/*
 * Finds the boot loader by sending the connect frame and scanning what comes back for its two-byte
 * answer. PingDevice tries once. SearchDevice repeats every 6 ms until it sees four answers, the
 * link faults or 2.5 s pass, and it turns a spinner on the status line while nothing answers.
 * DetectDevice runs searches and logs and emits the outcome. The spinner position is shared state,
 * read and reset by the last two functions.
 */
#include "protocol/detection.h"

#include <cstdio>
#include <cstring>

#include "clock/clock.h"
#include "link/adapter.h"
#include "link/connection.h"
#include "events/core_events.h"
#include "protocol/frame.h"
#include "shell/status_log.h"

namespace kestan {
namespace {

constexpr uint32_t kPingWaitMs = 20;
constexpr uint32_t kSearchPassSleepMs = 6;
constexpr uint32_t kSearchLimitMs = 2500;
constexpr uint32_t kPromptEveryMs = 500;
constexpr int kAnswersToFind = 4;
constexpr uint32_t kAnswerReadMax = 260;

constexpr char kDetectedRow[] = "Device detected.";
constexpr char kReconnectPrompt[] = "Reconnect device please.";
constexpr char kSpinnerFormat[] = " (%c)";

int spinnerIndex = 0;

void SendConnectFrame(FtHandle handle)
{
    WriteToAdapter(handle, connectFrame, sizeof connectFrame);  // a lost frame shows as a missing answer
}

// Reads what waits (at most 260 bytes) and counts the connect answers in it.
// The pattern is sought within this one read only.
template <typename OnAnswer>
void ReadAnswers(FtHandle handle, OnAnswer onAnswer)
{
    uint8_t buffer[kAnswerReadMax];
    const uint32_t got = ReadWaiting(handle, buffer, kAnswerReadMax);
    // i + 1 < got keeps the second byte inside this read, so an answer split across two reads is
    // missed. A false return from onAnswer stops the scan.
    for (uint32_t i = 0; i + 1 < got; ++i) {
        if (buffer[i] == kConnectLead && buffer[i + 1] == kConnectKey) {
            if (!onAnswer()) return;
        }
    }
}

void ShowReconnectPrompt()
{
    // The index advances before drawing, so the first prompt after ResetSpinner shows '-', not
    // '/'.
    spinnerIndex = (spinnerIndex + 1) % 4;
    char line[64];
    constexpr std::size_t n = sizeof kReconnectPrompt - 1;
    static_assert(n < sizeof line / 2);
    std::memcpy(line, kReconnectPrompt, n);
    std::snprintf(line + n, sizeof line - n, kSpinnerFormat, kSpinnerChars[spinnerIndex]);
    SetStatusLine(line);
}

void CheckAdapterPresent(FtHandle handle)
{
    if (!AdapterPresent(handle)) MarkAdapterGone();
}

}  // namespace

DetectResult PingDevice()
{
    const FtHandle handle = AdapterHandle();
    if (handle == nullptr) return DetectResult::NotFound;
    // Stale input is dropped first, so only an answer to this frame counts.
    DrainInput();
    SendConnectFrame(handle);
    SleepMs(kPingWaitMs);
    bool answered = false;
    ReadAnswers(handle, [&] {
        answered = true;
        return false;
    });
    return answered ? DetectResult::Found : DetectResult::NotFound;
}

DetectResult SearchDevice()
{
    const FtHandle handle = AdapterHandle();
    if (handle == nullptr) return DetectResult::NotFound;
    const uint32_t start = TickCount();
    uint32_t lastAnswer = start;
    int answers = 0;
    DrainInput();
    for (;;) {
        SendConnectFrame(handle);
        SleepMs(kSearchPassSleepMs);
        bool found = false;
        ReadAnswers(handle, [&] {
            lastAnswer = TickCount();
            // Answers add up across passes, and the fourth one ends both the scan and the loop.
            found = ++answers >= kAnswersToFind;
            return !found;
        });
        if (found) {
            // Surplus answers are drained so they do not mix with the next request's reply.
            DrainInput();
            return DetectResult::Found;
        }
        if (TickCount() - lastAnswer >= kPromptEveryMs) {
            // Advancing by 500 rather than to now keeps a steady cadence: with no answer at all,
            // prompts come at 500, 1000, 1500 and 2000 ms.
            lastAnswer += kPromptEveryMs;
            ShowReconnectPrompt();
        }
        CheckAdapterPresent(handle);
        // Unsigned differences keep the 2.5 s limit correct across a tick-count wrap.
        if (TickCount() - start >= kSearchLimitMs || LinkFaults() != 0) return DetectResult::NotFound;
    }
}

DetectResult DetectDevice(int attempts)
{
    AppendLogLine(kSearchingRow);
    EmitEvent(event::SearchStarted{});
    for (;;) {
        if (SearchDevice() == DetectResult::Found) {
            AppendLogLine(kDetectedRow);
            EmitEvent(event::DeviceDetected{});
            return DetectResult::Found;
        }
        // Not the device's failure: the adapter has gone, and with it any
        // search.
        if (AdapterDisconnected()) return DetectResult::AdapterGone;
        // An attempts value of 0 or less still gets one search.
        if (--attempts <= 0) {
            AppendLogLine(kNotDetectedRow);
            EmitEvent(event::DeviceNotDetected{});
            return DetectResult::NotFound;
        }
    }
}

int SpinnerIndex() { return spinnerIndex; }
void ResetSpinner() { spinnerIndex = 0; }

}  // namespace kestan
