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

// Results of OpenAdapter.
inline constexpr int kAdapterOpen = 0;
inline constexpr int kAdapterListFailed = 101;
inline constexpr int kAdapterOpenFailed = 102;
// Result of SetAdapterLatency and SetAdapterChars after a logged failure.
inline constexpr int kAdapterSettingFailed = 2;

// The open handle, null while closed.
FtHandle AdapterHandle();
// Non-zero once the adapter has failed since it was last opened.
int LinkFaults();
void CountLinkFault();      // a request that could not be handed over
void MarkAdapterGone();     // the presence test failed

int OpenAdapter(int quiet);
void WaitForAdapter();
int SetAdapterLatency();
int SetAdapterChars();
void SendBreakPulse();
void DrainInput();
// Discards what waits in reads of at most `chunk` bytes into `scratch`; the
// transaction engine drains this way with buffers of its own size.
void DrainInputWith(uint8_t* scratch, uint32_t chunk);
void CloseAdapter();

// Forgets the handle without closing it and clears the fault count, as at
// program start; for tests and the soak, which start over many times.
void ResetConnection();

}  // namespace kestan
