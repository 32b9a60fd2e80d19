// The bytes on the line: the check that closes a response, the test that
// accepts one, the unscrambling of its payload, and the connect frame.
#pragma once

#include <cstdint>

namespace kestan {

inline constexpr uint8_t kRequestLead = 0x35;
inline constexpr uint8_t kConnectLead = 0xAC;
inline constexpr uint8_t kResponseLead = 0xAD;
inline constexpr uint16_t kCrcStart = 0x7777;
inline constexpr uint8_t kScrambleOffset = 0x5B;

inline constexpr uint8_t connectFrame[5] = {0x35, 0x3A, 0xF0, 0x01, 0x64};
inline constexpr uint8_t kConnectKey = 0x3A;

// Results of CheckResponseFrame.
inline constexpr int kFrameAccepted = 0;
inline constexpr int kFrameTooShort = 1;
inline constexpr int kFrameWrongLead = 2;
inline constexpr int kFrameWrongLength = 3;
inline constexpr int kFrameBadCheck = 4;

uint16_t Crc16(const uint8_t* data, uint32_t count);
// Continues a check over more bytes; Crc16(d, n) == Crc16Update(kCrcStart, d, n).
uint16_t Crc16Update(uint16_t crc, const uint8_t* data, uint32_t count);
int CheckResponseFrame(const uint8_t* frame, uint32_t count);
void UnscrambleResponse(uint8_t* frame, uint32_t count);
// The device's side of the scrambling: the inverse of the unscrambling.
uint8_t ScrambleByte(uint8_t plain, uint8_t key);

}  // namespace kestan
