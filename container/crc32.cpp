// CRC-32 through zlib's table-driven implementation, which works on several bytes per step.
#include "container/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace container {

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size)
{
    auto bytes = static_cast<const Bytef*>(data);
    uLong value = crc;
    // zlib counts in uInt; feed larger blocks in pieces.
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, std::numeric_limits<uInt>::max());
        value = crc32(value, bytes, static_cast<uInt>(piece));
        bytes += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(value);
}

} // namespace container
