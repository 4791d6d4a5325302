// Paragraph and run extraction: the walk over the collapsed boundaries, the numbering test, and
// the runs of one paragraph with the run properties that set the formatting in force.
#include "document/document_xml_parser.h"
#include "document/tag_scan.h"

#include "platform/core/text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

using platform::WM_PROGRESS_SETPOS;
using platform::WM_PROGRESS_SETRANGE;

namespace {

constexpr std::int32_t kParagraphEndSize = 9999;

// The attribute xml:space="preserve"> that begins the text of a text element carrying it.
constexpr std::size_t kXmlSpaceAttributeLength = 21;
static_assert(std::string_view("xml:space=\"preserve\">").size() == kXmlSpaceAttributeLength);

// A decimal integer as the size value is read: leading white space, one sign, then digits up to
// the first other character; no digits read as 0; values beyond 32 bits saturate.
std::int32_t readDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<std::int64_t>(INT_MAX) + 1)
            value = static_cast<std::int64_t>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// Sets the formatting in force from the text of one run-properties element.
void applyRunProperties(RunFormat& format, std::string_view props)
{
    const document::RunProperties found = document::findRunProperties(props);
    auto value = [](const std::optional<std::string_view>& v, std::u16string_view absent) {
        return v ? platform::widenLatin1(*v) : std::u16string(absent);
    };
    format.font = value(found.font, u"Default");
    if (found.size)
        format.size = readDecimal(*found.size) / 2;
    format.color = value(found.color, u"NULL");
    format.themeColor = value(found.themeColor, u"NULL");
    format.themeShade = value(found.themeShade, u"NULL");
    format.highlight = value(found.highlight, u"NULL");
    format.underline = value(found.underline, u"NULL");
    format.underlined = found.underline.has_value();
    format.lang = value(found.lang, u"Default");
    format.bold = found.bold;
    format.italic = found.italic;
}

// The paragraph's justification: the value of "<w:jc w:val=" in the paragraph's text (the bytes
// from `start` up to `end`, cut at a zero byte), as bytes of the part, or nothing ("NULL"). The
// key is found by its 'j', which few bytes of a document part are.
std::optional<std::string_view> justificationOf(const document::PartFile& file, std::int64_t start, std::int64_t end)
{
    static constexpr std::string_view kKey = "<w:jc w:val=";
    const std::string_view paragraph = document::partText(file, start, end - start);
    for (std::size_t from = 0;;) {
        const void* j = std::memchr(paragraph.data() + from, 'j', paragraph.size() - from);
        if (!j)
            return std::nullopt;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(j) - paragraph.data());
        if (at >= 3 && paragraph.compare(at - 3, kKey.size(), kKey) == 0)
            return document::quotedValueAt(paragraph, at - 3);
        from = at + 1;
    }
}

// A start and an end tag of one element kind in one paragraph. An end tag counts only after a
// start tag: the pair is taken when the end lies at least one position after the start.
struct PendingElement {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool started = false;

    void onStart(std::int64_t p)
    {
        start = p;
        started = true;
    }
    void onEnd(std::int64_t p)
    {
        if (started)
            end = p;
    }
    bool complete() const { return started && end - start >= 1; }
    void reset() { *this = PendingElement(); }
};

// Hit ids of the two chains of the run loop: properties first, then text, as read at a position.
enum : std::uint8_t { kPropsStart = 0, kPropsEnd = 1, kTextStart = 2, kTextEnd = 3 };

} // namespace

const document::RunList& CDocumentXmlParser::ExtractDocument()
{
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETRANGE, 0, 100);
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, 0, 0);
    std::uint64_t blocks = 0;
    const std::uint64_t entries = m_blockBoundaries.size();
    // Room for every run the part can give (one per "</w:t>") and every paragraph-end record (one
    // per entry at most), so the model is not moved while it grows. Only a hint: untouched room
    // costs address space, not memory, and a model that outgrows it grows as usual.
    m_runs.usePart(m_file.sharedBytes(), m_file.length());
    try {
        m_runs.reserve(m_textEndTags + m_blockBoundaries.size());
    } catch (const std::bad_alloc&) {
    }
    auto sendBlockPosition = [&] {
        platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, static_cast<platform::WPARAM>(blocks * 100 / entries),
                              0);
    };

    // The numbering test's buffers belong to the whole walk. Both tags are found by their 'P',
    // far rarer in a document part than '<'.
    document::TagChain numbering({{"<w:numPr>", 9, false, 6}, {"</w:numPr>", 10, false, 7}}, 0);
    std::vector<document::TagHit> hits;

    // The last entry is never examined: it cannot begin a pair.
    for (std::size_t k = 0; k + 1 < m_blockBoundaries.size(); ++k) {
        if (!document::processRunning())
            break;
        const BlockBoundary& entry = m_blockBoundaries[k];
        const BlockBoundary& next = m_blockBoundaries[k + 1];
        if (entry.kind == BlockKindName::Code::ParaStart) {
            ++blocks;
            if (next.kind == BlockKindName::Code::ParaEnd) {
                const std::int32_t start = entry.offset;
                const std::int32_t end = next.offset;
                sendBlockPosition();
                // Numbering test: the last "<w:numPr>" (at p) and "</w:numPr>" (at p + 9) of the
                // paragraph's positions; a paragraph is numbered when the two positions differ.
                std::int64_t numberingStart = 0;
                std::int64_t numberingEnd = 0;
                for (std::int64_t window = start; window <= end; window += document::kPollWindow) {
                    if (!document::processRunning())
                        break;
                    hits.clear();
                    numbering.scan(m_file, window, std::min<std::int64_t>(end, window + document::kPollWindow - 1),
                                   hits);
                    for (const document::TagHit& hit : hits) {
                        std::int64_t& recorded = hit.id == 0 ? numberingStart : numberingEnd;
                        recorded = std::max(recorded, hit.position);
                    }
                }
                if (numberingStart != numberingEnd)
                    m_curFormat.numbered = true;
                ParseParagraphRuns(start, end);
            }
            appendParagraphEnd();
        }
        m_curFormat.numbered = false;
        if (entry.kind == BlockKindName::Code::TableStart) {
            m_curRun.inTable = true;
            ++blocks;
            if (next.kind == BlockKindName::Code::TableEnd) {
                sendBlockPosition();
                ParseTable(static_cast<std::uint32_t>(entry.offset), static_cast<std::uint32_t>(next.offset));
            }
            m_curRun.inTable = false;
            m_nRow = m_nCell = 0;
            m_curRun.row = m_curRun.cell = 0;
        }
    }
    return m_runs;
}

