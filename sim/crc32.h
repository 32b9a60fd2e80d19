// The common reflected CRC-32 (polynomial 0xEDB88320, start and final XOR
// 0xFFFFFFFF) by which the boot loader verifies a written image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestan::sim {

uint32_t Crc32(const uint8_t* data, std::size_t count);

}  // namespace kestan::sim
