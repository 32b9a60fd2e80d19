/*
 * Replays an image's record stream as a boot loader would store it: BEGIN sets the announced
 * length and CRC, each WRITE copies its data into a growing firmware buffer at its offset, COMMIT
 * records its software code, and other records are skipped. Later records overwrite what earlier
 * ones set.
 */
#include "sim/image_contents.h"

#include <algorithm>
#include <cstring>

#include "data/catalogue.h"
#include "data/record_stream.h"
#include "sim/boot_protocol.h"

namespace kestan::sim {
namespace {

constexpr uint8_t kErased = 0xFF;
// No simulated flash is larger; a WRITE beyond this marks the image broken.
constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 26;

// A record counts only when its frame is long enough for the header, the command's arguments and
// the check, so the argument reads that follow stay inside the frame.
bool IsRequest(const UpdateRecord& record, uint8_t command, std::size_t argBytes)
{
    return record.frame != nullptr && record.frameLength >= kArgsOffset + argBytes + kCheckBytes &&
           record.frame[kCommandOffset] == command;
}

}  // namespace

ImageContents DecodeImage(const uint8_t* image, std::size_t imageSize)
{
    ImageContents contents;
    if (image == nullptr || imageSize < kImageHeaderSize) return contents;
    bool begun = false;
    bool tooLarge = false;
    RecordWalker walker(image + kImageHeaderSize, imageSize - kImageHeaderSize);
    for (; !walker.Done(); walker.Next()) {
        const UpdateRecord& record = walker.Current();
        const uint8_t* args = record.frame + kArgsOffset;
        if (IsRequest(record, kCmdBegin, kBeginArgBytes)) {
            begun = true;
            contents.announcedLength = GetLe32(args + 6);
            contents.announcedCrc = GetLe32(args + 10);
        } else if (IsRequest(record, kCmdWrite, kWriteArgBytes)) {
            ++contents.writes;
            const uint32_t offset = GetLe32(args);
            // The data is the frame less header, offset and check: a 1034-byte frame carries 1034
            // - 11 = 1023 bytes.
            const std::size_t count = record.frameLength - kWriteOverhead;
            if (offset + count > kMaxDecodedBytes) {
                tooLarge = true;
                continue;
            }
            if (contents.firmware.size() < offset + count) contents.firmware.resize(offset + count, kErased);
            std::memcpy(contents.firmware.data() + offset, args + kWriteArgBytes, count);
        } else if (IsRequest(record, kCmdCommit, kCommitArgBytes)) {
            contents.hasCommit = true;
            contents.commitSwCode = GetLe16(args);
        }
    }
    // Writes that stop short of the announced length are padded with erased bytes up to it.
    if (contents.firmware.size() < contents.announcedLength && contents.announcedLength <= kMaxDecodedBytes) {
        contents.firmware.resize(contents.announcedLength, kErased);
    }
    contents.valid = begun && !tooLarge && !walker.Broken();
    return contents;
}

}  // namespace kestan::sim
