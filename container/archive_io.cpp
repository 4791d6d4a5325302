// POSIX side of the extractor: the bounds-checked archive reader, the no-follow destination
// folder and the budgeted output files.
#include "container/archive_io.h"

#include "platform/core/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace container {

namespace {

// Free space is looked at again after this many bytes written, and when a file is created.
constexpr std::uint64_t kSpaceCheckInterval = 16u << 20;
// Reads below this size go through the read-ahead window of the archive, of this size.
constexpr std::size_t kWindowedReadLimit = 64u << 10;
constexpr std::size_t kReadWindowSize = 64u << 10;
// Output is written in pieces of this size (or in one piece, when a decoder filled the buffer
// in place).
constexpr std::size_t kOutputBufferSize = 1u << 20;

std::string describe(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Creates the file `name` in the folder `dir` as a new file and returns its descriptor, or -1.
// An existing file is never written into: a regular file of that name (an earlier entry of the
// same name, or a hard link to a file elsewhere) is removed first, so only the name is replaced;
// anything else there (a link, a folder, a FIFO, a device) is refused. O_EXCL makes the create
// fail rather than open whatever appears under the name between the removal and the create.
int createNewFile(int dir, const std::string& name)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            ::unlinkat(dir, name.c_str(), 0) != 0)
            return -1;
    }
    return -1;
}

} // namespace

FileError::FileError(const std::string& what, int error) : std::runtime_error(what), m_error(error) {}

// ---- ArchiveFile

ArchiveFile::~ArchiveFile()
{
    close();
}

bool ArchiveFile::open(const std::string& utf8Path)
{
    close();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = platform::openWorkFile(utf8Path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void ArchiveFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_length = 0;
    m_windowSize = 0;
}

std::size_t ArchiveFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    // An empty `out` (an entry with an empty name) may have no storage at all: nothing is copied.
    if (m_fd < 0 || offset >= m_length || out.empty())
        return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_length - offset));
    if (wanted >= kWindowedReadLimit)
        return readDirect(offset, out.data(), wanted);
    if (offset < m_windowStart || offset + wanted > m_windowStart + m_windowSize) {
        // No larger than the file: a small archive is read whole at once.
        m_window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadWindowSize, m_length)));
        m_windowSize = 0;
        m_windowStart = offset;
        m_windowSize = readDirect(offset, m_window.data(), m_window.size());
    }
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(
        wanted, m_windowStart + m_windowSize > offset ? m_windowStart + m_windowSize - offset : 0));
    std::memcpy(out.data(), m_window.data() + (offset - m_windowStart), available);
    return available;
}

std::size_t ArchiveFile::readUnbuffered(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    if (m_fd < 0 || offset >= m_length || out.empty())
        return 0;
    return readDirect(offset, out.data(), out.size());
}

std::size_t ArchiveFile::readDirect(std::uint64_t offset, std::uint8_t* out, std::size_t wanted) const
{
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, m_length > offset ? m_length - offset : 0));
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(m_fd, out + done, wanted - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(describe("reading the archive failed", errno), errno);
        }
        if (n == 0)
            break; // the file shrank since it was opened
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// ---- ByteBuffer

void ByteBuffer::release()
{
    m_data.reset();
    m_capacity = 0;
}

void ByteBuffer::reserve(std::size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    release();
    m_data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity); // not cleared: the caller fills it
    m_capacity = capacity;
}

// ---- OutputBudget and OutputFile

std::uint64_t scaledBudget(std::uint64_t length, std::uint64_t factor)
{
    return length > UINT64_MAX / std::max<std::uint64_t>(factor, 1) ? UINT64_MAX : length * factor;
}

OutputBudget::OutputBudget(const ExtractLimits& limits, std::uint64_t archiveLength)
    : m_limits(limits)
    , m_remaining(std::max(scaledBudget(archiveLength, limits.archiveSizeFactor), limits.minOutputBudget))
{
}

OutputFile::OutputFile(int fd, OutputBudget* budget) : m_fd(fd), m_budget(budget) {}

OutputFile::~OutputFile()
{
    close();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_buffer(std::move(other.m_buffer))
    , m_bufferSize(std::exchange(other.m_bufferSize, 0))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_budget(other.m_budget)
    , m_spaceChecked(other.m_spaceChecked)
{
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_buffer = std::move(other.m_buffer);
        m_bufferSize = std::exchange(other.m_bufferSize, 0);
        m_fd = std::exchange(other.m_fd, -1);
        m_budget = other.m_budget;
        m_spaceChecked = other.m_spaceChecked;
    }
    return *this;
}

void OutputFile::close()
{
    if (m_fd >= 0) {
        try {
            flush();
        } catch (const FileError&) {
            // Reported by flush() to a caller that asked; closing goes on.
        }
        ::close(m_fd);
    }
    m_fd = -1;
    m_buffer.release();
    m_bufferSize = 0;
}

void OutputFile::finish()
{
    if (m_fd < 0)
        return;
    try {
        flush();
    } catch (const FileError&) {
        close();
        throw;
    }
    const int fd = std::exchange(m_fd, -1);
    close();
    if (::close(fd) != 0 && errno != EINTR)
        throw FileError(describe("closing an extracted file failed", errno), errno);
}

