/*
 * Plays an FT232R behind the backend calls, over a SerialLine. Every call funnels through Enter,
 * which reads the TimeBase once, plays the line up to that time and counts the call. It then picks
 * a status by checking, in order, vanished, scripted failure and bad handle. The operation acts
 * only on success, using the now_ that Enter stored. The single handle is the address of a member,
 * and only one open is allowed at a time. WaitForInput alone bypasses Enter, so it is never
 * counted and never failed.
 */
#include "sim/simulated_adapter.h"

#include <algorithm>
#include <cstring>

namespace kestan::sim {
namespace {

// The D2XX library accepts latency timer values in this range only.
constexpr uint8_t kMinLatencyMs = 2;
// The caller's serial and description buffers hold at least this much.
constexpr std::size_t kInfoBufferBytes = 64;


void CopyText(char* out, const char* text)
{
    if (out == nullptr) return;
    // Longer text is cut to 63 characters plus the terminator.
    const std::size_t length = std::min(std::strlen(text), kInfoBufferBytes - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

// Without vanishAfterMs the adapter never vanishes by time. With it, the adapter vanishes once the
// TimeBase has run that many milliseconds since it was made.
SimulatedAdapter::SimulatedAdapter(TimeBase& time, SerialLine& line, const AdapterFaults& faults)
    : time_(time),
      line_(line),
      failures_(faults.failFirst),
      vanishAt_(faults.vanishAfterMs ? Ms(*faults.vanishAfterMs) : kNever)
{
}

void SimulatedAdapter::Reappear()
{
    // Reappearing also closes the handle, so the host must open again. Clearing vanishAt_ keeps
    // time from making the adapter vanish a second time.
    vanished_ = false;
    vanishAt_ = kNever;
    open_ = false;
}

bool SimulatedAdapter::Vanished()
{
    // vanished_ latches and stays true until Reappear.
    if (time_.Now() >= vanishAt_) vanished_ = true;
    return vanished_;
}

FtStatus SimulatedAdapter::Enter(AdapterOp op, FtHandle handle, bool needsHandle)
{
    now_ = time_.Now();
    line_.AdvanceTo(now_);
    // The call is counted before any status is decided, so vanished and failing calls count too.
    ++calls_[Index(op)];
    // The clock has just been read for this call: on a real clock every
    // further read is another trip to the system's time source.
    if (now_ >= vanishAt_) vanished_ = true;
    // Vanishing is checked before scripted failures, so none of them is used up while the adapter
    // is gone.
    if (vanished_) return kFtDeviceNotFound;
    uint32_t& failures = failures_[Index(op)];
    if (failures > 0) {
        // kFailAlways is never decremented. Scripted failures fire before the handle check, so
        // they fire even with a wrong or closed handle.
        if (failures != kFailAlways) --failures;
        return kFtIoError;
    }
    if (needsHandle && (!open_ || handle != Handle())) return kFtInvalidHandle;
    return kFtOk;
}

FtStatus SimulatedAdapter::CreateDeviceInfoList(uint32_t* count)
{
    const FtStatus status = Enter(AdapterOp::CreateDeviceInfoList, nullptr, false);
    // Reports one device on success and zero otherwise.
    if (count) *count = status == kFtOk ? 1 : 0;
    return status;
}

FtStatus SimulatedAdapter::OpenEx(const void* arg, uint32_t flags, FtHandle* handle)
{
    FtStatus status = Enter(AdapterOp::OpenEx, nullptr, false);
    if (status == kFtOk) {
        // Only an open by description with an exact match finds the device.
        const bool ours = flags == kFtOpenByDescription && arg != nullptr &&
                          std::strcmp(static_cast<const char*>(arg), kSimAdapterDescription) == 0;
        if (!ours) {
            status = kFtDeviceNotFound;
        } else if (open_) {
            status = kFtDeviceNotOpened;  // one handle at a time, as the driver allows
        }
    }
    if (status != kFtOk) {
        // The handle is set to null on every failure.
        if (handle) *handle = nullptr;
        return status;
    }
    open_ = true;
    // A fresh open drops host bytes still queued from before and resets the receiver at now_.
    line_.DropHostPending();
    line_.Receiver().Reset(now_);
    if (handle) *handle = Handle();
    return kFtOk;
}

FtStatus SimulatedAdapter::Close(FtHandle handle)
{
    const FtStatus status = Enter(AdapterOp::Close, handle);
    if (status != kFtOk) return status;
    open_ = false;
    // Closing drops queued writes and releases any break that was held.
    line_.DropHostPending();
    line_.SetBreak(false, now_);
    return kFtOk;
}

FtStatus SimulatedAdapter::SetFlowControl(FtHandle handle, uint16_t, uint8_t, uint8_t)
{
    return Enter(AdapterOp::SetFlowControl, handle);
}

FtStatus SimulatedAdapter::SetDataCharacteristics(FtHandle handle, uint8_t, uint8_t, uint8_t)
{
    return Enter(AdapterOp::SetDataCharacteristics, handle);
}

FtStatus SimulatedAdapter::SetBaudRate(FtHandle handle, uint32_t baud)
{
    const FtStatus status = Enter(AdapterOp::SetBaudRate, handle);
    // The rate is only recorded: the line's byte time was fixed from LineConfig at construction,
    // so timing does not change.
    if (status == kFtOk) baud_ = baud;
    return status;
}

FtStatus SimulatedAdapter::SetLatencyTimer(FtHandle handle, uint8_t ms)
{
    FtStatus status = Enter(AdapterOp::SetLatencyTimer, handle);
    // The check comes after Enter, so rejected calls are still counted. No upper bound is checked.
    if (status == kFtOk && ms < kMinLatencyMs) status = kFtInvalidParameter;
    if (status == kFtOk) line_.Receiver().SetLatency(ms, now_);
    return status;
}

FtStatus SimulatedAdapter::SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t, uint8_t)
{
    const FtStatus status = Enter(AdapterOp::SetChars, handle);
    if (status == kFtOk) line_.Receiver().SetEventChar(eventChar, eventEnable != 0);
    return status;
}

FtStatus SimulatedAdapter::SetBreakOn(FtHandle handle)
{
    const FtStatus status = Enter(AdapterOp::SetBreakOn, handle);
    if (status == kFtOk) line_.SetBreak(true, now_);
    return status;
}

FtStatus SimulatedAdapter::SetBreakOff(FtHandle handle)
{
    const FtStatus status = Enter(AdapterOp::SetBreakOff, handle);
    if (status == kFtOk) line_.SetBreak(false, now_);
    return status;
}

FtStatus SimulatedAdapter::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    const FtStatus status = Enter(AdapterOp::GetStatus, handle);
    const bool ok = status == kFtOk;
    if (rxBytes) *rxBytes = ok ? static_cast<uint32_t>(line_.Receiver().Waiting()) : 0;
    if (txBytes) *txBytes = ok ? static_cast<uint32_t>(line_.HostPending()) : 0;
    // Events are always 0. On failure, all three outputs read 0.
    if (events) *events = 0;
    return status;
}

FtStatus SimulatedAdapter::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    const FtStatus status = Enter(AdapterOp::Read, handle);
    // Stays 0 on failure or with a null buffer; a null buffer still returns the OK status.
    uint32_t delivered = 0;
    // Never waits: a read asks at most for what GetStatus reported.
    if (status == kFtOk && buffer) {
        delivered = static_cast<uint32_t>(line_.Receiver().Read(static_cast<uint8_t*>(buffer), count));
    }
    if (got) *got = delivered;
    return status;
}

FtStatus SimulatedAdapter::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    const FtStatus status = Enter(AdapterOp::Write, handle);
    uint32_t taken = 0;
    if (status == kFtOk && buffer) {
        // All `count` bytes are taken at once, with no buffer limit.
        line_.HostWrite(static_cast<const uint8_t*>(buffer), count, now_);
        taken = count;
    }
    if (written) *written = taken;
    return status;
}