void CDocumentXmlParser::appendParagraphEnd()
{
    // The record carries "###" in its nine strings, size 9999, paragraphEnd and the table
    // position of m_curRun.
    m_curRun.inTable = m_curRun.numbered = m_curRun.italic = m_curRun.bold = m_curRun.underlined = false;
    m_curRun.paragraphEnd = true;
    m_curRun.size = kParagraphEndSize;
    m_runs.appendParagraphEnd(m_curRun.row, m_curRun.cell);
}

void CDocumentXmlParser::appendRun(std::string_view text)
{
    m_curRun.paragraphEnd = false;
    m_curRun.size = m_curFormat.size;
    m_curRun.numbered = m_curFormat.numbered;
    document::RunList::RunSource source;
    source.props = m_curProps;
    source.size = m_curFormat.size;
    source.italic = m_curFormat.italic;
    source.bold = m_curFormat.bold;
    source.underlined = m_curFormat.underlined;
    source.numbered = m_curFormat.numbered;
    source.inTable = m_curRun.inTable;
    source.justification = m_curJustification;
    source.row = m_curRun.row;
    source.cell = m_curRun.cell;
    m_runs.appendRun(text, source);
}

int CDocumentXmlParser::ParseParagraphRuns(std::int32_t start, std::int32_t end)
{
    m_curJustification = justificationOf(m_file, start, end);
    m_curFormat.justification = m_curJustification ? platform::widenLatin1(*m_curJustification) : u"NULL";

    // Two chains read at every position: the run-properties tags, then (after a second seek to
    // the same position) the text tags.
    static const document::TagChain kProperties({{"<w:rPr>", 7}, {"</w:rPr>", 8}}, kPropsStart);
    static const document::TagChain kTexts({{"<w:t>", 5, true}, {"</w:t>", 6}}, kTextStart);
    document::TagChain properties = kProperties;
    document::TagChain texts = kTexts;
    PendingElement props;
    PendingElement text;
    // Reused by every paragraph of the thread, so that a paragraph costs no allocation here.
    static thread_local std::vector<document::TagHit> hits;

    for (std::int64_t window = start; window <= end; window += document::kPollWindow) {
        if (!document::processRunning())
            break;
        const std::int64_t windowEnd = std::min<std::int64_t>(end, window + document::kPollWindow - 1);
        hits.clear();
        document::TagChain::scanBoth(m_file, window, windowEnd, properties, texts, hits);
        document::sortHits(hits);

        for (std::size_t i = 0; i < hits.size();) {
            const std::int64_t p = hits[i].position;
            for (; i < hits.size() && hits[i].position == p && hits[i].id <= kPropsEnd; ++i)
                hits[i].id == kPropsStart ? props.onStart(p) : props.onEnd(p);
            if (props.complete()) {
                // The element's content: from the byte after "<w:rPr>" up to "</w:rPr>".
                m_curProps = document::partText(m_file, props.start + 7, props.end - props.start);
                applyRunProperties(m_curFormat, *m_curProps);
                props.reset();
            }
            for (; i < hits.size() && hits[i].position == p; ++i)
                hits[i].id == kTextStart ? text.onStart(p) : text.onEnd(p);
            if (text.complete()) {
                // The text from the byte after "<w:t" and its '>' or blank up to "</w:t>"; a
                // start tag with attributes leaves them at the text's start, of which only
                // xml:space="preserve"> is removed.
                std::string_view bytes = document::partText(m_file, text.start + 5, text.end - text.start);
                if (bytes.find("xml:space=") != std::string_view::npos)
                    bytes.remove_prefix(std::min(bytes.size(), kXmlSpaceAttributeLength));
                appendRun(bytes);
                text.reset();
            }
        }
    }
    return 1;
}
