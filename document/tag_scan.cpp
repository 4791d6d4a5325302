// Tag recognition over ranges of the document part, with the short-read rule at the part's end.
#include "document/tag_scan.h"

#include "platform/core/application.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace document {
namespace {

// Copies rather than casts, so any alignment works; the word has the host byte order, the same
// order the pattern words were built in, so masked comparisons agree byte for byte.
std::uint64_t load64(const char* bytes)
{
    std::uint64_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Calls `f` with every occurrence of `byte` in [begin, end), in order.
template <class F> void forEachByte(const char* begin, const char* end, char byte, F&& f)
{
    const char* p = begin;
#if defined(__SSE2__)
    // Each step compares 32 bytes in two 16-byte loads and packs the hits into one 32-bit mask,
    // bit i for byte p + i. The lowest set bit is taken first and then cleared, so occurrences
    // come out in increasing address order.
    const __m128i bracket = _mm_set1_epi8(byte);
    for (; end - p >= 32; p += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        std::uint32_t mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, bracket))) |
                             (static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, bracket))) << 16);
        while (mask) {
            f(p + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
#endif
    // The last fewer than 32 bytes, or all bytes without SSE2, are checked one at a time.
    for (; p < end; ++p) {
        if (*p == byte)
            f(p);
    }
}

} // namespace

// Bytes past the compared ones are zero in both the pattern and the mask, so they match anything.
// Example: "</w:tr>" (7 bytes) masks the low 7 bytes of head; tailMask is 0, so the tail test
// always passes.
TagPattern::TagPattern(const ChainRead& read) : blankOrCloseLast(read.blankOrCloseLast), length(read.length)
{
    // The bytes compared exactly: all of the tag, or all but its last for the w:t start tag.
    const std::size_t exact = read.blankOrCloseLast ? read.length - 1u : read.length;
    char bytes[16] = {};
    char mask[16] = {};
    std::memcpy(bytes, read.tag.data(), std::min<std::size_t>(exact, sizeof bytes));
    std::memset(mask, 0xFF, std::min<std::size_t>(exact, sizeof mask));
    head = load64(bytes);
    headMask = load64(mask);
    tail = load64(bytes + 8);
    tailMask = load64(mask + 8);
}

// Inlined into the scan loops: they call it for every candidate byte.
[[gnu::always_inline]] inline bool TagPattern::matches(const char* bytes) const
{
    if ((load64(bytes) & headMask) != head || (load64(bytes + 8) & tailMask) != tail)
        return false;
    // The excluded last byte of the w:t start tag is checked on its own, as '>' or ' '.
    if (!blankOrCloseLast)
        return true;
    const char last = bytes[length - 1];
    return last == '>' || last == ' ';
}

TagChain::TagChain(std::initializer_list<ChainRead> reads, std::uint8_t firstId) : m_firstId(firstId)
{
    // m_before accumulates read lengths. Example: rows {"<w:tr w:rsidR",13},{"</w:tr>",7} give
    // m_before {0,13}, m_anchorAt {0,13} and m_span 20.
    std::uint8_t before = 0;
    for (const ChainRead& read : reads) {
        m_reads[m_count] = read;
        m_patterns[m_count] = TagPattern(read);
        m_before[m_count] = before;
        m_anchorAt[m_count] = static_cast<std::uint8_t>(before + read.anchor);
        // Each read overwrites it; the header requires all reads to share this byte, so the last
        // read's byte stands for all.
        m_anchorByte = read.tag[read.anchor];
        before = static_cast<std::uint8_t>(before + read.length);
        ++m_count;
    }
    m_span = before;
}

// Gives the buffers the bytes the literal reads at `position` would have left. That position lies
// inside the part, so every read is whole.
void TagChain::fillWhole(const PartFile& file, std::int64_t position)
{
    const char* data = file.bytes().data();
    for (std::size_t j = 0; j < m_count; ++j)
        std::memcpy(m_buffers[j].data(), data + position + m_before[j], m_reads[j].length);
}

std::int64_t TagChain::wholeEnd(const PartFile& file, std::int64_t to) const
{
    // Example: length 100, span 20 gives 80, whose reads cover bytes 80 to 99.
    return std::min(to, static_cast<std::int64_t>(file.length()) - m_span);
}

[[gnu::always_inline]] inline void TagChain::hitsAt(const char* data, std::int64_t candidate, std::int64_t from,
                                                    std::int64_t last, std::vector<TagHit>& hits) const
{
    for (std::size_t j = 0; j < m_count; ++j) {
        // Read j at position p has its anchor at p + m_anchorAt[j]. Example with the rows chain:
        // '<' at 113 tests read 0 at p 113 and read 1 at p 100.
        const std::int64_t p = candidate - m_anchorAt[j];
        if (p >= from && p <= last && m_patterns[j].matches(data + p + m_before[j]))
            hits.push_back({p, static_cast<std::uint8_t>(m_firstId + j)});
    }
}