void OutputFile::flush()
{
    if (m_fd < 0 || m_bufferSize == 0)
        return;
    // A failed write is not tried again: the buffer is emptied either way.
    struct ClearOnExit {
        std::size_t& size;
        ~ClearOnExit() { size = 0; }
    } clearOnExit{m_bufferSize};
    writeAll(m_buffer.data(), m_bufferSize);
}

void OutputFile::writeAll(const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(describe("writing an extracted file failed", errno), errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

bool OutputFile::enoughFreeSpace() const
{
    if (m_budget->m_limits.minFreeBytes == 0)
        return true;
    struct statvfs fs {};
    if (::fstatvfs(m_fd, &fs) != 0)
        return true; // no figure to go by; the write itself reports a full disk
    const std::uint64_t freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return freeBytes >= m_budget->m_limits.minFreeBytes;
}

std::optional<std::size_t> OutputFile::admit(std::size_t wanted)
{
    if (!m_budget)
        return wanted;
    OutputBudget& b = *m_budget;
    if (!b.exhausted() && (!m_spaceChecked || b.m_sinceSpaceCheck >= kSpaceCheckInterval)) {
        m_spaceChecked = true;
        b.m_sinceSpaceCheck = 0;
        if (!enoughFreeSpace())
            b.m_stop = WriteStop::FreeSpace;
    }
    if (b.exhausted())
        return std::nullopt;
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, b.m_remaining));
}

bool OutputFile::count(std::size_t done, std::size_t wanted)
{
    if (!m_budget)
        return true;
    m_budget->m_remaining -= done;
    m_budget->m_sinceSpaceCheck += done;
    if (done < wanted) {
        m_budget->m_stop = WriteStop::OutputBudget;
        return false;
    }
    return true;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0 || bytes.empty())
        return m_fd >= 0 && !(m_budget && m_budget->exhausted());
    const std::optional<std::size_t> allowed = admit(bytes.size());
    if (!allowed)
        return false;
    if (m_buffer.capacity() < kOutputBufferSize) {
        flush(); // nothing is buffered yet; the buffer grows empty
        m_buffer.reserve(kOutputBufferSize);
    }
    if (m_bufferSize + *allowed > kOutputBufferSize)
        flush();
    if (*allowed >= kOutputBufferSize) {
        writeAll(bytes.data(), *allowed);
    } else if (*allowed > 0) {
        std::memcpy(m_buffer.data() + m_bufferSize, bytes.data(), *allowed);
        m_bufferSize += *allowed;
    }
    return count(*allowed, bytes.size());
}

std::span<std::uint8_t> OutputFile::space(std::size_t size)
{
    flush();
    m_buffer.reserve(std::max(size, kOutputBufferSize));
    return {m_buffer.data(), size};
}

bool OutputFile::commit(std::size_t size)
{
    if (m_fd < 0 || size == 0)
        return m_fd >= 0 && !(m_budget && m_budget->exhausted());
    const std::optional<std::size_t> allowed = admit(size);
    if (!allowed)
        return false;
    // The space starts at the front of the buffer, which space() left empty.
    m_bufferSize = *allowed;
    flush();
    return count(*allowed, size);
}

OutputFile::Mark OutputFile::mark() const
{
    return {m_budget ? *m_budget : OutputBudget(ExtractLimits{}, 0), m_spaceChecked};
}

void OutputFile::rewind(const Mark& start)
{
    if (m_fd < 0)
        return;
    m_bufferSize = 0;
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
        throw FileError(describe("emptying an extracted file failed", errno), errno);
    if (m_budget)
        *m_budget = start.budget;
    m_spaceChecked = start.spaceChecked;
}

// ---- DestinationFolder

DestinationFolder::~DestinationFolder()
{
    close();
}

bool DestinationFolder::open(const std::string& utf8Path)
{
    close();
    // Below the work folder, reached from its checked descriptor without following a link.
    m_fd = platform::openWorkFile(utf8Path, O_RDONLY | O_DIRECTORY);
    return m_fd >= 0;
}

void DestinationFolder::close()
{
    for (const auto& folder : m_openFolders)
        ::close(folder.second);
    m_openFolders.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

OutputFile DestinationFolder::createFile(const std::vector<std::string>& folders, const std::string& fileName,
                                         OutputBudget& budget) const
{
    if (m_fd < 0)
        return {};
    // `dir` is the level reached so far; it is closed here only when it is not kept open.
    int dir = m_fd;
    bool dirKept = true;
    auto leaveDir = [&] {
        if (!dirKept)
            ::close(dir);
    };
    std::string path;
    for (const std::string& folder : folders) {
        if (!path.empty())
            path += '/';
        path += folder;
        const auto open = std::find_if(m_openFolders.begin(), m_openFolders.end(),
                                       [&](const auto& entry) { return entry.first == path; });
        if (open != m_openFolders.end()) {
            leaveDir();
            dir = open->second;
            dirKept = true;
            continue;
        }
        // An existing folder is reused; whether mkdirat failed shows in the openat that follows,
        // which refuses a link (O_NOFOLLOW) and anything that is not a folder (O_DIRECTORY).
        (void)::mkdirat(dir, folder.c_str(), 0777);
        const int next = ::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        leaveDir();
        if (next < 0)
            return {};
        dir = next;
        dirKept = m_openFolders.size() < kMaxOpenFolders;
        if (dirKept)
            m_openFolders.emplace_back(path, next);
    }
    const int fd = createNewFile(dir, fileName);
    leaveDir();
    if (fd < 0)
        return {};
    return OutputFile(fd, &budget);
}

} // namespace container
