/*
 * Simulates one boot loader on a serial line: Take assembles received bytes into frames,
 * ConnectComplete and FrameComplete accept a whole frame and set a busy time, and RunDue, once
 * that time has passed, carries the request out through Answer and the handlers and sends the
 * reply with SendResponse. The handlers share session state: BEGIN must precede UNLOCK, UNLOCK
 * precedes WRITE, and a passing VERIFY precedes COMMIT. A device behind this one is driven through
 * the same calls, its answers coming back through Transmit.
 */
#include "sim/boot_loader.h"

#include <algorithm>
#include <cstring>

#include "protocol/frame.h"
#include "sim/crc32.h"
#include "sim/image_contents.h"

namespace kestan::sim {
namespace {

// The code of a refused request under the wrong-reply fault: no request is
// ever answered with it, so it is wrong for every one.
constexpr char kReplyWrong = '3';
constexpr uint8_t kErased = 0xFF;
constexpr std::size_t kResponseOverhead = 5;  // lead, key, length, check

// Example: plugged in at 100 ms with silentAfterMs 40, it falls silent from 140 ms; with no
// silentAfterMs it never does.
SimTime SilentAt(const DeviceConfig& config, SimTime pluggedAt)
{
    return config.faults.silentAfterMs ? pluggedAt + Ms(*config.faults.silentAfterMs) : kNever;
}

}  // namespace

BootLoader::BootLoader(const DeviceConfig& config, SimTime pluggedAt)
    : config_(config),
      identity_(config.identity),
      silentAt_(SilentAt(config, pluggedAt)),
      wrongLeft_(config.faults.wrongReplies),
      wrongCommand_(config.faults.wrongReplyCommand),
      wrongSkip_(config.faults.wrongRepliesAfter)
{
}

void BootLoader::SetBehind(BootLoader* behind)
{
    behind_ = behind;
    // Linking the device behind to this one routes its answers into Transmit, which passes them on
    // only while bridging.
    if (behind_) behind_->SetUplink(this);
}

// --- receiving -------------------------------------------------------------

void BootLoader::Receive(uint8_t byte, SimTime t)
{
    // Bytes reaching an absent device are lost, even for the device behind it.
    if (!PresentAt(t)) return;
    // A bridge passes every byte on, and still listens: the host repeats
    // BRIDGE when it missed the "R2", and only the bridge can answer that.
    if (bridging_ && behind_) behind_->Receive(byte, t);
    // Forwarding comes before this test, so the device behind still hears every byte while this
    // one works.
    if (pending_ != Pending::None) return;  // deaf while working
    Take(byte, t);
}

void BootLoader::Take(uint8_t byte, SimTime t)
{
    // A pause longer than kFrameGapMs inside a frame drops what was gathered, and the byte after
    // the pause is read again as a possible lead.
    if (parse_ != Parse::Lead && t - lastByteAt_ > Ms(kFrameGapMs)) {
        ++framesDropped_;
        parse_ = Parse::Lead;
    }
    lastByteAt_ = t;
    switch (parse_) {
    case Parse::Lead:
        if (byte == kRequestLead) {
            frame_[0] = byte;
            have_ = 1;
            parse_ = Parse::Key;
        }
        return;
    case Parse::Key:
        frame_[have_++] = byte;
        parse_ = Parse::Command;
        return;
    case Parse::Command:
        frame_[have_++] = byte;
        parse_ = byte == kCmdConnect ? Parse::ConnectTail : Parse::Length;
        return;
    case Parse::ConnectTail:
        frame_[have_++] = byte;
        if (byte != connectFrame[have_ - 1]) {
            ++framesDropped_;
            parse_ = Parse::Lead;
        } else if (have_ == sizeof connectFrame) {
            parse_ = Parse::Lead;
            ConnectComplete(t);
        }
        return;
    case Parse::Length:
        frame_[have_++] = byte;
        // length_ is the whole frame's length, header and check included; the bounds keep frame_
        // from overflowing.
        if (have_ < kArgsOffset) return;
        length_ = GetLe16(&frame_[kLengthOffset]);
        if (length_ < kMinRequestLength || length_ > kMaxRequestLength) {
            ++framesDropped_;
            parse_ = Parse::Lead;
        } else {
            parse_ = Parse::Body;
        }
        return;
    case Parse::Body:
        frame_[have_++] = byte;
        if (have_ == length_) {
            parse_ = Parse::Lead;
            FrameComplete(t);
        }
        return;
    }
}

void BootLoader::ConnectComplete(SimTime t)
{
    // While bridging, the device behind answers the connect frame.
    if (bridging_) return;
    // Only the exact connect frame counts, its key included.
    if (frame_[kKeyOffset] != kConnectKey) {
        ++framesDropped_;
        return;
    }
    ++connectFrames_;
    Notify(RequestStage::Arrived, kCmdConnect, t);
    // answerConnectEvery 0 counts as 1; with 3, connect frames 1, 4, 7 and so on are answered and
    // the rest are only counted.
    const uint32_t every = std::max<uint32_t>(config_.faults.answerConnectEvery, 1);
    if ((connectFrames_ - 1) % every != 0) return;
    pending_ = Pending::Connect;
    busyUntil_ = t + Ms(config_.timings.connectMs);
}

void BootLoader::FrameComplete(SimTime t)
{
    // The check covers the whole frame, its own check bytes included, so an intact frame gives 0.
    if (Crc16(frame_.data(), static_cast<uint32_t>(length_)) != 0) {
        ++framesDropped_;
        return;
    }
    // While bridging, every request but BRIDGE is for the device behind.
    if (bridging_ && frame_[kCommandOffset] != kCmdBridge) return;
    Notify(RequestStage::Arrived, frame_[kCommandOffset], t);
    pending_ = Pending::Request;
    // With the default timings a VERIFY completed at 1000 ms is answered at 1250 ms; until then
    // Receive ignores bytes.
    busyUntil_ = t + Ms(ProcessingMs(frame_[kCommandOffset]));
}

uint32_t BootLoader::ProcessingMs(uint8_t command) const
{
    const DeviceTimings& timings = config_.timings;
    switch (command) {
    case kCmdIdentify: return timings.identifyMs;
    case kCmdBridge: return timings.bridgeMs;
    case kCmdBegin: return timings.beginMs;
    case kCmdUnlock: return timings.unlockMs;
    case kCmdWrite: return timings.writeMs;
    case kCmdVerify: return timings.verifyMs;
    case kCmdCommit: return timings.commitMs;
    default: return timings.otherMs;
    }
}

void BootLoader::Break(SimTime)
{
    // A break ends any frame in progress and the bridge; work already pending is still answered.
    parse_ = Parse::Lead;
    bridging_ = false;
}

// --- acting ------------------------------------------------------------------

SimTime BootLoader::NextEventTime() const
{
    // Taking the earlier time lets a scheduler that drives only the front device still reach the
    // one behind.
    const SimTime behindAt = behind_ ? behind_->NextEventTime() : kNever;
    return std::min(busyUntil_, behindAt);
}

void BootLoader::RunDue(SimTime t)
{
    if (pending_ != Pending::None && busyUntil_ <= t) {
        const Pending what = pending_;
        // The answer is timed at the end of the work, not at t, and presence is judged at that
        // same instant.
        const SimTime at = busyUntil_;
        pending_ = Pending::None;
        busyUntil_ = kNever;
        if (PresentAt(at) && uplink_) {
            if (what == Pending::Connect) {
                ++connectAnswers_;
                uplink_->Transmit(kConnectAnswer, sizeof kConnectAnswer, at, false);
                Notify(RequestStage::Answered, kCmdConnect, at);
            } else {
                Answer(at);
            }
        }
    }
    if (behind_ && behind_->NextEventTime() <= t) behind_->RunDue(t);
}

void BootLoader::Transmit(const uint8_t* bytes, std::size_t count, SimTime t, bool response)
{
    // The device behind answers through this one only while it bridges.
    if (bridging_ && PresentAt(t) && uplink_) uplink_->Transmit(bytes, count, t, response);
}

void BootLoader::Answer(SimTime t)
{
    const uint8_t command = frame_[kCommandOffset];
    // Counted before any refusal or silence, so every intact request that reaches this point is
    // counted.
    ++requests_[command];
    if (command == kCmdBridge && behind_ == nullptr) return;  // only a bridge answers
    // The wrong-reply fault answers before the command is carried out, so a refused request leaves
    // the session untouched.
    if (TakeWrongReply(command, t)) {
        SendResponse(Code(kReplyWrong), t);
        return;
    }
    std::size_t length = 0;
    switch (command) {
    case kCmdIdentify: length = Identify(); break;
    case kCmdBridge: length = Code(kReplyBridge); break;
    case kCmdBegin: length = Begin(); break;
    case kCmdUnlock: length = Unlock(); break;
    case kCmdWrite: length = Write(); break;
    case kCmdVerify: length = Verify(); break;
    case kCmdCommit: length = Commit(); break;
    default: length = Code(kReplyRefused); break;
    }
    Notify(RequestStage::CarriedOut, command, t);
    if (!PresentAt(t)) return;  // cut off before the answer left
    SendResponse(length, t);
    // A person unplugs it once it has said "R6", never before.
    const bool committed = command == kCmdCommit && payload_[1] == static_cast<uint8_t>(kReplyCommitted);
    // The unplug time only moves earlier, so a later commit cannot postpone an unplug already set.
    if (committed && config_.unplugAfterCommitMs) unplugAt_ = std::min(unplugAt_, t + Ms(*config_.unplugAfterCommitMs));
    Notify(RequestStage::Answered, command, t);
    // Everything after the answer goes to the device behind.
    if (command == kCmdBridge) bridging_ = true;
}

bool BootLoader::TakeWrongReply(uint8_t command, SimTime t)
{
    // Example: two wrong replies for WRITE after one: the first WRITE is carried out, the next two
    // get code '3', later ones are normal; other commands neither refuse nor use up the skip.
    if (wrongLeft_ == 0 || (wrongCommand_ != 0 && wrongCommand_ != command)) return false;
    if (wrongSkip_ > 0) {
        --wrongSkip_;
        return false;
    }
    --wrongLeft_;
    if (wrongLeft_ == 0 && config_.faults.silentAfterRefusalsMs) FallSilent(t + Ms(*config_.faults.silentAfterRefusalsMs));
    return true;
}

void BootLoader::RefuseNext(uint32_t count, uint8_t command)
{
    wrongLeft_ = count;
    wrongCommand_ = command;
    wrongSkip_ = 0;
}

std::size_t BootLoader::Code(char digit)
{
    payload_[0] = kReplyLetter;
    payload_[1] = static_cast<uint8_t>(digit);
    return 2;
}

std::size_t BootLoader::Identify()
{
    // The payload is zeroed first, so bytes between the fields are 0; each 16-bit value goes
    // little-endian just after its marker byte.
    payload_.fill(0);
    Code(kReplyIdentity);
    payload_[kIdentityHwOffset - 1] = 'H';
    PutLe16(&payload_[kIdentityHwOffset], identity_.hwCode);
    payload_[kIdentityBootOffset - 1] = 'B';
    PutLe16(&payload_[kIdentityBootOffset], identity_.bootCode);
    payload_[kIdentitySwOffset - 1] = 'S';
    PutLe16(&payload_[kIdentitySwOffset], identity_.swCode);
    payload_[kIdentityFirstOffset - 1] = 'I';
    PutLe16(&payload_[kIdentityFirstOffset], identity_.idFirst);
    payload_[kIdentitySecondOffset - 1] = ':';
    PutLe16(&payload_[kIdentitySecondOffset], identity_.idSecond);
    return kIdentityPayloadLength;
}

std::size_t BootLoader::Begin()
{
    // BEGIN arguments: hardware code at 0, boot code at 2, image length at 6 and its CRC-32 at 10,
    // all little-endian.
    if (ArgBytes() < kBeginArgBytes) return Code(kReplyRefused);
    const uint8_t* args = &frame_[kArgsOffset];
    const uint32_t length = GetLe32(args + 6);
    if (GetLe16(args) != identity_.hwCode || GetLe16(args + 2) != identity_.bootCode ||
        length > config_.flashCapacity) {
        return Code(kReplyRefused);
    }
    // A new session: whatever an earlier one wrote or unlocked is forgotten and the flash is
    // erased to the announced length.
    begun_ = true;
    unlocked_ = false;
    verified_ = false;
    imageLength_ = length;
    imageCrc_ = GetLe32(args + 10);
    flash_.assign(length, kErased);
    written_.assign(length, 0);
    writtenCount_ = 0;
    return Code(kReplyDone);
}

std::size_t BootLoader::Unlock()
{
    if (!begun_) return Code(kReplyRefused);
    unlocked_ = true;
    return Code(kReplyUnlocked);
}

std::size_t BootLoader::Write()
{
    const uint8_t* args = &frame_[kArgsOffset];
    const uint32_t offset = GetLe32(args);
    const std::size_t count = length_ - kWriteOverhead;
    // The sum is taken in 64 bits so a large offset cannot wrap; unlocked_ implies begun_, since
    // only UNLOCK sets it and it needs begun_.
    if (!unlocked_ || uint64_t{offset} + count > imageLength_) return Code(kReplyRefused);
    std::memcpy(flash_.data() + offset, args + kWriteArgBytes, count);
    // Each byte counts once however often it is written: writing 0–99 then 50–149 leaves
    // writtenCount_ at 150.
    for (std::size_t i = offset; i < offset + count; ++i) {
        writtenCount_ += written_[i] == 0;
        written_[i] = 1;
    }
    // The flash changed: an earlier verification no longer vouches for it.
    verified_ = false;
    return Code(kReplyDone);
}

std::size_t BootLoader::Verify()
{
    // VERIFY passes only when every byte of the image has been written and the flash's CRC-32
    // equals the one BEGIN announced.
    verified_ = begun_ && writtenCount_ == imageLength_ && Crc32(flash_.data(), flash_.size()) == imageCrc_;
    return Code(verified_ ? kReplyDone : kReplyVerifyFailed);
}

std::size_t BootLoader::Commit()
{
    if (ArgBytes() < kCommitArgBytes) return Code(kReplyRefused);
    const uint8_t* args = &frame_[kArgsOffset];
    // COMMIT arguments: the new firmware code at 0 and the image CRC-32 at 2, which must match
    // BEGIN's.
    if (!verified_ || GetLe32(args + 2) != imageCrc_) return Code(kReplyNotCommitted);
    identity_.swCode = GetLe16(args);
    firmware_ = flash_;
    ++commits_;
    return Code(kReplyCommitted);
}

void BootLoader::SendResponse(std::size_t payloadLength, SimTime t)
{
    // The request's key is echoed and scrambles each payload byte; the check is a CRC-16 over
    // header and scrambled payload, low byte first.
    const uint8_t key = frame_[kKeyOffset];
    response_[0] = kResponseLead;
    response_[1] = key;
    response_[2] = static_cast<uint8_t>(payloadLength);
    for (std::size_t i = 0; i < payloadLength; ++i) response_[3 + i] = ScrambleByte(payload_[i], key);
    const uint32_t checked = static_cast<uint32_t>(3 + payloadLength);
    const uint16_t check = Crc16(response_.data(), checked);
    response_[checked] = static_cast<uint8_t>(check);
    response_[checked + 1] = static_cast<uint8_t>(check >> 8);
    uplink_->Transmit(response_.data(), payloadLength + kResponseOverhead, t, true);
}

// --- plugging and inspection ---------------------------------------------------

void BootLoader::Unplug(SimTime t) { unplugAt_ = std::min(unplugAt_, t); }

void BootLoader::Replug(SimTime t)
{
    unplugAt_ = kNever;
    // The silent fault restarts from the replug time; the wrong-reply counters, flash_, firmware_
    // and commits_ are kept.
    silentAt_ = SilentAt(config_, t);
    parse_ = Parse::Lead;
    pending_ = Pending::None;
    busyUntil_ = kNever;
    bridging_ = false;
    // The session lived in RAM; the flash keeps what was written.
    begun_ = false;
    unlocked_ = false;
    verified_ = false;
    std::fill(written_.begin(), written_.end(), 0);
    writtenCount_ = 0;
}

bool BootLoader::FlashMatches(const uint8_t* image, std::size_t imageSize) const
{
    // The image is decoded to its firmware bytes; an image that does not decode never matches.
    const ImageContents contents = DecodeImage(image, imageSize);
    return contents.valid && contents.firmware == flash_;
}

bool BootLoader::FirmwareMatches(const uint8_t* image, std::size_t imageSize) const
{
    const ImageContents contents = DecodeImage(image, imageSize);
    return Committed() && contents.valid && contents.firmware == firmware_;
}

}  // namespace kestan::sim
