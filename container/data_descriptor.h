// The data descriptor of a streamed entry: the CRC-32 and the two sizes that a writer which
// could not seek back puts after the entry's data, in one of four forms.
//
//   with signature   "PK", 7, 8; CRC-32 u32; compressed size; uncompressed size
//   without          CRC-32 u32; compressed size; uncompressed size
//
// with sizes of 4 bytes each (16 or 12 bytes in all) or, for a ZIP64 entry, 8 bytes each (24 or
// 20 bytes). Writers do not always mark which form they used: some write 8-byte sizes without
// the "version needed" of ZIP64, some leave the signature out.
#pragma once

#include "container/archive_io.h"

#include <cstdint>
#include <optional>

namespace container {

struct DescriptorSizes {
    std::uint32_t crc32;
    std::uint64_t compressedSize;
    std::uint64_t uncompressedSize;
};

// Reads the descriptor that ends at `next` (the next recorded offset) of the entry whose data
// begin at `dataOffset`. Takes the form whose compressed size spans exactly the bytes from
// `dataOffset` to the descriptor and is not above its uncompressed size (a signature, when
// counted in, must be there); when a form with 4-byte sizes and one with 8-byte sizes both do,
// the 8-byte one when `zip64`. When no form fits (damaged data, bytes between the data and the
// descriptor), the 16 bytes before `next` are read with 4-byte sizes, or the 24 bytes with
// 8-byte sizes when `zip64`, and taken when the compressed size is not above the uncompressed
// size. Nullopt when nothing can be taken, or `next` is below the size of the descriptor read.
// Throws FileError when reading fails.
[[nodiscard]] std::optional<DescriptorSizes> readDataDescriptor(const ArchiveFile& file, std::uint64_t dataOffset,
                                                                std::uint64_t next, bool zip64);

} // namespace container
