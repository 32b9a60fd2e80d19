/*
 * Implements the fuzzing line's adapter backend. Each Write records the bytes, then TakeTurn reads
 * one turn of the script, and Schedule files its pieces into queue_, a deque of (arrival time,
 * byte) pairs kept sorted by time. GetStatus reports how many queued bytes are due by the virtual
 * clock, and Read may take only up to that report, popping them from the front. LineFaults periods
 * make chosen calls fail, and NoteProgress aborts a core that keeps calling while neither time
 * passes nor bytes are taken.
 */
#include "tests/fuzz/fuzz_line.h"

#include <algorithm>
#include <cstring>

#include "protocol/frame.h"
#include "tests/fuzz/fuzz_check.h"

namespace kestan::fuzz {
namespace {

enum PieceKind : uint8_t { kRaw = 0, kEcho = 1, kResponse = 2, kConnect = 3 };
constexpr uint8_t kLastPiece = 0x04;
// The three-bit field in bits 4-6 is multiplied by this: op 0x35 has field 3, so 768 ms plus the
// gap byte.
constexpr uint32_t kGapStepMs = 256;

// The spoil byte is taken mod 4, so 5 flips the check byte just as 1 does.
enum Spoil : uint8_t { kIntact = 0, kCheckFlipped = 1, kConnectLeadByte = 2, kLengthOff = 3 };

// Far more calls than any poll loop makes in one millisecond of virtual time.
constexpr uint32_t kIdleCallLimit = 1'000'000;

// Period 0 never fires; period 3 fires on calls 3, 6, 9 and so on.
bool Every(uint32_t count, uint8_t period) { return period != 0 && count % period == 0; }

// Lead, key, length, then the scrambled payload. The CRC covers all of these and is appended low
// byte first. Each spoil is applied after the CRC is computed, so it no longer matches the frame.
// A length of 255 pushed off by one wraps to 0.
std::vector<uint8_t> ResponseFrame(uint8_t key, std::span<const uint8_t> payload, uint8_t spoil)
{
    std::vector<uint8_t> frame{kResponseLead, key, static_cast<uint8_t>(payload.size())};
    for (uint8_t p : payload) frame.push_back(ScrambleByte(p, key));
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    switch (spoil % 4) {
    case kCheckFlipped: frame.back() ^= 0x01; break;
    case kConnectLeadByte: frame[0] = kConnectLead; break;
    case kLengthOff: ++frame[2]; break;
    default: break;
    }
    return frame;
}

}  // namespace

// Input byte 0x32 makes every 2nd write and every 3rd status query fail. The third byte fills only
// the low half of goneFromQuery.
LineFaults LineFaults::From(FuzzInput& input)
{
    LineFaults faults;
    const uint8_t periods = input.Byte();
    faults.writeFailEvery = periods & 0x0F;
    faults.statusFailEvery = periods >> 4;
    const uint8_t reads = input.Byte();
    faults.readFailEvery = reads & 0x0F;
    faults.readFailsQuietly = (reads & 0x10) != 0;
    faults.goneFromQuery = input.Byte();
    return faults;
}

// Idle counting starts from the time at construction.
FuzzLine::FuzzLine(VirtualClock& clock, FuzzInput& script, LineFaults faults)
    : clock_(clock), script_(script), faults_(faults), idleAt_(clock.Elapsed())
{
}

void FuzzLine::ResetCounts()
{
    answersRead_ = 0;
    writtenSinceReset_ = false;
}

// upper_bound puts the new bytes after every byte due at the same or an earlier time. The queue
// stays sorted, and equal times keep the order in which they were scheduled.
void FuzzLine::Schedule(uint64_t at, const std::vector<uint8_t>& bytes)
{
    auto pos = std::upper_bound(queue_.begin(), queue_.end(), at,
                                [](uint64_t t, const std::pair<uint64_t, uint8_t>& e) { return t < e.first; });
    std::vector<std::pair<uint64_t, uint8_t>> entries;
    for (uint8_t b : bytes) entries.emplace_back(at, b);
    queue_.insert(pos, entries.begin(), entries.end());
}

std::vector<uint8_t> FuzzLine::Piece(uint8_t kind)
{
    switch (kind) {
    case kRaw: {
        const auto run = script_.Take(script_.Byte());
        return {run.begin(), run.end()};
    }
    // A 4-byte write with m = 6 gets byte 6 mod 4 = 2 xored with 6. With nothing written yet, the
    // echo is empty.
    case kEcho: {
        std::vector<uint8_t> echo = lastWrite_;
        const uint8_t m = script_.Byte();
        if (m != 0 && !echo.empty()) echo[m % echo.size()] ^= m;
        return echo;
    }
    case kResponse: {
        const uint8_t k = script_.Byte();
        // With k = 0 the key is the second byte of the last write, or 0 when that write was
        // shorter than two bytes.
        const uint8_t key = k != 0 ? k : (lastWrite_.size() > 1 ? lastWrite_[1] : 0);
        const auto payload = script_.Take(script_.Byte());
        return ResponseFrame(key, payload, script_.Byte());
    }
    // Kind 3; callers pass only op & 0x03, so no other value arrives here.
    default: {
        std::vector<uint8_t> answers;
        const int repeats = 1 + script_.Byte() % 4;
        for (int i = 0; i < repeats; ++i) answers.insert(answers.end(), {kConnectLead, kConnectKey});
        return answers;
    }
    }
}

// Each gap adds to the previous piece's time, so a turn's pieces never arrive out of order.
// Example: op 0x16 is a response (bits 0-1 = 2) with bit 2 set, so it ends the turn. Its field of
// 1 plus a gap of 10 puts it at now + 266 ms.
void FuzzLine::TakeTurn()
{
    uint64_t at = clock_.Elapsed();
    while (!script_.Empty()) {
        const uint8_t op = script_.Byte();
        at += script_.Byte() + kGapStepMs * ((op >> 4) & 0x07);
        Schedule(at, Piece(op & 0x03));
        if (op & kLastPiece) break;
    }
}

uint32_t FuzzLine::Due() const
{
    // Since the queue is sorted, the position past the last byte due by now is the number of bytes
    // due.
    const auto end = std::upper_bound(queue_.begin(), queue_.end(), clock_.Elapsed(),
                                      [](uint64_t t, const std::pair<uint64_t, uint8_t>& e) { return t < e.first; });
    return static_cast<uint32_t>(end - queue_.begin());
}

FtStatus FuzzLine::Check(FtHandle handle) const
{
    FUZZ_CHECK(handle != nullptr, "the core called the adapter with a null handle");
    // A closed line, or a handle other than this object's address from OpenEx, is invalid.
    return open_ && handle == this ? kFtOk : kFtInvalidHandle;
}

void FuzzLine::NoteProgress()
{
    // Time moving resets the idle count; so does a Read that takes bytes.
    if (clock_.Elapsed() != idleAt_) {
        idleAt_ = clock_.Elapsed();
        idleCalls_ = 0;
        return;
    }
    ++idleCalls_;
    FUZZ_CHECK(idleCalls_ < kIdleCallLimit, "%u adapter calls without time passing or a byte taken: a busy loop",
               idleCalls_);
}

FtStatus FuzzLine::CreateDeviceInfoList(uint32_t* count)
{
    *count = 1;
    return kFtOk;
}

FtStatus FuzzLine::OpenEx(const void*, uint32_t, FtHandle* handle)
{
    // The handle is the line itself, which Check compares against.
    open_ = true;
    *handle = this;
    return kFtOk;
}

FtStatus FuzzLine::Close(FtHandle handle)
{
    const FtStatus s = Check(handle);
    if (s == kFtOk) open_ = false;
    return s;
}

FtStatus FuzzLine::SetFlowControl(FtHandle handle, uint16_t, uint8_t, uint8_t) { return Check(handle); }
FtStatus FuzzLine::SetDataCharacteristics(FtHandle handle, uint8_t, uint8_t, uint8_t) { return Check(handle); }
FtStatus FuzzLine::SetBaudRate(FtHandle handle, uint32_t) { return Check(handle); }
FtStatus FuzzLine::SetLatencyTimer(FtHandle handle, uint8_t) { return Check(handle); }
FtStatus FuzzLine::SetChars(FtHandle handle, uint8_t, uint8_t, uint8_t, uint8_t) { return Check(handle); }
FtStatus FuzzLine::SetBreakOn(FtHandle handle) { return Check(handle); }
FtStatus FuzzLine::SetBreakOff(FtHandle handle) { return Check(handle); }

FtStatus FuzzLine::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    NoteProgress();
    // Cleared before any failure, so a failed query leaves the core nothing it may read.
    reported_ = 0;
    // Counted before Check, so calls with a bad handle also advance the failure period.
    ++statusCalls_;
    FtStatus s = Check(handle);
    if (s == kFtOk && Every(statusCalls_, faults_.statusFailEvery)) s = kFtIoError;
    // A failed query leaves the caller's variables as they were.
    if (s != kFtOk) return s;
    reported_ = Due();
    *rxBytes = reported_;
    *txBytes = 0;
    *events = 0;
    return s;
}

