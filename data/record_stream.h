// Walking an image's record stream, bounded by the image's size.
//
// A record is a type in the low four bits of byte 0 and, for types 1 to 5,
// a 12-bit frame length (byte 0 bits 7..4, then byte 1) followed by that many
// frame bytes. Every other type is exactly two bytes. A walker never reads a
// byte past the end of its image, whatever the data holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestan {

enum RecordType : uint8_t {
    End = 0,
    RequestR8 = 1,
    SlowRequestR8 = 2,
    Commit = 3,
    Stop = 4,
    RequestR5 = 5,
};

inline constexpr uint32_t kMaxFrameLength = 4095;

struct UpdateRecord {
    uint8_t type = End;
    uint32_t frameLength = 0;         // 0 for types without a frame
    const uint8_t* frame = nullptr;   // null for types without a frame
    uint32_t size = 0;                // bytes the record takes in the stream
};

inline bool HasFrame(uint8_t type) { return type >= RequestR8 && type <= RequestR5; }

// Reads the record at `data`, of which `remaining` bytes are available.
// Returns false when the record does not fit: fewer than two bytes left, or a
// frame that runs past the end.
bool ReadRecord(const uint8_t* data, std::size_t remaining, UpdateRecord* record);

// Walks a stream record by record. Done() turns true at the End record, at
// the end of the data, or at a record that does not fit (Broken()).
class RecordWalker {
public:
    RecordWalker(const uint8_t* stream, std::size_t size);

    bool Done() const { return done_; }
    bool Broken() const { return broken_; }
    const UpdateRecord& Current() const { return current_; }
    std::size_t Offset() const { return offset_; }  // of the current record
    void Next();

private:
    void Load();

    const uint8_t* stream_;
    std::size_t size_;
    std::size_t offset_ = 0;
    UpdateRecord current_;
    bool done_ = false;
    bool broken_ = false;
};

}  // namespace kestan
