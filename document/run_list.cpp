// The compact document model: records of ranges and style indexes, and the run-properties
// lookup that both the extraction and the reading of the model use.
#include "document/run_list.h"

#include "document/document_xml_parser.h"
#include "document/tag_scan.h"

#include <algorithm>
#include <cstring>

namespace document {
namespace {

// The values given for keys absent from a run-properties element: "Default" for font and language,
// "NULL" for the others, as findRunProperties' callers below use them.
constexpr std::u16string_view kDefault = u"Default";
constexpr std::u16string_view kNull = u"NULL";
// Every string of a paragraph end read from the part shows this text, justification and text
// included.
constexpr std::u16string_view kParagraphEndText = u"###";
// The size every paragraph-end style carries, the same value the extraction gives m_curRun for its
// paragraph-end records.
constexpr std::int32_t kParagraphEndSize = 9999;

// A ModelString over the characters of a literal; its chars point at static storage, so it stays
// valid for the whole run, unlike strings into m_own.
ModelString constant(std::u16string_view text)
{
    return {nullptr, text.data(), text.size()};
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
// Each key's offset is where its first "w:" starts: "<w:sz w:val=" begins one byte before it, "
// <w:lang w:val=" two, so a pair found at i is tested against the key starting at i minus that
// offset.
constexpr KeySpec kKeys[kKeyCount] = {
    {"w:rFonts w:ascii=", 0},   {"<w:sz w:val=", 1}, {"<w:color w:val=", 1}, {"w:themeColor=", 0}, {"w:themeShade=", 0},
    {"<w:highlight w:val=", 1}, {"<w:u w:val=", 1},  {" <w:lang w:val=", 2}, {"<w:b/>", 1},        {"<w:i/>", 1},
};

// Appends to a list that grows by doubling, its new room asked for large pages: the lists are
// written once from front to back, and a page fault per 4 KiB of a long list costs more than
// the appends themselves.
template <class T> void append(std::vector<T>& list, const T& value)
{
    // A full list grows to at least 4096 entries, else to double its capacity: 4096 becomes 8192.
    // Only the unused tail of the new buffer is advised.
    if (list.size() == list.capacity()) {
        list.reserve(std::max<std::size_t>(4096, 2 * list.capacity()));
        adviseLargePages(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
    }
    list.push_back(value);
}

} // namespace

// Compares code unit by code unit through operator[], so a byte string and a char16_t string with
// the same characters in U+0000 to U+00FF are equal.
bool ModelString::equals(std::u16string_view text) const
{
    if (text.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if ((*this)[i] != text[i])
            return false;
    }
    return true;
}

// Bytes are widened through unsigned char, so a byte 0xE9 becomes U+00E9 rather than a
// sign-extended value.
std::u16string ModelString::widen() const
{
    if (chars)
        return std::u16string(chars, length);
    std::u16string out(length, u'\0');
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    return out;
}

// With k at the key's start, "<w:sz w:val=\"24\"/>" gives quotes at 12 and 15, so count 2 and the
// value "24". With no second quote q2 is -1 and count is negative, giving an empty view. With no
// first quote q1 is -1, so the search restarts at 0 and the value runs from the text's start up to
// its first quote.
std::string_view quotedValueAt(std::string_view text, std::size_t k)
{
    const std::size_t f1 = text.find('"', k + 1);
    const std::int64_t q1 = f1 == std::string_view::npos ? -1 : static_cast<std::int64_t>(f1);
    const std::size_t f2 = text.find('"', static_cast<std::size_t>(q1 + 1));
    const std::int64_t q2 = f2 == std::string_view::npos ? -1 : static_cast<std::int64_t>(f2);
    const std::int64_t count = q2 - q1 - 1;
    if (count <= 0)
        return text.substr(0, 0);
    return text.substr(static_cast<std::size_t>(q1 + 1), static_cast<std::size_t>(count));
}

// Instead of searching for each of the ten keys, one pass jumps from colon to colon, keeps only
// "w:" pairs, and uses the character after the colon to choose the one or two keys that could
// start there.
RunProperties findRunProperties(std::string_view props)
{
    constexpr std::size_t kAbsent = std::string_view::npos;
    std::size_t found[kKeyCount];
    std::fill(std::begin(found), std::end(found), kAbsent);
    auto test = [&](PropertyKey key, std::size_t pair) {
        const KeySpec& spec = kKeys[key];
        // A key already found keeps its first occurrence; a pair closer to the start than the
        // key's offset cannot belong to that key.
        if (found[key] != kAbsent || pair < spec.colonPairAt)
            return;
        const std::size_t at = pair - spec.colonPairAt;
        // compare clamps its count to the bytes left, so a key cut off by the element's end simply
        // does not match.
        if (props.compare(at, spec.text.size(), spec.text) == 0)
            found[key] = at;
    };
    // The colon search covers up to the second-last byte, so a colon found always has a character
    // after it for the switch to read.
    for (std::size_t i = 0; i + 2 < props.size(); ++i) {
        const void* colon = std::memchr(props.data() + i + 1, ':', props.size() - i - 2);
        if (!colon)
            break;
        // i becomes the byte before the colon; the loop's ++i then makes the next search start
        // just after this colon.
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
    // A key present without two quotes after it gives an empty value rather than nothing.
    auto value = [&](PropertyKey key) -> std::optional<std::string_view> {
        if (found[key] == kAbsent)
            return std::nullopt;
        return quotedValueAt(props, found[key]);
    };
    RunProperties out;
    out.font = value(kFont);
    out.size = value(kSize);
    out.color = value(kColor);
    out.themeColor = value(kThemeColor);
    out.themeShade = value(kThemeShade);
    out.highlight = value(kHighlight);
    out.underline = value(kUnderline);
    out.lang = value(kLang);
    out.bold = found[kBold] != kAbsent;
    out.italic = found[kItalic] != kAbsent;
    return out;
}

// Each dereference builds a new RunRecord through operator[], which also moves the list's view
// cache.
RunRecord RunList::const_iterator::operator*() const
{
    return (*m_list)[m_index];
}

RunList::RunList() = default;
RunList::~RunList() = default;
// Members are default-initialised first, then filled by the assignment below.
RunList::RunList(const RunList& other)
{
    *this = other;
}

// Part bytes are shared, not copied. The view caches are marked empty rather than copied, since
// their strings may point into the other list's own store; the next view() rebuilds them.
RunList& RunList::operator=(const RunList& other)
{
    if (this != &other) {
        m_part = other.m_part;
        m_partLength = other.m_partLength;
        m_records = other.m_records;
        m_styles = other.m_styles;
        m_ownFormats = other.m_ownFormats;
        m_own = other.m_own;
        m_lastRunStyle = other.m_lastRunStyle;
        m_lastEndStyle = other.m_lastEndStyle;
        m_shownStyle = kNone;
        m_decodedProps = Ref{0, kNone};
    }
    return *this;
}

// Every record goes to the own store through push_back; clear first drops this list's share of the
// part.
RunList& RunList::operator=(const std::vector<RunRecord>& records)
{
    clear();
    for (const RunRecord& record : records)
        push_back(record);
    return *this;
}

// Swapping with empty containers gives the capacity back, which clear() on the containers would
// keep.
void RunList::clear()
{
    std::vector<Record>().swap(m_records);
    std::vector<Style>().swap(m_styles);
    std::vector<OwnFormat>().swap(m_ownFormats);
    std::u16string().swap(m_own);
    m_part.reset();
    m_partLength = 0;
    m_lastRunStyle = m_lastEndStyle = m_shownStyle = kNone;
    m_decodedProps = Ref{0, kNone};
}

// Records from the old part are stored as offsets into it, so they are widened and re-added
// through the own store before m_part is replaced; assigning the vector also drops the old part.
void RunList::usePart(std::shared_ptr<const char[]> part, std::size_t length)
{
    if (part != m_part) {
        // Records already made from another part keep their values: they move to the own store.
        if (m_part && !m_records.empty()) {
            const std::vector<RunRecord> kept = toVector();
            *this = kept;
        }
        m_part = std::move(part);
        m_partLength = length;
        m_lastRunStyle = m_lastEndStyle = m_shownStyle = kNone;
        m_decodedProps = Ref{0, kNone};
    }
}

// Called once before extraction, with the caller catching bad_alloc; style room is a quarter of
// the record room. Failing or skipped room only means later growth through append.
void RunList::reserve(std::size_t count)
{
    // Untouched room costs address space, not memory. Styles change at most with every record;
    // in documents with every third or fourth record.
    m_records.reserve(m_records.size() + count);
    adviseLargePages(m_records.data() + m_records.size(), (m_records.capacity() - m_records.size()) * sizeof(Record));
    m_styles.reserve(m_styles.size() + count / 4);
    adviseLargePages(m_styles.data() + m_styles.size(), (m_styles.capacity() - m_styles.size()) * sizeof(Style));
}

// The offset is the index in m_own; kOwn in the length marks it. Appending may move m_own, so
// ModelStrings already taken from it go stale.
RunList::Ref RunList::ownRef(std::u16string_view text)
{
    const auto offset = static_cast<std::uint32_t>(m_own.size());
    m_own.append(text);
    return {offset, static_cast<std::uint32_t>(text.size()) | kOwn};
}

// A view outside the part gives kNone: with base B and length 1000, a view of 20 bytes at B + 990
// ends past B + 1000 and is refused. appendRun uses that to fall back to the own store.
RunList::Ref RunList::partRef(std::string_view bytes) const
{
    const char* base = m_part.get();
    if (!base || bytes.data() < base || bytes.data() + bytes.size() > base + m_partLength)
        return {0, kNone};
    return {static_cast<std::uint32_t>(bytes.data() - base), static_cast<std::uint32_t>(bytes.size())};
}

// kNone gives an empty string with both pointers null; an own reference drops the kOwn bit to get
// its length.
ModelString RunList::string(Ref ref) const
{
    if (ref.length == kNone)
        return {};
    if (ref.length & kOwn)
        return {nullptr, m_own.data() + ref.offset, ref.length & ~kOwn};
    return {m_part.get() + ref.offset, nullptr, ref.length};
}

// Equal references are equal, both kNone included. Otherwise only part ranges of one length are
// compared, by bytes, so two run-properties elements with the same content at different offsets
// share a style; own ranges at different offsets never match.
bool RunList::sameStrings(Ref a, Ref b) const
{
    if (a.offset == b.offset && a.length == b.length)
        return true;
    if (a.length == kNone || b.length == kNone || (a.length & kOwn) || (b.length & kOwn) || a.length != b.length)
        return false;
    return std::memcmp(m_part.get() + a.offset, m_part.get() + b.offset, a.length) == 0;
}

bool RunList::sameStyle(const Style& a, const Style& b) const
{
    return a.size == b.size && a.row == b.row && a.cell == b.cell && a.italic == b.italic && a.bold == b.bold &&
           a.underlined == b.underlined && a.numbered == b.numbered && a.inTable == b.inTable &&
           a.paragraphEnd == b.paragraphEnd && sameStrings(a.props, b.props) &&
           sameStrings(a.justification, b.justification);
}

// Only the previous style of the same sort is compared, so a style equal to an older, non-last one
// is added again. The separate run and paragraph-end indexes keep paragraph ends from breaking the
// reuse of run styles.
std::uint32_t RunList::styleFor(const Style& style, std::uint32_t& last)
{
    if (last != kNone && sameStyle(m_styles[last], style))
        return last;
    append(m_styles, style);
    last = static_cast<std::uint32_t>(m_styles.size() - 1);
    return last;
}

// A run is stored as ranges only when its text and every present props and justification view lie
// in the part; one view outside sends the whole record to the own store.
void RunList::appendRun(std::string_view text, const RunSource& source)
{
    Style style;
    Ref textRef = partRef(text);
    bool fromPart = textRef.length != kNone;
    if (source.props) {
        style.props = partRef(*source.props);
        fromPart = fromPart && style.props.length != kNone;
    }
    if (source.justification) {
        style.justification = partRef(*source.justification);
        fromPart = fromPart && style.justification.length != kNone;
    }
    // The values are decoded now, because the own store keeps strings, not the element; push_back
    // then resets both last-style indexes.
    if (!fromPart) {
        // Not bytes of the part: the record is kept whole in the own store.
        RunRecord record;
        RunFormat format;
        if (source.props) {
            const RunProperties found = findRunProperties(*source.props);
            auto value = [](const std::optional<std::string_view>& v, std::u16string_view absent) {
                return v ? ModelString::ofBytes(*v).widen() : std::u16string(absent);
            };
            record.font = value(found.font, kDefault);
            record.color = value(found.color, kNull);
            record.themeColor = value(found.themeColor, kNull);
            record.themeShade = value(found.themeShade, kNull);
            record.highlight = value(found.highlight, kNull);
            record.underline = value(found.underline, kNull);
            record.lang = value(found.lang, kDefault);
        }
        record.justification =
            source.justification ? ModelString::ofBytes(*source.justification).widen() : std::u16string(kNull);
        record.text = ModelString::ofBytes(text).widen();
        record.size = source.size;
        record.italic = source.italic;
        record.bold = source.bold;
        record.underlined = source.underlined;
        record.numbered = source.numbered;
        record.inTable = source.inTable;
        record.row = source.row;
        record.cell = source.cell;
        push_back(record);
        return;
    }
    style.size = source.size;
    style.italic = source.italic;
    style.bold = source.bold;
    style.underlined = source.underlined;
    style.numbered = source.numbered;
    style.inTable = source.inTable;
    style.row = source.row;
    style.cell = source.cell;
    // props and justification set above stay kNone when the source has none, which view shows as
    // "" and "NULL".
    append(m_records, Record{textRef, styleFor(style, m_lastRunStyle)});
}

// A paragraph end has no text and no strings. Consecutive ends at one row and cell reuse one
// style, so each costs only its record.
void RunList::appendParagraphEnd(std::int32_t row, std::int32_t cell)
{
    Style style;
    style.size = kParagraphEndSize;
    style.paragraphEnd = true;
    style.row = row;
    style.cell = cell;
    append(m_records, Record{Ref{0, kNone}, styleFor(style, m_lastEndStyle)});
}

// Every record handed in whole gets a style of its own, without styleFor; props carries the
// OwnFormat index with exactly kOwn as length, which view tests.
void RunList::push_back(const RunRecord& record)
{
    OwnFormat own;
    own.font = ownRef(record.font);
    own.color = ownRef(record.color);
    own.themeColor = ownRef(record.themeColor);
    own.themeShade = ownRef(record.themeShade);
    own.highlight = ownRef(record.highlight);
    own.underline = ownRef(record.underline);
    own.lang = ownRef(record.lang);
    own.justification = ownRef(record.justification);
    m_ownFormats.push_back(own);
    Style style;
    style.props = {static_cast<std::uint32_t>(m_ownFormats.size() - 1), kOwn};
    style.size = record.size;
    style.italic = record.italic;
    style.bold = record.bold;
    style.underlined = record.underlined;
    style.numbered = record.numbered;
    style.inTable = record.inTable;
    style.paragraphEnd = record.paragraphEnd;
    style.row = record.row;
    style.cell = record.cell;
    m_styles.push_back(style);
    // The next record from the part starts a style of its own; the shown values may point
    // into the own store as it was before it grew.
    m_lastRunStyle = m_lastEndStyle = m_shownStyle = kNone;
    const Ref text = ownRef(record.text);
    m_records.push_back({text, static_cast<std::uint32_t>(m_styles.size() - 1)});
}

// The style's values are rebuilt only when the record's style differs from the last shown; the
// text is set on every call. Three cases: own records, paragraph ends from the part, runs from the
// part.
const RunView& RunList::view(std::size_t i) const
{
    const Record& record = m_records[i];
    const Style& style = m_styles[record.style];
    if (record.style != m_shownStyle) {
        RunView& v = m_shown;
        v.size = style.size;
        v.italic = style.italic;
        v.bold = style.bold;
        v.underlined = style.underlined;
        v.numbered = style.numbered;
        v.inTable = style.inTable;
        v.paragraphEnd = style.paragraphEnd;
        v.row = style.row;
        v.cell = style.cell;
        ModelString* const values[] = {&v.font,      &v.color,     &v.themeColor, &v.themeShade,
                                       &v.highlight, &v.underline, &v.lang};
        if (style.props.length == kOwn) {
            const OwnFormat& own = m_ownFormats[style.props.offset];
            const Ref refs[] = {own.font,      own.color,     own.themeColor, own.themeShade,
                                own.highlight, own.underline, own.lang};
            for (std::size_t k = 0; k < std::size(values); ++k)
                *values[k] = string(refs[k]);
            v.justification = string(own.justification);
        } else if (style.paragraphEnd) {
            for (ModelString* value : values)
                *value = constant(kParagraphEndText);
            v.justification = constant(kParagraphEndText);
        } else {
            if (style.props.length == kNone) {
                // A run before any run-properties element shows every value as "".
                for (ModelString* value : values)
                    *value = constant(u"");
            } else {
                // Paragraphs and cells change the style more often than run properties change:
                // the values of the last element decoded are kept.
                if (m_decodedProps.length != style.props.length || m_decodedProps.offset != style.props.offset) {
                    const ModelString props = string(style.props);
                    const RunProperties found = findRunProperties(std::string_view(props.bytes, props.length));
                    auto value = [](const std::optional<std::string_view>& s, std::u16string_view absent) {
                        return s ? ModelString::ofBytes(*s) : constant(absent);
                    };
                    m_decoded = {value(found.font, kDefault),    value(found.color, kNull),
                                 value(found.themeColor, kNull), value(found.themeShade, kNull),
                                 value(found.highlight, kNull),  value(found.underline, kNull),
                                 value(found.lang, kDefault)};
                    m_decodedProps = style.props;
                }
                for (std::size_t k = 0; k < std::size(values); ++k)
                    *values[k] = m_decoded[k];
            }
            v.justification = style.justification.length == kNone ? constant(kNull) : string(style.justification);
        }
        m_shownStyle = record.style;
    }
    // Only paragraph ends from the part show "###" as text; an own record uses its stored text
    // even when it is a paragraph end.
    m_shown.text = style.paragraphEnd && style.props.length != kOwn ? constant(kParagraphEndText) : string(record.text);
    return m_shown;
}

// Built through view(), so it replaces the shown values; the widened strings are copies that stay
// valid after the list changes.
RunRecord RunList::operator[](std::size_t i) const
{
    const RunView& v = view(i);
    RunRecord r;
    r.font = v.font.widen();
    r.color = v.color.widen();
    r.themeColor = v.themeColor.widen();
    r.themeShade = v.themeShade.widen();
    r.size = v.size;
    r.highlight = v.highlight.widen();
    r.underline = v.underline.widen();
    r.lang = v.lang.widen();
    r.italic = v.italic;
    r.bold = v.bold;
    r.underlined = v.underlined;
    r.text = v.text.widen();
    r.paragraphEnd = v.paragraphEnd;
    r.inTable = v.inTable;
    r.numbered = v.numbered;
    r.justification = v.justification.widen();
    r.row = v.row;
    r.cell = v.cell;
    return r;
}

RunRecord RunList::back() const
{
    // Needs a non-empty list: on an empty one size() - 1 wraps around.
    return (*this)[size() - 1];
}

std::vector<RunRecord> RunList::toVector() const
{
    // Walking in order means view() rebuilds its values only where the style changes.
    std::vector<RunRecord> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.push_back((*this)[i]);
    return out;
}

} // namespace document
