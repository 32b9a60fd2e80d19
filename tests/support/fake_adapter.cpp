/*
 * Simulates the serial adapter's driver on a virtual clock. Every entry point goes through Enter,
 * which logs a Call with the current tick and picks a status from presence, forced failures and
 * handle checks. Bytes to be read are queued with arrival times and become visible to GetStatus
 * and Read only once the clock reaches them. Writes are logged and passed to an optional hook.
 * OpenEx marks the adapter open and hands out the adapter itself as the handle, which later calls
 * must pass back.
 */
#include "support/fake_adapter.h"

#include <algorithm>
#include <cstring>

namespace kestan::test {
FakeAdapter::FakeAdapter(VirtualClock& clock) : clock_(clock) {}

void FakeAdapter::Arrive(uint32_t atTime, std::vector<uint8_t> bytes)
{
    // Keep the queue in arrival order; bytes of one call stay together.
    auto at = std::upper_bound(queue_.begin(), queue_.end(), atTime,
                               [](uint32_t t, const std::pair<uint32_t, uint8_t>& e) { return t < e.first; });
    // upper_bound finds the first entry due after atTime, so bytes queued for the same tick by an
    // earlier call stay ahead of these.
    std::vector<std::pair<uint32_t, uint8_t>> entries;
    for (uint8_t b : bytes) entries.emplace_back(atTime, b);
    queue_.insert(at, entries.begin(), entries.end());
}

std::vector<Call> FakeAdapter::CallsOf(Op op) const
{
    std::vector<Call> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out), [op](const Call& c) { return c.op == op; });
    return out;
}

int FakeAdapter::Count(Op op) const
{
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
}

uint32_t FakeAdapter::Due() const
{
    const uint32_t now = clock_.Ticks();
    uint32_t n = 0;
    for (const auto& [time, byte] : queue_) {
        // The signed difference keeps the comparison right across a wrap of the tick counter.
        // Because the queue is sorted, the first byte not yet due ends the count.
        if (static_cast<int32_t>(now - time) < 0) break;
        ++n;
    }
    return n;
}

FtStatus FakeAdapter::Enter(Op op, FtHandle handle, std::vector<uint32_t> args, bool needsHandle)
{
    // The status starts as OK and the first matching check below wins, so an absent device reports
    // not found even when a failure is forced.
    Call call{op, clock_.Ticks(), std::move(args), {}, handle, kFtOk};
    // Null handles are counted for calls that need a handle, whatever status follows.
    if (needsHandle && handle == nullptr) ++nullHandleCalls_;
    if (!present_) {
        call.status = kFtDeviceNotFound;
    } else if (failAlways_.count(op)) {
        call.status = kFtIoError;
    } else if (auto it = failNext_.find(op); it != failNext_.end() && it->second > 0) {
        --it->second;
        call.status = kFtIoError;
    } else if (needsHandle && (!open_ || handle != this)) {
        call.status = kFtInvalidHandle;
    }
    calls_.push_back(call);
    return call.status;
}

FtStatus FakeAdapter::CreateDeviceInfoList(uint32_t* count)
{
    FtStatus s = Enter(Op::CreateDeviceInfoList, nullptr, {}, false);
    // One device is reported on success and none on failure.
    if (count) *count = s == kFtOk ? 1 : 0;
    return s;
}

FtStatus FakeAdapter::OpenEx(const void* arg, uint32_t flags, FtHandle* handle)
{
    FtStatus s = Enter(Op::OpenEx, nullptr, {flags}, false);
    // Only opening by description with exactly this description succeeds. Anything else becomes
    // not found, both in the return value and in the logged call.
    if (s == kFtOk && (flags != kFtOpenByDescription || std::strcmp(static_cast<const char*>(arg), "FT232R USB UART") != 0))
        s = calls_.back().status = kFtDeviceNotFound;
    if (s == kFtOk) {
        open_ = true;
        *handle = this;
    }
    return s;
}

FtStatus FakeAdapter::Close(FtHandle handle)
{
    FtStatus s = Enter(Op::Close, handle, {});
    if (s == kFtOk) open_ = false;
    return s;
}

FtStatus FakeAdapter::SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff)
{
    return Enter(Op::SetFlowControl, handle, {mode, xon, xoff});
}

FtStatus FakeAdapter::SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity)
{
    return Enter(Op::SetDataCharacteristics, handle, {bits, stop, parity});
}

FtStatus FakeAdapter::SetBaudRate(FtHandle handle, uint32_t baud) { return Enter(Op::SetBaudRate, handle, {baud}); }

FtStatus FakeAdapter::SetLatencyTimer(FtHandle handle, uint8_t ms) { return Enter(Op::SetLatencyTimer, handle, {ms}); }

FtStatus FakeAdapter::SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                               uint8_t errorEnable)
{
    return Enter(Op::SetChars, handle, {eventChar, eventEnable, errorChar, errorEnable});
}

FtStatus FakeAdapter::SetBreakOn(FtHandle handle) { return Enter(Op::SetBreakOn, handle, {}); }

FtStatus FakeAdapter::SetBreakOff(FtHandle handle) { return Enter(Op::SetBreakOff, handle, {}); }

FtStatus FakeAdapter::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    FtStatus s = Enter(Op::GetStatus, handle, {});
    // Queued bytes are reported only on success. The logged args are replaced by that count, so
    // tests see what GetStatus answered.
    const uint32_t due = s == kFtOk ? Due() : 0;
    calls_.back().args = {due};
    if (rxBytes) *rxBytes = due;
    if (txBytes) *txBytes = 0;
    if (events) *events = 0;
    return s;
}

FtStatus FakeAdapter::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    FtStatus s = Enter(Op::Read, handle, {count});
    *got = 0;
    if (s != kFtOk) return s;
    // Returns at most count bytes, and only those already due: a request for 10 bytes with 3 due
    // returns 3 without waiting.
    const uint32_t n = std::min(count, Due());
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = queue_.front().second;
        // The bytes handed out are logged with the call.
        calls_.back().bytes.push_back(out[i]);
        queue_.pop_front();
    }
    *got = n;
    return s;
}

FtStatus FakeAdapter::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    FtStatus s = Enter(Op::Write, handle, {count});
    const auto* in = static_cast<const uint8_t*>(buffer);
    // The bytes are logged even when the call fails, but the hook runs only after a successful
    // write.
    std::vector<uint8_t> bytes(in, in + count);
    calls_.back().bytes = bytes;
    *written = s == kFtOk ? count : 0;
    if (s == kFtOk && onWrite_) onWrite_(bytes);
    return s;
}

FtStatus FakeAdapter::GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                                    void* reserved)
{
    // The logged argument records only whether reserved was null.
    FtStatus s = Enter(Op::GetDeviceInfo, handle, {reserved == nullptr ? 0u : 1u});
    if (s == kFtOk) {
        *type = 5;  // FT232R
        *id = 0x04036001;
        std::strcpy(serial, "KESTAN01");
        std::strcpy(description, "FT232R USB UART");
    }
    return s;
}

}  // namespace kestan::test
