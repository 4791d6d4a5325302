// The parser object: the document part held in memory, opening it, and releasing the model.
#include "document/document_xml_parser.h"
#include "document/memory_budget.h"
#include "document/tag_scan.h"

#include "platform/core/temp_folder.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace document {

// Reads the whole regular file into a buffer with kPadding zero bytes after its data, so the bytes
// end in at least kPadding NULs. A FIFO, device, folder, a file of kMaxLength bytes or more, or
// one the memory budget refuses gives false.
bool PartFile::open(const std::u16string& path)
{
    // Any earlier content is dropped first, so a failed open leaves the object closed.
    close();
    const std::string native = platform::toUtf8(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below, as is a
    // device or a folder. Reads of a regular file are not affected by the flag.
    const int fd = platform::openWorkFile(native, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
              static_cast<std::uint64_t>(info.st_size) < kMaxLength &&
              partFitsInMemory(static_cast<std::uint64_t>(info.st_size));
    std::unique_ptr<char[]> data;
    std::size_t got = 0;
    if (ok) {
        // Takes the bytes the file holds when it is opened; a file that shrinks meanwhile gives
        // what is left.
        const std::size_t capacity = static_cast<std::size_t>(info.st_size);
        // The nothrow allocation turns a failed allocation into a false result instead of an
        // exception.
        data.reset(new (std::nothrow) char[capacity + kPadding]);
        ok = data != nullptr;
        if (ok)
            adviseLargePages(data.get(), capacity);
        while (ok && got < capacity) {
            const ssize_t n = ::read(fd, data.get() + got, capacity - got);
            // An interrupted read is retried; any other error fails the whole open.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            else if (n == 0)
                break;
            else
                got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!ok)
        return false;
    // The padding goes after the bytes actually read: a file of 100 bytes that shrank to 60 gets
    // its zeros from offset 60.
    std::memset(data.get() + got, 0, kPadding);
    m_data = std::move(data);
    m_length = static_cast<std::uint32_t>(got);
    m_open = true;
    return true;
}

// Copies `bytes` with the same zero padding as open, but without the memory budget check and with
// a plain new.
bool PartFile::openBytes(std::string_view bytes)
{
    close();
    if (bytes.size() >= kMaxLength)
        return false;
    m_data.reset(new char[bytes.size() + kPadding]);
    std::memcpy(m_data.get(), bytes.data(), bytes.size());
    std::memset(m_data.get() + bytes.size(), 0, kPadding);
    m_length = static_cast<std::uint32_t>(bytes.size());
    m_open = true;
    return true;
}

void PartFile::close()
{
    m_data.reset();
    m_length = 0;
    m_open = false;
}

// Copies at most `count` bytes, clamped to the held length, so the padding is never returned: with
// 100 bytes held, offset 90 and count 20 copy 10, and offset 100 or beyond copies none.
std::size_t PartFile::readAt(std::uint64_t offset, char* dest, std::size_t count) const
{
    if (offset >= m_length)
        return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_length - offset));
    std::memcpy(dest, m_data.get() + offset, n);
    return n;
}

} // namespace document

std::u16string_view BlockKindName::name() const
{
    switch (m_code) {
    case Code::ParaStart:
        return u"ParaStart";
    case Code::ParaEnd:
        return u"ParaEnd";
    case Code::TableStart:
        return u"TableStart";
    case Code::TableEnd:
        return u"TableEnd";
    case Code::None:
        break;
    }
    return u"";
}

// Compares against the names of the four codes; any other text, the empty one included, gives
// None.
BlockKindName::Code BlockKindName::codeOf(std::u16string_view name)
{
    for (const Code code : {Code::ParaStart, Code::ParaEnd, Code::TableStart, Code::TableEnd}) {
        if (BlockKindName(code).name() == name)
            return code;
    }
    return Code::None;
}

CDocumentXmlParser::CDocumentXmlParser() = default;

CDocumentXmlParser::~CDocumentXmlParser() = default;

int CDocumentXmlParser::OpenDocumentXml(const std::u16string& path)
{
    return m_file.open(path) ? 1 : 0;
}

// shrink_to_fit after clear also gives back the memory of both lists.
void CDocumentXmlParser::ReleaseParseData()
{
    m_blockBoundaries.clear();
    m_blockBoundaries.shrink_to_fit();
    m_runs.clear();
    m_runs.shrink_to_fit();
}
