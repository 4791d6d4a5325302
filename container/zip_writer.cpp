// The ZIP package writer: local headers, entry data (raw deflate at level 8 or stored), central
// directory and end record, with the writer's own count of bytes as the source of every offset.
#include "container/zip_writer.h"

#include "container/zip_times.h"
#include "container/zip_writer_parts.h"
#include "platform/core/temp_folder.h"
#include "platform/core/text.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using namespace container::zipwriter;

CZipWriter::CZipWriter() = default;
CZipWriter::~CZipWriter() = default;

namespace {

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

namespace container::zipwriter {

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

} // namespace container::zipwriter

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
