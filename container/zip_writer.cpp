// The ZIP package writer: local headers, entry data (raw deflate at level 8 or stored), central
// directory and end record, with the writer's own count of bytes as the source of every offset.
#include "container/zip_writer.h"

#include "container/crc32.h"
#include "container/zip_times.h"
#include "platform/core/processors.h"
#include "platform/core/temp_folder.h"
#include "platform/core/text.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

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

void put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The C-string view of a wide argument: everything before the first NUL character.
std::u16string_view untilNul(const std::u16string& s)
{
    std::u16string_view view(s);
    return view.substr(0, view.find(u'\0'));
}

// Latin-1 bytes of a name; a character above U+00FF (a surrogate pair counting as one) becomes '?'.
std::string nameToLatin1(std::u16string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c <= 0xFF) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('?');
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
            ++i;
    }
    return out;
}

// Writes all of `size` bytes at the file's position, retrying interrupted and partial writes.
[[nodiscard]] bool writeFully(int fd, const void* data, size_t size)
{
    auto p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[nodiscard]] bool writeFullyAt(int fd, const void* data, size_t size, off_t offset)
{
    auto p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Keeps the errno of the package's first failed write.
void noteWriteError(CZipWriter& w)
{
    if (w.m_writeError == 0)
        w.m_writeError = errno != 0 ? errno : EIO;
}

// Reads up to `size` bytes; a read error counts as the end of the file.
size_t readSome(int fd, void* data, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

bool readAt(int fd, void* data, size_t size, off_t offset)
{
    return ::pread(fd, data, size, offset) == static_cast<ssize_t>(size);
}

uint32_t get32(const unsigned char* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A Windows executable: "MZ" at the start, and at the offset held in bytes 60..63 one of the
// signatures of the executable formats that follow the DOS stub ("PE", "NE", "LE" or a second
// "MZ"). Only files longer than 64 bytes are tested.
bool isWindowsExecutable(int fd, uint64_t size)
{
    if (size <= 64)
        return false;
    unsigned char start[64];
    if (!readAt(fd, start, sizeof start, 0) || start[0] != 0x4D || start[1] != 0x5A)
        return false;
    const uint32_t headerOffset = get32(start + 60);
    if (size <= uint64_t{headerOffset} + 52)
        return false;
    unsigned char signature[4];
    if (!readAt(fd, signature, sizeof signature, headerOffset))
        return false;
    const uint32_t value = get32(signature);
    return value == 0x4550 || value == 0x454E || value == 0x454C || value == 0x5A4D;
}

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
bool readFileInfo(int fd, FileInfo& info)
{
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
        info.size = sx.stx_size;
        info.regular = S_ISREG(sx.stx_mode);
        info.readOnly = (sx.stx_mode & S_IWUSR) == 0;
        info.accessTime = sx.stx_atime.tv_sec;
        info.modificationTime = sx.stx_mtime.tv_sec;
        info.creationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        return true;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    info.size = static_cast<uint64_t>(st.st_size);
    info.regular = S_ISREG(st.st_mode);
    info.readOnly = (st.st_mode & S_IWUSR) == 0;
    info.accessTime = st.st_atim.tv_sec;
    info.modificationTime = st.st_mtim.tv_sec;
    info.creationTime = st.st_ctim.tv_sec;
    return true;
}

// External attributes: the DOS attribute bits in the low word (only read-only, 0x01, applies
// here) and a Unix mode in the high word: a regular file the owner may read, and write unless
// it is read-only, and execute when it is a Windows executable.
uint32_t externalAttributes(bool readOnly, bool executable)
{
    uint32_t mode = 0x8000 | 0x0100;
    if (!readOnly)
        mode |= 0x0080;
    if (executable)
        mode |= 0x0040;
    return mode << 16 | (readOnly ? 0x01 : 0x00);
}

void fillExtendedTimestamp(unsigned char* p, uint16_t dataSize, uint32_t modification)
{
    put16(p, kExtendedTimestampTag);
    put16(p + 2, dataSize);
    p[4] = kAllTimesPresent;
    put32(p + 5, modification);
}

// The local header with its name and "UT" field, as it stands for `entry` now.
std::string localHeader(const ZipEntryInfo& entry, const CZipWriter& w)
{
    std::string out(kLocalHeaderSize + entry.name.size() + kLocalExtraSize, '\0');
    auto p = reinterpret_cast<unsigned char*>(out.data());
    put32(p, kLocalHeaderSignature);
    put16(p + 4, entry.versionNeeded);
    put16(p + 6, entry.localFlags);
    put16(p + 8, entry.method);
    put32(p + 10, entry.dosDateTime);
    put32(p + 14, entry.crc32);
    put32(p + 18, entry.compressedSize);
    put32(p + 22, entry.uncompressedSize);
    put16(p + 26, entry.nameLength);
    put16(p + 28, entry.localExtraLength);
    // The record gives the name's length; names carry no terminating NUL.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(p + kLocalHeaderSize, entry.name.data(), entry.name.size());
    unsigned char* extra = p + kLocalHeaderSize + entry.name.size();
    fillExtendedTimestamp(extra, 13, static_cast<uint32_t>(w.m_modificationTime));
    put32(extra + 9, static_cast<uint32_t>(w.m_accessTime));
    put32(extra + 13, static_cast<uint32_t>(w.m_creationTime));
    return out;
}

void appendCentralHeader(std::string& out, const ZipEntryInfo& entry)
{
    const size_t at = out.size();
    out.resize(at + kCentralHeaderSize + entry.name.size() + kCentralExtraSize);
    auto p = reinterpret_cast<unsigned char*>(out.data()) + at;
    put32(p, kCentralHeaderSignature);
    put16(p + 4, entry.versionMadeBy);
    put16(p + 6, entry.versionNeeded);
    put16(p + 8, entry.flags);
    put16(p + 10, entry.method);
    put32(p + 12, entry.dosDateTime);
    put32(p + 16, entry.crc32);
    put32(p + 20, entry.compressedSize);
    put32(p + 24, entry.uncompressedSize);
    put16(p + 28, entry.nameLength);
    put16(p + 30, entry.centralExtraLength);
    put16(p + 32, entry.commentLength);
    put16(p + 34, entry.diskNumberStart);
    put16(p + 36, entry.internalAttributes);
    put32(p + 38, entry.externalAttributes);
    put32(p + 42, entry.localHeaderOffset);
    // The record gives the name's length; names carry no terminating NUL.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(p + kCentralHeaderSize, entry.name.data(), entry.name.size());
    std::memcpy(p + kCentralHeaderSize + entry.name.size(), entry.centralExtra, kCentralExtraSize);
}

// Reads the next piece of `fd` through the running CRC-32 and byte count. Returns 0 at its end;
// false in `ok` when the input would pass 4 GiB.
size_t readCounted(int fd, unsigned char* data, size_t size, uint32_t& crc, uint32_t& bytesRead, bool& ok)
{
    const size_t n = readSome(fd, data, size);
    if (uint64_t{bytesRead} + n > 0xFFFFFFFFu) {
        ok = false;
        return 0;
    }
    crc = container::Crc32Update(crc, data, n);
    bytesRead += static_cast<uint32_t>(n);
    return n;
}

uint64_t centralHeaderSize(const ZipEntryInfo& entry)
{
    return kCentralHeaderSize + entry.name.size() + kCentralExtraSize;
}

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

[[nodiscard]] bool copyStored(CZipWriter& w, EntryWriter& out)
{
    bool ok = true;
    while (size_t n = out.read(w.m_buffer, CZipWriter::kBufferSize, ok)) {
        if (!out.write(w.m_buffer, n))
            return false;
        w.m_compressedSize += static_cast<uint32_t>(n);
    }
    return ok;
}

} // namespace

// A raw deflate encoder at level 8 with its buffers, made once and reset for every entry or
// piece (a reset encoder gives the same bytes as a new one), so that entries do not allocate
// the encoder's tables and buffers anew each time.
struct container::Deflater {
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
        m_ready = deflateInit2(&m_stream, kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemLevel,
                               Z_DEFAULT_STRATEGY) == Z_OK;
        return m_ready ? &m_stream : nullptr;
    }

    unsigned char m_input[CZipWriter::kBufferSize];
    unsigned char m_output[CZipWriter::kBufferSize];
    std::vector<unsigned char> m_piece; // a piece with the bytes before it

private:
    z_stream m_stream{};
    bool m_ready = false;
};

CZipWriter::CZipWriter() = default;
CZipWriter::~CZipWriter() = default;

namespace {

using container::Deflater;

// Compresses what `read` delivers as raw deflate data (no zlib header, no check value) at level
// 8 into the room that `room` gives, and tells `produced` how much of it each step filled:
// zlib's level 8 matches with good length 32, lazy match 128, nice length 258 and chains of 1024
// over a 32 KB window. The same steps serve the writer and its compressing threads, so an
// entry's bytes do not depend on where it was compressed.
template <class Read, class Room, class Produced>
[[nodiscard]] bool deflateEntry(Deflater& deflater, Read&& read, Room&& room, Produced&& produced,
                                uint32_t& compressedSize)
{
    z_stream* stream = deflater.fresh();
    if (!stream)
        return false;
    unsigned char* const input = deflater.m_input;
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const size_t n = read(input, CZipWriter::kBufferSize, ok);
        if (!ok)
            return false;
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream->next_in = input;
        stream->avail_in = static_cast<uInt>(n);
        int status = Z_OK;
        do {
            const auto [out, space] = room();
            stream->next_out = out;
            stream->avail_out = static_cast<uInt>(space);
            status = deflate(stream, flush);
            if (status == Z_STREAM_ERROR)
                return false;
            const size_t made = space - stream->avail_out;
            if (made > 0 && !produced(out, made))
                return false;
            compressedSize += static_cast<uint32_t>(made);
        } while (stream->avail_out == 0);
        if (flush == Z_FINISH && status != Z_STREAM_END)
            return false;
    }
    return true;
}

[[nodiscard]] bool compressDeflated(CZipWriter& w, EntryWriter& out)
{
    try {
        if (!w.m_deflater)
            w.m_deflater = std::make_unique<Deflater>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    unsigned char* const buffer = w.m_deflater->m_output;
    return deflateEntry(
        *w.m_deflater, [&](unsigned char* data, size_t size, bool& ok) { return out.read(data, size, ok); },
        [&] { return std::pair(buffer, CZipWriter::kBufferSize); },
        [&](const unsigned char* data, size_t size) { return out.write(data, size); }, w.m_compressedSize);
}

// The room deflate output of `size` input bytes may take: zlib's bound for one call, and the
// few bytes of a sync flush.
size_t deflatedRoom(uint64_t size)
{
    return static_cast<size_t>(size + (size >> 12) + (size >> 14) + (size >> 25) + 64);
}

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

// Compresses the whole of `fd` (`size` bytes, as far as its information tells) into memory,
// exactly as compressDeflated writes it. `out.bytes` comes empty, with room kept from earlier.
void deflateToMemory(int fd, uint64_t size, Deflater& deflater, DeflatedData& out)
{
    try {
        out.bytes.makeRoom(deflatedRoom(size));
        out.ok = deflateEntry(
            deflater,
            [&](unsigned char* data, size_t n, bool& ok) {
                return readCounted(fd, data, n, out.crc32, out.bytesRead, ok);
            },
            [&] { return out.bytes.room(); },
            [&](const unsigned char*, size_t n) {
                out.bytes.size += n;
                return true;
            },
            out.compressedSize);
    } catch (const std::bad_alloc&) {
        out.ok = false;
    }
}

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

// Reads up to `size` bytes at `offset`; fewer only at the file's end or on a read error.
size_t readFullyAt(int fd, unsigned char* data, size_t size, uint64_t offset)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Compresses the bytes [start, end) of `fd` as one piece of a stream: with the (up to)
// kDictionarySize bytes before `start` as preset dictionary, ended by a sync flush that leaves
// the stream on a byte boundary, or by the stream's end for the `last` piece, which must also be
// where the file ends. Leaves `whole` false when the range cannot be read in full or compressed.
void deflatePiece(int fd, uint64_t start, uint64_t end, bool last, Deflater& deflater, DeflatedPiece& piece)
{
    try {
        const uint64_t from = start >= kDictionarySize ? start - kDictionarySize : 0;
        const size_t dictionary = static_cast<size_t>(start - from);
        const size_t length = static_cast<size_t>(end - start);
        // The last piece asks for one byte more: it must not get it.
        const size_t wanted = dictionary + length + (last ? 1 : 0);
        if (deflater.m_piece.size() < wanted)
            deflater.m_piece.resize(wanted);
        const unsigned char* data = deflater.m_piece.data();
        if (readFullyAt(fd, deflater.m_piece.data(), wanted, from) != dictionary + length)
            return;
        const size_t tail = std::min(length, kDictionarySize);
        piece.size = static_cast<uint32_t>(length);
        piece.dictionaryCrc = container::Crc32Update(0, data, dictionary);
        piece.tailCrc = container::Crc32Update(0, data + dictionary + length - tail, tail);
        piece.crc32 = static_cast<uint32_t>(crc32_combine(container::Crc32Update(0, data + dictionary, length - tail),
                                                          piece.tailCrc, static_cast<z_off_t>(tail)));

        z_stream* stream = deflater.fresh();
        if (!stream || (dictionary > 0 && deflateSetDictionary(stream, data, static_cast<uInt>(dictionary)) != Z_OK))
            return;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        stream->next_in = const_cast<unsigned char*>(data + dictionary);
        stream->avail_in = static_cast<uInt>(length);
        piece.bytes.makeRoom(deflatedRoom(length));
        int status = Z_OK;
        do {
            const auto [out, space] = piece.bytes.room();
            stream->next_out = out;
            stream->avail_out = static_cast<uInt>(space);
            status = deflate(stream, flush);
            if (status == Z_STREAM_ERROR)
                return;
            piece.bytes.size += space - stream->avail_out;
        } while (stream->avail_out == 0);
        piece.whole = stream->avail_in == 0 && (!last || status == Z_STREAM_END);
    } catch (const std::bad_alloc&) {
        piece.whole = false;
    }
}

// After a failed entry: cut the package back to where the entry began so that the file and the
// byte count agree again; when that fails the writer is unusable from here on.
void dropFailedEntry(CZipWriter& w, uint32_t entryOffset)
{
    const off_t offset = static_cast<off_t>(entryOffset);
    if (::ftruncate(w.m_file, offset) == 0 && ::lseek(w.m_file, offset, SEEK_SET) == offset)
        w.m_bytesWritten = entryOffset;
    else
        w.m_broken = true;
}

// Writes the data of a deflated entry that was compressed ahead, and sets the writer's CRC-32
// and counts; false when a write failed or the data could not be made.
using DeflatedWriter = std::function<bool(CZipWriter& w, EntryWriter& out)>;

// Steps 7 to 14 of an add once the file is open: headers, data, final header, record. The data
// of a deflated entry comes from `deflated` when it was compressed ahead.
int writeEntry(CZipWriter& w, ZipEntryInfo entry, const DeflatedWriter* deflated)
{
    EntryWriter out(w, entry, w.m_centralSize);
    const uint32_t entryOffset = w.m_bytesWritten;
    entry.localHeaderOffset = entryOffset;
    const std::string provisional = localHeader(entry, w);
    // A stored file's size is known up front: refuse at once what cannot fit.
    const uint64_t knownData = entry.method == 0 ? entry.uncompressedSize : 0;
    bool ok = out.fits(provisional.size() + knownData) && out.write(provisional.data(), provisional.size());

    w.m_crc32 = 0;
    w.m_bytesRead = 0;
    w.m_compressedSize = 0;
    if (ok) {
        if (entry.method == 8)
            entry.flags |= kFlagMaximumCompression;
        if (entry.method == 0)
            ok = copyStored(w, out);
        else
            ok = deflated ? (*deflated)(w, out) : compressDeflated(w, out);
    }
    ::close(w.m_inputFile);
    w.m_inputFile = -1;

    if (ok) {
        entry.compressedSize = w.m_compressedSize;
        entry.crc32 = w.m_crc32;
        entry.uncompressedSize = w.m_bytesRead;
        entry.flags &= static_cast<uint16_t>(~kFlagDataDescriptor);
        entry.localFlags = entry.flags;
        const std::string final = localHeader(entry, w);
        ok = writeFullyAt(w.m_file, final.data(), final.size(), static_cast<off_t>(entryOffset));
        if (!ok)
            noteWriteError(w);
    }
    if (!ok) {
        dropFailedEntry(w, entryOffset);
        return ZW_ERR_WRITE_FAILED;
    }
    w.m_centralSize += centralHeaderSize(entry);
    w.m_entries.push_back(std::move(entry));
    return ZW_OK;
}

} // namespace

bool IsStoredExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view extension = name.substr(dot);
    static constexpr std::string_view kStored[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
    for (std::string_view candidate : kStored) {
        if (candidate.size() != extension.size())
            continue;
        bool same = true;
        for (size_t i = 0; same && i < candidate.size(); ++i) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            same = lower(candidate[i]) == lower(extension[i]);
        }
        if (same)
            return true;
    }
    return false;
}

