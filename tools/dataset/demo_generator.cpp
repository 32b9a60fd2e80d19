/*
 * Builds the demo data set in memory: 64 image files, a catalogue text naming them and two canned
 * one-record files. PlanSlot picks each slot's model, language and frame lengths. BuildImage then
 * fills that slot's firmware with SplitMix64 bytes seeded by the slot number, so every run gives
 * the same bytes. It writes a 16-byte header and one record per BEGIN, UNLOCK, WRITE, VERIFY and
 * COMMIT frame, then an End record. The static_asserts check the record counts and the total size
 * of all images at compile time.
 */
#include "tools/dataset/demo_generator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

#include "data/catalogue.h"
#include "data/record_stream.h"
#include "protocol/frame.h"
#include "dataset/dataset_validator.h"

namespace kestan {
namespace {

// ---- the models -----------------------------------------------------------

struct DemoModel {
    const char* name;
    uint16_t hwBase;    // hwCode of the EN entry minus 1: ends in 0 (EN 1, CZ 2, FR 3) or 4 (5, 6, 7)
    uint16_t bootCode;
};

constexpr uint16_t kBoot203 = 0x0203;
constexpr uint16_t kBoot204 = 0x0204;

// Models 0 to 20 fill slots 0 to 62 as EN, CZ, FR triples; model 21 has only
// its EN entry, in slot 63.
constexpr std::array<DemoModel, 22> kModels{{
    {"KX40", 0x0610, kBoot203},   {"KX42", 0x0614, kBoot203},  {"KX60", 0x0620, kBoot203},
    {"KX62T", 0x0624, kBoot204},  {"KM10", 0x0630, kBoot203},  {"KM12", 0x0640, kBoot203},
    {"KM20W", 0x0644, kBoot203},  {"LT5", 0x0650, kBoot204},   {"LT7", 0x0654, kBoot203},
    {"LT9P", 0x0660, kBoot203},   {"RS100", 0x0664, kBoot203}, {"RS110", 0x0670, kBoot204},
    {"RS200", 0x0680, kBoot203},  {"VX1", 0x0684, kBoot203},   {"VX2", 0x0690, kBoot204},
    {"VX2PRO", 0x0694, kBoot203}, {"DA8", 0x06A0, kBoot203},   {"DA16", 0x06A4, kBoot204},
    {"KZ", 0x06B0, kBoot203},     {"PM3", 0x06C0, kBoot203},   {"PM3H", 0x06D0, kBoot204},
    {"KX80", 0x06C4, kBoot203},
}};
// Indexed by SlotPlan::language: 0 EN, 1 CZ, 2 FR.
constexpr const char* kLanguages[3] = {"EN", "CZ", "FR"};
// Models 0 to 20 give 21 triples, which fill slots 0 to 62; model 21 takes slot 63.
constexpr int kFilledSlots = 64;
constexpr int kLastTripleSlot = 62;
constexpr int kEnglishOnlyModel = 21;

constexpr uint8_t kKind = kKindActive;
constexpr uint16_t kSwCode = 0x033F;
constexpr const char* kVersionText = "1203";  // bytes 0x12 0x03, shown as 03.12

// ---- the two stream layouts -----------------------------------------------

// Slots 0 to 59: every frame 170 bytes; the number of WRITE records varies.
constexpr int kLayoutASlots = 60;
// In layout A the BEGIN, UNLOCK, VERIFY and COMMIT frames are 170 bytes too.
constexpr uint16_t kLayoutAFrame = 170;
// WRITE records of each layout-A image, by slot. The sum is what makes the
// whole set exactly 2,277,360 bytes; 199 and 212 both occur.
constexpr std::array<uint16_t, kLayoutASlots> kLayoutAWrites{{
    203, 207, 204, 200, 201, 201, 204, 204, 208, 208, 212, 210, 199, 199, 199,
    200, 200, 201, 207, 209, 207, 199, 200, 202, 203, 206, 206, 207, 208, 209,
    199, 199, 201, 206, 206, 209, 202, 201, 204, 209, 208, 212, 199, 201, 201,
    204, 208, 206, 204, 207, 208, 199, 202, 202, 201, 203, 202, 200, 200, 202,
}};

// Slots 60 to 63: frames of different lengths.
constexpr uint16_t kLayoutBBegin = 36;
constexpr uint16_t kLayoutBUnlock = 32;
constexpr int kLayoutBLongWrites = 200;
constexpr uint16_t kLayoutBLongWrite = 158;
constexpr int kLayoutBShortWrites = 23;
constexpr uint16_t kLayoutBShortWrite = 32;
constexpr uint16_t kLayoutBVerify = 38;
constexpr uint16_t kLayoutBCommit = 32;

// Frame length of the two canned records (identify and bridge), which carry no arguments.
constexpr uint16_t kCannedFrame = 40;

// Device-side frame: 0x35, key, command, length (2), arguments, check (2).
constexpr std::size_t kFrameHead = 5;
constexpr std::size_t kFrameCheck = 2;
constexpr std::size_t kWriteOffsetBytes = 4;
constexpr uint8_t kCmdIdentify = 0x01;
constexpr uint8_t kCmdBridge = 0x02;
constexpr uint8_t kCmdBegin = 0x10;
constexpr uint8_t kCmdUnlock = 0x11;
constexpr uint8_t kCmdWrite = 0x12;
constexpr uint8_t kCmdVerify = 0x13;
constexpr uint8_t kCmdCommit = 0x14;
constexpr uint8_t kIdentifyKey = 0x4B;
constexpr uint8_t kBridgeKey = 0x62;

// Firmware bytes one WRITE frame carries: 170 gives 170 - 5 - 4 - 2 = 159, 158 gives 147, and 32
// gives 21.
constexpr std::size_t WriteData(uint16_t frameLength) { return frameLength - kFrameHead - kWriteOffsetBytes - kFrameCheck; }
// A record is a two-byte type-and-length header followed by the frame, so a 170-byte frame takes
// 172.
constexpr std::size_t RecordBytes(uint16_t frameLength) { return 2u + frameLength; }
constexpr std::size_t kEndRecord = 2;

constexpr std::size_t LayoutAImageSize(int writes)
{
    // The four non-WRITE records are also 170-byte frames. For 212 writes: 216 * 172 + 2 + 16 =
    // 37170.
    return kImageHeaderSize + (writes + 4) * RecordBytes(kLayoutAFrame) + kEndRecord;
}
// 16 + 38 + 34 + 200 * 160 + 23 * 34 + 40 + 34 + 2 = 32946.
constexpr std::size_t kLayoutBImageSize =
    kImageHeaderSize + RecordBytes(kLayoutBBegin) + RecordBytes(kLayoutBUnlock) +
    kLayoutBLongWrites * RecordBytes(kLayoutBLongWrite) + kLayoutBShortWrites * RecordBytes(kLayoutBShortWrite) +
    RecordBytes(kLayoutBVerify) + RecordBytes(kLayoutBCommit) + kEndRecord;

constexpr std::size_t TotalImageBytes()
{
    // Slots 60 to 63 all use layout B.
    std::size_t total = (kFilledSlots - kLayoutASlots) * kLayoutBImageSize;
    for (uint16_t writes : kLayoutAWrites) total += LayoutAImageSize(writes);
    return total;
}

// Total: (12228 + 60 * 4) * 172 + 60 * 18 + 4 * 32946 = 2,145,576 + 131,784 = 2,277,360.
static_assert(std::accumulate(kLayoutAWrites.begin(), kLayoutAWrites.end(), 0) == 12228);
static_assert(*std::min_element(kLayoutAWrites.begin(), kLayoutAWrites.end()) == 199);
static_assert(*std::max_element(kLayoutAWrites.begin(), kLayoutAWrites.end()) == 212);
static_assert(kLayoutBImageSize == 32946);
static_assert(LayoutAImageSize(212) == 37170);
static_assert(TotalImageBytes() == 2277360);

// ---- deterministic bytes --------------------------------------------------

// SplitMix64: a tiny generator with good output from any seed.
class Prng {
public:
    explicit Prng(uint64_t seed) : state_(seed) {}
    // Keeps the top eight bits of each 64-bit output.
    uint8_t NextByte() { return static_cast<uint8_t>(Next() >> 56); }

private:
    uint64_t Next()
    {
        // The state advances by a fixed increment on every call; the two multiply-xor rounds mix
        // it into the output.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

constexpr uint64_t kFirmwareSeed = 0x4B455354414E0000ull;  // "KESTAN"
constexpr uint64_t kKeySeed = 0x4B4559530000ull;            // "KEYS"

// The common reflected CRC-32 that the boot loader checks the image with.
uint32_t Crc32(const std::vector<uint8_t>& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the bit shifted out is 1 and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void Put16(std::vector<uint8_t>* out, uint16_t value)
{
    // Little-endian: low byte first. Put32 builds on this with the low half first.
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t value)
{
    Put16(out, static_cast<uint16_t>(value));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

// A complete request frame of `length` bytes: arguments zero-padded, check last.
std::vector<uint8_t> BuildFrame(uint8_t key, uint8_t command, uint16_t length, const std::vector<uint8_t>& arguments)
{
    // The length field counts the whole frame, the two check bytes included.
    std::vector<uint8_t> frame{kRequestLead, key, command};
    Put16(&frame, length);
    frame.insert(frame.end(), arguments.begin(), arguments.end());
    // Zero-pads to just before the check; arguments longer than that are cut off. A 170-byte WRITE
    // fills it exactly: 5 + 4 + 159 = 168.
    frame.resize(length - kFrameCheck, 0);
    // The check covers every byte before it and is stored low byte first.
    Put16(&frame, Crc16(frame.data(), static_cast<uint32_t>(frame.size())));
    return frame;
}

void AppendRecord(std::vector<uint8_t>* out, uint8_t type, const std::vector<uint8_t>& frame)
{
    const auto length = static_cast<uint16_t>(frame.size());
    // First byte: the type ORed with bits 8 to 11 of the length, shifted into the high nibble.
    // Second byte: the length's low eight bits. For a 170-byte frame these are the type and then
    // 0xAA.
    out->push_back(static_cast<uint8_t>(type | (length >> 8) << 4));
    out->push_back(static_cast<uint8_t>(length));
    out->insert(out->end(), frame.begin(), frame.end());
}

// ---- one image ------------------------------------------------------------

struct SlotPlan {
    const DemoModel* model;
    int language;
    uint16_t hwCode;
    std::vector<uint16_t> writeFrames;  // frame length of each WRITE record
    uint16_t begin, unlock, verify, commit;
};

SlotPlan PlanSlot(int slot)
{
    SlotPlan plan{};
    // Slot 7 gives model 2 (KX60) with language 1 (CZ); slot 63 gives KX80 in EN.
    if (slot <= kLastTripleSlot) {
        plan.model = &kModels[slot / 3];
        plan.language = slot % 3;
    } else {
        plan.model = &kModels[kEnglishOnlyModel];
        plan.language = 0;
    }
    // KX40 in FR: 0x0610 + 1 + 2 = 0x0613.
    plan.hwCode = static_cast<uint16_t>(plan.model->hwBase + 1 + plan.language);
    if (slot < kLayoutASlots) {
        plan.writeFrames.assign(kLayoutAWrites[slot], kLayoutAFrame);
        plan.begin = plan.unlock = plan.verify = plan.commit = kLayoutAFrame;
    } else {
        // The 200 long WRITE frames come first, then the 23 short ones.
        plan.writeFrames.assign(kLayoutBLongWrites, kLayoutBLongWrite);
        plan.writeFrames.insert(plan.writeFrames.end(), kLayoutBShortWrites, kLayoutBShortWrite);
        plan.begin = kLayoutBBegin;
        plan.unlock = kLayoutBUnlock;
        plan.verify = kLayoutBVerify;
        plan.commit = kLayoutBCommit;
    }
    return plan;
}

std::string SlotName(const SlotPlan& plan) { return std::string(plan.model->name) + "_" + kLanguages[plan.language]; }

// Frame keys differ from one record to the next.
class KeySource {
public:
    explicit KeySource(int slot) : prng_(kKeySeed + static_cast<uint64_t>(slot)) {}
    uint8_t Next()
    {
        // A key equal to the previous one is raised by one, wrapping 255 to 0. Because last_
        // starts at -1, the first key is never changed.
        uint8_t key = prng_.NextByte();
        if (key == last_) key = static_cast<uint8_t>(key + 1);
        last_ = key;
        return key;
    }

private:
    Prng prng_;
    int last_ = -1;
};

std::vector<uint8_t> BuildImage(int slot, const SlotPlan& plan)
{
    std::size_t firmwareSize = 0;
    // Sized from the same frame list the WRITE loop walks, so the offsets end exactly at
    // firmware.size(). Slot 0 gets 203 * 159 = 32277 bytes; a layout-B slot gets 200 * 147 + 23 *
    // 21 = 29883.
    for (uint16_t frame : plan.writeFrames) firmwareSize += WriteData(frame);
    std::vector<uint8_t> firmware(firmwareSize);
    // Seeded by slot, so each image's firmware differs from the others and is the same on every
    // run.
    Prng bytes(kFirmwareSeed + static_cast<uint64_t>(slot));
    for (auto& byte : firmware) byte = bytes.NextByte();
    const uint32_t crc = Crc32(firmware);
    const uint16_t bootCode = plan.model->bootCode;

    // Header: kind, five zero bytes, hwCode, bootCode and swCode little-endian, then four 0xFF
    // bytes, 16 bytes in all.
    std::vector<uint8_t> image{kKind, 0, 0, 0, 0, 0};
    Put16(&image, plan.hwCode);
    Put16(&image, bootCode);
    Put16(&image, kSwCode);
    image.insert(image.end(), 4, 0xFF);

    KeySource keys(slot);
    std::vector<uint8_t> args;
    // BEGIN carries the codes, the firmware size and its CRC-32, 14 bytes of arguments, which fit
    // even the 36-byte layout-B frame (36 - 7 = 29).
    Put16(&args, plan.hwCode);
    Put16(&args, bootCode);
    Put16(&args, kSwCode);
    Put32(&args, static_cast<uint32_t>(firmware.size()));
    Put32(&args, crc);
    AppendRecord(&image, RequestR8, BuildFrame(keys.Next(), kCmdBegin, plan.begin, args));

    args.clear();
    Put16(&args, plan.hwCode);
    Put16(&args, bootCode);
    AppendRecord(&image, RequestR5, BuildFrame(keys.Next(), kCmdUnlock, plan.unlock, args));

    std::size_t offset = 0;
    for (uint16_t frame : plan.writeFrames) {
        args.clear();
        // Each WRITE carries its offset into the firmware, then the next WriteData(frame) bytes.
        Put32(&args, static_cast<uint32_t>(offset));
        const std::size_t count = WriteData(frame);
        args.insert(args.end(), firmware.begin() + static_cast<std::ptrdiff_t>(offset),
                    firmware.begin() + static_cast<std::ptrdiff_t>(offset + count));
        offset += count;
        AppendRecord(&image, RequestR8, BuildFrame(keys.Next(), kCmdWrite, frame, args));
    }

    // VERIFY carries no arguments, only zero padding.
    AppendRecord(&image, SlowRequestR8, BuildFrame(keys.Next(), kCmdVerify, plan.verify, {}));

    args.clear();
    // COMMIT repeats the software code and the firmware CRC-32 that BEGIN announced.
    Put16(&args, kSwCode);
    Put32(&args, crc);
    AppendRecord(&image, Commit, BuildFrame(keys.Next(), kCmdCommit, plan.commit, args));

    // End record: type byte and a zero length, the two bytes kEndRecord counts.
    image.push_back(End);
    image.push_back(0);
    return image;
}

std::vector<uint8_t> CannedRecord(uint8_t key, uint8_t command)
{
    std::vector<uint8_t> record;
    // A single record with no arguments, padded to kCannedFrame bytes.
    AppendRecord(&record, RequestR8, BuildFrame(key, command, kCannedFrame, {}));
    return record;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

std::map<std::string, std::vector<uint8_t>> DemoDataSetFiles()
{
    std::map<std::string, std::vector<uint8_t>> files;
    std::string catalogue =
        "# KESTAN demo data set, written by kestan_dataset_gen.\n"
        "# SLOT NAME VERSION IMAGE\n";
    // Model names are distinct, so every slot gets its own image file name and no map entry is
    // overwritten.
    for (int slot = 0; slot < kFilledSlots; ++slot) {
        const SlotPlan plan = PlanSlot(slot);
        const std::string name = SlotName(plan);
        const std::string image = name + ".img";
        files[image] = BuildImage(slot, plan);
        // Tab-separated fields, for example "0\tKX40_EN\t1203\tKX40_EN.img".
        catalogue += std::to_string(slot) + "\t" + name + "\t" + kVersionText + "\t" + image + "\n";
    }
    catalogue += "# slot 64 is empty\n";
    files[kCatalogueFile] = Bytes(catalogue);
    files[kDeviceInfoFile] = CannedRecord(kIdentifyKey, kCmdIdentify);
    files[kBridgeModeFile] = CannedRecord(kBridgeKey, kCmdBridge);
    return files;
}

}  // namespace kestan
