// The extractor's signature scan: finds the local file headers (and the first central directory
// header) of a ZIP archive by their signatures alone, without the central directory, so that a
// damaged package still yields the entries whose headers survive.
//
// Files of 1 MB or more are scanned in blocks of 1 MB: a local header found there is validated
// and the scan skips its compressed data (whole megabytes at a time when the data reach past the
// block). What is left after the last block (the tail, under 1 MB), and a whole file under 1 MB,
// is scanned position by position and every local header signature is taken unvalidated; only
// the data of a stored entry (equal sizes) are passed over, since a file stored in a package is
// often a package itself (an embedded document), whose headers and central directory are not
// the package's.
// A streamed entry (flags 8 or more, sizes 0 in its header) says its sizes only in the data
// descriptor after its data. Such an entry counts as stored, and is passed over in both scans
// as one with its sizes in the header would be, when a data descriptor after it, with or
// without its signature ("PK", 7, 8), with 4- or 8-byte sizes, gives both sizes equal to the
// distance from the entry's data to it (see StoredDataEndSearch in container/data_descriptor.h).
// The search for descriptors reads at most four times the archive's size in all (a damaged
// package cannot make the scan quadratic); beyond that, streamed entries are examined like any
// other bytes.
// Every position of the file is examined at most once; a block is read with 29 bytes of the next
// one so that a header that starts at its last position lies whole in the buffer.
#pragma once

#include "container/archive_io.h"
#include "container/data_descriptor.h"
#include "platform/core/message_target.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace container {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;   // "PK", 3, 4
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50; // "PK", 1, 2
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::uint64_t kScanBlockSize = 1u << 20;
// A block's buffer holds the 29 bytes after the block too.
inline constexpr std::size_t kScanBufferSize = kScanBlockSize + kLocalHeaderSize - 1;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50; // "PK", 7, 8
// Progress is sent whenever the scan position reaches a multiple of this.
inline constexpr std::uint64_t kProgressStride = 10000;

// Little-endian fields of the ZIP records.
inline std::uint16_t readU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t readU64(const std::uint8_t* p)
{
    return readU32(p) | (static_cast<std::uint64_t>(readU32(p + 4)) << 32);
}

// The fields of a 30-byte local file header that the extractor uses. Version needed, flags and
// the two lengths are also read as signed 16-bit numbers where the scan's checks need that.
struct LocalHeader {
    std::uint32_t signature;        // offset 0
    std::uint16_t versionNeeded;    // 4
    std::uint16_t flags;            // 6
    std::uint16_t method;           // 8 (time and date at 10..13 are never read)
    std::uint32_t crc32;            // 14
    std::uint32_t compressedSize;   // 18
    std::uint32_t uncompressedSize; // 22
    std::uint16_t nameLength;       // 26
    std::uint16_t extraFieldLength; // 28

    static LocalHeader parse(const std::uint8_t* p)
    {
        return {readU32(p),      readU16(p + 4),  readU16(p + 6),  readU16(p + 8), readU32(p + 14),
                readU32(p + 18), readU32(p + 22), readU16(p + 26), readU16(p + 28)};
    }
};

// The block scan's test of a local header: version needed, flags and extra field length must
// not be negative as signed 16-bit numbers, the name length (signed too) at most 1024.
inline bool isPlausibleLocalHeader(const LocalHeader& h)
{
    return static_cast<std::int16_t>(h.versionNeeded) >= 0 && static_cast<std::int16_t>(h.flags) >= 0 &&
           static_cast<std::int16_t>(h.extraFieldLength) >= 0 && static_cast<std::int16_t>(h.nameLength) <= 1024;
}

// The version needed of ZIP64 entries. An entry is ZIP64 when its local header carries the ZIP64
// extra field, whatever its version needed: some writers keep 20 there.
inline constexpr std::uint16_t kZip64Version = 45;

struct Zip64Sizes {
    std::uint64_t uncompressedSize;
    std::uint64_t compressedSize;
};

// The sizes of the ZIP64 extended-information extra field (header ID 0x0001: the uncompressed
// size in its bytes 0..7, the compressed size in 8..15) of the local header at `headerOffset`,
// when the field is there whole, whatever the header's version needed.
std::optional<Zip64Sizes> readZip64Sizes(const ArchiveFile& file, std::uint64_t headerOffset,
                                         const LocalHeader& header);

// The scan buffer a file of `length` bytes needs: kScanBufferSize, or the whole file when it is
// shorter than a block (it is then scanned as its tail), at least one byte.
inline std::size_t ScanBufferSizeFor(std::uint64_t length)
{
    return length < kScanBlockSize ? static_cast<std::size_t>(std::max<std::uint64_t>(length, 1)) : kScanBufferSize;
}

// Scans one archive. Progress goes to `progressWnd` as WM_PROGRESS_SETPOS in thousandths of the
// file; the busy flag is polled before the positions examined and after each progress message.
class SignatureScanner {
public:
    SignatureScanner(const ArchiveFile& file, platform::HWND progressWnd);

    // Runs the block scan (unless `abort`) and the tail scan over the whole file, appending the
    // offsets found, in file order, to `offsets`: every accepted local header and, last, the
    // first central directory header, which ends the scan and sets `centralDirFound`.
    // `buffer` must hold kScanBufferSize bytes, or the whole file when the file is shorter than a
    // block (ScanBufferSizeFor). Returns false when the busy flag stopped it.
    // Throws FileError when reading fails.
    bool run(std::span<std::uint8_t> buffer, bool abort, std::vector<std::uint64_t>& offsets, bool& centralDirFound);

private:
    enum class Outcome { Continue, Stopped };
    // Sends the position `pos`, then polls the busy flag.
    Outcome sendProgress(std::uint64_t pos);
    // Positions [from, to) held nothing: the scan position passed each of them by one step, and
    // every multiple of kProgressStride it reached is reported.
    Outcome passPlainPositions(std::uint64_t from, std::uint64_t to);
    enum class Candidate { Passed, CentralDirectory, Stopped };
    // A candidate position `pos` (holding `signature`) where neither scan takes a local header:
    // a central directory header is appended to `offsets`, sets `centralDirFound` and ends the
    // scan (its position reported when it is a multiple of kProgressStride); any other position
    // is passed by one step.
    Candidate otherCandidate(std::uint64_t pos, std::uint32_t signature, std::vector<std::uint64_t>& offsets,
                             bool& centralDirFound);
    // The compressed size the block scan skips after the accepted local header `header` at
    // `headerOffset`, at most the file's length.
    std::uint64_t skippedDataSize(std::uint64_t headerOffset, const LocalHeader& header);
    // The end of the data of the local header at `headerOffset` when it is a stored entry
    // (equal, non-zero sizes, the end of the file when its data are cut off; or a streamed entry
    // whose descriptor shows it stored), else 0.
    std::uint64_t storedDataEnd(std::uint64_t headerOffset);

    const ArchiveFile& m_file;
    platform::HWND m_progressWnd;
    std::uint64_t m_length;
    // The search for the descriptors of stored streamed entries; it reads at most four times the
    // archive's length (and a block) in all.
    StoredDataEndSearch m_storedEndSearch;
};

} // namespace container
