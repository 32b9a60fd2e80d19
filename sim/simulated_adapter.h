// The FT232R adapter of the simulated bench, behind the adapter seam.
//
// Every operation first lets the line catch up with the clock, so the bytes
// that crossed the wire while the host slept are where they belong. The
// adapter can fail any operation on demand, or vanish altogether.
#pragma once

#include <array>
#include <cstdint>

#include "link/adapter.h"
#include "sim/faults.h"
#include "sim/serial_line.h"
#include "sim/sim_time.h"

namespace kestan::sim {

inline constexpr char kSimAdapterDescription[] = "FT232R USB UART";
inline constexpr char kSimAdapterSerial[] = "KSIM0001";
inline constexpr uint32_t kSimDeviceType = 5;  // the D2XX type of an FT232R
inline constexpr uint32_t kSimDeviceId = 0x04036001;  // FTDI's vendor and product id

class SimulatedAdapter final : public AdapterBackend {
public:
    SimulatedAdapter(TimeBase& time, SerialLine& line, const AdapterFaults& faults);

    SimulatedAdapter(const SimulatedAdapter&) = delete;
    SimulatedAdapter& operator=(const SimulatedAdapter&) = delete;

    // --- faults -------------------------------------------------------------
    void FailNext(AdapterOp op, uint32_t times = 1) { failures_[Index(op)] = times; }
    void FailAlways(AdapterOp op) { failures_[Index(op)] = kFailAlways; }
    void Heal(AdapterOp op) { failures_[Index(op)] = 0; }
    // Pulled out: every call fails from now on, until Reappear.
    void Vanish() { vanished_ = true; }
    void Reappear();
    bool Vanished();

    // --- inspection -----------------------------------------------------------
    bool IsOpen() const { return open_; }
    uint32_t Calls(AdapterOp op) const { return calls_[Index(op)]; }
    uint32_t BaudRate() const { return baud_; }
    uint8_t LatencyMs() const { return line_.Receiver().LatencyMs(); }
    bool EventCharEnabled() const { return line_.Receiver().EventCharEnabled(); }
    uint8_t EventChar() const { return line_.Receiver().EventChar(); }

    // --- waiting -----------------------------------------------------------------
    // With `on`, WaitForInput plays the line ahead to the first tick at which
    // a received byte waits (or the adapter vanishes) and sleeps to it once:
    // the tick a poll every tick would find the byte at, with one wake-up
    // instead of one a tick, for a simulation in real time beside many
    // others. Off (the default) it polls as the core always did, so that the
    // count of calls that the fault tables and the soak count on stays the
    // same.
    void SetWaitsForInput(bool on) { waitsForInput_ = on; }

    // --- AdapterBackend ----------------------------------------------------------
    KESTAN_ADAPTER_OVERRIDES
    void WaitForInput(FtHandle handle, uint32_t ms) override;

private:
    static constexpr std::size_t Index(AdapterOp op) { return static_cast<std::size_t>(op); }
    // Brings the line up to now, counts the call and decides its status.
    FtStatus Enter(AdapterOp op, FtHandle handle, bool needsHandle = true);
    FtHandle Handle() { return &handleToken_; }

    TimeBase& time_;
    SerialLine& line_;
    SimTime now_ = 0;
    std::array<uint32_t, kAdapterOpCount> failures_;
    std::array<uint32_t, kAdapterOpCount> calls_{};
    SimTime vanishAt_;
    bool vanished_ = false;
    bool open_ = false;
    bool waitsForInput_ = false;
    uint32_t baud_ = 9600;  // the chip's default until set
    int handleToken_ = 0;
};

}  // namespace kestan::sim