ZipWriterHandle* ZipWriterCreate(const std::u16string& path)
{
    tzset();
    const std::string file = platform::toUtf8(untilNul(path));
    if (file.empty())
        return nullptr;
    // Never written through a link; below the work folder, relative to its checked descriptor.
    const int fd = platform::openWorkFile(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    auto writer = std::make_unique<CZipWriter>();
    writer->m_file = fd;
    return new ZipWriterHandle{kZipWriterKind, writer.release()};
}

namespace {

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
OpenedFile checkArguments(const std::u16string& name, const std::u16string& path, std::string& file)
{
    OpenedFile f;
    f.entryName = nameToLatin1(untilNul(name));
    if (f.entryName.empty() || f.entryName.size() > kMaxNameBytes) {
        f.status = ZW_ERR_BAD_ARGUMENT;
        return f;
    }
    for (char& c : f.entryName) {
        if (c == '\\')
            c = '/';
    }
    file = platform::toUtf8(untilNul(path));
    if (file.empty())
        f.status = ZW_ERR_BAD_ARGUMENT;
    return f;
}

// Opens the file to add and reads its information. No link is followed and no FIFO is waited
// on: only a regular file is added.
void openFile(OpenedFile& f, const std::string& file)
{
    f.fd = platform::openWorkFile(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (f.fd < 0) {
        f.status = ZW_ERR_OPEN_FAILED;
        return;
    }
    if (!readFileInfo(f.fd, f.info) || !f.info.regular || f.info.size > 0xFFFFFFFFu) {
        ::close(f.fd);
        f.fd = -1;
        f.status = ZW_ERR_OPEN_FAILED;
        return;
    }
    f.executable = isWindowsExecutable(f.fd, f.info.size);
}

// Adds the opened file as the package's next entry; takes over its descriptor.
int addOpenedFile(CZipWriter& w, OpenedFile& f, const DeflatedWriter* deflated)
{
    w.m_inputFile = f.fd;
    f.fd = -1;
    w.m_inputSize = static_cast<uint32_t>(f.info.size);
    w.m_externalAttributes = externalAttributes(f.info.readOnly, f.executable);
    w.m_accessTime = container::clampedUnixTime(f.info.accessTime);
    w.m_modificationTime = container::clampedUnixTime(f.info.modificationTime);
    w.m_creationTime = container::clampedUnixTime(f.info.creationTime);
    w.m_dosDateTime = container::dosDateTime(f.info.modificationTime);

    ZipEntryInfo entry;
    entry.method = IsStoredExtension(f.entryName) ? 0 : 8;
    entry.flags = kFlagDataDescriptor;
    entry.localFlags = kFlagDataDescriptor;
    entry.dosDateTime = w.m_dosDateTime;
    entry.compressedSize = entry.method == 0 ? w.m_inputSize : 0;
    entry.uncompressedSize = w.m_inputSize;
    entry.nameLength = static_cast<uint32_t>(f.entryName.size());
    entry.externalAttributes = w.m_externalAttributes;
    fillExtendedTimestamp(entry.centralExtra, 5, static_cast<uint32_t>(w.m_modificationTime));
    entry.name = std::move(f.entryName);
    return writeEntry(w, std::move(entry), deflated);
}

// A file of a batch: opened ahead, and compressed ahead by the compressing threads when it is
// to be deflated: whole, or in pieces when it is large.
struct BatchFile {
    OpenedFile file;
    DeflatedData deflated;
    std::vector<DeflatedPiece> pieces; // empty unless compressed in pieces
    size_t piecesQueued = 0;
    int piecesFd = -1; // the file the pieces are read from (the add takes over file.fd)
    bool queued = false;
    bool done = false;
};

// The compressing threads of one batch and the queue of work they take in order: whole files,
// and pieces of large files. Each thread keeps its encoder and buffers for all its work, and
// output buffers that the writer has emptied are handed out again.
class Compressors {
public:
    Compressors(unsigned count, uint32_t pieceSize) : m_pieceSize(pieceSize)
    {
        try {
            for (unsigned i = 0; i < count; ++i)
                m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: those started do the work.
        }
    }

    ~Compressors()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    [[nodiscard]] bool started() const { return !m_threads.empty(); }

    void queue(BatchFile& f)
    {
        {
            std::lock_guard lock(m_mutex);
            f.queued = true;
            m_queue.push_back({&f, kWholeFile});
        }
        m_wake.notify_one();
    }

    // Queues the next piece of `f`, the file being written: pieces go before the files queued.
    void queuePiece(BatchFile& f)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pieces.push_back({&f, f.piecesQueued++});
        }
        m_wake.notify_one();
    }

    void waitFor(const bool& done)
    {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [&] { return done; });
    }

    // Keeps the room of an output buffer the writer is done with for later work.
    void recycle(OutputBuffer& bytes)
    {
        OutputBuffer spare = std::move(bytes);
        bytes = OutputBuffer{};
        spare.size = 0;
        if (spare.capacity < CZipWriter::kBufferSize || spare.capacity > kMaxKeptBuffer)
            return;
        std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(spare));
    }

