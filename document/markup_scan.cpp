// Byte-level tag reading for the rebuild and the package consistency pass.
#include "document/markup_scan.h"

#include "platform/core/text.h"

#include <cstdint>

namespace document::markup {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Characters that end a tag or attribute name.
bool endsName(char c)
{
    return isSpace(c) || c == '>' || c == '/' || c == '=';
}

} // namespace

// Returns the index of the '>' that ends the tag whose '<' is at tagStart, passing over any '>'
// inside single or double quotes. Returns npos when the text ends first or an unquoted '<'
// appears.
std::size_t findTagEnd(std::string_view text, std::size_t tagStart)
{
    char quote = 0;
    for (std::size_t i = tagStart + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        } else if (c == '<') {
            // A new tag begins before this one ended: the markup is broken here.
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

std::string_view tagName(std::string_view text, std::size_t tagStart)
{
    std::size_t begin = tagStart + 1;
    if (begin < text.size() && text[begin] == '/')
        ++begin;
    std::size_t end = begin;
    // The name stops at whitespace, '>', '/', '=' or '<'. For "</w:p>" at 0 this gives "w:p".
    while (end < text.size() && !endsName(text[end]) && text[end] != '<')
        ++end;
    const std::string_view name = text.substr(begin, end - begin);
    // Names such as "?xml" or "!--" yield an empty name, as does a bare "<" or "</".
    if (name.empty() || name[0] == '?' || name[0] == '!')
        return {};
    return name;
}

// Splits at the first colon only: "w:p" gives "p", and a name with no colon comes back whole.
std::string_view localName(std::string_view qualifiedName)
{
    const std::size_t colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

std::string_view prefixOf(std::string_view qualifiedName)
{
    const std::size_t colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualifiedName.substr(0, colon);
}

// The names and values are views into startTag, so that text must outlive them. Values are raw,
// with their references not decoded.
std::vector<Attribute> parseAttributes(std::string_view startTag)
{
    std::vector<Attribute> out;
    std::size_t i = 1;
    while (i < startTag.size() && !endsName(startTag[i]))
        ++i; // the element's own name
    for (;;) {
        while (i < startTag.size() && isSpace(startTag[i]))
            ++i;
        if (i >= startTag.size() || startTag[i] == '>' || startTag[i] == '/')
            return out;
        const std::size_t nameBegin = i;
        while (i < startTag.size() && !endsName(startTag[i]))
            ++i;
        const std::string_view name = startTag.substr(nameBegin, i - nameBegin);
        while (i < startTag.size() && isSpace(startTag[i]))
            ++i;
        // Parsing stops at the first attribute that is not a name, '=' and a quoted value, and the
        // ones before it are still returned. An unquoted value such as a=1 ends the list there.
        if (name.empty() || i >= startTag.size() || startTag[i] != '=')
            return out;
        ++i;
        while (i < startTag.size() && isSpace(startTag[i]))
            ++i;
        if (i >= startTag.size() || (startTag[i] != '"' && startTag[i] != '\''))
            return out;
        const char quote = startTag[i++];
        const std::size_t close = startTag.find(quote, i);
        if (close == std::string_view::npos)
            return out;
        out.push_back({name, startTag.substr(i, close - i)});
        i = close + 1;
    }
}

// The qualified name must match exactly, and the first of duplicate attributes wins.
bool findAttribute(std::string_view startTag, std::string_view name, std::string_view& value)
{
    for (const Attribute& a : parseAttributes(startTag)) {
        if (a.name == name) {
            value = a.rawValue;
            return true;
        }
    }
    return false;
}

// Takes a reference without its '&' and ';': both "#65" and "#x41" give 65. A lower-case 'x'
// always means hexadecimal. An upper-case 'X' counts only with upperX, and otherwise fails as a
// digit.
std::optional<std::uint32_t> numericReference(std::string_view ref, bool upperX)
{
    if (ref.size() < 2 || ref[0] != '#')
        return std::nullopt;
    const bool hex = ref[1] == 'x' || (upperX && ref[1] == 'X');
    const std::size_t first = hex ? 2 : 1;
    if (ref.size() <= first)
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = first; i < ref.size(); ++i) {
        const char c = ref[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Checking after each digit keeps the value from overflowing, since at most 0x10FFFF * 16
        // + 15 is ever computed.
        if (value > 0x10FFFF)
            return std::nullopt;
    }
    return value;
}

std::string decodeEntities(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] != '&') {
            out.push_back(raw[i++]);
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        // A reference spanning more than ten bytes from '&' to ';' is copied as it stands.
        // "&#x10FFFF;" spans nine and is decoded.
        if (semi == std::string_view::npos || semi - i > 10) {
            out.push_back(raw[i++]);
            continue;
        }
        const std::string_view ref = raw.substr(i + 1, semi - i - 1);
        bool known = true;
        if (ref == "amp")
            out.push_back('&');
        else if (ref == "lt")
            out.push_back('<');
        else if (ref == "gt")
            out.push_back('>');
        else if (ref == "quot")
            out.push_back('"');
        else if (ref == "apos")
            out.push_back('\'');
        else if (const auto cp = numericReference(ref, true); cp && *cp > 0)
            platform::appendUtf8(out, *cp);
        else
            known = false;
        if (known) {
            i = semi + 1;
        } else {
            // An unknown reference, or one to zero, copies only the '&', so the bytes after it are
            // scanned again as ordinary text.
            out.push_back(raw[i++]);
        }
    }
    return out;
}

// Sets begin to the '<' and end to the '>' of the first start tag outside comments. Returns false
// when there is none, a comment is unterminated, or the tag never ends.
bool findRootStartTag(std::string_view text, std::size_t& begin, std::size_t& end)
{
    std::size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        if (text.substr(pos, 4) == "<!--") {
            const std::size_t close = text.find("-->", pos + 4);
            if (close == std::string_view::npos)
                return false;
            pos = close + 3;
            continue;
        }
        // The empty-name test comes first because it also covers a '<' at the very end, so
        // text[pos + 1] is read only when it exists.
        if (tagName(text, pos).empty() || text[pos + 1] == '/') {
            ++pos;
            continue;
        }
        const std::size_t tagEnd = findTagEnd(text, pos);
        if (tagEnd == std::string_view::npos)
            return false;
        begin = pos;
        end = tagEnd;
        return true;
    }
    return false;
}

