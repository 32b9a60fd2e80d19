// The adapter seam over the browser's Web Serial API: one FT232R adapter
// that the user picked in the browser's chooser (web_serial.js keeps it).
//
// What the browser offers and what it does not, operation by operation:
// - OpenEx opens the chosen port at 38400 baud, 8 data bits, one stop bit,
//   no parity, no flow control: Web Serial sets the line only when it opens
//   a port. SetBaudRate, SetDataCharacteristics and SetFlowControl succeed
//   when they ask for what the port was opened with, and fail otherwise.
// - A read loop in JavaScript takes everything the port delivers into
//   memory; GetStatus and Read look only at that memory and never wait.
// - Write queues the bytes on the port's stream and returns at once.
// - The break is the port's break signal (setSignals).
// - Once the port's disconnect event has come, every operation but Close
//   fails with kFtDeviceNotFound, as D2XX fails for an adapter pulled out.
// - SetLatencyTimer and SetChars fail: the browser cannot set the FT232R's
//   latency timer or event character, so delivery within the asked time is
//   not assured. The driver under the browser holds short packets for its
//   own latency timer (16 ms by default on Windows); docs/performance.md
//   has what that costs and how to lower it.
#pragma once

#include <cstdint>

#include "link/adapter.h"

namespace kestan::os {

// What OpenEx opens the port with.
inline constexpr uint32_t kWebSerialBaud = 38400;
inline constexpr uint8_t kWebSerialDataBits = 8;
inline constexpr uint8_t kWebSerialStopBits = 1;  // as Web Serial counts them; D2XX's code for one is 0

class WebSerialAdapter final : public AdapterBackend {
public:
    KESTAN_ADAPTER_OVERRIDES

    // Whether the core has the port open: from the start of a cycle (after
    // its first, empty log) until the worker closes the adapter between
    // devices.
    bool IsOpen() const { return open_; }

private:
    // kFtOk with the port open and present; otherwise the failure to answer.
    FtStatus Usable(FtHandle handle) const;

    int handleToken_ = 0;
    FtHandle Handle() { return &handleToken_; }
    bool open_ = false;
};

}  // namespace kestan::os
