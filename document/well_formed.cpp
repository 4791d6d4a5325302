// The well-formedness check of parts and copied blocks, on bytes.
#include "document/well_formed.h"

#include "document/markup_scan.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace document {

namespace {

class Checker {
public:
    Checker(std::string_view text, const WellFormedOptions& options) : m_text(text), m_options(options) {}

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
    static bool isNameChar(unsigned char c)
    {
        // Names of package markup are ASCII; a byte above it in a name is damage.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':';
    }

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
        for (const std::string_view p : m_declared) {
            if (p == prefix)
                return true;
        }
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
            for (const std::string_view a : m_attributes) {
                if (a == attribute)
                    return false;
            }
            m_attributes.push_back(attribute);
            if (attribute.substr(0, 6) == "xmlns:") {
                if (value.empty())
                    return false;
                const std::string_view prefix = attribute.substr(6);
                bool known = false;
                for (const std::string_view d : m_declared)
                    known = known || d == prefix;
                if (!known)
                    m_declared.push_back(prefix);
            }
        }
        if (!prefixKnown(element))
            return false;
        for (const std::string_view a : m_attributes) {
            if (!prefixKnown(a))
                return false;
        }
        if (!selfClosing)
            m_stack.push_back(element);
        return true;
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
        if (m_stack.empty() || m_stack.back() != element)
            return false;
        m_stack.pop_back();
        return true;
    }

    std::string_view m_text;
    const WellFormedOptions& m_options;
    std::size_t m_pos = 0;
    std::vector<std::string_view> m_stack;
    std::vector<std::string_view> m_attributes;
    std::vector<std::string_view> m_declared;
};

} // namespace

bool isWellFormedXml(std::string_view text, const WellFormedOptions& options)
{
    return Checker(text, options).run();
}

} // namespace document
