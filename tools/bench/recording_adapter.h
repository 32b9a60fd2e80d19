// An adapter backend that forwards every call to another one (the
// simulator's) and writes down what the core asked and got, and when: the
// raw material of the benchmark's time accounting. It changes nothing on the
// way; the core cannot tell it is there.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "clock/virtual_clock.h"
#include "link/adapter.h"
#include "sim/sim_time.h"

namespace kestan::bench {

enum class Call : uint8_t { Open, Close, Setting, BreakOn, BreakOff, Status, Read, Write, DeviceInfo };

struct AdapterEvent {
    Call call;
    FtStatus status;
    sim::SimTime at;            // virtual time of the call
    uint64_t sleepsBefore;      // the clock's sleep count at the call
    uint32_t waiting;           // Status: bytes reported waiting
    // When the last byte seen by the host so far went up from the chip:
    // recorded on Read, to tell the chip's delay from the host's.
    sim::SimTime lastPacketAt;
    std::vector<uint8_t> bytes;  // Write: the frame sent; Read: bytes delivered
};

class RecordingAdapter final : public AdapterBackend {
public:
    using PacketProbe = std::function<sim::SimTime()>;

    // `inner` does the work; `clock` drives the run; `lastPacket` tells when
    // the adapter last moved received bytes up to the host.
    RecordingAdapter(AdapterBackend& inner, VirtualClock& clock, PacketProbe lastPacket);

    const std::vector<AdapterEvent>& Events() const { return events_; }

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
    AdapterEvent& Record(Call call, FtStatus status);

    AdapterBackend& inner_;
    VirtualClock& clock_;
    PacketProbe lastPacket_;
    std::vector<AdapterEvent> events_;
};

}  // namespace kestan::bench
