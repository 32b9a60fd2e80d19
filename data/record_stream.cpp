/*
 * Decodes one record at a time and steps a walker through an image's stream, stopping at End or at
 * the first record that does not fit.
 */
#include "data/record_stream.h"

namespace kestan {

bool ReadRecord(const uint8_t* data, std::size_t remaining, UpdateRecord* record)
{
    if (remaining < 2) return false;
    UpdateRecord r;
    r.type = data[0] & 0x0F;
    r.size = 2;
    if (HasFrame(r.type)) {
        // Example: bytes 0x31 0x02 give type 1 and a frame of 3 × 256 + 2 = 770 bytes.
        r.frameLength = static_cast<uint32_t>(data[0] >> 4) * 256 + data[1];
        // remaining is at least 2 here, so the subtraction cannot wrap.
        if (r.frameLength > remaining - 2) return false;
        r.frame = data + 2;
        r.size += r.frameLength;
    }
    *record = r;
    return true;
}

// The first record is loaded at once, so Current() is valid on construction; a stream under two
// bytes is Broken straight away.
RecordWalker::RecordWalker(const uint8_t* stream, std::size_t size) : stream_(stream), size_(size) { Load(); }

void RecordWalker::Next()
{
    if (done_) return;
    offset_ += current_.size;
    Load();
}

void RecordWalker::Load()
{
    if (!ReadRecord(stream_ + offset_, size_ - offset_, &current_)) {
        done_ = true;
        broken_ = true;
        return;
    }
    if (current_.type == End) done_ = true;
}

}  // namespace kestan
