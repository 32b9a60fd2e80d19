#include "control/update_cycle.h"

#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/identity.h"
#include "shell/status_log.h"
#include "update/programming.h"

namespace kestan {
namespace {

constexpr int kFirstSearchAttempts = 10;
constexpr int kBridgedSearchAttempts = 1;
constexpr char kBridgeRow[] = "Bridge mode activated";

int ReadAndShowIdentity()
{
    const int result = GetDeviceInfo();
    if (result == kIdentityRead) ShowDeviceId();
    return result;
}

// Identified device: program it, read it again and commit.
int UpdateIdentifiedDevice()
{
    ClearCommit();
    if (int result = ProgramImage(); result != kProgrammed) return result;
    if (int result = ReadAndShowIdentity(); result != kIdentityRead) return result;
    return CommitUpdate();
}

int UpdateDeviceBehindBridge()
{
    AppendLogLine(kBridgeRow);
    if (int result = DetectDevice(kBridgedSearchAttempts); result != kDeviceFound) return result;
    if (int result = ReadAndShowIdentity(); result != kIdentityRead) return result;
    return UpdateIdentifiedDevice();
}

// Whether the bridge device is served after the device behind it. A device
// behind the bridge that already runs the newest image has nothing left to
// do: it is the state an interrupted pair is left in once the inner commit
// went through, and stopping there would leave the bridge device without
// its update for ever.
bool BridgeDeviceIsNext(int behindResult) { return behindResult == kCycleDone || behindResult == kUpToDate; }

}  // namespace

int RunUpdateCycle()
{
    WaitForAdapter();
    SetAdapterLatency();
    SetAdapterChars();
    SendBreakPulse();
    if (int result = DetectDevice(kFirstSearchAttempts); result != kDeviceFound) return result;
    if (int result = ReadAndShowIdentity(); result != kIdentityRead) return result;
    if (RequestBridgeMode() == kBridgeAnswered) {
        if (int result = UpdateDeviceBehindBridge(); !BridgeDeviceIsNext(result)) return result;
    }
    SendBreakPulse();
    if (int result = ReadAndShowIdentity(); result != kIdentityRead) return result;
    return UpdateIdentifiedDevice();
}

}  // namespace kestan
