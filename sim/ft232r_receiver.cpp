/*
 * Carries out the chip model of its header: Arrive and SetLatency first run AdvanceTo, so any
 * timer expiry before the new time is settled under the old state, and each packet goes through
 * SendPacket, which empties the chip into the host queue and restarts the timer at the packet's
 * time.
 */
#include "sim/ft232r_receiver.h"

#include <algorithm>

namespace kestan::sim {

Ft232rReceiver::Ft232rReceiver(const DeliveryConfig& config)
    : packetBytes_(std::clamp<uint32_t>(config.packetBytes, 1, kMaxPacketBytes)),
      defaultLatencyMs_(std::max<uint8_t>(config.defaultLatencyMs, 1)),
      latencyMs_(defaultLatencyMs_),
      latency_(Ms(latencyMs_))
{
}

void Ft232rReceiver::Reset(SimTime now)
{
    host_.Clear();
    chipCount_ = 0;
    latencyMs_ = defaultLatencyMs_;
    latency_ = Ms(latencyMs_);
    timerStart_ = now;
    eventEnabled_ = false;
    eventChar_ = 0;
}

void Ft232rReceiver::SetLatency(uint8_t ms, SimTime now)
{
    AdvanceTo(now);
    latencyMs_ = std::max<uint8_t>(ms, 1);
    latency_ = Ms(latencyMs_);
    timerStart_ = now;
}

void Ft232rReceiver::SetEventChar(uint8_t eventChar, bool enabled)
{
    eventChar_ = eventChar;
    eventEnabled_ = enabled;
}

void Ft232rReceiver::AdvanceTo(SimTime t)
{
    SimTime expiry = timerStart_ + latency_;
    if (expiry > t) return;
    // A waiting packet goes up at the expiry time, not at t; then the timer is aligned to its last
    // period start at or before t, e.g. start 0, latency 16, t 50: a packet at 16, then the timer
    // starts at 48.
    if (chipCount_ > 0) {
        SendPacket(expiry);
        if (expiry + latency_ > t) return;
    }
    // Nothing waits: the timer runs out and restarts without sending.
    timerStart_ += (t - timerStart_) / latency_ * latency_;
}

void Ft232rReceiver::Arrive(uint8_t byte, SimTime t)
{
    AdvanceTo(t);
    chip_[chipCount_++] = byte;
    if (chipCount_ >= packetBytes_) {
        SendPacket(t);
    } else if (eventEnabled_ && byte == eventChar_ && chipCount_ > 1) {
        SendPacket(t);
    }
}

void Ft232rReceiver::SendPacket(SimTime t)
{
    host_.Push(chip_.data(), chipCount_);
    chipCount_ = 0;
    timerStart_ = t;
    lastPacketAt_ = t;
}

}  // namespace kestan::sim
