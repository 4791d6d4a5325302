// The ZIP writer's records: local and central headers with their "UT" fields, the file
// information an entry takes (times, attributes, whether it is a Windows executable), and the
// reads and writes of whole buffers that every entry goes through.
#include "container/zip_writer_parts.h"

#include "container/crc32.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace container::zipwriter {

namespace {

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

} // namespace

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

} // namespace container::zipwriter
