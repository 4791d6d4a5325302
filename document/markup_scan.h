// Byte-level helpers for reading tags in XML parts without an XML library: the rebuild and the
// package consistency pass only need to find a tag's end, read its name and attributes, decode
// the few entity forms an attribute value may hold, find an element's end and cut ranges out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace document::markup {

// Position of the '>' that ends the tag whose '<' is at `tagStart`, skipping '>' inside quoted
// attribute values; npos when the text ends first.
std::size_t findTagEnd(std::string_view text, std::size_t tagStart);

// The qualified name of the tag at `tagStart` ('<' or "</"), empty for "<?", "<!" and bare '<'.
std::string_view tagName(std::string_view text, std::size_t tagStart);

// "w:p" -> "p"; "Relationship" -> "Relationship".
std::string_view localName(std::string_view qualifiedName);
// "w:p" -> "w"; "Relationship" -> "".
std::string_view prefixOf(std::string_view qualifiedName);

struct Attribute {
    std::string_view name;
    std::string_view rawValue; // between the quotes, entities still escaped
};

// The attributes of one start tag ("<name a='1' b=\"2\">" or with "/>"), in order. Malformed
// input ends the list where it stops making sense; nothing is invented.
std::vector<Attribute> parseAttributes(std::string_view startTag);

// Sets `value` to the raw value of the attribute called `name`; false when the tag has none.
bool findAttribute(std::string_view startTag, std::string_view name, std::string_view& value);

// The value of a numeric character reference written without its '&' and ';' ("#233",
// "#xE9"); nothing when it has no digits, a wrong digit or a value above 0x10FFFF. With
// `upperX`, "#X" also starts a hexadecimal reference.
std::optional<std::uint32_t> numericReference(std::string_view ref, bool upperX);

// Replaces &amp; &lt; &gt; &quot; &apos; and numeric character references (as UTF-8); an
// unknown or broken reference stays as written.
std::string decodeEntities(std::string_view raw);

// The root element's start tag: the first tag that is not a declaration, processing
// instruction or comment. Sets `begin` and `end` (its '<' and '>'); false when there is none
// whole.
bool findRootStartTag(std::string_view text, std::size_t& begin, std::size_t& end);

// One past the end tag that closes the element named `name` whose content starts at `from`,
// counting elements of the same name nested in it (a self-closing one does not count) and
// passing over comments, CDATA sections and processing instructions; npos when the text ends
// first.
std::size_t matchingEnd(std::string_view text, std::string_view name, std::size_t from);

// A byte range [begin, end) to cut out of a text.
struct Cut {
    std::size_t begin;
    std::size_t end;
};

// `text` without the ranges of `cuts`, which come in text order and do not overlap.
std::string applyCuts(std::string_view text, const std::vector<Cut>& cuts);

// True when the start tag ending at `tagEnd` ('>') closes itself ("/>").
inline bool isSelfClosing(std::string_view text, std::size_t tagEnd)
{
    return tagEnd > 0 && text[tagEnd - 1] == '/';
}

} // namespace document::markup