private:
    static constexpr size_t kWholeFile = static_cast<size_t>(-1);
    // Larger buffers are given back to the system once written.
    static constexpr size_t kMaxKeptBuffer = 8u << 20;

    struct Job {
        BatchFile* file;
        size_t piece; // kWholeFile, or the piece's index
    };

    void run()
    {
        std::unique_ptr<Deflater> deflater;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty() || !m_pieces.empty(); });
            std::deque<Job>& from = m_pieces.empty() ? m_queue : m_pieces;
            if (from.empty())
                return;
            const Job job = from.front();
            from.pop_front();
            OutputBuffer bytes;
            if (!m_spare.empty()) {
                bytes = std::move(m_spare.back());
                m_spare.pop_back();
            }
            lock.unlock();
            BatchFile& f = *job.file;
            try {
                if (!deflater)
                    deflater = std::make_unique<Deflater>();
            } catch (const std::bad_alloc&) {
                // The work stays undone (not ok, not whole): the writer fails or redoes it.
            }
            if (job.piece == kWholeFile) {
                f.deflated.bytes = std::move(bytes);
                if (deflater)
                    deflateToMemory(f.file.fd, f.file.info.size, *deflater, f.deflated);
            } else {
                DeflatedPiece& piece = f.pieces[job.piece];
                piece.bytes = std::move(bytes);
                const uint64_t start = uint64_t{job.piece} * m_pieceSize;
                const bool last = job.piece + 1 == f.pieces.size();
                const uint64_t end = last ? f.file.info.size : start + m_pieceSize;
                if (deflater)
                    deflatePiece(f.piecesFd, start, end, last, *deflater, piece);
            }
            lock.lock();
            (job.piece == kWholeFile ? f.done : f.pieces[job.piece].done) = true;
            m_finished.notify_all();
        }
    }

    const uint32_t m_pieceSize;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Job> m_queue;  // whole files, in the batch's order
    std::deque<Job> m_pieces; // pieces of the file being written, in order
    std::vector<OutputBuffer> m_spare;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// At most this many bytes of input are opened ahead of the entry being written (one larger
