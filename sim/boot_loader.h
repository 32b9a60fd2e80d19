// A simulated boot loader, byte for byte as docs/device-frames.md describes
// it: the connect answer, IDENTIFY, BRIDGE, and the BEGIN, UNLOCK, WRITE,
// VERIFY and COMMIT of a programming session, each request verified by its
// check and answered after a processing time of its kind.
//
// While it works on a request the boot loader hears nothing (it writes flash
// with the line unattended). A device configured with a second device behind
// it answers BRIDGE and from then on passes every byte through in both
// directions until the next break. While it passes bytes through it still
// reads them, and answers a repeated BRIDGE (sent when its "R2" was lost)
// with "R2" again; every other frame is left to the device behind.
//
// Like a real boot loader it keeps two things apart: the firmware it last
// committed, which it runs and reports, and the session that writes the next
// one. Losing power (unplugged and plugged in again) keeps the committed
// firmware and forgets the session, so no record after the cut is taken
// until a new BEGIN.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/boot_protocol.h"
#include "sim/faults.h"
#include "sim/serial_line.h"
#include "sim/sim_time.h"

namespace kestan::sim {

struct Identity {
    uint16_t hwCode = 0x0611;
    uint16_t bootCode = 0x0203;
    uint16_t swCode = 0x0300;  // the committed firmware's version
    uint16_t idFirst = 1234;
    uint16_t idSecond = 56;
};

// Milliseconds from the last byte of a request to the first byte of its answer.
struct DeviceTimings {
    uint32_t connectMs = 1;
    uint32_t identifyMs = 2;
    uint32_t bridgeMs = 2;
    uint32_t beginMs = 5;
    uint32_t unlockMs = 2;
    uint32_t writeMs = 3;
    uint32_t verifyMs = 250;  // reads the whole flash
    uint32_t commitMs = 20;
    uint32_t otherMs = 2;
};

struct DeviceConfig {
    Identity identity;
    DeviceTimings timings;
    DeviceFaults faults;
    // Unplugged this long after its first successful commit, as by a person.
    std::optional<uint32_t> unplugAfterCommitMs;
    // The largest image a BEGIN may announce.
    uint32_t flashCapacity = 1u << 20;
};

// Where a request stands when a watcher hears of it.
enum class RequestStage : uint8_t {
    Arrived,     // taken whole and meant for this device, not yet carried out
    CarriedOut,  // carried out, its answer not yet sent
    Answered,    // its answer sent
};
// Called at each stage of each request, the connect frame included (which
// only arrives and is answered). It may cut the device off at that instant:
// a device unplugged or silent when a request arrives never carries it out,
// and one cut off after carrying it out never sends the answer.
using RequestWatch = std::function<void(RequestStage stage, uint8_t command, SimTime t)>;

class BootLoader final : public LineEndpoint, public Uplink {
public:
    // `pluggedAt` is the simulated time at which the device is plugged in.
    BootLoader(const DeviceConfig& config, SimTime pluggedAt);

    BootLoader(const BootLoader&) = delete;
    BootLoader& operator=(const BootLoader&) = delete;

    // Where this device's answers go, and the device behind it, if any.
    void SetUplink(Uplink* uplink) { uplink_ = uplink; }
    void SetBehind(BootLoader* behind);

    // --- LineEndpoint ---------------------------------------------------
    void Receive(uint8_t byte, SimTime t) override;
    void Break(SimTime t) override;
    SimTime NextEventTime() const override;
    void RunDue(SimTime t) override;

    // --- Uplink, for the device behind this one ------------------------
    void Transmit(const uint8_t* bytes, std::size_t count, SimTime t, bool response) override;

    // --- plugging --------------------------------------------------------
    // Unplugged, or its power lost: it hears and answers nothing.
    void Unplug(SimTime t);
    // Plugged in again, or its power back: the boot loader restarts. Its
    // committed firmware (and the flash as the last session left it) is kept;
    // the session and the bridge are forgotten, so UNLOCK, WRITE, VERIFY and
    // COMMIT are refused until a new BEGIN. A device that fell silent speaks
    // again.
    void Replug(SimTime t);
    // Falls silent for good from `t`, as a hung device does, until replugged.
    void FallSilent(SimTime t) { silentAt_ = std::min(silentAt_, t); }
    void WatchRequests(RequestWatch watch) { watch_ = std::move(watch); }
    bool PresentAt(SimTime t) const { return t < unplugAt_ && t < silentAt_; }
    SimTime UnplugTime() const { return unplugAt_; }
    // Refuses the next `count` requests (with `command` only, unless 0).
    void RefuseNext(uint32_t count, uint8_t command = 0);