void SimulatedAdapter::WaitForInput(FtHandle handle, uint32_t ms)
{
    // In the fallback it sleeps one poll interval, exactly as plain polling would.
    if (!waitsForInput_ || !open_ || handle != Handle() || Vanished()) {
        SleepMs(kInputPollMs);
        return;
    }
    // Nothing reaches the line while the host waits: what crosses it until
    // then is already decided, and the line plays it now as it would have
    // tick by tick.
    const SimTime from = time_.Now();
    // When ms is no more than kInputPollMs, nothing is played and it sleeps one poll. If a byte
    // first waits at from + Ms(7), the loop stops with ticks 7 and sleeps 7 ms. If no byte
    // arrives, it sleeps ms.
    uint32_t ticks = kInputPollMs;
    for (; ticks < ms; ++ticks) {
        const SimTime at = from + Ms(ticks);
        // Stops at the vanish time, so the host wakes when its next call would find the adapter
        // gone.
        if (at >= vanishAt_) break;
        line_.AdvanceTo(at);
        if (line_.Receiver().Waiting() > 0) break;
    }
    SleepMs(ticks);
}

FtStatus SimulatedAdapter::GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial,
                                         char* description, void*)
{
    const FtStatus status = Enter(AdapterOp::GetDeviceInfo, handle);
    // The output arguments stay untouched on failure.
    if (status != kFtOk) return status;
    if (type) *type = kSimDeviceType;
    if (id) *id = kSimDeviceId;
    CopyText(serial, kSimAdapterSerial);
    CopyText(description, kSimAdapterDescription);
    return kFtOk;
}

}  // namespace kestan::sim
