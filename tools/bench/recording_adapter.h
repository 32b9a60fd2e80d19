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
#include "link/pass_through_adapter.h"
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

class RecordingAdapter final : public PassThroughAdapter {
public:
    using PacketProbe = std::function<sim::SimTime()>;

    // `inner` does the work; `clock` drives the run; `lastPacket` tells when
    // the adapter last moved received bytes up to the host.
    RecordingAdapter(AdapterBackend& inner, VirtualClock& clock, PacketProbe lastPacket);

    const std::vector<AdapterEvent>& Events() const { return events_; }

    // The calls whose arguments go into the record; the rest pass through.
    FtStatus GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events) override;
    FtStatus Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got) override;
    FtStatus Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written) override;

private:
    void After(AdapterOp op, FtStatus status) override;

    VirtualClock& clock_;
    PacketProbe lastPacket_;
    std::vector<AdapterEvent> events_;
};

}  // namespace kestan::bench
