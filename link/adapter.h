// The adapter seam: the operations of the FTDI D2XX library that KESTAN uses,
// with their arguments and statuses, behind one small interface.
//
// A backend (the D2XX DLL on Windows, the kernel tty on Linux, the simulator,
// the scriptable fake of the tests) implements AdapterBackend and is installed
// at start-up. The core calls the free functions FT_...; they forward to the
// installed backend, or fail with kFtNoBackend when none is installed.
//
// What every backend promises, for every operation:
// - It returns a status: kFtOk (0) on success, anything else on failure; the
//   named ones below are D2XX's own. The core tells one failure from the
//   others: kFtDeviceNotFound from an operation on an open handle means the
//   adapter is gone for good (pulled out, its port hung up or closed), and
//   the core then stops using the handle at once instead of retrying. A
//   backend answers it only when it knows the adapter is gone, and a
//   passing failure with any other non-zero value.
// - It never blocks and never waits for the line: the core keeps all time
//   itself, through the clock seam, and polls. An operation returns at once
//   with what there is (at most a system call's own latency). The one wait
//   is WaitForInput (below the operations), which the core calls between
//   polls and which never outlasts the time it is given.
// - It is called from one thread at a time (the worker), never re-entered.
// - On failure it leaves the caller's out-parameters as they were, or sets
//   them to zero; the core reads them only after kFtOk.
// - Every operation but CreateDeviceInfoList and OpenEx takes the handle
//   that OpenEx gave; with any other handle, or after Close, it fails
//   (kFtInvalidHandle) and touches nothing.
//
// The operations, in the order of KESTAN_ADAPTER_OPERATIONS below:
//
// CreateDeviceInfoList(count)
//     Builds the list of adapters present and says how many (may be 0).
//     Fails only when the adapter layer itself is unusable (no driver).
// OpenEx(arg, flags, handle)
//     Opens the adapter that `arg` names, exclusively. With flags
//     kFtOpenByDescription, `arg` is the NUL-terminated USB product string
//     ("FT232R USB UART"). On success *handle is non-null; it fails when no
//     such adapter is present or it cannot be opened (in use, not allowed).
// Close(handle)
//     Closes it; the handle is invalid afterwards, whatever the status.
// SetFlowControl(handle, mode, xon, xoff)
//     mode 0: no flow control. xon and xoff are then unused.
// SetDataCharacteristics(handle, bits, stop, parity)
//     bits 8, stop 0 (one stop bit), parity 0 (none).
// SetBaudRate(handle, baud)
//     Sets the line's speed in bits per second. A backend that cannot run
//     the line at `baud` fails.
// SetLatencyTimer(handle, ms)
//     How long the chip holds a short packet of received bytes before it
//     hands it up. Succeeds only when delivery within `ms` is assured.
// SetChars(handle, eventChar, eventEnable, errorChar, errorEnable)
//     With eventEnable non-zero, a received eventChar ends the chip's wait
//     at once. The error character is never enabled by the core.
// SetBreakOn(handle) / SetBreakOff(handle)
//     Holds the line in the break condition, and lets it go. The core
//     sleeps between the two; the backend does not time the pulse.
// GetStatus(handle, rxBytes, txBytes, events)
//     *rxBytes: bytes received and not yet read. *txBytes and *events are
//     reported but not used. Fails when the adapter has gone.
// Read(handle, buffer, count, got)
//     Takes up to `count` received bytes into `buffer`; *got says how many.
//     The core never asks for more than GetStatus just reported, so a read
//     never has to wait; a backend returns what it has, never blocks.
// Write(handle, buffer, count, written)
//     Hands `count` bytes to the line; *written says how many were taken.
//     Returns once they are queued, not once they are sent.
// GetDeviceInfo(handle, type, id, serial, description, reserved)
//     Describes the open adapter; the core uses it as a presence test, so it
//     fails once the adapter has been pulled out. `serial` and
//     `description` are caller buffers of at least 64 bytes (the core lends
//     260), filled NUL-terminated; `reserved` is always null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestan {

using FtStatus = uint32_t;
using FtHandle = void*;

inline constexpr FtStatus kFtOk = 0;
inline constexpr FtStatus kFtInvalidHandle = 1;
inline constexpr FtStatus kFtDeviceNotFound = 2;
inline constexpr FtStatus kFtDeviceNotOpened = 3;
inline constexpr FtStatus kFtIoError = 4;
inline constexpr FtStatus kFtInvalidParameter = 6;
inline constexpr FtStatus kFtOtherError = 18;
// Not a D2XX value: what every operation answers while no backend is installed.
inline constexpr FtStatus kFtNoBackend = 0x4B00;

inline constexpr uint32_t kFtOpenByDescription = 2;