// file is always taken), and at most kAheadPerThread files per compressing thread. Of a file
// compressed in pieces, at most kPiecesPerThread pieces per thread are queued ahead of the one
// being written.
constexpr uint64_t kBatchBytesAhead = 64u << 20;
constexpr size_t kAheadPerThread = 4;
constexpr size_t kPiecesPerThread = 2;

// Writes the data of a file compressed ahead in one piece, in one write: an entry that does not
// fit fails as it would part way through.
[[nodiscard]] bool writeDeflated(CZipWriter& w, EntryWriter& out, const DeflatedData& data)
{
    if (!data.ok || !out.write(data.bytes.data.get(), data.bytes.size))
        return false;
    w.m_crc32 = data.crc32;
    w.m_bytesRead = data.bytesRead;
    w.m_compressedSize = data.compressedSize;
    return true;
}

// Writes the pieces of a file compressed in pieces as they are done, keeping up to `ahead`
// pieces queued beyond the one being written; the pieces are queued here only, so every one is
// done when this returns and the file may be closed. A piece that was not read whole, or whose dictionary is not what
// the piece before it read (the file changed meanwhile), sends the entry back to where its data began, to be compressed
// again in one piece from the file's start.
[[nodiscard]] bool writePieces(CZipWriter& w, EntryWriter& out, BatchFile& f, Compressors& compressors, size_t ahead)
{
    const uint32_t dataStart = w.m_bytesWritten;
    bool again = false;
    bool ok = true;
    for (size_t k = 0; ok && !again && k < f.pieces.size(); ++k) {
        while (f.piecesQueued < f.pieces.size() && f.piecesQueued <= k + ahead)
            compressors.queuePiece(f);
        DeflatedPiece& piece = f.pieces[k];
        compressors.waitFor(piece.done);
        if (!piece.whole || (k > 0 && piece.dictionaryCrc != f.pieces[k - 1].tailCrc)) {
            again = true;
            break;
        }
        ok = out.write(piece.bytes.data.get(), piece.bytes.size);
        w.m_crc32 = static_cast<uint32_t>(crc32_combine(w.m_crc32, piece.crc32, static_cast<z_off_t>(piece.size)));
        w.m_bytesRead += piece.size;
        w.m_compressedSize += static_cast<uint32_t>(piece.bytes.size);
        compressors.recycle(piece.bytes);
    }
    // The threads may still read the file for pieces queued: they finish before it is closed.
    for (size_t k = 0; k < f.piecesQueued; ++k) {
        compressors.waitFor(f.pieces[k].done);
        compressors.recycle(f.pieces[k].bytes);
    }
    if (!ok || !again)
        return ok;
    const off_t offset = static_cast<off_t>(dataStart);
    if (::ftruncate(w.m_file, offset) != 0 || ::lseek(w.m_file, offset, SEEK_SET) != offset ||
        ::lseek(w.m_inputFile, 0, SEEK_SET) != 0)
        return false;
    w.m_bytesWritten = dataStart;
    w.m_crc32 = 0;
    w.m_bytesRead = 0;
    w.m_compressedSize = 0;
    return compressDeflated(w, out);
}

} // namespace

