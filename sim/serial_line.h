// The half-duplex serial line between the adapter and the device.
//
// The host's writes queue up and cross the wire one byte after another at
// line speed. As each byte completes it comes back to the adapter's receiver
// (the echo, when the line echoes) and reaches the device. The device's
// answers cross the wire the same way to the receiver, which hands them to
// the host by the FT232R's rules.
//
// Nothing runs by itself: AdvanceTo(t) plays every event due up to t in time
// order. The adapter calls it on every operation, so the line keeps up with
// whatever clock drives the host, virtual or real.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/byte_fifo.h"
#include "sim/faults.h"
#include "sim/ft232r_receiver.h"
#include "sim/prng.h"
#include "sim/sim_time.h"

namespace kestan::sim {

struct LineConfig {
    uint32_t baud = 38400;
    // Start bit, 8 data bits, stop bit.
    uint32_t bitsPerByte = 10;
    // Whether the host hears its own bytes on the half-duplex line.
    bool echo = true;
    DeliveryConfig delivery;
};

// Where a device sends its bytes: the line, or the bridge in front of it.
class Uplink {
public:
    virtual ~Uplink() = default;
    // `response` marks a full response frame, which line faults may precede
    // with noise; the connect answer is not one.
    virtual void Transmit(const uint8_t* bytes, std::size_t count, SimTime t, bool response) = 0;
};

// What sits at the far end of the line.
class LineEndpoint {
public:
    virtual ~LineEndpoint() = default;
    virtual void Receive(uint8_t byte, SimTime t) = 0;
    virtual void Break(SimTime t) = 0;
    // The time of the endpoint's next own action (an answer), or kNever.
    virtual SimTime NextEventTime() const = 0;
    // Carries out the actions due at `t`.
    virtual void RunDue(SimTime t) = 0;
};

class SerialLine final : public Uplink {
public:
    SerialLine(const LineConfig& config, const LineFaults& faults);

    void Attach(LineEndpoint* device) { device_ = device; }
    Ft232rReceiver& Receiver() { return receiver_; }
    const Ft232rReceiver& Receiver() const { return receiver_; }

    // Host side. The caller has advanced the line to `now`.
    void HostWrite(const uint8_t* bytes, std::size_t count, SimTime now);
    std::size_t HostPending() const { return hostTx_.Size(); }
    void DropHostPending() { hostTx_.Clear(); }
    void SetBreak(bool on, SimTime now);
    bool BreakOn() const { return break_; }
    void SetEcho(bool echo) { echo_ = echo; }

    void AdvanceTo(SimTime t);
    SimTime Now() const { return now_; }
    SimTime ByteTime() const { return byteTime_; }

    // Device side.
    void Transmit(const uint8_t* bytes, std::size_t count, SimTime t, bool response) override;

    uint64_t HostBytesSent() const { return hostBytes_; }
    uint64_t DeviceBytesSent() const { return deviceBytes_; }

private:
    void CompleteHostByte();
    void CompleteDeviceByte();
    // Applies loss and corruption to a byte on the wire; false when it is lost.
    bool CrossWire(uint8_t& byte);
    void Noise(Chance& chance, ByteFifo& into);

    SimTime byteTime_;
    bool echo_;
    bool break_ = false;
    SimTime now_ = 0;
    Ft232rReceiver receiver_;
    LineEndpoint* device_ = nullptr;

    ByteFifo hostTx_;
    SimTime hostNextDone_ = 0;  // when the front byte of hostTx_ has crossed
    ByteFifo deviceTx_;
    SimTime deviceNextDone_ = 0;

    uint32_t garbageMax_;
    Chance corrupt_;
    Chance loss_;
    Chance garbageBeforeEcho_;
    Chance garbageBeforeResponse_;
    Chance strayLead_;
    ByteFifo noise_;

    uint64_t hostBytes_ = 0;
    uint64_t deviceBytes_ = 0;
};

}  // namespace kestan::sim