// Counts nesting from depth one, so from should lie after the opening tag. Returns the index past
// the matching end tag's '>', or npos. For "w:p" and "<w:p/></w:p>", the self-closing tag leaves
// the depth unchanged and the result is 12.
std::size_t matchingEnd(std::string_view text, std::string_view name, std::size_t from)
{
    int depth = 1;
    std::size_t pos = from;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        // A comment, a CDATA section or a processing instruction may hold the text of any tag.
        std::string_view skipTo;
        if (text.substr(pos, 4) == "<!--")
            skipTo = "-->";
        else if (text.substr(pos, 9) == "<![CDATA[")
            skipTo = "]]>";
        else if (text.substr(pos, 2) == "<?")
            skipTo = "?>";
        if (!skipTo.empty()) {
            const std::size_t end = text.find(skipTo, pos + 2);
            if (end == std::string_view::npos)
                return std::string_view::npos;
            pos = end + skipTo.size();
            continue;
        }
        const bool closing = pos + 1 < text.size() && text[pos + 1] == '/';
        const std::size_t after = pos + (closing ? 2 : 1) + name.size();
        // The bound keeps text[after] in range. A longer name such as "w:pPr" fails the test of
        // the character after "w:p".
        if (after >= text.size() || text.compare(pos + (closing ? 2 : 1), name.size(), name) != 0) {
            ++pos;
            continue;
        }
        if (closing) {
            // An end tag counts only when '>' follows the name directly, so "</w:p >" is not taken
            // as a close.
            if (text[after] == '>' && --depth == 0)
                return after + 1;
        } else if (text[after] == '>' || text[after] == '/' || isSpace(text[after])) {
            const std::size_t tagEnd = findTagEnd(text, pos);
            if (tagEnd != std::string_view::npos && !isSelfClosing(text, tagEnd))
                ++depth;
        }
        ++pos;
    }
    return std::string_view::npos;
}

// The cuts must be ascending, non-overlapping [begin, end) ranges within text. "abcdef" with cuts
// {1,3} and {4,5} keeps "a", "d" and "f", giving "adf".
std::string applyCuts(std::string_view text, const std::vector<Cut>& cuts)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const Cut& c : cuts) {
        out.append(text.substr(at, c.begin - at));
        at = c.end;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace document::markup
