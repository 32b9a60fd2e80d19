// A serial line for fuzzing: an adapter backend on the virtual clock whose
// incoming bytes, and the times they arrive, come from the fuzz input.
//
// The line answers every write by taking one turn of the script that follows
// in the input. A turn is a list of pieces; each piece arrives a number of
// milliseconds after the one before it (the first one after the write):
//
//   op     bits 0-1 kind, bit 2 last piece of the turn,
//          bits 4-6 add 256 ms each to the gap
//   gap    milliseconds after the previous piece
//   then, by kind:
//   0 raw       n, then n bytes as they are
//   1 echo      m: the bytes just written; byte (m mod length) xor m when m != 0
//   2 response  k, n, n payload bytes, s: a response frame to the last write,
//               scrambled and closed by its check the device's way, with the
//               key of the request (k = 0) or k; s spoils it: 1 check byte
//               flipped, 2 lead byte 0xAC, 3 length byte off by one
//   3 connect   r: the connect answer 0xAC 0x3A, 1 + (r mod 4) times
//
// A turn also ends with the input. The adapter itself can be made to fail
// (LineFaults). The line keeps what the core asked of it so that the targets
// can check the core's results against what really crossed the line.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "clock/virtual_clock.h"
#include "link/adapter.h"
#include "tests/fuzz/fuzz_input.h"

namespace kestan::fuzz {

// Adapter calls that fail, drawn from the input. A period n makes every n-th
// call of that kind fail; 0 means never.
struct LineFaults {
    uint8_t writeFailEvery = 0;
    uint8_t statusFailEvery = 0;
    uint8_t readFailEvery = 0;
    bool readFailsQuietly = false;  // the failing read reports success with no bytes
    uint16_t goneFromQuery = 0;     // FT_GetDeviceInfo fails from this call on (1-based)

    // Three bytes of the input.
    static LineFaults From(FuzzInput& input);
};

class FuzzLine final : public AdapterBackend {
public:
    FuzzLine(VirtualClock& clock, FuzzInput& script, LineFaults faults);

    // Takes one turn now, before any write: bytes already on the line.
    void TakeTurn();

    // --- what crossed the line ------------------------------------------
    uint32_t Writes() const { return writes_; }
    const std::vector<uint8_t>& LastWrite() const { return lastWrite_; }
    // Every byte handed to the core by a read since the last write.
    const std::vector<uint8_t>& ReadSinceWrite() const { return readSinceWrite_; }
    // Connect answers (0xAC 0x3A within one read) in reads made after a write
    // since the last ResetCounts.
    uint32_t AnswersRead() const { return answersRead_; }
    uint32_t DeviceQueries() const { return deviceQueries_; }
    void ResetCounts();

    // --- AdapterBackend --------------------------------------------------
    FtStatus CreateDeviceInfoList(uint32_t* count) override;
    FtStatus OpenEx(const void* arg, uint32_t flags, FtHandle* handle) override;
    FtStatus Close(FtHandle handle) override;
    FtStatus SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff) override;
    FtStatus SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity) override;
    FtStatus SetBaudRate(FtHandle handle, uint32_t baud) override;
    FtStatus SetLatencyTimer(FtHandle handle, uint8_t ms) override;
    FtStatus SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                      uint8_t errorEnable) override;
    FtStatus SetBreakOn(FtHandle handle) override;
    FtStatus SetBreakOff(FtHandle handle) override;
    FtStatus GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events) override;
    FtStatus Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got) override;
    FtStatus Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written) override;
    FtStatus GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                           void* reserved) override;

private:
    void Schedule(uint64_t at, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Piece(uint8_t kind);
    uint32_t Due() const;
    FtStatus Check(FtHandle handle) const;
    void NoteProgress();

    VirtualClock& clock_;
    FuzzInput& script_;
    LineFaults faults_;
    std::deque<std::pair<uint64_t, uint8_t>> queue_;  // (arrival, byte) by arrival; times never wrap
    bool open_ = false;

    uint32_t writes_ = 0;
    uint32_t statusCalls_ = 0;
    uint32_t readCalls_ = 0;
    uint32_t deviceQueries_ = 0;
    uint32_t reported_ = 0;  // bytes the last status query reported
    std::vector<uint8_t> lastWrite_;
    std::vector<uint8_t> readSinceWrite_;
    uint32_t answersRead_ = 0;
    bool writtenSinceReset_ = false;

    // A core that keeps asking while neither time moves nor a byte is taken
    // is stuck in a loop: counted here and reported.
    uint64_t idleAt_ = 0;
    uint32_t idleCalls_ = 0;
};

}  // namespace kestan::fuzz