FtStatus FuzzLine::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    // A real adapter asked for more than has arrived waits for the rest.
    FUZZ_CHECK(count <= reported_, "read of %u bytes after a status query reported %u", count, reported_);
    *got = 0;
    ++readCalls_;
    FtStatus s = Check(handle);
    if (s == kFtOk && Every(readCalls_, faults_.readFailEvery)) {
        // A quiet failure pops nothing, and got stays 0.
        if (faults_.readFailsQuietly) return kFtOk;
        s = kFtIoError;
    }
    if (s != kFtOk) return s;

    auto* out = static_cast<uint8_t*>(buffer);
    const uint32_t n = std::min(count, Due());
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = queue_.front().second;
        queue_.pop_front();
    }
    *got = n;
    // A second Read without a new status query may take only what the last report left.
    reported_ -= n;
    if (n > 0) idleCalls_ = 0;
    readSinceWrite_.insert(readSinceWrite_.end(), out, out + n);
    if (writtenSinceReset_) {
        // Only pairs lying within one read are counted; a pair split across two reads is not.
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (out[i] == kConnectLead && out[i + 1] == kConnectKey) ++answersRead_;
        }
    }
    return s;
}

FtStatus FuzzLine::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    NoteProgress();
    const auto* in = static_cast<const uint8_t*>(buffer);
    // Recorded even when the write then fails, so echoes and default response keys follow what the
    // core tried to send.
    lastWrite_.assign(in, in + count);
    readSinceWrite_.clear();
    writtenSinceReset_ = true;
    ++writes_;
    FtStatus s = Check(handle);
    if (s == kFtOk && Every(writes_, faults_.writeFailEvery)) s = kFtIoError;
    *written = s == kFtOk ? count : 0;
    // Whatever the line does next is in the script, even after a failed write:
    // noise does not wait for a request.
    TakeTurn();
    return s;
}

FtStatus FuzzLine::GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                                 void* reserved)
{
    NoteProgress();
    FUZZ_CHECK(reserved == nullptr, "FT_GetDeviceInfo with a reserved argument");
    FtStatus s = Check(handle);
    ++deviceQueries_;
    // With goneFromQuery 3, the third and every later query fail. Queries with a bad handle return
    // earlier but still count.
    if (s == kFtOk && faults_.goneFromQuery != 0 && deviceQueries_ >= faults_.goneFromQuery) s = kFtDeviceNotFound;
    if (s != kFtOk) return s;
    *type = 5;  // FT232R
    *id = 0x04036001;
    std::strcpy(serial, "FUZZ0001");
    std::strcpy(description, "FT232R USB UART");
    return s;
}

}  // namespace kestan::fuzz
