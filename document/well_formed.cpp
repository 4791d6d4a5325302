// The well-formedness check of parts and copied blocks, on bytes.
#include "document/well_formed.h"

#include "document/markup_scan.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace document {

namespace {

bool isNameChar(unsigned char c)
{
    // Names of package markup are ASCII; a byte above it in a name is damage.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// The name that begins at `at` in `text`: its name characters, up to the first other byte.
std::string_view nameAt(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && isNameChar(static_cast<unsigned char>(text[end])))
        ++end;
    return text.substr(at, end - at);
}

// A set of names of the checked text, each kept as its position there (an Offset wide enough
// for every position of the text). A few names are compared with each other; from kHashedNames
// on they are kept in an open hash table, so that adding n names costs time linear in their
// length whatever n is: a start tag may carry hundreds of thousands of attributes. A slot takes
// one Offset, at most half the slots are used, and the hash is keyed with a value chosen once
// per process, so that no part can be made of names that all fall on the same slot.
template <typename Offset> class NameSet {
public:
    explicit NameSet(std::string_view text) : m_text(text) {}

    // Adds the name at `at`; false when the set holds that name already.
    bool insert(std::size_t at)
    {
        const std::string_view name = nameAt(m_text, at);
        if (m_slots.empty()) {
            for (const Offset o : m_few) {
                if (nameAt(m_text, o) == name)
                    return false;
            }
            m_few.push_back(static_cast<Offset>(at));
            if (m_few.size() == kHashedNames) {
                m_count = m_few.size();
                rehash(kFirstSlots);
            }
            return true;
        }
        const std::size_t slot = find(name);
        if (m_slots[slot] != 0)
            return false;
        m_slots[slot] = static_cast<Offset>(at + 1);
        if (++m_count * 2 > m_slots.size())
            rehash(m_slots.size() * 2);
        return true;
    }

    bool contains(std::string_view name) const
    {
        if (m_slots.empty()) {
            for (const Offset o : m_few) {
                if (nameAt(m_text, o) == name)
                    return true;
            }
            return false;
        }
        return m_slots[find(name)] != 0;
    }

    // Empties the set. A table grown for many names is given back, so that emptying the set
    // again costs as little as filling it did.
    void clear()
    {
        m_few.clear();
        m_count = 0;
        if (m_slots.size() > kFirstSlots)
            std::vector<Offset>().swap(m_slots);
        else
            m_slots.clear();
    }

private:
    static constexpr std::size_t kHashedNames = 16;
    static constexpr std::size_t kFirstSlots = 64;
    static_assert(kHashedNames * 2 <= kFirstSlots, "the table is at most half full");

    static std::uint64_t key()
    {
        static const std::uint64_t k = [] {
            std::random_device random;
            return (std::uint64_t{random()} << 32) ^ random();
        }();
        return k;
    }

    static std::uint64_t mix(std::uint64_t x)
    {
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93ULL;
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93ULL;
        return x ^ (x >> 32);
    }

    static std::uint64_t hash(std::string_view name)
    {
        std::uint64_t h = key() ^ (name.size() * 0x9E3779B97F4A7C15ULL);
        for (std::size_t at = 0; at < name.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, name.data() + at, std::min<std::size_t>(8, name.size() - at));
            h = mix(h ^ word);
        }
        return h;
    }

    // The slot that holds `name`, or the empty slot where it would go.
    std::size_t find(std::string_view name) const
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t slot = static_cast<std::size_t>(hash(name)) & mask;
        while (m_slots[slot] != 0 && nameAt(m_text, m_slots[slot] - 1) != name)
            slot = (slot + 1) & mask;
        return slot;
    }

    void rehash(std::size_t slots)
    {
        std::vector<Offset> old;
        old.swap(m_slots);
        m_slots.assign(slots, 0);
        const auto place = [this](Offset entry) {
            if (entry != 0)
                m_slots[find(nameAt(m_text, entry - 1))] = entry;
        };
        for (const Offset o : m_few)
            place(static_cast<Offset>(o + 1));
        m_few.clear();
        for (const Offset entry : old)
            place(entry);
    }

    std::string_view m_text;
    std::vector<Offset> m_few;   // the names while there are fewer than kHashedNames
    std::vector<Offset> m_slots; // position + 1 of a name; 0 is empty. Empty while m_few is used
    std::size_t m_count = 0;     // names in m_slots
};

