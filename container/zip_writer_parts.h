// The pieces of the ZIP package writer that its sources share, inside the container library
// only: the format's numbers, the records (zip_records.cpp), the deflate steps (zip_deflate.cpp),
// and what the writer (zip_writer.cpp) and its parallel compressor (zip_parallel.cpp) hand each
// other. Not part of the writer's interface, which is zip_writer.h.
#pragma once

#include "container/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace container::zipwriter {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr uint32_t kLocalExtraSize = 17;
constexpr uint32_t kCentralExtraSize = 9;
constexpr uint16_t kExtendedTimestampTag = 0x5455; // "UT"
constexpr uint8_t kAllTimesPresent = 7;            // modification, access and creation time
// The name conversion's room: 518 bytes with the terminator.
constexpr size_t kMaxNameBytes = 517;
constexpr size_t kMaxEntries = 0xFFFF; // the end record counts entries in 16 bits
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagMaximumCompression = 0x0002;
constexpr int kDeflateLevel = 8;
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 8;

// A piece of a file compressed in pieces takes the window's worth of bytes before it as its
// preset dictionary.
constexpr size_t kDictionarySize = 32768;
constexpr uint32_t kMinimumPieceSize = kDictionarySize;

static_assert(kCentralExtraSize == 4 + 5, "tag, size, flags and one time");
static_assert(kLocalExtraSize == 4 + 13, "tag, size, flags and three times");
static_assert(kDictionarySize == 1u << -kRawDeflateWindowBits, "the dictionary is the whole window");

// Records, file information, and reads and writes of whole buffers (zip_records.cpp).

void put16(unsigned char* p, uint32_t v);

void put32(unsigned char* p, uint32_t v);

// The C-string view of a wide argument: everything before the first NUL character.
std::u16string_view untilNul(const std::u16string& s);

// Latin-1 bytes of a name; a character above U+00FF (a surrogate pair counting as one) becomes '?'.
std::string nameToLatin1(std::u16string_view name);

// Writes all of `size` bytes at the file's position, retrying interrupted and partial writes.
[[nodiscard]] bool writeFully(int fd, const void* data, size_t size);

[[nodiscard]] bool writeFullyAt(int fd, const void* data, size_t size, off_t offset);

// Keeps the errno of the package's first failed write.
inline void noteWriteError(CZipWriter& w)
{
    if (w.m_writeError == 0)
        w.m_writeError = errno != 0 ? errno : EIO;
}

// A Windows executable: "MZ" at the start, and at the offset held in bytes 60..63 one of the
// signatures of the executable formats that follow the DOS stub ("PE", "NE", "LE" or a second
// "MZ"). Only files longer than 64 bytes are tested.
bool isWindowsExecutable(int fd, uint64_t size);

struct FileInfo {
    uint64_t size = 0;
    bool regular = false;
    bool readOnly = false;
    int64_t accessTime = 0;
    int64_t modificationTime = 0;
    int64_t creationTime = 0;
};

// The file's information; the creation time is the birth time where the file system keeps
// one, else the time of the last change of the file's status.
bool readFileInfo(int fd, FileInfo& info);

// External attributes: the DOS attribute bits in the low word (only read-only, 0x01, applies
// here) and a Unix mode in the high word: a regular file the owner may read, and write unless
// it is read-only, and execute when it is a Windows executable.
uint32_t externalAttributes(bool readOnly, bool executable);

void fillExtendedTimestamp(unsigned char* p, uint16_t dataSize, uint32_t modification);

// The local header with its name and "UT" field, as it stands for `entry` now.
std::string localHeader(const ZipEntryInfo& entry, const CZipWriter& w);

void appendCentralHeader(std::string& out, const ZipEntryInfo& entry);

// Reads the next piece of `fd` through the running CRC-32 and byte count. Returns 0 at its end;
// false in `ok` when the input would pass 4 GiB.
size_t readCounted(int fd, unsigned char* data, size_t size, uint32_t& crc, uint32_t& bytesRead, bool& ok);

uint64_t centralHeaderSize(const ZipEntryInfo& entry);

// One entry being added: the writes to the package, each checked against the room that the
// format leaves once the central directory of every entry, this one included, is counted in.
class EntryWriter {
public:
    EntryWriter(CZipWriter& w, const ZipEntryInfo& entry, uint64_t centralSize)
        : m_w(w), m_reserve(centralSize + centralHeaderSize(entry) + kEndRecordSize)
    {
    }

    [[nodiscard]] bool fits(uint64_t size) const
    {
        return m_w.m_bytesWritten + size + m_reserve <= m_w.m_maxPackageSize;
    }

    [[nodiscard]] bool write(const void* data, size_t size)
    {
        if (!fits(size))
            return false;
        if (!writeFully(m_w.m_file, data, size)) {
            noteWriteError(m_w);
            return false;
        }
        m_w.m_bytesWritten += static_cast<uint32_t>(size);
        return true;
    }

    // Reads the next piece of the file being added through the CRC-32 and the byte count.
    size_t read(unsigned char* data, size_t size, bool& ok)
    {
        return readCounted(m_w.m_inputFile, data, size, m_w.m_crc32, m_w.m_bytesRead, ok);
    }

private:
    CZipWriter& m_w;
    uint64_t m_reserve;
};

