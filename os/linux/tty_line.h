// One open serial tty: opening it exclusively, its line settings through
// termios, and the byte traffic, none of which ever blocks for long.
//
// Every function takes the descriptor of a tty opened with OpenTty and
// reports failure as false (or nullopt), with errno saying why (EIO also for
// a hang-up, ETIMEDOUT for a write that found no room in time); it never
// throws.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestan::os {

// Opens `path` read-write, non-blocking, without making it the controlling
// terminal, and takes it exclusively (TIOCEXCL against other openers, and an
// advisory lock, which also holds between programs run by root). Returns the
// descriptor, or -1 with a one-line reason in `error` (missing, a directory,
// not a tty, busy, not permitted); `why`, when given, then says which.
enum class TtyOpenFailure { None, Missing, NotATerminal, InUse, NotPermitted, Other };
int OpenTty(const std::string& path, std::string& error, TtyOpenFailure* why = nullptr);
// Gives up the exclusive claim and closes the descriptor.
void CloseTty(int fd);

// Each setter changes only its own part of the termios settings and
// succeeds only when the tty reports the change back as made.
bool SetRaw(int fd);                // no line editing, translation, echo or signals
bool SetNoFlowControl(int fd);      // neither RTS/CTS nor XON/XOFF
bool SetEightNoneOne(int fd);       // 8 data bits, no parity, 1 stop bit
bool SetSpeed(int fd, speed_t speed);
// The termios speed for `baud` bits per second, when the kernel has one.
std::optional<speed_t> SpeedOfBaud(uint32_t baud);

// Asks the driver for ASYNC_LOW_LATENCY; true when the tty then reports it
// set. ftdi_sio answers it with a latency timer of 1 ms.
bool SetLowLatency(int fd);
// Whether the tty reports ASYNC_LOW_LATENCY set (false also when it cannot say).
bool LowLatencySet(int fd);

bool SetBreak(int fd, bool on);

// Bytes waiting to be read, and bytes not yet sent.
std::optional<uint32_t> InputCount(int fd);
std::optional<uint32_t> OutputCount(int fd);

// Reads what is there, at most `count` bytes, without waiting; nothing there
// is success with `got` 0. False when the tty has hung up or failed.
bool ReadAvailable(int fd, void* buffer, uint32_t count, uint32_t& got);
// Hands all `count` bytes to the tty, waiting for room while the tty is
// full, for at most `timeoutMs` in all. True only when every byte went.
bool WriteAll(int fd, const void* data, uint32_t count, uint32_t& written, int timeoutMs);

// False once the tty is gone: hung up (the USB device was unplugged, the
// other side of a pseudo-terminal closed) or no longer answering.
bool StillThere(int fd);
// Whether the tty has hung up (one poll, for calls made every millisecond).
bool HungUp(int fd);
// Waits up to `timeoutMs` for a byte to read. True when one waits; false
// after the time, or at once when the tty has hung up or failed (which the
// next call on it finds out).
bool WaitReadable(int fd, int timeoutMs);
// Whether a call that failed with `error` failed because the tty is gone:
// the errors a vanished USB device or a hung-up tty gives (EIO, ENODEV,
// ENXIO), or a tty that no longer answers.
bool Vanished(int fd, int error);

}  // namespace kestan::os
