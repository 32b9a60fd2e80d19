#include "control/update_cycle.h"

#include "clock/clock.h"
#include "events/core_events.h"

#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/identity.h"
#include "shell/status_log.h"
#include "update/programming.h"
#include "update/selection.h"

namespace kestan {
namespace {

constexpr int kFirstSearchAttempts = 10;
constexpr int kBridgedSearchAttempts = 1;
constexpr char kBridgeRow[] = "Bridge mode activated";

// Each layer's failures as the cycle reports them.
CycleResult Of(DetectResult result)
{
    return result == DetectResult::AdapterGone ? CycleResult::AdapterGone : CycleResult::NoDevice;
}

CycleResult Of(IdentityResult result)
{
    return result == IdentityResult::AdapterGone ? CycleResult::AdapterGone : CycleResult::IdentityNotRead;
}

CycleResult Of(ProgramResult result)
{
    switch (result) {
    case ProgramResult::Programmed: return CycleResult::Done;
    case ProgramResult::NoImageFits: return CycleResult::NoImageFits;
    case ProgramResult::UpToDate: return CycleResult::UpToDate;
    case ProgramResult::AdapterGone: return CycleResult::AdapterGone;
    case ProgramResult::RecordRefused: break;
    }
    return CycleResult::RecordRefused;
}

CycleResult Of(CommitResult result)
{
    switch (result) {
    case CommitResult::Accepted: return CycleResult::Done;
    case CommitResult::NotEchoed: return CycleResult::CommitNotEchoed;
    case CommitResult::Unanswered: return CycleResult::CommitUnanswered;
    case CommitResult::AdapterGone: return CycleResult::AdapterGone;
    case CommitResult::Refused: break;
    }
    return CycleResult::CommitRefused;
}

// Which identity read of a device: the one its image is chosen by, or the
// one after the whole image was written.
enum class Reading { Before, Again };

// Reads the identity, shows it and keeps it in `read`.
IdentityResult ReadAndShowIdentity(std::optional<DeviceIdentity>* read, Reading reading = Reading::Before)
{
    const IdentityResult result = GetDeviceInfo();
    if (result == IdentityResult::Read) {
        ShowDeviceId();
        *read = CurrentIdentity();
        if (reading == Reading::Before) EmitEvent(event::IdentityRead{**read});
        else EmitEvent(event::IdentityReadAgain{**read});
    }
    return result;
}

// The image chosen for the identified device, told when one will be written.
ImageChoice ChooseImage()
{
    const ImageChoice choice = SelectImage(CurrentIdentity());
    if (choice.result == SelectionResult::Chosen) EmitEvent(event::ImageChosen{choice.slot, choice.entry});
    return choice;
}

// Ends `device`'s part of the cycle with `result`.
CycleResult Finish(DeviceAccount* device, CycleResult result)
{
    device->result = result;
    device->endTicks = TickCount();
    return result;
}

// The device found by the search that just succeeded.
DeviceAccount& Found(std::optional<DeviceAccount>* device)
{
    device->emplace();
    (*device)->foundTicks = TickCount();
    return **device;
}

// An identified device: choose its image, program it, read it again and
// send the commit record that the run held back.
CycleResult UpdateIdentifiedDevice(DeviceAccount* device)
{
    const ImageChoice choice = ChooseImage();
    device->slot = choice.slot;
    device->entry = choice.entry;
    ProgramRun run;
    const ProgramResult programmed = ProgramImage(choice, &run);
    device->recordRetries += run.recordRetries;
    if (programmed != ProgramResult::Programmed) return Finish(device, Of(programmed));
    if (IdentityResult r = ReadAndShowIdentity(&device->after, Reading::Again); r != IdentityResult::Read)
        return Finish(device, Of(r));
    return Finish(device, Of(CommitUpdate(run.commit)));
}

CycleResult UpdateDeviceBehindBridge(CycleAccount* account)
{
    AppendLogLine(kBridgeRow);
    EmitEvent(event::BridgeActivated{});
    if (DetectResult r = DetectDevice(kBridgedSearchAttempts); r != DetectResult::Found) return Of(r);
    DeviceAccount& behind = Found(&account->behind);
    if (IdentityResult r = ReadAndShowIdentity(&behind.before); r != IdentityResult::Read) return Finish(&behind, Of(r));
    return UpdateIdentifiedDevice(&behind);
}

// Whether the bridge device is served after the device behind it. A device
// behind the bridge that already runs the newest image has nothing left to
// do: it is the state an interrupted pair is left in once the inner commit
// went through, and stopping there would leave the bridge device without
// its update for ever.
bool BridgeDeviceIsNext(CycleResult behind) { return behind == CycleResult::Done || behind == CycleResult::UpToDate; }

// The adapter opened and set up, the first device found and identified.
CycleResult ReachFirstDevice(CycleAccount* account)
{
    WaitForAdapter();
    SetAdapterLatency();  // a failure is logged, and the cycle goes on
    SetAdapterChars();
    SendBreakPulse();
    if (DetectResult r = DetectDevice(kFirstSearchAttempts); r != DetectResult::Found) return Of(r);
    DeviceAccount& first = Found(&account->first);
    if (IdentityResult r = ReadAndShowIdentity(&first.before); r != IdentityResult::Read) return Finish(&first, Of(r));
    return CycleResult::Done;
}

CycleResult Of(SelectionResult result)
{
    switch (result) {
    case SelectionResult::Chosen: return CycleResult::Done;
    case SelectionResult::AlreadyCurrent: return CycleResult::UpToDate;
    case SelectionResult::NoImageFits: break;
    }
    return CycleResult::NoImageFits;
}

}  // namespace

CycleResult IdentifyDevice()
{
    CycleAccount account;
    if (CycleResult r = ReachFirstDevice(&account); r != CycleResult::Done) return r;
    return Of(ChooseImage().result);
}

CycleResult RunUpdateCycle(CycleAccount* account)
{
    *account = CycleAccount{};
    if (CycleResult r = ReachFirstDevice(account); r != CycleResult::Done) return r;
    DeviceAccount& first = *account->first;
    if (RequestBridgeMode() == BridgeResult::Answered) {
        // The bridge device is not touched when the device behind it fails;
        // its record then carries the result that ended the pair's cycle.
        if (CycleResult r = UpdateDeviceBehindBridge(account); !BridgeDeviceIsNext(r)) return Finish(&first, r);
    }
    SendBreakPulse();
    if (IdentityResult r = ReadAndShowIdentity(&first.before); r != IdentityResult::Read) return Finish(&first, Of(r));
    return UpdateIdentifiedDevice(&first);
}

CycleResult RunUpdateCycle()
{
    CycleAccount account;
    return RunUpdateCycle(&account);
}

}  // namespace kestan
