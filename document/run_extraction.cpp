// Paragraph and run extraction: the walk over the collapsed boundaries, the numbering test, and
// the runs of one paragraph with the run properties that set the formatting in force.
#include "document/document_xml_parser.h"
#include "document/tag_scan.h"

#include "platform/core/text.h"

#include <algorithm>
#include <climits>
#include <optional>

using platform::WM_PROGRESS_SETPOS;
using platform::WM_PROGRESS_SETRANGE;

namespace {

const std::u16string kParaStart = u"ParaStart";
const std::u16string kParaEnd = u"ParaEnd";
const std::u16string kTableStart = u"TableStart";
const std::u16string kTableEnd = u"TableEnd";
const std::u16string kParagraphEndText = u"###";
constexpr std::int32_t kParagraphEndSize = 9999;

// The attribute xml:space="preserve"> that begins the text of a text element carrying it.
constexpr std::size_t kXmlSpaceAttributeLength = 21;
static_assert(std::string_view("xml:space=\"preserve\">").size() == kXmlSpaceAttributeLength);

// The value of `key` in `text`: the text between the first two double quotes found from the byte
// after the key's first occurrence (the first quote searched from there, the second after the
// first). With no first quote the second is searched from the start of the text; with no second
// quote the value is empty. Absent key: nullopt.
std::optional<std::string_view> keyValue(std::string_view text, std::string_view key)
{
    const std::size_t k = text.find(key);
    if (k == std::string_view::npos)
        return std::nullopt;
    const std::size_t f1 = text.find('"', k + 1);
    const std::int64_t q1 = f1 == std::string_view::npos ? -1 : static_cast<std::int64_t>(f1);
    const std::size_t f2 = text.find('"', static_cast<std::size_t>(q1 + 1));
    const std::int64_t q2 = f2 == std::string_view::npos ? -1 : static_cast<std::int64_t>(f2);
    const std::int64_t count = q2 - q1 - 1;
    if (count <= 0)
        return std::string_view();
    return text.substr(static_cast<std::size_t>(q1 + 1), static_cast<std::size_t>(count));
}

std::u16string valueOr(std::string_view text, std::string_view key, std::u16string_view absent)
{
    const std::optional<std::string_view> value = keyValue(text, key);
    return value ? platform::widenLatin1(*value) : std::u16string(absent);
}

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
    format.font = valueOr(props, "w:rFonts w:ascii=", u"Default");
    if (const std::optional<std::string_view> size = keyValue(props, "<w:sz w:val="))
        format.size = readDecimal(*size) / 2;
    format.color = valueOr(props, "<w:color w:val=", u"NULL");
    format.themeColor = valueOr(props, "w:themeColor=", u"NULL");
    format.themeShade = valueOr(props, "w:themeShade=", u"NULL");
    format.highlight = valueOr(props, "<w:highlight w:val=", u"NULL");
    const std::optional<std::string_view> underline = keyValue(props, "<w:u w:val=");
    format.underline = underline ? platform::widenLatin1(*underline) : u"NULL";
    format.underlined = underline.has_value();
    format.lang = valueOr(props, " <w:lang w:val=", u"Default");
    format.bold = props.find("<w:b/>") != std::string_view::npos;
    format.italic = props.find("<w:i/>") != std::string_view::npos;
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

const std::vector<RunRecord>& CDocumentXmlParser::ExtractDocument()
{
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETRANGE, 0, 100);
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, 0, 0);
    std::uint64_t blocks = 0;
    const std::uint64_t entries = m_blockBoundaries.size();
    auto sendBlockPosition = [&] {
        platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, static_cast<platform::WPARAM>(blocks * 100 / entries), 0);
    };

    // The numbering test's buffers belong to the whole walk.
    document::TagChain numbering({{"<w:numPr>", 9}, {"</w:numPr>", 10}}, 0);
    std::vector<document::TagHit> hits;

    // The last entry is never examined: it cannot begin a pair.
    for (std::size_t k = 0; k + 1 < m_blockBoundaries.size(); ++k) {
        if (!document::processRunning())
            break;
        const BlockBoundary& entry = m_blockBoundaries[k];
        const BlockBoundary& next = m_blockBoundaries[k + 1];
        if (entry.kind == kParaStart) {
            ++blocks;
            if (next.kind == kParaEnd) {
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
                    numbering.scan(m_file, window, std::min<std::int64_t>(end, window + document::kPollWindow - 1), hits);
                    for (const document::TagHit& hit : hits)
                        (hit.id == 0 ? numberingStart : numberingEnd) = std::max(hit.id == 0 ? numberingStart : numberingEnd, hit.position);
                }
                if (numberingStart != numberingEnd)
                    m_curFormat.numbered = true;
                ParseParagraphRuns(start, end);
            }
            m_curRun.font = m_curRun.color = m_curRun.themeColor = m_curRun.themeShade = kParagraphEndText;
            m_curRun.highlight = m_curRun.underline = m_curRun.lang = m_curRun.text = kParagraphEndText;
            m_curRun.justification = kParagraphEndText;
            m_curRun.size = kParagraphEndSize;
            m_curRun.italic = m_curRun.bold = m_curRun.underlined = false;
            m_curRun.inTable = m_curRun.numbered = false;
            m_curRun.paragraphEnd = true;
            m_runs.push_back(m_curRun);
        }
        m_curFormat.numbered = false;
        if (entry.kind == kTableStart) {
            m_curRun.inTable = true;
            ++blocks;
            if (next.kind == kTableEnd) {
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

int CDocumentXmlParser::ParseParagraphRuns(std::int32_t start, std::int32_t end)
{
    const std::string_view paragraph = document::partText(m_file, start, static_cast<std::int64_t>(end) - start);
    m_curFormat.justification = valueOr(paragraph, "<w:jc w:val=", u"NULL");

    // Two chains read at every position: the run-properties tags, then (after a second seek to
    // the same position) the text tags.
    document::TagChain properties({{"<w:rPr>", 7}, {"</w:rPr>", 8}}, kPropsStart);
    document::TagChain texts({{"<w:t>", 5, true}, {"</w:t>", 6}}, kTextStart);
    PendingElement props;
    PendingElement text;
    std::vector<document::TagHit> hits;

    for (std::int64_t window = start; window <= end; window += document::kPollWindow) {
        if (!document::processRunning())
            break;
        const std::int64_t windowEnd = std::min<std::int64_t>(end, window + document::kPollWindow - 1);
        hits.clear();
        properties.scan(m_file, window, windowEnd, hits);
        texts.scan(m_file, window, windowEnd, hits);
        document::sortHits(hits);

        for (std::size_t i = 0; i < hits.size();) {
            const std::int64_t p = hits[i].position;
            for (; i < hits.size() && hits[i].position == p && hits[i].id <= kPropsEnd; ++i)
                hits[i].id == kPropsStart ? props.onStart(p) : props.onEnd(p);
            if (props.complete()) {
                // The element's content: from the byte after "<w:rPr>" up to "</w:rPr>".
                applyRunProperties(m_curFormat, document::partText(m_file, props.start + 7, props.end - props.start));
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
                m_curRun.font = m_curFormat.font;
                m_curRun.color = m_curFormat.color;
                m_curRun.themeColor = m_curFormat.themeColor;
                m_curRun.themeShade = m_curFormat.themeShade;
                m_curRun.size = m_curFormat.size;
                m_curRun.highlight = m_curFormat.highlight;
                m_curRun.underline = m_curFormat.underline;
                m_curRun.lang = m_curFormat.lang;
                m_curRun.italic = m_curFormat.italic;
                m_curRun.bold = m_curFormat.bold;
                m_curRun.underlined = m_curFormat.underlined;
                m_curRun.numbered = m_curFormat.numbered;
                m_curRun.justification = m_curFormat.justification;
                m_curRun.text = platform::widenLatin1(bytes);
                m_curRun.paragraphEnd = false;
                m_runs.push_back(m_curRun);
                text.reset();
            }
        }
    }
    return 1;
}
