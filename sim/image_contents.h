// What an image would leave in a boot loader: the firmware carried by its
// WRITE records, placed at their offsets, and what its BEGIN and COMMIT
// announce. Tests compare a simulated device's flash with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestan::sim {

struct ImageContents {
    // False when the record stream is broken or holds no BEGIN.
    bool valid = false;
    uint32_t announcedLength = 0;  // from BEGIN
    uint32_t announcedCrc = 0;     // from BEGIN
    uint16_t commitSwCode = 0;     // from COMMIT; 0 when there is none
    bool hasCommit = false;
    uint32_t writes = 0;           // WRITE records
    // Bytes no WRITE covers are 0xFF, as erased flash.
    std::vector<uint8_t> firmware;
};

// `image` is a whole image: the 16-byte header, then the record stream.
ImageContents DecodeImage(const uint8_t* image, std::size_t imageSize);

}  // namespace kestan::sim
