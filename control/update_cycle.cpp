#include "control/update_cycle.h"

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
CycleResult Of(DetectResult) { return CycleResult::NoDevice; }
CycleResult Of(IdentityResult) { return CycleResult::IdentityNotRead; }

CycleResult Of(ProgramResult result)
{
    switch (result) {
    case ProgramResult::Programmed: return CycleResult::Done;
    case ProgramResult::NoImageFits: return CycleResult::NoImageFits;
    case ProgramResult::UpToDate: return CycleResult::UpToDate;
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
    case CommitResult::Refused: break;
    }
    return CycleResult::CommitRefused;
}

IdentityResult ReadAndShowIdentity()
{
    const IdentityResult result = GetDeviceInfo();
    if (result == IdentityResult::Read) ShowDeviceId();
    return result;
}

// An identified device: choose its image, program it, read it again and
// send the commit record that the run held back.
CycleResult UpdateIdentifiedDevice()
{
    CommitRecord commit;
    if (ProgramResult r = ProgramImage(SelectImage(CurrentIdentity()), &commit); r != ProgramResult::Programmed)
        return Of(r);
    if (IdentityResult r = ReadAndShowIdentity(); r != IdentityResult::Read) return Of(r);
    return Of(CommitUpdate(commit));
}

CycleResult UpdateDeviceBehindBridge()
{
    AppendLogLine(kBridgeRow);
    if (DetectResult r = DetectDevice(kBridgedSearchAttempts); r != DetectResult::Found) return Of(r);
    if (IdentityResult r = ReadAndShowIdentity(); r != IdentityResult::Read) return Of(r);
    return UpdateIdentifiedDevice();
}

// Whether the bridge device is served after the device behind it. A device
// behind the bridge that already runs the newest image has nothing left to
// do: it is the state an interrupted pair is left in once the inner commit
// went through, and stopping there would leave the bridge device without
// its update for ever.
bool BridgeDeviceIsNext(CycleResult behind) { return behind == CycleResult::Done || behind == CycleResult::UpToDate; }

// The adapter opened and set up, the first device found and identified.
CycleResult ReachFirstDevice()
{
    WaitForAdapter();
    SetAdapterLatency();  // a failure is logged, and the cycle goes on
    SetAdapterChars();
    SendBreakPulse();
    if (DetectResult r = DetectDevice(kFirstSearchAttempts); r != DetectResult::Found) return Of(r);
    if (IdentityResult r = ReadAndShowIdentity(); r != IdentityResult::Read) return Of(r);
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
    if (CycleResult r = ReachFirstDevice(); r != CycleResult::Done) return r;
    return Of(SelectImage(CurrentIdentity()).result);
}

CycleResult RunUpdateCycle()
{
    if (CycleResult r = ReachFirstDevice(); r != CycleResult::Done) return r;
    if (RequestBridgeMode() == BridgeResult::Answered) {
        if (CycleResult r = UpdateDeviceBehindBridge(); !BridgeDeviceIsNext(r)) return r;
    }
    SendBreakPulse();
    if (IdentityResult r = ReadAndShowIdentity(); r != IdentityResult::Read) return Of(r);
    return UpdateIdentifiedDevice();
}

}  // namespace kestan
