// Paragraph and run extraction: the walk over the collapsed boundaries, the numbering test, and
// the runs of one paragraph with the run properties that set the formatting in force.
#include "document/document_xml_parser.h"
#include "document/tag_scan.h"

#include "platform/core/text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

using document::kParaEnd;
using document::kParaStart;
using document::kTableEnd;
using document::kTableStart;
using platform::WM_PROGRESS_SETPOS;
using platform::WM_PROGRESS_SETRANGE;

namespace {

const std::u16string kParagraphEndText = u"###";
constexpr std::int32_t kParagraphEndSize = 9999;

// The attribute xml:space="preserve"> that begins the text of a text element carrying it.
constexpr std::size_t kXmlSpaceAttributeLength = 21;
static_assert(std::string_view("xml:space=\"preserve\">").size() == kXmlSpaceAttributeLength);

// The value of a key found at index k of `text`: the text between the first two double quotes
// found from index k + 1 (the first quote searched from there, the second after the first). With
// no first quote the second is searched from the start of the text; with no second quote the
// value is empty.
std::string_view valueAt(std::string_view text, std::size_t k)
{
    const std::size_t f1 = text.find('"', k + 1);
    const std::int64_t q1 = f1 == std::string_view::npos ? -1 : static_cast<std::int64_t>(f1);
    const std::size_t f2 = text.find('"', static_cast<std::size_t>(q1 + 1));
    const std::int64_t q2 = f2 == std::string_view::npos ? -1 : static_cast<std::int64_t>(f2);
    const std::int64_t count = q2 - q1 - 1;
    if (count <= 0)
        return std::string_view();
    return text.substr(static_cast<std::size_t>(q1 + 1), static_cast<std::size_t>(count));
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

// The keys looked up in a run-properties element. Each holds "w:" at a known offset, so one pass
// over the element's "w:" pairs finds the first occurrence of every key.
enum PropertyKey {
    kFont,
    kSize,
    kColor,
    kThemeColor,
    kThemeShade,
    kHighlight,
    kUnderline,
    kLang,
    kBold,
    kItalic,
    kKeyCount
};
struct KeySpec {
    std::string_view text;
    std::size_t colonPairAt; // offset of its "w:"
};
constexpr KeySpec kKeys[kKeyCount] = {
    {"w:rFonts w:ascii=", 0},   {"<w:sz w:val=", 1}, {"<w:color w:val=", 1}, {"w:themeColor=", 0}, {"w:themeShade=", 0},
    {"<w:highlight w:val=", 1}, {"<w:u w:val=", 1},  {" <w:lang w:val=", 2}, {"<w:b/>", 1},        {"<w:i/>", 1},
};

// Sets the formatting in force from the text of one run-properties element.
void applyRunProperties(RunFormat& format, std::string_view props)
{
    constexpr std::size_t kAbsent = std::string_view::npos;
    std::size_t found[kKeyCount];
    std::fill(std::begin(found), std::end(found), kAbsent);
    auto test = [&](PropertyKey key, std::size_t pair) {
        const KeySpec& spec = kKeys[key];
        if (found[key] != kAbsent || pair < spec.colonPairAt)
            return;
        const std::size_t at = pair - spec.colonPairAt;
        if (props.compare(at, spec.text.size(), spec.text) == 0)
            found[key] = at;
    };
    for (std::size_t i = 0; i + 2 < props.size(); ++i) {
        const void* colon = std::memchr(props.data() + i + 1, ':', props.size() - i - 2);
        if (!colon)
            break;
        i = static_cast<std::size_t>(static_cast<const char*>(colon) - props.data()) - 1;
        if (props[i] != 'w')
            continue;
        switch (props[i + 2]) {
        case 'r':
            test(kFont, i);
            break;
        case 's':
            test(kSize, i);
            break;
        case 'c':
            test(kColor, i);
            break;
        case 't':
            test(kThemeColor, i);
            test(kThemeShade, i);
            break;
        case 'h':
            test(kHighlight, i);
            break;
        case 'u':
            test(kUnderline, i);
            break;
        case 'l':
            test(kLang, i);
            break;
        case 'b':
            test(kBold, i);
            break;
        case 'i':
            test(kItalic, i);
            break;
        default:
            break;
        }
    }
    auto value = [&](PropertyKey key, std::u16string_view absent) {
        return found[key] == kAbsent ? std::u16string(absent) : platform::widenLatin1(valueAt(props, found[key]));
    };
    format.font = value(kFont, u"Default");
    if (found[kSize] != kAbsent)
        format.size = readDecimal(valueAt(props, found[kSize])) / 2;
    format.color = value(kColor, u"NULL");
    format.themeColor = value(kThemeColor, u"NULL");
    format.themeShade = value(kThemeShade, u"NULL");
    format.highlight = value(kHighlight, u"NULL");
    format.underline = value(kUnderline, u"NULL");
    format.underlined = found[kUnderline] != kAbsent;
    format.lang = value(kLang, u"Default");
    format.bold = found[kBold] != kAbsent;
    format.italic = found[kItalic] != kAbsent;
}

// The paragraph's justification: the value of "<w:jc w:val=" in the paragraph's text (the bytes
// from `start` up to `end`, cut at a zero byte), or "NULL". The key is found by its 'j', which
// few bytes of a document part are.
std::u16string justificationOf(const document::PartFile& file, std::int64_t start, std::int64_t end)
{
    static constexpr std::string_view kKey = "<w:jc w:val=";
    const std::string_view paragraph = document::partText(file, start, end - start);
    for (std::size_t from = 0;;) {
        const void* j = std::memchr(paragraph.data() + from, 'j', paragraph.size() - from);
        if (!j)
            return u"NULL";
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(j) - paragraph.data());
        if (at >= 3 && paragraph.compare(at - 3, kKey.size(), kKey) == 0)
            return platform::widenLatin1(valueAt(paragraph, at - 3));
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

const std::vector<RunRecord>& CDocumentXmlParser::ExtractDocument()
{
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETRANGE, 0, 100);
    platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, 0, 0);
    std::uint64_t blocks = 0;
    const std::uint64_t entries = m_blockBoundaries.size();
    // Room for every run the part can give (one per "</w:t>") and every paragraph-end record (one
    // per entry at most), so the model is not moved while it grows. Only a hint: untouched room
    // costs address space, not memory, and a model that outgrows it grows as usual.
    try {
        m_runs.reserve(m_runs.size() + m_textEndTags + m_blockBoundaries.size());
        document::adviseLargePages(m_runs.data() + m_runs.size(),
                                   (m_runs.capacity() - m_runs.size()) * sizeof(RunRecord));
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

void CDocumentXmlParser::appendParagraphEnd()
{
    // The record carries "###" in its nine strings, size 9999, paragraphEnd and the table
    // position of m_curRun; it is built in place (m_curRun's strings are overwritten by every
    // record appended, so they need not pass through it).
    m_curRun.inTable = m_curRun.numbered = m_curRun.italic = m_curRun.bold = m_curRun.underlined = false;
    m_curRun.paragraphEnd = true;
    m_curRun.size = kParagraphEndSize;
    RunRecord& record = m_runs.emplace_back();
    for (std::u16string* s : {&record.font, &record.color, &record.themeColor, &record.themeShade, &record.highlight,
                              &record.underline, &record.lang, &record.text, &record.justification})
        *s = kParagraphEndText;
    record.size = kParagraphEndSize;
    record.paragraphEnd = true;
    record.row = m_curRun.row;
    record.cell = m_curRun.cell;
}

void CDocumentXmlParser::appendRun(std::string_view text)
{
    m_curRun.paragraphEnd = false;
    m_curRun.size = m_curFormat.size;
    m_curRun.numbered = m_curFormat.numbered;
    RunRecord& record = m_runs.emplace_back();
    record.font = m_curFormat.font;
    record.color = m_curFormat.color;
    record.themeColor = m_curFormat.themeColor;
    record.themeShade = m_curFormat.themeShade;
    record.size = m_curFormat.size;
    record.highlight = m_curFormat.highlight;
    record.underline = m_curFormat.underline;
    record.lang = m_curFormat.lang;
    record.italic = m_curFormat.italic;
    record.bold = m_curFormat.bold;
    record.underlined = m_curFormat.underlined;
    record.text.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        record.text[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    record.paragraphEnd = false;
    record.inTable = m_curRun.inTable;
    record.numbered = m_curFormat.numbered;
    record.justification = m_curFormat.justification;
    record.row = m_curRun.row;
    record.cell = m_curRun.cell;
}

int CDocumentXmlParser::ParseParagraphRuns(std::int32_t start, std::int32_t end)
{
    m_curFormat.justification = justificationOf(m_file, start, end);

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
                appendRun(bytes);
                text.reset();
            }
        }
    }
    return 1;
}