void TagChain::scanTail(const PartFile& file, std::int64_t from, std::int64_t to, std::vector<TagHit>& hits)
{
    // Past the end every read gets nothing and the buffers stay as they are; no range that the
    // steps derive from recorded tags reaches further than a chain's span beyond the end.
    to = std::min(to, static_cast<std::int64_t>(file.length()) + m_span);
    // Read literally: a read stops at the end of the part and leaves the rest of its buffer as
    // the step's previous position left it; once one read is short, the next read nothing.
    for (std::int64_t p = from; p <= to; ++p) {
        // The first literal read after a vector scan restores the buffers. A short read keeps the
        // old bytes, so they must be those of the previous position. At -1 nothing was read yet
        // and the buffers are still zeroed.
        if (!m_buffersCurrent && m_lastPosition >= 0)
            fillWhole(file, m_lastPosition);
        m_buffersCurrent = true;
        m_lastPosition = p;
        std::int64_t cursor = p;
        for (std::size_t j = 0; j < m_count; ++j) {
            const std::size_t got =
                file.readAt(static_cast<std::uint64_t>(cursor), m_buffers[j].data(), m_reads[j].length);
            // A short read moves the cursor only by what it got, so later reads start at or past
            // the end.
            cursor += static_cast<std::int64_t>(got);
            // The whole buffer is compared, stale bytes included.
            if (m_patterns[j].matches(m_buffers[j].data()))
                hits.push_back({p, static_cast<std::uint8_t>(m_firstId + j)});
        }
    }
}

void TagChain::scan(const PartFile& file, std::int64_t from, std::int64_t to, std::vector<TagHit>& hits)
{
    // Its length of 0 switches counting off.
    static const TagPattern kNothing;
    std::size_t unused = 0;
    scan(file, from, to, hits, kNothing, unused);
}

void TagChain::scan(const PartFile& file, std::int64_t from, std::int64_t to, std::vector<TagHit>& hits,
                    const TagPattern& counted, std::size_t& count)
{
    if (from > to)
        return;
    const char* data = file.bytes().data();
    const std::int64_t last = wholeEnd(file, to);
    if (from <= last) {
        // A hit at p for read j has its anchor byte at p + m_anchorAt[j].
        const bool counting = counted.length != 0;
        // The search ends before last + m_span, which covers every anchor byte of positions up to
        // last.
        forEachByte(data + from, data + last + m_span, m_anchorByte, [&](const char* anchor) {
            hitsAt(data, anchor - data, from, last, hits);
            if (counting && counted.matches(anchor))
                ++count;
        });
        // The vector pass leaves the buffers untouched and only notes the position, for scanTail
        // to restore.
        m_lastPosition = last;
        m_buffersCurrent = false;
    }
    // The tail begins after last, or at `from` when no position read whole.
    scanTail(file, std::max(from, last + 1), to, hits);
}

void TagChain::scanBoth(const PartFile& file, std::int64_t from, std::int64_t to, TagChain& first, TagChain& second,
                        std::vector<TagHit>& hits)
{
    if (from > to)
        return;
    const char* data = file.bytes().data();
    const std::int64_t last1 = first.wholeEnd(file, to);
    const std::int64_t last2 = second.wholeEnd(file, to);
    // The shared pass must cover the longer of the two ranges. hitsAt's range check keeps each
    // chain within its own last.
    const std::int64_t stop = std::max(last1 + first.m_span, last2 + second.m_span);
    // One pass serves both chains only when they look for the same byte; otherwise each scans its
    // own range.
    if (from < stop && first.m_anchorByte == second.m_anchorByte) {
        forEachByte(data + from, data + stop, first.m_anchorByte, [&](const char* anchor) {
            first.hitsAt(data, anchor - data, from, last1, hits);
            second.hitsAt(data, anchor - data, from, last2, hits);
        });
    } else {
        for (TagChain* chain : {&first, &second}) {
            const std::int64_t last = chain->wholeEnd(file, to);
            if (from <= last)
                forEachByte(data + from, data + last + chain->m_span, chain->m_anchorByte,
                            [&](const char* anchor) { chain->hitsAt(data, anchor - data, from, last, hits); });
        }
    }
    // Both chains record their state and read their tails, first before second.
    for (auto [chain, last] : {std::pair{&first, last1}, std::pair{&second, last2}}) {
        if (from <= last) {
            chain->m_lastPosition = last;
            chain->m_buffersCurrent = false;
        }
        chain->scanTail(file, std::max(from, last + 1), to, hits);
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

void adviseLargePages(void* begin, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    // A 2 MiB large page.
    constexpr std::uintptr_t kLargePage = 2u << 20;
    // begin is rounded up and the end rounded down, so only whole large pages inside the range are
    // advised. Example: begin 0x1000 with 5 MiB gives 0x200000 to 0x400000.
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kLargePage - 1) & ~(kLargePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kLargePage - 1);
    // The kernel is given the rounded addresses themselves: the integer-to-pointer cast is meant.
    if (last > first)
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)bytes;
#endif
}

std::string_view partText(const PartFile& file, std::int64_t offset, std::int64_t count)
{
    const std::int64_t length = file.length();
    // An empty, negative or out-of-part request gives empty text, as a read of nothing would.
    if (count <= 0 || offset < 0 || offset >= length)
        return {};
    // Example: length 100, offset 90, count 20 gives 10 bytes; a zero byte at 95 then cuts the
    // text to 5.
    const std::int64_t n = std::min(count, length - offset);
    std::string_view text(file.bytes().data() + offset, static_cast<std::size_t>(n));
    const void* zero = std::memchr(text.data(), 0, text.size());
    if (zero)
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()));
    return text;
}

} // namespace document
