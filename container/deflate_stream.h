// Where a raw deflate stream in the archive ends, what it decodes to, and that output's CRC-32:
// how a streamed entry whose sizes cannot be trusted, or are missing, is shown intact.
#pragma once

#include "container/archive_io.h"

#include <cstdint>
#include <optional>

namespace container {

struct DeflateStreamEnd {
    std::uint64_t end;  // the archive position right after the stream's last byte
    std::uint64_t size; // the bytes it decodes to
    std::uint32_t crc32;
};

// Decodes the bytes of `file` from `dataOffset` on as one raw deflate stream (no header, no
// check value, 32 KB window), without restarts and without writing anything. Returns where it
// ends when it ends within `maxInput` bytes and decodes to at most `maxOutput` bytes; nullopt
// when it fails (damage, a stream that is not deflate data), runs past `maxInput` or the end of
// the file, needs more output, the decoder cannot be started, or the busy flag is cleared.
// Reads at most `maxInput` bytes. Throws FileError when reading fails.
[[nodiscard]] std::optional<DeflateStreamEnd> measureDeflateStream(const ArchiveFile& file, std::uint64_t dataOffset,
                                                                   std::uint64_t maxInput, std::uint64_t maxOutput);

} // namespace container