// Deflate (zip_deflate.cpp).

// Compressed data held in memory: room kept from one entry to the next, filled by the encoder
// in place (never cleared, never copied but when it grows).
struct OutputBuffer {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    size_t capacity = 0;

    // Room for at least `room` bytes after the `size` held; may throw std::bad_alloc.
    void makeRoom(size_t room)
    {
        if (size + room <= capacity)
            return;
        const size_t wanted = std::max(size + room, capacity * 2);
        auto more = std::make_unique_for_overwrite<unsigned char[]>(wanted);
        if (size > 0)
            std::memcpy(more.get(), data.get(), size);
        data = std::move(more);
        capacity = wanted;
    }

    // The room after the bytes held, at least a buffer's worth, as deflate takes it.
    std::pair<unsigned char*, size_t> room()
    {
        makeRoom(CZipWriter::kBufferSize);
        return {data.get() + size, std::min<size_t>(capacity - size, 1u << 30)};
    }
};

// An entry's data compressed ahead of its turn by a compressing thread.
struct DeflatedData {
    bool ok = false;
    uint32_t crc32 = 0;
    uint32_t bytesRead = 0;
    uint32_t compressedSize = 0;
    OutputBuffer bytes;
};

// One piece of a file compressed in pieces: its output and what the writer checks before it
// joins the pieces into one stream.
struct DeflatedPiece {
    bool done = false;
    bool whole = false;         // its range was read in full and compressed
    uint32_t crc32 = 0;         // of its range
    uint32_t size = 0;          // bytes in its range
    uint32_t dictionaryCrc = 0; // of the bytes before the range that served as the dictionary
    uint32_t tailCrc = 0;       // of the last kDictionarySize bytes of the range
    OutputBuffer bytes;
};

// Compresses the data of the entry being added through `out` on the writer's own encoder,
// exactly as deflateToMemory does in memory; false when a write failed or the encoder could not
// be made.
[[nodiscard]] bool compressDeflated(CZipWriter& w, EntryWriter& out);

// Compresses the whole of `fd` (`size` bytes, as far as its information tells) into memory,
// exactly as compressDeflated writes it. `out.bytes` comes empty, with room kept from earlier.
void deflateToMemory(int fd, uint64_t size, Deflater& deflater, DeflatedData& out);

// Compresses the bytes [start, end) of `fd` as one piece of a stream: with the (up to)
// kDictionarySize bytes before `start` as preset dictionary, ended by a sync flush that leaves
// the stream on a byte boundary, or by the stream's end for the `last` piece, which must also be
// where the file ends. Leaves `whole` false when the range cannot be read in full or compressed.
void deflatePiece(int fd, uint64_t start, uint64_t end, bool last, Deflater& deflater, DeflatedPiece& piece);

// The writer (zip_writer.cpp), for its parallel compressor (zip_parallel.cpp).

// One file to add, checked and opened: everything of an add that does not depend on the
// package written so far.
struct OpenedFile {
    int status = ZW_OK; // ZW_ERR_BAD_ARGUMENT, or ZW_ERR_OPEN_FAILED when `fd` is not open
    std::string entryName;
    int fd = -1;
    FileInfo info;
    bool executable = false;
};

// Checks the arguments of an add and converts the entry name; opens nothing.
OpenedFile checkArguments(const std::u16string& name, const std::u16string& path, std::string& file);

// Opens the file to add and reads its information. No link is followed and no FIFO is waited
// on: only a regular file is added.
void openFile(OpenedFile& f, const std::string& file);

// Writes the data of a deflated entry that was compressed ahead, and sets the writer's CRC-32
// and counts; false when a write failed or the data could not be made.
using DeflatedWriter = std::function<bool(CZipWriter& w, EntryWriter& out)>;

// Adds the opened file as the package's next entry; takes over its descriptor.
int addOpenedFile(CZipWriter& w, OpenedFile& f, const DeflatedWriter* deflated);

} // namespace container::zipwriter

// A raw deflate encoder at level 8 with its buffers, made once and reset for every entry or
// piece (a reset encoder gives the same bytes as a new one), so that entries do not allocate
// the encoder's tables and buffers anew each time.
namespace container {

struct Deflater {
    Deflater() = default;
    ~Deflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The encoder, ready for a new stream; null when it cannot be made.
    z_stream* fresh()
    {
        if (m_ready)
            return deflateReset(&m_stream) == Z_OK ? &m_stream : nullptr;
        m_stream = z_stream{};
        m_ready = deflateInit2(&m_stream, zipwriter::kDeflateLevel, Z_DEFLATED, zipwriter::kRawDeflateWindowBits,
                               zipwriter::kDeflateMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
        return m_ready ? &m_stream : nullptr;
    }

    unsigned char m_input[CZipWriter::kBufferSize];
    unsigned char m_output[CZipWriter::kBufferSize];
    std::vector<unsigned char> m_piece; // a piece with the bytes before it

private:
    z_stream m_stream{};
    bool m_ready = false;
};

} // namespace container
