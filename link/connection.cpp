/*
 * Keeps the single adapter connection in file-scope state: the handle, a fault count and a
 * disconnected flag. Every status from an operation on the open adapter passes through Watch, so
 * whichever operation first meets a not-found status marks the link disconnected and emits one
 * event. OpenAdapter closes any earlier handle, lists devices, opens by description, applies flow
 * control, framing and baud, and clears the flags; WaitForAdapter repeats it until it succeeds.
 * Reads, writes and the presence test return at once while the flag is set, and the break pulse
 * skips its calls. ResetConnection clears the state without closing.
 */
#include "link/connection.h"

#include <cstdint>

#include "clock/clock.h"
#include "events/core_events.h"
#include "shell/status_log.h"

namespace kestan {
namespace {

constexpr uint16_t kNoFlowControl = 0;
constexpr uint8_t kDataBits = 8;
constexpr uint8_t kOneStopBit = 0;
constexpr uint8_t kNoParity = 0;
// Passed to FT_SetChars with its enable flag 0, so only the event character is enabled there.
constexpr uint8_t kErrorChar = 0;

// How long SendBreakPulse sleeps between turning the break on and turning it off.
constexpr uint32_t kBreakMs = 20;
// Size of DrainInput's stack buffer, so each read while draining takes at most 260 bytes.
constexpr uint32_t kDrainChunk = 260;
// In WaitForAdapter, quiet probes run every 100 ms between logged opens 5000 ms apart, so there
// are about 50 probes per logged attempt, fewer if each probe takes time.
constexpr uint32_t kQuietProbeMs = 100;
constexpr uint32_t kLoggedOpenEveryMs = 5000;
// The presence test's text buffers, as large as D2XX's callers lend.
constexpr uint32_t kInfoBufferBytes = 260;

constexpr char kListFailedRow[] = "Error USB adapter invalid";
constexpr char kOpenFailedRow[] = "USB adapter connection - Failed";
constexpr char kInsertAdapterRow[] = "Insert USB adapter please.";
constexpr char kFlowControlRow[] = "Error FT_SetFlowControl Failed";
constexpr char kDataCharacteristicsRow[] = "Error FT_SetDataCharacteristics Failed";
constexpr char kBaudRateRow[] = "Error FT_SetBaudRate Failed";
constexpr char kAdapterOkRow[] = "USB adapter o.k.";
constexpr char kLatencyRow[] = "\r\n FT_SetLatencyTimer Failed";
constexpr char kCharsRow[] = "\r\n FT_SetChars Failed";

// Null while closed; only OpenAdapter, CloseHandleIfOpen and ResetConnection write it.
FtHandle adapterHandle = nullptr;
// Zero after a good open or a reset, forced to 1 by a disconnection or MarkAdapterGone, raised by
// CountLinkFault.
int linkFaults = 0;
// Set only by Watch; cleared by a successful open or ResetConnection.
bool disconnected = false;

// Every status of an operation on the open adapter passes through here, so
// that a disconnection is noticed by whichever operation meets it first.
FtStatus Watch(FtStatus status)
{
    // Only the first not-found status after an open acts. Later ones find the flag set, so the
    // event is emitted once per disconnection, and linkFaults becomes 1 however many faults had
    // been counted.
    if (status == kFtDeviceNotFound && !disconnected) {
        disconnected = true;
        linkFaults = 1;
        EmitEvent(event::AdapterDisconnected{AdapterFailureReason()});
    }
    return status;
}

void CloseHandleIfOpen()
{
    if (adapterHandle != nullptr) FT_Close(adapterHandle);
    // Nulled after closing so that later operations see the adapter as closed instead of using a
    // closed handle.
    adapterHandle = nullptr;
}

void ApplyLineSettings()
{
    // Each setting is tried even when an earlier one failed; a failure only adds a row and does
    // not stop the open, which still reports Open.
    if (Watch(FT_SetFlowControl(adapterHandle, kNoFlowControl, 0, 0)) != kFtOk) AppendLogLine(kFlowControlRow);
    if (Watch(FT_SetDataCharacteristics(adapterHandle, kDataBits, kOneStopBit, kNoParity)) != kFtOk)
        AppendLogLine(kDataCharacteristicsRow);
    if (Watch(FT_SetBaudRate(adapterHandle, kBaudRate)) != kFtOk) AppendLogLine(kBaudRateRow);
}

}  // namespace

FtHandle AdapterHandle() { return adapterHandle; }
int LinkFaults() { return linkFaults; }
void CountLinkFault() { ++linkFaults; }
// Sets the count to 1 rather than adding to it, the same value Watch sets on a disconnection.
void MarkAdapterGone() { linkFaults = 1; }
bool AdapterDisconnected() { return disconnected; }

OpenResult OpenAdapter(int quiet)
{
    // Any handle from before is closed first, so a reopen does not lose track of an earlier
    // handle.
    CloseHandleIfOpen();

    uint32_t devices = 0;
    // The device count itself is not used. A failure to build the list ends the open, and it is
    // logged even when quiet.
    if (FT_CreateDeviceInfoList(&devices) != kFtOk) {
        AppendLogLine(kListFailedRow);
        return OpenResult::ListFailed;
    }
    if (FT_OpenEx(kAdapterDescription, kFtOpenByDescription, &adapterHandle) != kFtOk) {
        // Cleared in case the failed open wrote to the handle.
        adapterHandle = nullptr;
        // quiet 1 returns with no rows and no event; any other value logs two rows and emits
        // AdapterOpenFailed.
        if (quiet == 1) return OpenResult::OpenFailed;
        AppendLogLine(kOpenFailedRow);
        AppendLogLine(kInsertAdapterRow);
        EmitEvent(event::AdapterOpenFailed{AdapterFailureReason()});
        return OpenResult::OpenFailed;
    }
    // Cleared before the settings so that Watch can notice a disconnection met while applying
    // them.
    disconnected = false;
    ApplyLineSettings();
    linkFaults = 0;
    // The success row is logged whether or not the open is quiet.
    AppendLogLine(kAdapterOkRow);
    // A quiet probe that finds the adapter is not kept: the logged open that
    // follows it at once is the one a cycle runs on.
    if (quiet == 0) EmitEvent(event::AdapterOpened{});
    return OpenResult::Open;
}

void WaitForAdapter()
{
    for (;;) {
        // Cleared before each logged attempt so the log holds only the latest attempt's rows.
        ClearLog();
        if (OpenAdapter(0) == OpenResult::Open) return;
        // Probe quietly until the next logged attempt; a probe that finds the
        // adapter is not kept, so the rows shown are those of a logged open.
        const uint32_t start = TickCount();
        // The unsigned difference keeps the 5000 ms window correct across a wrap of the tick
        // count.
        while (TickCount() - start < kLoggedOpenEveryMs) {
            // A quiet success only breaks the inner loop. The outer loop then clears the log and
            // opens again with logging, which first closes the probe's handle.
            if (OpenAdapter(1) == OpenResult::Open) break;
            SleepMs(kQuietProbeMs);
        }
    }
}

SettingResult SetAdapterLatency()
{
    if (Watch(FT_SetLatencyTimer(adapterHandle, kLatencyTimerMs)) == kFtOk) return SettingResult::Applied;
    AppendLogLine(kLatencyRow);
    return SettingResult::Failed;
}

SettingResult SetAdapterChars()
{
    if (Watch(FT_SetChars(adapterHandle, kEventChar, 1, kErrorChar, 0)) == kFtOk) return SettingResult::Applied;
    AppendLogLine(kCharsRow);
    return SettingResult::Failed;
}

void SendBreakPulse()
{
    // Each half is skipped when closed or disconnected, but the 20 ms sleep always happens, so the
    // caller's timing is the same either way.
    if (adapterHandle != nullptr && !disconnected) Watch(FT_SetBreakOn(adapterHandle));
    SleepMs(kBreakMs);
    if (adapterHandle != nullptr && !disconnected) Watch(FT_SetBreakOff(adapterHandle));
}

void DrainInput()
{
    uint8_t scratch[kDrainChunk];
    DrainInputWith(scratch, kDrainChunk);
}

void DrainInputWith(uint8_t* scratch, uint32_t chunk)
{
    if (adapterHandle == nullptr) return;
    // Ends when ReadWaiting returns 0, which covers an empty queue and also a failed or
    // disconnected adapter; input that keeps arriving keeps the loop going.
    while (ReadWaiting(adapterHandle, scratch, chunk) > 0) {
    }
}

bool WriteToAdapter(FtHandle handle, const uint8_t* bytes, uint32_t count)
{
    if (disconnected) return false;
    uint32_t written = 0;
    // Success rests on the status alone, not on how many bytes were reported written.
    return Watch(FT_Write(handle, bytes, count, &written)) == kFtOk;
}

bool AdapterPresent(FtHandle handle)
{
    if (disconnected) return false;
    uint32_t type = 0;
    uint32_t id = 0;
    char serial[kInfoBufferBytes];
    char description[kInfoBufferBytes];
    // Only the status counts; the type, id and text buffers are filled and then discarded.
    return Watch(FT_GetDeviceInfo(handle, &type, &id, serial, description, nullptr)) == kFtOk;
}

uint32_t ReadWaiting(FtHandle handle, uint8_t* buffer, uint32_t most)
{
    if (disconnected) return 0;
    uint32_t waiting = 0;
    uint32_t tx = 0;
    uint32_t events = 0;
    // A failed status query and an empty queue both give 0 without reading.
    if (Watch(FT_GetStatus(handle, &waiting, &tx, &events)) != kFtOk || waiting == 0) return 0;
    uint32_t got = 0;
    // Asks for the smaller of waiting and most. With 300 waiting and most 260, it reads 260 and
    // leaves 40 for the next call.
    if (Watch(FT_Read(handle, buffer, waiting < most ? waiting : most, &got)) != kFtOk) return 0;
    return got;
}

void CloseAdapter() { CloseHandleIfOpen(); }

void ResetConnection()
{
    // Nulls the handle without FT_Close, so an open handle is forgotten rather than closed.
    adapterHandle = nullptr;
    linkFaults = 0;
    disconnected = false;
}

}  // namespace kestan
