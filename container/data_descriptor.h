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
#include <vector>

namespace container {

struct DescriptorSizes {
    std::uint32_t crc32;
    std::uint64_t compressedSize;
    std::uint64_t uncompressedSize;
};

// The descriptor that ends at `next` of the entry whose data begin at `dataOffset`, in the form
// whose compressed size spans exactly the bytes from `dataOffset` to the descriptor (a
// signature, when counted in, must be there), whatever its uncompressed size; when a form with
// 4-byte sizes and one with 8-byte sizes both do, the 8-byte one when `zip64`. Nullopt when no
// form does. Throws FileError when reading fails.
[[nodiscard]] std::optional<DescriptorSizes> spanningDataDescriptor(const ArchiveFile& file, std::uint64_t dataOffset,
                                                                    std::uint64_t next, bool zip64);

// Reads the descriptor that ends at `next` (the next recorded offset) of the entry whose data
// begin at `dataOffset`: the spanning form above when its compressed size is not above its
// uncompressed size. When no form fits (damaged data, bytes between the data and the
// descriptor), the 16 bytes before `next` are read with 4-byte sizes, or the 24 bytes with
// 8-byte sizes when `zip64`, and taken when the compressed size is not above the uncompressed
// size. Nullopt when nothing can be taken, or `next` is below the size of the descriptor read.
// Throws FileError when reading fails.
[[nodiscard]] std::optional<DescriptorSizes> readDataDescriptor(const ArchiveFile& file, std::uint64_t dataOffset,
                                                                std::uint64_t next, bool zip64);

// True when a descriptor in one of the four forms starts at `at` and carries exactly `sizes`
// (a form with 4-byte sizes only for sizes below 4 GB). Throws FileError when reading fails.
[[nodiscard]] bool isDataDescriptorAt(const ArchiveFile& file, std::uint64_t at, const DescriptorSizes& sizes);

// The descriptor that ends the data of a stored streamed entry.
struct StoredDataEnd {
    std::uint64_t descriptor; // where the descriptor starts, right after the data
    std::uint32_t crc32;      // the CRC-32 it gives
};

// Searches the bytes after the data start of stored streamed entries for their descriptor. One
// object serves the searches of one archive, under one budget of bytes to read.
class StoredDataEndSearch {
public:
    // `budget`: the bytes all searches of this object may read together.
    StoredDataEndSearch(const ArchiveFile& file, std::uint64_t budget);

    // The descriptor of a stored streamed entry whose data begin at `dataOffset`: the first
    // position p at which a descriptor in one of the four forms gives p - dataOffset as both
    // sizes (a form without signature only for p above `dataOffset`). Its CRC-32 is not compared
    // with the bytes: a stored entry whose bytes were damaged still ends there, and two sizes
    // equal to the distance are not met by chance.
    // Nullopt at the first descriptor that gives the distance as the compressed size but another
    // uncompressed size (the entry's own descriptor: its data are deflated; without a signature
    // it counts only when a local or central directory header, or the end of the file, follows
    // it), at the end of the file, and once the budget is spent. Throws FileError when reading
    // fails.
    [[nodiscard]] std::optional<StoredDataEnd> find(std::uint64_t dataOffset);

private:
    enum class Verdict { None, Stored, Deflated };
    struct Finding {
        Verdict verdict;
        std::uint32_t crc32; // of a Stored finding
    };
    // The descriptor forms at position `at`, `distance` after the data (`available` bytes of the
    // file from `b` on).
    Finding examine(std::uint64_t at, std::uint64_t distance, const std::uint8_t* b, std::size_t available) const;

    const ArchiveFile& m_file;
    std::uint64_t m_budget;
    std::vector<std::uint8_t> m_buffer;
    // Positions of one piece that hold the two upper bytes of the distance.
    std::vector<std::uint32_t> m_hits;
};

} // namespace container