// The check itself; Offset holds every position of the text (names are kept as positions).
template <typename Offset> class Checker {
public:
    Checker(std::string_view text, const WellFormedOptions& options)
        : m_text(text), m_options(options), m_attributes(text), m_declared(text)
    {
    }

    bool run()
    {
        if (m_options.allowProlog && m_text.substr(0, 3) == "\xEF\xBB\xBF")
            m_pos = 3;
        const std::size_t prologEnd = m_options.allowProlog ? m_pos : std::string_view::npos;
        bool rootSeen = false;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != '<') {
                if (m_stack.empty()) {
                    if (!isSpace(c))
                        return false; // text outside the root element
                    ++m_pos;
                } else if (!text()) {
                    return false;
                }
                continue;
            }
            if (startsWith("<?")) {
                if (!processingInstruction(prologEnd))
                    return false;
            } else if (startsWith("<!--")) {
                const std::size_t close = m_text.find("-->", m_pos + 4);
                // "--" may not occur inside a comment.
                if (close == std::string_view::npos ||
                    m_text.substr(m_pos + 4, close - m_pos - 4).find("--") != std::string_view::npos ||
                    m_text[close - 1] == '-')
                    return false;
                m_pos = close + 3;
            } else if (startsWith("<![CDATA[")) {
                if (m_stack.empty() || !skipPast("]]>"))
                    return false;
            } else if (startsWith("</")) {
                if (!endTag())
                    return false;
            } else {
                if (m_stack.empty() && rootSeen && !m_options.allowSiblings)
                    return false; // a second root
                if (!startTag())
                    return false;
                rootSeen = true;
            }
        }
        return rootSeen && m_stack.empty();
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // A processing instruction at m_pos; the XML declaration ("<?xml") only at `declarationAt`.
    bool processingInstruction(std::size_t declarationAt)
    {
        const std::size_t at = m_pos;
        m_pos += 2;
        std::string_view target;
        if (!name(target))
            return false;
        const bool declaration =
            target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
        if (declaration && (target != "xml" || at != declarationAt))
            return false;
        if (m_pos < m_text.size() && !isSpace(m_text[m_pos]) && !startsWith("?>"))
            return false;
        return skipPast("?>");
    }

    bool startsWith(std::string_view s) const { return m_text.compare(m_pos, s.size(), s) == 0; }

    bool skipPast(std::string_view end)
    {
        const std::size_t at = m_text.find(end, m_pos);
        if (at == std::string_view::npos)
            return false;
        m_pos = at + end.size();
        return true;
    }

    // A name at m_pos: letters, digits and the like, at most one ':' neither first nor last;
    // the local part after a ':' starts as a name does (readers that know namespaces refuse
    // "w:6idi", which bit damage makes of "w:bidi").
    bool name(std::string_view& out)
    {
        const std::size_t begin = m_pos;
        while (m_pos < m_text.size() && isNameChar(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        out = m_text.substr(begin, m_pos - begin);
        if (out.empty())
            return false;
        const char first = out[0];
        if ((first >= '0' && first <= '9') || first == '-' || first == '.' || first == ':')
            return false;
        const std::size_t colon = out.find(':');
        if (colon != std::string_view::npos &&
            (colon + 1 == out.size() || out.find(':', colon + 1) != std::string_view::npos))
            return false;
        if (colon != std::string_view::npos) {
            const char local = out[colon + 1];
            if ((local >= '0' && local <= '9') || local == '-' || local == '.')
                return false;
        }
        return validUtf8(out);
    }

    bool prefixKnown(std::string_view qname) const
    {
        const std::size_t colon = qname.find(':');
        if (colon == std::string_view::npos)
            return true;
        const std::string_view prefix = qname.substr(0, colon);
        if (prefix == "xml" || prefix == "xmlns")
            return true;
        if (m_declared.contains(prefix))
            return true;
        return m_options.declaredPrefixes && m_options.declaredPrefixes->count(std::string(prefix)) != 0;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
    }

    // A reference at m_pos ('&'): a predefined entity or a character reference.
    bool reference()
    {
        const std::size_t semi = m_text.find(';', m_pos);
        if (semi == std::string_view::npos || semi - m_pos > 12)
            return false;
        const std::string_view ref = m_text.substr(m_pos + 1, semi - m_pos - 1);
        m_pos = semi + 1;
        if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos")
            return true;
        const std::optional<std::uint32_t> v = markup::numericReference(ref, false);
        return v && (*v == 0x9 || *v == 0xA || *v == 0xD || (*v >= 0x20 && *v <= 0xD7FF) ||
                     (*v >= 0xE000 && *v <= 0xFFFD) || *v >= 0x10000);
    }

    // Character data (or an attribute value when `quote` is set) up to '<' or the quote.
    bool characters(char quote)
    {
        while (m_pos < m_text.size()) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (quote != 0 && c == static_cast<unsigned char>(quote))
                return true;
            if (c == '<')
                return quote == 0;
            if (c == ']' && quote == 0 && m_text.compare(m_pos, 3, "]]>") == 0)
                return false; // only a CDATA section may end so
            if (c == '&') {
                if (!reference())
                    return false;
            } else if (c < 0x20) {
                if (c != '\t' && c != '\n' && c != '\r')
                    return false;
                ++m_pos;
            } else if (c < 0x80) {
                ++m_pos;
            } else {
                const std::size_t n = utf8Length(m_pos);
                if (n == 0)
                    return false;
                m_pos += n;
            }
        }
        return quote == 0;
    }

    bool text() { return characters(0); }

    // Length of the valid UTF-8 sequence at `at`, 0 when it is not one.
    std::size_t utf8Length(std::size_t at) const
    {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(m_text[at + k]); };
        const unsigned char c = b(0);
        std::size_t n;
        std::uint32_t v;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            v = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            v = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            v = c & 0x07;
        } else {
            return 0;
        }
        if (at + n > m_text.size())
            return 0;
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80)
                return 0;
            v = (v << 6) | (b(k) & 0x3F);
        }
        const std::uint32_t minimum = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (v < minimum || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF)
            return 0;
        return n;
    }

    bool validUtf8(std::string_view s) const
    {
        for (std::size_t i = 0; i < s.size();) {
            if (static_cast<unsigned char>(s[i]) < 0x80) {
                ++i;
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(s.data() + i - m_text.data());
            const std::size_t n = utf8Length(at);
            if (n == 0)
                return false;
            i += n;
        }
        return true;
    }

    bool startTag()
    {
        ++m_pos; // '<'
        std::string_view element;
        if (!name(element))
            return false;
        m_attributes.clear();
        // The first attribute whose prefix was not declared when it was met: a declaration
        // later in the same tag counts too.
        std::size_t firstUndeclared = 0;
        bool selfClosing = false;
        for (;;) {
            const std::size_t before = m_pos;
            skipSpace();
            if (m_pos >= m_text.size())
                return false;
            if (m_text[m_pos] == '>') {
                ++m_pos;
                break;
            }
            if (startsWith("/>")) {
                m_pos += 2;
                selfClosing = true;
                break;
            }
            if (m_pos == before)
                return false; // attributes must be separated by white space
            std::string_view attribute;
            if (!name(attribute))
                return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '=')
                return false;
            ++m_pos;
            skipSpace();
            if (m_pos >= m_text.size() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
                return false;
            const char quote = m_text[m_pos++];
            const std::size_t valueBegin = m_pos;
            if (!characters(quote) || m_pos >= m_text.size())
                return false;
            const std::string_view value = m_text.substr(valueBegin, m_pos - valueBegin);
            ++m_pos; // closing quote
            const auto at = static_cast<std::size_t>(attribute.data() - m_text.data());
            if (!m_attributes.insert(at))
                return false; // the same attribute twice
            if (attribute.substr(0, 6) == "xmlns:") {
                if (value.empty())
                    return false;
                m_declared.insert(at + 6);
            }
            if (firstUndeclared == 0 && !prefixKnown(attribute))
                firstUndeclared = at;
        }
        if (!prefixKnown(element))
            return false;
        if (firstUndeclared != 0 && !prefixesKnownFrom(firstUndeclared))
            return false;
        if (!selfClosing)
            m_stack.push_back(static_cast<Offset>(element.data() - m_text.data()));
        return true;
    }

    // Whether the prefixes of the attributes of the start tag just read are declared, from the
    // attribute whose name begins at `at` to the end of the tag. The tag is known to be sound.
    bool prefixesKnownFrom(std::size_t at) const
    {
        for (;;) {
            const std::string_view attribute = nameAt(m_text, at);
            if (!prefixKnown(attribute))
                return false;
            at += attribute.size();
            while (m_text[at] != '"' && m_text[at] != '\'')
                ++at;                                 // white space and '='
            at = m_text.find(m_text[at], at + 1) + 1; // past the closing quote
            while (isSpace(m_text[at]))
                ++at;
            if (m_text[at] == '>' || m_text[at] == '/')
                return true;
        }
    }

    bool endTag()
    {
        m_pos += 2;
        std::string_view element;
        if (!name(element))
            return false;
        skipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != '>')
            return false;
        ++m_pos;
        if (m_stack.empty() || nameAt(m_text, m_stack.back()) != element)
            return false;
        m_stack.pop_back();
        return true;
    }

    std::string_view m_text;
    const WellFormedOptions& m_options;
    std::size_t m_pos = 0;
    std::vector<Offset> m_stack;  // the positions of the names of the open elements
    NameSet<Offset> m_attributes; // of the current start tag
    NameSet<Offset> m_declared;   // every prefix declared so far: a part may declare any number of them
};

} // namespace

bool isWellFormedXml(std::string_view text, const WellFormedOptions& options)
{
    // Positions take four bytes where they can: the open elements of a deeply nested part are
    // kept as positions, and a tag's attributes too.
    if (text.size() < UINT32_MAX)
        return Checker<std::uint32_t>(text, options).run();
    return Checker<std::uint64_t>(text, options).run();
}

} // namespace document
