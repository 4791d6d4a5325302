// The block-boundary scan over the whole document part and the collapse of table interiors.
#include "document/document_xml_parser.h"
#include "document/tag_scan.h"

#include <algorithm>
#include <new>

using platform::WM_PROGRESS_SETPOS;
using platform::WM_PROGRESS_SETRANGE;

namespace {

// Hit ids of the block chain, in the order the chain reads (and entries of one position are
// appended): 12 bytes, then 6, 7 and 8.
constexpr BlockKindName::Code kBlockKinds[] = {BlockKindName::Code::ParaStart, BlockKindName::Code::ParaEnd,
                                               BlockKindName::Code::TableStart, BlockKindName::Code::TableEnd};

// A position message is sent at every position p with p % 100 == 1.
constexpr std::int64_t kProgressStep = 100;

} // namespace

int CDocumentXmlParser::ScanBlockBoundaries()
{
    const std::int64_t length = m_file.length();
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETRANGE, 0, static_cast<platform::LPARAM>(length));
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, 0, 0);
    if (length == 0)
        return 1;

    document::TagChain chain({{"<w:p w:rsidR", 12}, {"</w:p>", 6}, {"<w:tbl>", 7}, {"</w:tbl>", 8}}, 0);
    // Every text run takes one "</w:t>" of its own: their number lets the extraction size the
    // model once.
    static const document::TagPattern kTextEnd(document::ChainRead{"</w:t>", 6});
    m_textEndTags = 0;
    // Room for one boundary per 12 bytes, the most that paragraph starts can give: the list then
    // grows at most once more (the tags of all four kinds take 6 bytes or more each), so the
    // copy of a growth never holds the whole list twice. Untouched room costs address space.
    try {
        m_blockBoundaries.reserve(m_blockBoundaries.size() + static_cast<std::size_t>(length / 12));
        document::adviseLargePages(m_blockBoundaries.data() + m_blockBoundaries.size(),
                                   (m_blockBoundaries.capacity() - m_blockBoundaries.size()) * sizeof(BlockBoundary));
    } catch (const std::bad_alloc&) {
    }
    std::vector<document::TagHit> hits;
    auto append = [this](const document::TagHit& hit) {
        m_curBoundary.kind = kBlockKinds[hit.id];
        m_curBoundary.offset = static_cast<std::int32_t>(hit.position);
        m_blockBoundaries.push_back(m_curBoundary);
    };

    for (std::int64_t window = 0; window < length; window += document::kPollWindow) {
        const std::int64_t windowEnd = std::min(length, window + document::kPollWindow) - 1;
        hits.clear();
        chain.scan(m_file, window, windowEnd, hits, kTextEnd, m_textEndTags);
        document::sortHits(hits);
        auto next = hits.cbegin();
        // Segments end at a position message, so a flag that the message's receiver clears is
        // seen at the very next position; inside a segment only another thread can clear it.
        std::int64_t p = window;
        while (p <= windowEnd) {
            if (!document::processRunning())
                return 1;
            const std::int64_t toMessage = (1 - p % kProgressStep + kProgressStep) % kProgressStep;
            const std::int64_t segmentEnd = std::min(windowEnd, p + toMessage);
            for (; next != hits.cend() && next->position < segmentEnd; ++next)
                append(*next);
            if (segmentEnd % kProgressStep == 1)
                platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, static_cast<platform::WPARAM>(segmentEnd), 0);
            for (; next != hits.cend() && next->position == segmentEnd; ++next)
                append(*next);
            p = segmentEnd + 1;
        }
    }
    return 1;
}

void CDocumentXmlParser::CollapseTableBoundaries()
{
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETRANGE, 0, 100);
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, 0, 0);
    std::vector<BlockBoundary>& list = m_blockBoundaries;
    const std::size_t n = list.size();
    if (n == 0)
        return;

    // In place, one pass: `read` is the entry the walk stands on, `write` where it lands once
    // the entries removed before it are gone. A "TableStart" drops every following entry up to
    // the first "TableEnd", but never the list's last entry.
    std::size_t read = 0;
    std::size_t write = 0;
    while (read < n - 1 && document::processRunning()) {
        std::size_t next = read + 1;
        if (list[read].kind == BlockKindName::Code::TableStart) {
            while (list[next].kind != BlockKindName::Code::TableEnd && next != n - 1)
                ++next;
        }
        if (write != read)
            list[write] = list[read];
        ++write;
        read = next;
    }
    for (; read < n; ++read, ++write) {
        if (write != read)
            list[write] = list[read];
    }
    list.resize(write);
}
