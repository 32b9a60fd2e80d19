// The boot loader's side of the frame format (docs/device-frames.md): the
// commands carried in byte 2 of a request, the layout of their arguments,
// the reply codes and the identity payload. The updater never looks at any
// of this; the simulated boot loader, the image decoder and the test frame
// builder share it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestan::sim {

// Commands.
inline constexpr uint8_t kCmdIdentify = 0x01;
inline constexpr uint8_t kCmdBridge = 0x02;
inline constexpr uint8_t kCmdBegin = 0x10;
inline constexpr uint8_t kCmdUnlock = 0x11;
inline constexpr uint8_t kCmdWrite = 0x12;
inline constexpr uint8_t kCmdVerify = 0x13;
inline constexpr uint8_t kCmdCommit = 0x14;
// Byte 2 of the connect frame, which has no length and no check.
inline constexpr uint8_t kCmdConnect = 0xF0;

// Request layout: lead, key, command, length (2 bytes), arguments, check (2).
inline constexpr std::size_t kKeyOffset = 1;
inline constexpr std::size_t kCommandOffset = 2;
inline constexpr std::size_t kLengthOffset = 3;
inline constexpr std::size_t kArgsOffset = 5;
inline constexpr std::size_t kCheckBytes = 2;
inline constexpr uint32_t kMinRequestLength = 11;
inline constexpr uint32_t kMaxRequestLength = 4095;
// A pause longer than this inside a frame throws the partial frame away.
inline constexpr uint32_t kFrameGapMs = 20;

// Argument sizes of the commands that take arguments.
inline constexpr std::size_t kBeginArgBytes = 14;   // hw u16, boot u16, sw u16, length u32, crc u32
inline constexpr std::size_t kUnlockArgBytes = 4;   // hw u16, boot u16
inline constexpr std::size_t kWriteArgBytes = 4;    // offset u32, then the data
inline constexpr std::size_t kCommitArgBytes = 6;   // sw u16, crc u32
// Bytes of a WRITE frame that are not data: header, offset and check.
inline constexpr std::size_t kWriteOverhead = kArgsOffset + kWriteArgBytes + kCheckBytes;

// Reply codes: the letter R and a digit, the first two payload bytes.
inline constexpr uint8_t kReplyLetter = 'R';
inline constexpr char kReplyRefused = '0';
inline constexpr char kReplyIdentity = '1';
inline constexpr char kReplyBridge = '2';
inline constexpr char kReplyUnlocked = '5';
inline constexpr char kReplyCommitted = '6';
inline constexpr char kReplyNotCommitted = '7';
inline constexpr char kReplyDone = '8';
inline constexpr char kReplyVerifyFailed = '9';

// The identity payload of the IDENTIFY answer.
inline constexpr std::size_t kIdentityPayloadLength = 20;
inline constexpr std::size_t kIdentityHwOffset = 3;
inline constexpr std::size_t kIdentityBootOffset = 6;
inline constexpr std::size_t kIdentitySwOffset = 9;
inline constexpr std::size_t kIdentityFirstOffset = 12;
inline constexpr std::size_t kIdentitySecondOffset = 15;

inline constexpr uint8_t kConnectAnswer[2] = {0xAC, 0x3A};

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace kestan::sim