// Every operation once: X(Name, (parameters), (arguments)). Each thing that
// is written per operation (the interface, the forwarders, the DLL's table,
// pass-through decorators, the simulator's counters, the stand-in DLL's
// exports) is generated from this list, so an operation is added here once.
#define KESTAN_ADAPTER_OPERATIONS(X)                                                                      \
    X(CreateDeviceInfoList, (uint32_t * count), (count))                                                  \
    X(OpenEx, (const void* arg, uint32_t flags, FtHandle* handle), (arg, flags, handle))                  \
    X(Close, (FtHandle handle), (handle))                                                                 \
    X(SetFlowControl, (FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff), (handle, mode, xon, xoff)) \
    X(SetDataCharacteristics, (FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity),              \
      (handle, bits, stop, parity))                                                                       \
    X(SetBaudRate, (FtHandle handle, uint32_t baud), (handle, baud))                                      \
    X(SetLatencyTimer, (FtHandle handle, uint8_t ms), (handle, ms))                                       \
    X(SetChars, (FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar, uint8_t errorEnable), \
      (handle, eventChar, eventEnable, errorChar, errorEnable))                                           \
    X(SetBreakOn, (FtHandle handle), (handle))                                                            \
    X(SetBreakOff, (FtHandle handle), (handle))                                                           \
    X(GetStatus, (FtHandle handle, uint32_t * rxBytes, uint32_t * txBytes, uint32_t * events),            \
      (handle, rxBytes, txBytes, events))                                                                 \
    X(Read, (FtHandle handle, void* buffer, uint32_t count, uint32_t* got), (handle, buffer, count, got)) \
    X(Write, (FtHandle handle, const void* buffer, uint32_t count, uint32_t* written),                    \
      (handle, buffer, count, written))                                                                   \
    X(GetDeviceInfo,                                                                                      \
      (FtHandle handle, uint32_t * type, uint32_t * id, char* serial, char* description, void* reserved), \
      (handle, type, id, serial, description, reserved))

// The operations by name, for counting, failing and tracing them one by one.
enum class AdapterOp : uint8_t {
#define KESTAN_ADAPTER_OP_ENUMERATOR(name, params, args) name,
    KESTAN_ADAPTER_OPERATIONS(KESTAN_ADAPTER_OP_ENUMERATOR)
#undef KESTAN_ADAPTER_OP_ENUMERATOR
};
inline constexpr std::size_t kAdapterOpCount = 0
#define KESTAN_ADAPTER_OP_COUNT(name, params, args) +1
    KESTAN_ADAPTER_OPERATIONS(KESTAN_ADAPTER_OP_COUNT)
#undef KESTAN_ADAPTER_OP_COUNT
    ;

// "CreateDeviceInfoList", "OpenEx", ... (without the FT_ prefix).
const char* AdapterOpName(AdapterOp op);

// Declares every operation as an override, in a backend's class body.
#define KESTAN_ADAPTER_OVERRIDE(name, params, args) FtStatus name params override;
#define KESTAN_ADAPTER_OVERRIDES KESTAN_ADAPTER_OPERATIONS(KESTAN_ADAPTER_OVERRIDE)

class AdapterBackend {
public:
    virtual ~AdapterBackend() = default;

#define KESTAN_ADAPTER_VIRTUAL(name, params, args) virtual FtStatus name params = 0;
    KESTAN_ADAPTER_OPERATIONS(KESTAN_ADAPTER_VIRTUAL)
#undef KESTAN_ADAPTER_VIRTUAL

    // Not a D2XX operation: why the most recent failing operation failed, in
    // one line fit to show a person, naming the adapter or its port; empty
    // when the backend cannot say (D2XX's statuses carry no text). The core
    // passes it on with its events and never reads it.
    virtual std::string FailureReason() { return {}; }

    // Not a D2XX operation: returns once a received byte waits to be read on
    // the open `handle`, or once the clock seam's ticks have moved on by
    // `ms`, whichever comes first; it may return sooner (a stop, a failure),
    // never later. The core calls it where it would otherwise sleep between
    // polls, with the time left to its own limit, so that a backend that can
    // be woken by the line wakes the updater once per delivery instead of
    // every tick. The default sleeps one tick, as the core always polled.
    virtual void WaitForInput(FtHandle handle, uint32_t ms);
};

// Installs `backend` for every later call; nullptr removes it.
void InstallAdapter(AdapterBackend* backend);
// The installed backend's FailureReason(); empty without one.
std::string AdapterFailureReason();
// The installed backend's WaitForInput; one tick's sleep without one.
void WaitForAdapterInput(FtHandle handle, uint32_t ms);
// How long the default WaitForInput sleeps: the core's polling grain.
inline constexpr uint32_t kInputPollMs = 1;

#define KESTAN_ADAPTER_FREE_FUNCTION(name, params, args) FtStatus FT_##name params;
KESTAN_ADAPTER_OPERATIONS(KESTAN_ADAPTER_FREE_FUNCTION)
#undef KESTAN_ADAPTER_FREE_FUNCTION

}  // namespace kestan
