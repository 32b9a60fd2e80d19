/*
 * Records each adapter call that bears on line time as an AdapterEvent, stamped with the virtual
 * clock's time and sleep count, while the wrapped backend does the actual work. After appends the
 * event for a call. The GetStatus, Read and Write overrides then fill in the newest event with the
 * byte count waiting, the bytes delivered or the frame sent. They therefore rely on After having
 * run for their own call inside the PassThroughAdapter call, so that events_.back() is that call's
 * event.
 */
#include "tools/bench/recording_adapter.h"

namespace kestan::bench {

namespace {

// What each operation is in the record; the device list says nothing about
// time on the line and is left out.
struct OpRecord {
    bool recorded;
    Call call;
};
// Maps an operation to its Call kind and whether it is kept at all; CreateDeviceInfoList is
// dropped.
constexpr OpRecord RecordOf(AdapterOp op)
{
    switch (op) {
    case AdapterOp::CreateDeviceInfoList: return {false, Call::Open};
    case AdapterOp::OpenEx: return {true, Call::Open};
    case AdapterOp::Close: return {true, Call::Close};
    case AdapterOp::SetFlowControl:
    case AdapterOp::SetDataCharacteristics:
    case AdapterOp::SetBaudRate:
    case AdapterOp::SetLatencyTimer:
    case AdapterOp::SetChars: return {true, Call::Setting};
    case AdapterOp::SetBreakOn: return {true, Call::BreakOn};
    case AdapterOp::SetBreakOff: return {true, Call::BreakOff};
    case AdapterOp::GetStatus: return {true, Call::Status};
    case AdapterOp::Read: return {true, Call::Read};
    case AdapterOp::Write: return {true, Call::Write};
    case AdapterOp::GetDeviceInfo: return {true, Call::DeviceInfo};
    }
    // Reached only for an op value outside the listed cases; such a call is not recorded.
    return {false, Call::Open};
}

}  // namespace

RecordingAdapter::RecordingAdapter(AdapterBackend& inner, VirtualClock& clock, PacketProbe lastPacket)
    : PassThroughAdapter(inner), clock_(clock), lastPacket_(std::move(lastPacket))
{
}

void RecordingAdapter::After(AdapterOp op, FtStatus status)
{
    const OpRecord record = RecordOf(op);
    if (!record.recorded) return;
    AdapterEvent event{};
    event.call = record.call;
    event.status = status;
    // The clock's elapsed time, converted with sim::Ms into simulated units.
    event.at = sim::Ms(clock_.Elapsed());
    // The running sleep count, so the sleeps within a step are the difference between two events'
    // counts.
    event.sleepsBefore = clock_.SleepCalls();
    events_.push_back(std::move(event));
}

FtStatus RecordingAdapter::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    // Read into a local so the count is recorded even when the caller passes a null rxBytes.
    uint32_t waiting = 0;
    const FtStatus status = PassThroughAdapter::GetStatus(handle, &waiting, txBytes, events);
    if (rxBytes) *rxBytes = waiting;
    events_.back().waiting = waiting;
    return status;
}

FtStatus RecordingAdapter::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    uint32_t delivered = 0;
    const FtStatus status = PassThroughAdapter::Read(handle, buffer, count, &delivered);
    if (got) *got = delivered;
    AdapterEvent& event = events_.back();
    // Zero when no probe was given.
    event.lastPacketAt = lastPacket_ ? lastPacket_() : 0;
    // A read that delivered nothing leaves bytes empty.
    if (buffer && delivered > 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        event.bytes.assign(bytes, bytes + delivered);
    }
    return status;
}

FtStatus RecordingAdapter::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    const FtStatus status = PassThroughAdapter::Write(handle, buffer, count, written);
    AdapterEvent& event = events_.back();
    if (buffer) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        // Copies all count bytes asked for, whatever *written reports.
        event.bytes.assign(bytes, bytes + count);
    }
    return status;
}

}  // namespace kestan::bench
