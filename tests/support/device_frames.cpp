/*
 * Builds the boot loader's frames for tests, with little-endian fields, zero padding up to a
 * requested length and a 16-bit check closing each frame. ProgrammingRecords turns a planned
 * firmware into its request sequence: BEGIN and COMMIT carry the firmware's CRC-32, and the WRITEs
 * split it into chunks. BuildImage wraps those records into an image. DeviceDataSet keeps a test
 * catalogue plus two canned request records and points its DataSet into those records, so the
 * object must outlive any use of Get().
 */
#include "support/device_frames.h"

#include <algorithm>

#include "data/record_stream.h"
#include "protocol/frame.h"
#include "sim/boot_protocol.h"
#include "sim/crc32.h"
#include "sim/prng.h"

namespace kestan::test {
namespace {

using namespace kestan::sim;

void Append16(std::vector<uint8_t>& out, uint16_t v)
{
    // Little-endian: 0x1234 goes out as 0x34, then 0x12.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t v)
{
    // The low half goes first, so 0x12345678 becomes 78 56 34 12.
    Append16(out, static_cast<uint16_t>(v));
    Append16(out, static_cast<uint16_t>(v >> 16));
}

void AppendCheck(std::vector<uint8_t>& frame)
{
    // The check covers every byte already in the frame and is stored after them, so it must be
    // appended last.
    Append16(frame, Crc16(frame.data(), static_cast<uint32_t>(frame.size())));
}

// Letters, so that keys are easy to tell apart in a dump.
uint8_t KeyOf(std::size_t recordIndex) { return static_cast<uint8_t>('A' + recordIndex % 26); }

}  // namespace

std::vector<uint8_t> RequestFrame(uint8_t key, uint8_t command, const std::vector<uint8_t>& args, std::size_t length)
{
    // The shortest frame is the larger of kMinRequestLength and the room needed for header,
    // arguments and check.
    const std::size_t shortest = std::max<std::size_t>(kMinRequestLength, kArgsOffset + args.size() + kCheckBytes);
    if (length == 0) length = shortest;
    std::vector<uint8_t> frame{kRequestLead, key, command};
    // The 16-bit length field counts the whole frame, check included, because the frame is resized
    // to length minus the check bytes.
    Append16(frame, static_cast<uint16_t>(length));
    frame.insert(frame.end(), args.begin(), args.end());
    // Zero padding up to the check; a length too short for the arguments
    // leaves them cut off, for tests of such frames.
    frame.resize(length - kCheckBytes, 0);
    AppendCheck(frame);
    return frame;
}

std::vector<uint8_t> IdentifyRequest(uint8_t key, std::size_t length)
{
    return RequestFrame(key, kCmdIdentify, {}, length);
}

std::vector<uint8_t> BridgeRequest(uint8_t key, std::size_t length)
{
    return RequestFrame(key, kCmdBridge, {}, length);
}

std::vector<uint8_t> BeginRequest(uint8_t key, uint16_t hw, uint16_t boot, uint16_t sw, uint32_t imageLength,
                                  uint32_t crc, std::size_t length)
{
    std::vector<uint8_t> args;
    Append16(args, hw);
    Append16(args, boot);
    Append16(args, sw);
    Append32(args, imageLength);
    Append32(args, crc);
    return RequestFrame(key, kCmdBegin, args, length);
}

std::vector<uint8_t> UnlockRequest(uint8_t key, uint16_t hw, uint16_t boot, std::size_t length)
{
    std::vector<uint8_t> args;
    Append16(args, hw);
    Append16(args, boot);
    return RequestFrame(key, kCmdUnlock, args, length);
}

std::vector<uint8_t> WriteRequest(uint8_t key, uint32_t offset, const uint8_t* data, std::size_t count)
{
    std::vector<uint8_t> args;
    Append32(args, offset);
    args.insert(args.end(), data, data + count);
    // WRITE takes its length from kWriteOverhead plus count rather than the padded minimum, so a
    // short final chunk gives a frame sized to its data.
    return RequestFrame(key, kCmdWrite, args, kWriteOverhead + count);
}

std::vector<uint8_t> VerifyRequest(uint8_t key, std::size_t length)
{
    return RequestFrame(key, kCmdVerify, {}, length);
}

std::vector<uint8_t> CommitRequest(uint8_t key, uint16_t sw, uint32_t crc, std::size_t length)
{
    std::vector<uint8_t> args;
    Append16(args, sw);
    Append32(args, crc);
    return RequestFrame(key, kCmdCommit, args, length);
}

std::vector<uint8_t> ResponseFrame(uint8_t key, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame{kResponseLead, key, static_cast<uint8_t>(payload.size())};
    // Each payload byte is scrambled with the frame's key; the lead, key and length stay plain.
    for (uint8_t p : payload) frame.push_back(ScrambleByte(p, key));
    AppendCheck(frame);
    return frame;
}

std::vector<uint8_t> ReplyFrame(uint8_t key, char digit)
{
    return ResponseFrame(key, {kReplyLetter, static_cast<uint8_t>(digit)});
}

std::vector<uint8_t> CannedRecord(const std::vector<uint8_t>& frame)
{
    // The record carries the frame length in one byte just before the frame.
    std::vector<uint8_t> record{RequestR8, static_cast<uint8_t>(frame.size())};
    record.insert(record.end(), frame.begin(), frame.end());
    return record;
}

std::vector<uint8_t> Firmware(std::size_t size, uint32_t seed)
{
    Prng prng(seed);
    std::vector<uint8_t> bytes(size);
    // Each byte takes the low 8 bits of the generator's next value.
    for (auto& b : bytes) b = static_cast<uint8_t>(prng.Next());
    return bytes;
}

std::vector<TestRecord> ProgrammingRecords(const FirmwareImage& planned)
{
    const auto length = static_cast<uint32_t>(planned.firmware.size());
    const uint32_t crc = Crc32(planned.firmware.data(), planned.firmware.size());
    // A chunk of 0 is raised to 1 so that the loop below always advances.
    const std::size_t chunk = std::max<std::size_t>(planned.chunk, 1);
    std::vector<TestRecord> records;
    // Keys follow the record's position: BEGIN gets 'A', UNLOCK 'B', the first WRITE 'C', and
    // after 26 records the letters repeat from 'A'.
    records.push_back({RequestR8, BeginRequest(KeyOf(0), planned.hwCode, planned.bootCode, planned.swCode, length, crc)});
    records.push_back({RequestR5, UnlockRequest(KeyOf(1), planned.hwCode, planned.bootCode)});
    for (std::size_t offset = 0; offset < planned.firmware.size(); offset += chunk) {
        // The last chunk takes whatever is left. For 400 bytes with chunk 159, the WRITEs carry
        // 159, 159 and 82 bytes at offsets 0, 159 and 318.
        const std::size_t count = std::min(chunk, planned.firmware.size() - offset);
        records.push_back({RequestR8, WriteRequest(KeyOf(records.size()), static_cast<uint32_t>(offset),
                                                   planned.firmware.data() + offset, count)});
    }
    // An empty firmware produces no WRITE, so VERIFY then takes key 'C'.
    records.push_back({SlowRequestR8, VerifyRequest(KeyOf(records.size()))});
    records.push_back({Commit, CommitRequest(KeyOf(records.size()), planned.swCode, crc)});
    return records;
}

std::vector<uint8_t> BuildImage(const FirmwareImage& planned)
{
    return Image(planned.kind, planned.hwCode, planned.bootCode, planned.swCode, ProgrammingRecords(planned));
}

DeviceDataSet::DeviceDataSet()
    : infoRecord_(CannedRecord(IdentifyRequest())), bridgeRecord_(CannedRecord(BridgeRequest()))
{
    // The catalogue's DataSet is copied, then its two request views are pointed at this object's
    // records. Copying is deleted so those views cannot end up pointing into another object.
    dataSet_ = images_.Get();
    dataSet_.deviceInfoRequest = {infoRecord_.data(), static_cast<uint32_t>(infoRecord_.size())};
    dataSet_.bridgeModeRequest = {bridgeRecord_.data(), static_cast<uint32_t>(bridgeRecord_.size())};
}

void DeviceDataSet::Put(int slot, std::vector<uint8_t> image, std::string name, uint8_t v0, uint8_t v1)
{
    images_.Put(slot, std::move(image), std::move(name), v0, v1);
}

}  // namespace kestan::test