int ZipWriterAddFile(const std::u16string& name, const std::u16string& path, ZipWriterHandle* handle)
{
    if (!handle)
        return ZW_ERR_BAD_ARGUMENT;
    if (handle->kind != kZipWriterKind)
        return ZW_ERR_WRONG_HANDLE;
    CZipWriter& w = *handle->writer;

    std::string file;
    OpenedFile f = checkArguments(name, path, file);
    if (f.status != ZW_OK)
        return f.status;
    if (w.m_broken || w.m_entries.size() >= kMaxEntries)
        return ZW_ERR_WRITE_FAILED;
    openFile(f, file);
    if (f.status != ZW_OK)
        return f.status;
    return addOpenedFile(w, f, nullptr);
}

std::vector<int> ZipWriterAddFiles(const std::vector<ZipWriterFile>& files, ZipWriterHandle* handle, unsigned threads)
{
    std::vector<int> results(files.size(), ZW_ERR_BAD_ARGUMENT);
    if (!handle)
        return results;
    if (threads == 0)
        threads = platform::availableProcessors();
    // Declared before the threads, so that they are gone before the files they work on.
    std::vector<BatchFile> batch;
    std::unique_ptr<Compressors> compressors;
    if (handle->kind == kZipWriterKind && threads > 1 && files.size() > 1) {
        // All threads: the pieces of one large file keep every one of them busy.
        compressors = std::make_unique<Compressors>(threads, std::max(handle->writer->m_pieceSize, kMinimumPieceSize));
        if (!compressors->started())
            compressors.reset();
    }
    if (!compressors) {
        for (size_t i = 0; i < files.size(); ++i)
            results[i] = ZipWriterAddFile(files[i].name, files[i].path, handle);
        return results;
    }
    CZipWriter& w = *handle->writer;

    batch.resize(files.size());
    const size_t maxAhead = kAheadPerThread * threads;
    const uint64_t pieceSize = std::max(w.m_pieceSize, kMinimumPieceSize);
    size_t opened = 0;
    uint64_t bytesAhead = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // Open and queue files ahead, within the limits, the one to write next always.
        while (opened < files.size() && (opened == i || (opened - i < maxAhead && bytesAhead < kBatchBytesAhead))) {
            BatchFile& next = batch[opened++];
            std::string file;
            next.file = checkArguments(files[opened - 1].name, files[opened - 1].path, file);
            if (next.file.status == ZW_OK)
                openFile(next.file, file);
            if (next.file.status == ZW_OK) {
                bytesAhead += next.file.info.size;
                // A large file is compressed in pieces once its turn comes.
                if (!IsStoredExtension(next.file.entryName) && next.file.info.size >= w.m_splitMinimum) {
                    next.pieces.resize(std::max<size_t>(1, (next.file.info.size + pieceSize - 1) / pieceSize));
                    next.piecesFd = next.file.fd;
                } else if (!IsStoredExtension(next.file.entryName))
                    compressors->queue(next);
            }
        }
        BatchFile& current = batch[i];
        DeflatedWriter deflated;
        if (current.queued) {
            compressors->waitFor(current.done);
            deflated = [&](CZipWriter& writer, EntryWriter& out) {
                return writeDeflated(writer, out, current.deflated);
            };
        } else if (!current.pieces.empty()) {
            deflated = [&](CZipWriter& writer, EntryWriter& out) {
                return writePieces(writer, out, current, *compressors, kPiecesPerThread * threads);
            };
        }
        // The checks of an add, in its order, against the package as it is now.
        if (current.file.status == ZW_ERR_BAD_ARGUMENT)
            results[i] = ZW_ERR_BAD_ARGUMENT;
        else if (w.m_broken || w.m_entries.size() >= kMaxEntries)
            results[i] = ZW_ERR_WRITE_FAILED;
        else if (current.file.status != ZW_OK)
            results[i] = current.file.status;
        else
            results[i] = addOpenedFile(w, current.file, deflated ? &deflated : nullptr);
        if (current.file.fd >= 0)
            ::close(current.file.fd);
        if (current.file.status == ZW_OK)
            bytesAhead -= current.file.info.size;
        compressors->recycle(current.deflated.bytes);
        std::vector<DeflatedPiece>().swap(current.pieces);
    }
    return results;
}

