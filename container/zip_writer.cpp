// The ZIP package writer: local headers, entry data (raw deflate at level 8 or stored), central
// directory and end record, with the writer's own count of bytes as the source of every offset.
#include "container/zip_writer.h"

#include "container/crc32.h"
#include "container/zip_times.h"
#include "platform/core/text.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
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
constexpr size_t kMaxEntries = 0xFFFF;            // the end record counts entries in 16 bits
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagMaximumCompression = 0x0002;
constexpr int kDeflateLevel = 8;
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 8;

static_assert(kCentralExtraSize == 4 + 5, "tag, size, flags and one time");
static_assert(kLocalExtraSize == 4 + 13, "tag, size, flags and three times");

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

uint32_t get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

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
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0
        && (sx.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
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
    std::memcpy(p + kCentralHeaderSize, entry.name.data(), entry.name.size());
    std::memcpy(p + kCentralHeaderSize + entry.name.size(), entry.centralExtra, kCentralExtraSize);
}

uint64_t centralHeaderSize(const ZipEntryInfo& entry) { return kCentralHeaderSize + entry.name.size() + kCentralExtraSize; }

// One entry being added: the writes to the package, each checked against the room that the
// format leaves once the central directory of every entry, this one included, is counted in.
class EntryWriter {
public:
    EntryWriter(CZipWriter& w, const ZipEntryInfo& entry, uint64_t centralSize)
        : m_w(w), m_reserve(centralSize + centralHeaderSize(entry) + kEndRecordSize) { }

    [[nodiscard]] bool fits(uint64_t size) const { return m_w.m_bytesWritten + size + m_reserve <= m_w.m_maxPackageSize; }

    [[nodiscard]] bool write(const void* data, size_t size)
    {
        if (!fits(size) || !writeFully(m_w.m_file, data, size))
            return false;
        m_w.m_bytesWritten += static_cast<uint32_t>(size);
        return true;
    }

    // Reads the next piece of the file being added through the CRC-32 and the byte count.
    // Returns 0 at its end; false in `ok` when the entry would pass 4 GiB of input.
    size_t read(unsigned char* data, size_t size, bool& ok)
    {
        const size_t n = readSome(m_w.m_inputFile, data, size);
        if (uint64_t{m_w.m_bytesRead} + n > 0xFFFFFFFFu) {
            ok = false;
            return 0;
        }
        m_w.m_crc32 = container::Crc32Update(m_w.m_crc32, data, n);
        m_w.m_bytesRead += static_cast<uint32_t>(n);
        return n;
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

// Compresses the file as raw deflate data (no zlib header, no check value) at level 8: zlib's
// level 8 matches with good length 32, lazy match 128, nice length 258 and chains of 1024 over
// a 32 KB window. The encoder's state is made afresh for each entry.
[[nodiscard]] bool compressDeflated(CZipWriter& w, EntryWriter& out)
{
    z_stream stream{};
    if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::unique_ptr<z_stream, int (*)(z_streamp)> guard(&stream, deflateEnd);
    auto input = std::make_unique<unsigned char[]>(CZipWriter::kBufferSize);
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const size_t n = out.read(input.get(), CZipWriter::kBufferSize, ok);
        if (!ok)
            return false;
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = input.get();
        stream.avail_in = static_cast<uInt>(n);
        int status = Z_OK;
        do {
            stream.next_out = w.m_buffer;
            stream.avail_out = CZipWriter::kBufferSize;
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR)
                return false;
            const size_t produced = CZipWriter::kBufferSize - stream.avail_out;
            if (produced > 0 && !out.write(w.m_buffer, produced))
                return false;
            w.m_compressedSize += static_cast<uint32_t>(produced);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH && status != Z_STREAM_END)
            return false;
    }
    return true;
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

// Steps 7 to 14 of an add once the file is open: headers, data, final header, record.
int writeEntry(CZipWriter& w, ZipEntryInfo entry)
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
        ok = entry.method == 0 ? copyStored(w, out) : compressDeflated(w, out);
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
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    auto writer = std::make_unique<CZipWriter>();
    writer->m_file = fd;
    return new ZipWriterHandle{kZipWriterKind, writer.release()};
}

int ZipWriterAddFile(const std::u16string& name, const std::u16string& path, ZipWriterHandle* handle)
{
    if (!handle)
        return ZW_ERR_BAD_ARGUMENT;
    if (handle->kind != kZipWriterKind)
        return ZW_ERR_WRONG_HANDLE;
    CZipWriter& w = *handle->writer;

    std::string entryName = nameToLatin1(untilNul(name));
    if (entryName.empty() || entryName.size() > kMaxNameBytes)
        return ZW_ERR_BAD_ARGUMENT;
    for (char& c : entryName) {
        if (c == '\\')
            c = '/';
    }
    const std::string file = platform::toUtf8(untilNul(path));
    if (file.empty())
        return ZW_ERR_BAD_ARGUMENT;
    if (w.m_broken || w.m_entries.size() >= kMaxEntries)
        return ZW_ERR_WRITE_FAILED;

    // No link is followed and no FIFO is waited on: only a regular file is added.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ZW_ERR_OPEN_FAILED;
    FileInfo info;
    if (!readFileInfo(fd, info) || !info.regular || info.size > 0xFFFFFFFFu) {
        ::close(fd);
        return ZW_ERR_OPEN_FAILED;
    }
    w.m_inputFile = fd;
    w.m_inputSize = static_cast<uint32_t>(info.size);
    w.m_externalAttributes = externalAttributes(info.readOnly, isWindowsExecutable(fd, info.size));
    w.m_accessTime = container::clampedUnixTime(info.accessTime);
    w.m_modificationTime = container::clampedUnixTime(info.modificationTime);
    w.m_creationTime = container::clampedUnixTime(info.creationTime);
    w.m_dosDateTime = container::dosDateTime(info.modificationTime);

    ZipEntryInfo entry;
    entry.method = IsStoredExtension(entryName) ? 0 : 8;
    entry.flags = kFlagDataDescriptor;
    entry.localFlags = kFlagDataDescriptor;
    entry.dosDateTime = w.m_dosDateTime;
    entry.compressedSize = entry.method == 0 ? w.m_inputSize : 0;
    entry.uncompressedSize = w.m_inputSize;
    entry.nameLength = static_cast<uint32_t>(entryName.size());
    entry.externalAttributes = w.m_externalAttributes;
    fillExtendedTimestamp(entry.centralExtra, 5, static_cast<uint32_t>(w.m_modificationTime));
    entry.name = std::move(entryName);
    return writeEntry(w, std::move(entry));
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
    }
    // A file system may report a failed write only when the file is closed.
    if (::close(w->m_file) != 0 && errno != EINTR)
        ok = false;
    return ok ? ZW_OK : ZW_ERR_WRITE_FAILED;
}
