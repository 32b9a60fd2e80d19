/*
 * Reads the device's identity codes with the data set's canned device-info request, and asks for
 * bridge mode with another canned request. Each request frame comes from a data-set record, with
 * byte 1 as the length and the frame after it. The last successful read is kept in one file-wide
 * DeviceIdentity, which failures and ResetIdentity clear.
 */
#include "protocol/identity.h"

#include <cstdio>

#include "data/catalogue.h"
#include "link/connection.h"
#include "protocol/detection.h"
#include "protocol/transaction.h"
#include "shell/status_log.h"

namespace kestan {
namespace {

constexpr int kIdentityAttempts = 5;
constexpr int kBridgeAttempts = 3;
// Payload bytes the device-info reply must carry for all five fields.
constexpr uint32_t kIdentityPayloadMin = 17;
constexpr uint32_t kResponseOverhead = 5;


DeviceIdentity deviceIdentity;

struct RequestFrame {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

// The frame of a canned request; empty when the data set has none (a record
// too short to hold its own frame).
RequestFrame FrameOf(const CannedRequest& canned)
{
    if (canned.record == nullptr || canned.recordSize < 2) return {};
    const uint32_t length = canned.record[1];
    // The length must fit after the two header bytes, so a 10-byte record allows at most 8.
    if (length == 0 || length > canned.recordSize - 2) return {};
    return {canned.record + 2, length};
}

bool Answered(const RequestFrame& request)
{
    // An empty frame is never sent, so every attempt with it fails at once.
    return request.length != 0 &&
           Transact(request.bytes, request.length, kResponseTimeoutMs) == TransactResult::Answered;
}

// Little-endian: bytes 0x34 then 0x12 give 0x1234.
uint32_t FrameWord(const uint8_t* frame, int low) { return frame[low] | static_cast<uint32_t>(frame[low + 1]) << 8; }

// A device-info reply counts only when it says "R1" and holds every field.
bool TakeIdentityReply()
{
    // The payload needs 17 bytes plus 5 of framing. The last field reads bytes 18 and 19, so a
    // 22-byte frame is the shortest that holds every field.
    if (!ReplyCodeIs('1') || RxCount() < kResponseOverhead + kIdentityPayloadMin) return false;
    const uint8_t* rx = RxFrame();
    deviceIdentity.hwCode = FrameWord(rx, 6);
    deviceIdentity.bootCode = FrameWord(rx, 9);
    deviceIdentity.swCode = FrameWord(rx, 12);
    deviceIdentity.idFirst = FrameWord(rx, 15);
    deviceIdentity.idSecond = FrameWord(rx, 18);
    return true;
}

}  // namespace

const DeviceIdentity& CurrentIdentity() { return deviceIdentity; }

IdentityResult GetDeviceInfo()
{
    const RequestFrame request = FrameOf(ActiveDataSet().deviceInfoRequest);
    SetSkipEcho(0);
    for (int attempt = 0; attempt < kIdentityAttempts; ++attempt) {
        if (Answered(request) && TakeIdentityReply()) return IdentityResult::Read;
        if (AdapterDisconnected()) {
            deviceIdentity = DeviceIdentity{};
            return IdentityResult::AdapterGone;
        }
        // Each failed attempt toggles echo skipping and pings before the retry, so both settings
        // are tried across the five attempts.
        SetSkipEcho(SkipEcho() == 0 ? 1 : 0);
        PingDevice();
    }
    deviceIdentity = DeviceIdentity{};
    AppendLogLine(kIdentityFailedRow);
    return IdentityResult::Failed;
}

void ShowDeviceId()
{
    // With hwCode zero, as after a reset or a failed read, no row is written.
    if (deviceIdentity.hwCode == 0) return;
    char line[64];
    std::snprintf(line, sizeof line, kIdRowFormat, static_cast<int>(deviceIdentity.idFirst),
                  static_cast<int>(deviceIdentity.idSecond), deviceIdentity.hwCode, deviceIdentity.bootCode,
                  deviceIdentity.swCode);
    AppendLogLine(line);
}

BridgeResult RequestBridgeMode()
{
    const RequestFrame request = FrameOf(ActiveDataSet().bridgeModeRequest);
    // A data set without this request gets NoBridge and sends nothing.
    if (request.length == 0) return BridgeResult::NoBridge;
    for (int attempt = 0; attempt < kBridgeAttempts; ++attempt) {
        if (Answered(request)) return BridgeResult::Answered;
    }
    return BridgeResult::NoBridge;
}

void ResetIdentity() { deviceIdentity = DeviceIdentity{}; }

}  // namespace kestan
