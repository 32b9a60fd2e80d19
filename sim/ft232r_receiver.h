// The FT232R's way of handing received bytes to the host.
//
// Bytes from the line collect in the chip. They go up to the host's receive
// queue as one USB packet when a packet's worth is waiting, when the enabled
// event character arrives (unless it would be the first byte of the packet),
// or when the latency timer runs out. The timer restarts whenever a packet
// goes up, and keeps running while nothing waits, as the chip's does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/byte_fifo.h"
#include "sim/sim_time.h"

namespace kestan::sim {

struct DeliveryConfig {
    // Data bytes in one USB packet: 64 less the two modem-status bytes.
    uint32_t packetBytes = 62;
    // The latency timer until the host sets it.
    uint8_t defaultLatencyMs = 16;
};

class Ft232rReceiver {
public:
    static constexpr uint32_t kMaxPacketBytes = 256;

    explicit Ft232rReceiver(const DeliveryConfig& config);

    // As after opening the adapter: queues empty, default latency, no event
    // character, the timer starting at `now`.
    void Reset(SimTime now);
    void SetLatency(uint8_t ms, SimTime now);
    void SetEventChar(uint8_t eventChar, bool enabled);

    // A byte from the line reaches the chip at `t`; times never go back.
    void Arrive(uint8_t byte, SimTime t);
    // Lets the latency timer run up to `t`.
    void AdvanceTo(SimTime t);

    // Bytes in the host's receive queue.
    std::size_t Waiting() const { return host_.Size(); }
    // Bytes still in the chip.
    std::size_t InChip() const { return chipCount_; }
    std::size_t Read(uint8_t* out, std::size_t count) { return host_.Pop(out, count); }

    // When the last packet went up to the host's receive queue (0 before the
    // first); lets a benchmark tell the chip's delay from the host's.
    SimTime LastPacketAt() const { return lastPacketAt_; }

    uint8_t LatencyMs() const { return latencyMs_; }
    bool EventCharEnabled() const { return eventEnabled_; }
    uint8_t EventChar() const { return eventChar_; }

private:
    void SendPacket(SimTime t);

    uint32_t packetBytes_;
    uint8_t defaultLatencyMs_;
    uint8_t latencyMs_;
    SimTime latency_;
    SimTime timerStart_ = 0;
    SimTime lastPacketAt_ = 0;
    uint8_t eventChar_ = 0;
    bool eventEnabled_ = false;
    std::array<uint8_t, kMaxPacketBytes> chip_{};
    std::size_t chipCount_ = 0;
    ByteFifo host_;
};

}  // namespace kestan::sim
