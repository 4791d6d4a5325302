// Tag recognition over ranges of the document part, with the short-read rule at the part's end.
#include "document/tag_scan.h"

#include "platform/core/application.h"

#include <algorithm>
#include <cstring>

namespace document {

TagChain::TagChain(std::initializer_list<ChainRead> reads, std::uint8_t firstId)
    : m_firstId(firstId)
{
    std::uint8_t before = 0;
    for (const ChainRead& read : reads) {
        m_reads[m_count] = read;
        m_before[m_count] = before;
        before = static_cast<std::uint8_t>(before + read.length);
        ++m_count;
    }
    m_span = before;
}

bool TagChain::matches(std::size_t read, const char* bytes) const
{
    const ChainRead& r = m_reads[read];
    if (!r.blankOrCloseLast)
        return std::memcmp(bytes, r.tag.data(), r.length) == 0;
    const char last = bytes[r.length - 1];
    return std::memcmp(bytes, r.tag.data(), r.length - 1u) == 0 && (last == '>' || last == ' ');
}

void TagChain::fillWhole(const PartFile& file, std::int64_t position)
{
    const char* data = file.bytes().data();
    for (std::size_t j = 0; j < m_count; ++j)
        std::memcpy(m_buffers[j].data(), data + position + m_before[j], m_reads[j].length);
}

void TagChain::scan(const PartFile& file, std::int64_t from, std::int64_t to, std::vector<TagHit>& hits)
{
    const std::int64_t length = file.length();
    // Past the end every read gets nothing and the buffers stay as they are; no range that the
    // steps derive from recorded tags reaches further than a chain's span beyond the end.
    to = std::min(to, length + m_span);
    if (from > to)
        return;
    const char* data = file.bytes().data();

    // Positions whose reads all lie inside the part: every tag starts with '<', so a hit at p
    // for read j has a '<' at p + m_before[j].
    const std::int64_t wholeEnd = std::min(to, length - m_span);
    if (from <= wholeEnd) {
        const char* cursor = data + from;
        const char* const stop = data + wholeEnd + m_span;
        while (cursor < stop) {
            const void* found = std::memchr(cursor, '<', static_cast<std::size_t>(stop - cursor));
            if (!found)
                break;
            const char* lt = static_cast<const char*>(found);
            const std::int64_t x = lt - data;
            for (std::size_t j = 0; j < m_count; ++j) {
                const std::int64_t p = x - m_before[j];
                if (p >= from && p <= wholeEnd && matches(j, lt))
                    hits.push_back({p, static_cast<std::uint8_t>(m_firstId + j)});
            }
            cursor = lt + 1;
        }
        m_lastPosition = wholeEnd;
        m_buffersCurrent = false;
    }

    // Positions near or past the end: read literally. A read stops at the end of the part and
    // leaves the rest of its buffer as it was; once one read is short, the next read nothing.
    for (std::int64_t p = std::max(from, wholeEnd + 1); p <= to; ++p) {
        if (!m_buffersCurrent && m_lastPosition >= 0)
            fillWhole(file, m_lastPosition);
        m_buffersCurrent = true;
        m_lastPosition = p;
        std::int64_t cursor = p;
        for (std::size_t j = 0; j < m_count; ++j) {
            const std::size_t got = file.readAt(static_cast<std::uint64_t>(cursor), m_buffers[j].data(), m_reads[j].length);
            cursor += static_cast<std::int64_t>(got);
            if (matches(j, m_buffers[j].data()))
                hits.push_back({p, static_cast<std::uint8_t>(m_firstId + j)});
        }
    }
}

void sortHits(std::vector<TagHit>& hits)
{
    std::sort(hits.begin(), hits.end());
}

bool processRunning()
{
    return platform::isProcessRunning();
}

std::string_view partText(const PartFile& file, std::int64_t offset, std::int64_t count)
{
    const std::int64_t length = file.length();
    if (count <= 0 || offset < 0 || offset >= length)
        return {};
    const std::int64_t n = std::min(count, length - offset);
    std::string_view text(file.bytes().data() + offset, static_cast<std::size_t>(n));
    const void* zero = std::memchr(text.data(), 0, text.size());
    if (zero)
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()));
    return text;
}

} // namespace document
