#include "tools/bench/recording_adapter.h"

namespace kestan::bench {

RecordingAdapter::RecordingAdapter(AdapterBackend& inner, VirtualClock& clock, PacketProbe lastPacket)
    : inner_(inner), clock_(clock), lastPacket_(std::move(lastPacket))
{
}

AdapterEvent& RecordingAdapter::Record(Call call, FtStatus status)
{
    AdapterEvent event{};
    event.call = call;
    event.status = status;
    event.at = sim::Ms(clock_.Elapsed());
    event.sleepsBefore = clock_.SleepCalls();
    events_.push_back(std::move(event));
    return events_.back();
}

FtStatus RecordingAdapter::CreateDeviceInfoList(uint32_t* count)
{
    return inner_.CreateDeviceInfoList(count);  // says nothing about time on the line
}

FtStatus RecordingAdapter::OpenEx(const void* arg, uint32_t flags, FtHandle* handle)
{
    const FtStatus status = inner_.OpenEx(arg, flags, handle);
    Record(Call::Open, status);
    return status;
}

FtStatus RecordingAdapter::Close(FtHandle handle)
{
    const FtStatus status = inner_.Close(handle);
    Record(Call::Close, status);
    return status;
}

FtStatus RecordingAdapter::SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff)
{
    const FtStatus status = inner_.SetFlowControl(handle, mode, xon, xoff);
    Record(Call::Setting, status);
    return status;
}

FtStatus RecordingAdapter::SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity)
{
    const FtStatus status = inner_.SetDataCharacteristics(handle, bits, stop, parity);
    Record(Call::Setting, status);
    return status;
}

FtStatus RecordingAdapter::SetBaudRate(FtHandle handle, uint32_t baud)
{
    const FtStatus status = inner_.SetBaudRate(handle, baud);
    Record(Call::Setting, status);
    return status;
}

FtStatus RecordingAdapter::SetLatencyTimer(FtHandle handle, uint8_t ms)
{
    const FtStatus status = inner_.SetLatencyTimer(handle, ms);
    Record(Call::Setting, status);
    return status;
}

FtStatus RecordingAdapter::SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                                    uint8_t errorEnable)
{
    const FtStatus status = inner_.SetChars(handle, eventChar, eventEnable, errorChar, errorEnable);
    Record(Call::Setting, status);
    return status;
}

FtStatus RecordingAdapter::SetBreakOn(FtHandle handle)
{
    const FtStatus status = inner_.SetBreakOn(handle);
    Record(Call::BreakOn, status);
    return status;
}

FtStatus RecordingAdapter::SetBreakOff(FtHandle handle)
{
    const FtStatus status = inner_.SetBreakOff(handle);
    Record(Call::BreakOff, status);
    return status;
}

FtStatus RecordingAdapter::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    uint32_t waiting = 0;
    const FtStatus status = inner_.GetStatus(handle, &waiting, txBytes, events);
    if (rxBytes) *rxBytes = waiting;
    Record(Call::Status, status).waiting = waiting;
    return status;
}

FtStatus RecordingAdapter::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    uint32_t delivered = 0;
    const FtStatus status = inner_.Read(handle, buffer, count, &delivered);
    if (got) *got = delivered;
    AdapterEvent& event = Record(Call::Read, status);
    event.lastPacketAt = lastPacket_ ? lastPacket_() : 0;
    if (buffer && delivered > 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        event.bytes.assign(bytes, bytes + delivered);
    }
    return status;
}

FtStatus RecordingAdapter::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    const FtStatus status = inner_.Write(handle, buffer, count, written);
    AdapterEvent& event = Record(Call::Write, status);
    if (buffer) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        event.bytes.assign(bytes, bytes + count);
    }
    return status;
}

FtStatus RecordingAdapter::GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial,
                                         char* description, void* reserved)
{
    const FtStatus status = inner_.GetDeviceInfo(handle, type, id, serial, description, reserved);
    Record(Call::DeviceInfo, status);
    return status;
}

}  // namespace kestan::bench
