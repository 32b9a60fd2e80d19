/*
 * Simulates the wire as two byte queues, one per direction, each draining one byte per byteTime_.
 * Only AdvanceTo moves time, so HostWrite and Transmit merely queue bytes. Each fault draws from
 * its own Chance, all built from one seed but different streams, and loss and corruption are drawn
 * as each byte completes.
 */
#include "sim/serial_line.h"

#include <algorithm>

#include "protocol/frame.h"

namespace kestan::sim {
namespace {

// One stream per fault, so that each fault draws the same whatever the others do.
constexpr uint64_t kCorruptStream = 0x636F7272;
constexpr uint64_t kLossStream = 0x6C6F7373;
constexpr uint64_t kEchoNoiseStream = 0x6563686F;
constexpr uint64_t kResponseNoiseStream = 0x72657370;
constexpr uint64_t kStrayStream = 0x73747261;

SimTime ByteTimeOf(const LineConfig& config)
{
    // A baud of 0 is treated as 1.
    const uint64_t baud = std::max<uint32_t>(config.baud, 1);
    // Rounds to the nearest unit: at 38400 baud and 10 bits, (960000 + 19200) / 38400 gives 25,
    // and at 115200 baud 8.33 becomes 8.
    const SimTime rounded = (kUnitsPerSecond * config.bitsPerByte + baud / 2) / baud;
    // Never zero, so bytes queued together still complete at distinct times.
    return std::max<SimTime>(rounded, 1);
}

}  // namespace

SerialLine::SerialLine(const LineConfig& config, const LineFaults& faults)
    : byteTime_(ByteTimeOf(config)),
      echo_(config.echo),
      receiver_(config.delivery),
      garbageMax_(std::max<uint32_t>(faults.garbageMaxBytes, 1)),
      corrupt_(faults.corruptRate, faults.seed, kCorruptStream),
      loss_(faults.lossRate, faults.seed, kLossStream),
      garbageBeforeEcho_(faults.garbageBeforeEchoRate, faults.seed, kEchoNoiseStream),
      garbageBeforeResponse_(faults.garbageBeforeResponseRate, faults.seed, kResponseNoiseStream),
      strayLead_(faults.strayLeadRate, faults.seed, kStrayStream)
{
    receiver_.Reset(0);
}

void SerialLine::HostWrite(const uint8_t* bytes, std::size_t count, SimTime now)
{
    if (count == 0) return;
    // This noise goes straight to the receiver at `now`, ahead of the written bytes, and never
    // reaches the device.
    if (garbageBeforeEcho_.Draw()) {
        Noise(garbageBeforeEcho_, noise_);
        while (!noise_.Empty()) receiver_.Arrive(noise_.Pop(), now);
    }
    // An idle queue starts timing now, while a busy one keeps its schedule: 3 bytes written at 100
    // into an empty queue complete at 125, 150 and 175.
    if (hostTx_.Empty()) hostNextDone_ = now + byteTime_;
    hostTx_.Push(bytes, count);
}

void SerialLine::SetBreak(bool on, SimTime now)
{
    // The device hears only the off-to-on edge, not a repeated on.
    if (on && !break_ && device_) device_->Break(now);
    break_ = on;
}

void SerialLine::Transmit(const uint8_t* bytes, std::size_t count, SimTime t, bool response)
{
    // The start is taken as no earlier than now_, so a byte stamped in the past cannot complete
    // before time the line has already played.
    if (deviceTx_.Empty()) deviceNextDone_ = std::max(t, now_) + byteTime_;
    if (response) {
        // Noise and the stray lead are queued ahead of the frame, so they take line time and meet
        // loss and corruption like any other byte.
        if (garbageBeforeResponse_.Draw()) Noise(garbageBeforeResponse_, deviceTx_);
        // A nonzero draw sends kResponseLead and a zero draw sends kConnectLead.
        if (strayLead_.Draw()) deviceTx_.Push(strayLead_.Source().Below(2) ? kResponseLead : kConnectLead);
    }
    deviceTx_.Push(bytes, count);
}

void SerialLine::AdvanceTo(SimTime t)
{
    for (;;) {
        const SimTime hostAt = hostTx_.Empty() ? kNever : hostNextDone_;
        const SimTime deviceAt = deviceTx_.Empty() ? kNever : deviceNextDone_;
        const SimTime actionAt = device_ ? device_->NextEventTime() : kNever;
        const SimTime next = std::min({hostAt, deviceAt, actionAt});
        if (next > t) break;
        now_ = std::max(now_, next);
        // At equal times the device's action runs first, then a host byte, then a device byte.
        // Each pass handles one event, because that event may queue more.
        if (actionAt == next) {
            device_->RunDue(next);
        } else if (hostAt == next) {
            CompleteHostByte();
        } else {
            CompleteDeviceByte();
        }
    }
    now_ = std::max(now_, t);
    receiver_.AdvanceTo(t);
}

void SerialLine::CompleteHostByte()
{
    const SimTime t = hostNextDone_;
    uint8_t byte = hostTx_.Pop();
    hostNextDone_ += byteTime_;
    ++hostBytes_;
    // A line held in break carries no bytes.
    if (break_ || !CrossWire(byte)) return;
    if (echo_) receiver_.Arrive(byte, t);
    if (device_) device_->Receive(byte, t);
}

void SerialLine::CompleteDeviceByte()
{
    const SimTime t = deviceNextDone_;
    uint8_t byte = deviceTx_.Pop();
    deviceNextDone_ += byteTime_;
    ++deviceBytes_;
    if (CrossWire(byte)) receiver_.Arrive(byte, t);
}

bool SerialLine::CrossWire(uint8_t& byte)
{
    if (loss_.Draw()) return false;
    // Loss is drawn first. The XOR mask runs from 1 to 255 and is never 0, so a corrupted byte
    // always differs from the one sent.
    if (corrupt_.Draw()) byte = static_cast<uint8_t>(byte ^ (1 + corrupt_.Source().Below(255)));
    return true;
}

void SerialLine::Noise(Chance& chance, ByteFifo& into)
{
    // Never a lead byte: noise of that kind is a fault of its own.
    constexpr uint32_t kNoiseValues = 254;
    // Gives 1 to garbageMax_ bytes; the constructor keeps garbageMax_ at least 1.
    const uint32_t count = 1 + chance.Source().Below(garbageMax_);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = chance.Source().Below(kNoiseValues);
        if (value >= kConnectLead) value += 2;  // skips 0xAC and 0xAD
        into.Push(static_cast<uint8_t>(value));
    }
}

}  // namespace kestan::sim
