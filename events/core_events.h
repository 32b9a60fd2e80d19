// The events seam: what the update logic does, step by step, as typed
// events for programs, beside the ten rows of the status log, which are text
// for people. A front end that wants to know where a cycle stands (the
// console's device state, the station's stream and screen, a dashboard, the
// soak) installs a sink and reads these; it never reads the rows' texts.
//
// Every event is emitted on the worker thread, synchronously, after the row
// that tells a person the same thing (if there is one). The sink must not
// wait for anything; it must not call back into the core. Until a sink is
// installed, events go nowhere: the logic runs the same without one.
//
// The order within one cycle, on the direct path:
//   AdapterOpened, SearchStarted, DeviceDetected, IdentityRead,
//   ImageChosen, Progress..., IdentityReadAgain, CommitSent, CycleEnded
// and then, unless the loop starts over at once, AwaitingDisconnect while
// the device is still to be unplugged. On the bridge path
// BridgeActivated follows the first IdentityRead, and the device behind the
// bridge goes through SearchStarted... CommitSent before the bridge device's
// own IdentityRead... CommitSent. A failing step ends the cycle at once with
// CycleEnded; AdapterDisconnected comes first when the adapter went away.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "data/catalogue.h"
#include "data/device_identity.h"

namespace kestan {

// The cycle's result and its account are defined with the cycle
// (control/cycle_results.h, control/cycle_account.h); the event only
// carries them.
enum class CycleResult : int;
struct CycleAccount;

namespace event {

// The adapter is open and set up for the line.
struct AdapterOpened {};
// An attempt to open the adapter failed (one in each period in which the
// rows say so, not each quiet probe between them), with the backend's
// reason, empty when it gives none.
struct AdapterOpenFailed {
    std::string reason;
};
// The open adapter went away (pulled out, its port hung up): the cycle ends
// at once. With the backend's reason.
struct AdapterDisconnected {
    std::string reason;
};
struct SearchStarted {};
struct DeviceDetected {};
// The searches ran out without an answer.
struct DeviceNotDetected {};
// The identity of a device, read before its image is chosen.
struct IdentityRead {
    DeviceIdentity identity;
};
// The device answered the bridge request: the device behind it comes first.
struct BridgeActivated {};
// The image that will be written, by its slot in the catalogue.
struct ImageChosen {
    int slot = -1;
    const CatalogueEntry* entry = nullptr;
};
// Records of the image handed to the device so far, of all of them: 0 as the
// run begins (its first record may change the device), then after each
// record, and all of them once the image is whole.
struct Progress {
    uint32_t done = 0;
    uint32_t total = 0;
};
// The identity read again after the whole image was written, just before
// the commit.
struct IdentityReadAgain {
    DeviceIdentity identity;
};
// The commit record goes out: from here on the device may take it.
struct CommitSent {};
// The cycle is over: its result, and what it did to each device it reached
// (valid only during the call).
struct CycleEnded {
    CycleResult result;
    const CycleAccount* account = nullptr;
};
// The device is to be disconnected, after its update or its failure; the
// loop waits for it to go.
struct AwaitingDisconnect {};

}  // namespace event

using CoreEvent = std::variant<event::AdapterOpened, event::AdapterOpenFailed, event::AdapterDisconnected,
                               event::SearchStarted, event::DeviceDetected, event::DeviceNotDetected,
                               event::IdentityRead, event::BridgeActivated, event::ImageChosen, event::Progress,
                               event::IdentityReadAgain, event::CommitSent, event::CycleEnded,
                               event::AwaitingDisconnect>;

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void OnEvent(const CoreEvent& event) = 0;
};

// Installs `sink` for every later event; nullptr removes it.
void InstallEventSink(EventSink* sink);
void EmitEvent(const CoreEvent& event);

}  // namespace kestan
