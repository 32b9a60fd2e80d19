// The one connection to the USB-serial adapter: finding and opening it,
// setting up the line, waiting for it to be plugged in, discarding stale
// input, the break pulse and closing. Every outcome is a row of the log.
#pragma once

#include <cstdint>

#include "link/adapter.h"

namespace kestan {

inline constexpr char kAdapterDescription[] = "FT232R USB UART";
inline constexpr uint32_t kBaudRate = 38400;
inline constexpr uint8_t kLatencyTimerMs = 4;
inline constexpr uint8_t kEventChar = 0x0D;

enum class OpenResult {
    Open = 0,
    ListFailed = 101,  // the adapter layer could not list adapters
    OpenFailed = 102,  // no adapter of ours could be opened
};

// SetAdapterLatency and SetAdapterChars; a failure has been logged.
enum class SettingResult { Applied = 0, Failed = 2 };

// The open handle, null while closed.
FtHandle AdapterHandle();
// Non-zero once the adapter has failed since it was last opened.
int LinkFaults();
void CountLinkFault();      // a request that could not be handed over
void MarkAdapterGone();     // the presence test failed
// True once an operation on the open adapter answered that the adapter is
// gone (kFtDeviceNotFound: pulled out, or its port hung up). Nothing sent to
// it can arrive any more, so every step gives up at once rather than
// retrying; cleared when an adapter is opened again.
bool AdapterDisconnected();

// With `quiet` 1 a failed open adds no rows.
OpenResult OpenAdapter(int quiet);
void WaitForAdapter();
SettingResult SetAdapterLatency();
SettingResult SetAdapterChars();
void SendBreakPulse();
void DrainInput();
// Discards what waits in reads of at most `chunk` bytes into `scratch`; the
// transaction engine drains this way with buffers of its own size.
void DrainInputWith(uint8_t* scratch, uint32_t chunk);
void CloseAdapter();

// Reads what waits, at most `most` bytes, into `buffer` and says how many
// came: 0 when nothing waits or the adapter failed. It never asks for more
// than the adapter reports waiting, so it never waits itself.
uint32_t ReadWaiting(FtHandle handle, uint8_t* buffer, uint32_t most);
// Hands `count` bytes to the adapter; false when the adapter refused them.
bool WriteToAdapter(FtHandle handle, const uint8_t* bytes, uint32_t count);
// The presence test: false once the adapter has been pulled out.
bool AdapterPresent(FtHandle handle);

// Forgets the handle without closing it and clears the fault count, as at
// program start; for tests and the soak, which start over many times.
void ResetConnection();

}  // namespace kestan
