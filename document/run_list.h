// The document model in compact form: the list of RunRecord entries that the extraction fills
// and the HTML preview reads, stored so that its memory stays a fraction of the part's size
// whatever the part holds.
//
// A record takes twelve bytes: where its text lies and the index of its style. Texts and the
// formatting values are not copied: they are ranges of the part's bytes, which the list keeps
// alive (it shares the part's memory with the parser's file object), and a style names the
// run-properties element whose values are in force rather than holding the values. A style
// is added only when a record's formatting, justification, numbering or table position
// differs from the previous record's of its sort (run or paragraph end), so a paragraph end
// costs its twelve bytes alone. Records handed in whole (push_back, assignment from a vector)
// keep their strings in the list's own store instead.
//
// Reading gives the records exactly as the parser built them: operator[] and the iterators
// make each RunRecord anew (widened strings), view() shows one without copying.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RunRecord;

namespace document {

// A string of the model: either bytes of the part or the model (each byte one character,
// U+0000 to U+00FF) or characters of the list's own store.
struct ModelString {
    const char* bytes = nullptr;
    const char16_t* chars = nullptr;
    std::size_t length = 0;

    static ModelString ofBytes(std::string_view s) { return {s.data(), nullptr, s.size()}; }
    char16_t operator[](std::size_t i) const
    {
        return chars ? chars[i] : static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    }
    bool equals(std::u16string_view text) const;
    std::u16string widen() const;
};

// The values a run-properties element sets, found as the parser finds them: the value of the
// first occurrence of each key ("w:rFonts w:ascii=", "<w:sz w:val=", "<w:color w:val=",
// "w:themeColor=", "w:themeShade=", "<w:highlight w:val=", "<w:u w:val=", " <w:lang w:val=")
// or nothing where the key is absent, and whether "<w:b/>" and "<w:i/>" occur. Values are
// views into `props`.
struct RunProperties {
    std::optional<std::string_view> font, size, color, themeColor, themeShade, highlight, underline, lang;
    bool bold = false;
    bool italic = false;
};
RunProperties findRunProperties(std::string_view props);

// The value of a key found at index k of `text`: the text between the first two double quotes
// found from index k + 1 (the first quote searched from there, the second after the first). With
// no first quote the second is searched from the start of the text; with no second quote the
// value is empty.
std::string_view quotedValueAt(std::string_view text, std::size_t k);

// One record as stored, its strings pointing into the part or the list. Valid until the list
// changes or view() is called again for a record of another style.
struct RunView {
    ModelString font, color, themeColor, themeShade, highlight, underline, lang, text, justification;
    std::int32_t size = 0;
    bool italic = false, bold = false, underlined = false, paragraphEnd = false, inTable = false, numbered = false;
    std::int32_t row = 0, cell = 0;
};

class RunList {
public:
    // What the parser knows of the formatting in force when it appends a run: the content of
    // the last run-properties element applied (nothing before the first: every string ""),
    // the values it took from it, and the paragraph's justification value (nothing: "NULL").
    struct RunSource {
        std::optional<std::string_view> props;
        std::int32_t size = 0;
        bool italic = false, bold = false, underlined = false, numbered = false, inTable = false;
        std::optional<std::string_view> justification;
        std::int32_t row = 0, cell = 0;
    };

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RunRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RunRecord;

        const_iterator() = default;
        const_iterator(const RunList* list, std::size_t index) : m_list(list), m_index(index) {}
        RunRecord operator*() const;
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++m_index;
            return old;
        }
        const_iterator operator+(difference_type n) const { return {m_list, m_index + static_cast<std::size_t>(n)}; }
        const_iterator operator-(difference_type n) const { return {m_list, m_index - static_cast<std::size_t>(n)}; }
        difference_type operator-(const const_iterator& other) const
        {
            return static_cast<difference_type>(m_index) - static_cast<difference_type>(other.m_index);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_index == b.m_index; }

    private:
        const RunList* m_list = nullptr;
        std::size_t m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = RunRecord;
    using size_type = std::size_t;

    RunList();
    ~RunList();
    RunList(const RunList&);
    RunList& operator=(const RunList&);
    RunList& operator=(const std::vector<RunRecord>& records);

    std::size_t size() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    RunRecord operator[](std::size_t i) const;
    RunRecord back() const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    std::vector<RunRecord> toVector() const;
    // The record at i as stored; the reference stays valid until the next call of view() or a
    // change of the list.
    const RunView& view(std::size_t i) const;

    // Appends a copy of `record`, its strings in the list's own store.
    void push_back(const RunRecord& record);
    // Empties the list and gives its memory back (the part too, when no one else holds it).
    void clear();
    void shrink_to_fit() { m_records.shrink_to_fit(); }
    // Room for `count` more records, as a hint.
    void reserve(std::size_t count);

    // ---- for the parser: records whose strings are ranges of `part`, the part's bytes that the
    // list keeps alive from now on. Every view handed in must lie in the bytes of this part.
    void usePart(std::shared_ptr<const char[]> part, std::size_t length);
    void appendRun(std::string_view text, const RunSource& source);
    void appendParagraphEnd(std::int32_t row, std::int32_t cell);

private:
    // A string: a range of the part, a range of the own store (kOwn set in the length), or
    // kNone (no value).
    struct Ref {
        std::uint32_t offset = 0;
        std::uint32_t length = kNone;
    };
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr std::uint32_t kOwn = 0x80000000u;

    struct Record {
        Ref text;
        std::uint32_t style;
    };
    static_assert(sizeof(Record) == 12, "a record costs twelve bytes: a part may give millions");

    // A run's formatting with its table position, or a paragraph end's table position. Runs
    // from the part: `props` is the run-properties element's content (kNone: before the first)
    // and `justification` the paragraph's value (kNone: "NULL"). Runs handed in whole:
    // `props.offset` is the index of their strings in m_ownFormats, with kOwn in its length.
    struct Style {
        Ref props;
        Ref justification;
        std::int32_t size = 0;
        std::int32_t row = 0, cell = 0;
        bool italic = false, bold = false, underlined = false, numbered = false, inTable = false, paragraphEnd = false;
    };
    struct OwnFormat {
        Ref font, color, themeColor, themeShade, highlight, underline, lang, justification;
    };

    Ref partRef(std::string_view bytes) const;
    Ref ownRef(std::u16string_view text);
    ModelString string(Ref ref) const;
    bool sameStrings(Ref a, Ref b) const;
    bool sameStyle(const Style& a, const Style& b) const;
    std::uint32_t styleFor(const Style& style, std::uint32_t& last);

    std::shared_ptr<const char[]> m_part;
    std::size_t m_partLength = 0;
    std::vector<Record> m_records;
    std::vector<Style> m_styles;
    std::vector<OwnFormat> m_ownFormats;
    std::u16string m_own;
    std::uint32_t m_lastRunStyle = kNone;
    std::uint32_t m_lastEndStyle = kNone;
    // The values of the style last shown by view(): decoding a run-properties element once per
    // style keeps a walk over the list linear.
    mutable std::uint32_t m_shownStyle = kNone;
    mutable RunView m_shown;
    // The values of the run-properties element last decoded (part bytes only).
    mutable Ref m_decodedProps;
    mutable std::array<ModelString, 7> m_decoded;
};

} // namespace document