int ZipWriterClose(ZipWriterHandle* handle)
{
    if (!handle)
        return ZW_ERR_BAD_ARGUMENT;
    if (handle->kind != kZipWriterKind)
        return ZW_ERR_WRONG_HANDLE;
    std::unique_ptr<CZipWriter> w(handle->writer);
    delete handle;

    bool ok = !w->m_broken;
    int error = 0;
    if (ok) {
        std::string directory;
        for (const ZipEntryInfo& entry : w->m_entries)
            appendCentralHeader(directory, entry);
        const uint32_t start = w->m_bytesWritten;
        unsigned char end[kEndRecordSize] = {};
        put32(end, kEndRecordSignature);
        put16(end + 8, static_cast<uint32_t>(w->m_entries.size()));
        put16(end + 10, static_cast<uint32_t>(w->m_entries.size()));
        put32(end + 12, static_cast<uint32_t>(directory.size()));
        put32(end + 16, start);
        directory.append(reinterpret_cast<const char*>(end), sizeof end);
        // The adds kept room for the directory and the end record below the format's limit.
        ok = writeFully(w->m_file, directory.data(), directory.size());
        if (ok)
            w->m_bytesWritten += static_cast<uint32_t>(directory.size());
        else
            error = errno;
    }
    // A file system may report a failed write only when the file is closed.
    if (::close(w->m_file) != 0 && errno != EINTR) {
        if (ok)
            error = errno;
        ok = false;
    }
    w.reset();
    if (error != 0)
        errno = error;
    return ok ? ZW_OK : ZW_ERR_WRITE_FAILED;
}

int ZipWriterWriteError(const ZipWriterHandle* handle)
{
    return handle && handle->kind == kZipWriterKind ? handle->writer->m_writeError : 0;
}
