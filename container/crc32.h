// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// complement), updated block by block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace container {

// Returns the CRC-32 of the bytes seen so far followed by `data`; start with crc = 0. An empty
// input has CRC 0.
[[nodiscard]] uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

} // namespace container
