/*
 * Tests and unscrambles the device's response frames with a CRC-16 over the whole frame, lead and
 * length tests, and a keyed byte mask.
 */
#include "protocol/frame.h"

namespace kestan {

uint16_t Crc16Update(uint16_t crc, const uint8_t* data, uint32_t count)
{
    // The reflected CCITT polynomial a byte at a time, in shift form: no table.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t x = static_cast<uint8_t>(data[i] ^ (crc & 0xFF));
        x = static_cast<uint8_t>(x ^ (x << 4));
        crc = static_cast<uint16_t>(((x << 8) | (crc >> 8)) ^ (x >> 4) ^ (x << 3));
    }
    return crc;
}

uint16_t Crc16(const uint8_t* data, uint32_t count) { return Crc16Update(kCrcStart, data, count); }

int CheckResponseFrame(const uint8_t* frame, uint32_t count)
{
    if (count < 5) return kFrameTooShort;
    if (frame[0] != kResponseLead) return kFrameWrongLead;
    // Byte 2 holds the payload length, so a 22-byte frame must say 17.
    if (frame[2] + 5u != count) return kFrameWrongLength;
    // A check run over the frame, closing check bytes included, comes out zero when they match.
    if (Crc16(frame, count) != 0) return kFrameBadCheck;
    return kFrameAccepted;
}

void UnscrambleResponse(uint8_t* frame, uint32_t count)
{
    const uint8_t key = frame[1];
    // Bytes 0 to 2 stay plain, and byte 1 serves as the key.
    for (uint32_t i = 3; i < count; ++i) frame[i] = static_cast<uint8_t>((frame[i] + kScrambleOffset) ^ key);
}

uint8_t ScrambleByte(uint8_t plain, uint8_t key) { return static_cast<uint8_t>((plain ^ key) - kScrambleOffset); }

}  // namespace kestan