    // --- inspection --------------------------------------------------------
    // The identity it reports now: the swCode changes with a commit.
    const Identity& CurrentIdentity() const { return identity_; }
    bool Committed() const { return commits_ > 0; }
    uint32_t Commits() const { return commits_; }
    bool Bridging() const { return bridging_; }
    // The flash as the last accepted BEGIN announced it: erased to 0xFF, then
    // written.
    const std::vector<uint8_t>& Flash() const { return flash_; }
    // True when the flash holds exactly the firmware that the image's WRITE
    // records carry.
    bool FlashMatches(const uint8_t* image, std::size_t imageSize) const;
    // The firmware it runs: what the flash held at its last commit, empty
    // before the first.
    const std::vector<uint8_t>& Firmware() const { return firmware_; }
    // True when it has committed exactly the firmware of the image.
    bool FirmwareMatches(const uint8_t* image, std::size_t imageSize) const;
    // Intact requests carried out (or refused), by command.
    uint32_t Requests(uint8_t command) const { return requests_[command]; }
    uint32_t ConnectFrames() const { return connectFrames_; }
    uint32_t ConnectAnswers() const { return connectAnswers_; }
    // Frames thrown away: bad check, length out of range, or a pause inside.
    uint32_t FramesDropped() const { return framesDropped_; }

private:
    enum class Parse : uint8_t { Lead, Key, Command, ConnectTail, Length, Body };
    enum class Pending : uint8_t { None, Connect, Request };

    void Take(uint8_t byte, SimTime t);
    void ConnectComplete(SimTime t);
    void FrameComplete(SimTime t);
    uint32_t ProcessingMs(uint8_t command) const;
    void Answer(SimTime t);
    bool TakeWrongReply(uint8_t command, SimTime t);
    // Each handler fills the reply payload and returns its length, or 0 for
    // no answer.
    std::size_t Identify();
    std::size_t Begin();
    std::size_t Unlock();
    std::size_t Write();
    std::size_t Verify();
    std::size_t Commit();
    std::size_t Code(char digit);
    void SendResponse(std::size_t payloadLength, SimTime t);
    void Notify(RequestStage stage, uint8_t command, SimTime t)
    {
        if (watch_) watch_(stage, command, t);
    }
    // Argument bytes of the frame in hand, between the header and the check.
    std::size_t ArgBytes() const { return length_ - kArgsOffset - kCheckBytes; }

    DeviceConfig config_;
    Identity identity_;
    Uplink* uplink_ = nullptr;
    BootLoader* behind_ = nullptr;

    // Receiving.
    Parse parse_ = Parse::Lead;
    std::array<uint8_t, kMaxRequestLength> frame_{};
    std::size_t have_ = 0;
    std::size_t length_ = 0;
    SimTime lastByteAt_ = 0;

    // Working on a request.
    Pending pending_ = Pending::None;
    SimTime busyUntil_ = kNever;
    std::array<uint8_t, 255> payload_{};
    std::array<uint8_t, 260> response_{};

    // The programming session.
    bool begun_ = false;
    bool unlocked_ = false;
    bool verified_ = false;
    uint32_t imageLength_ = 0;
    uint32_t imageCrc_ = 0;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> written_;
    uint32_t writtenCount_ = 0;
    uint32_t commits_ = 0;
    std::vector<uint8_t> firmware_;  // committed

    bool bridging_ = false;
    SimTime unplugAt_ = kNever;
    SimTime silentAt_ = kNever;
    uint32_t wrongLeft_;
    uint8_t wrongCommand_;
    uint32_t wrongSkip_;  // requests that count, still to be carried out before the refusals
    RequestWatch watch_;

    std::array<uint32_t, 256> requests_{};
    uint32_t connectFrames_ = 0;
    uint32_t connectAnswers_ = 0;
    uint32_t framesDropped_ = 0;
};

}  // namespace kestan::sim
