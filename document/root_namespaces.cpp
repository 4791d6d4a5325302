// The namespace declarations of a rebuilt document part's root start tag: the merge of the
// damaged part's declarations into the template's, the format's own addresses and the URI test.
#include "document/root_namespaces.h"

#include "document/markup_scan.h"
#include "document/well_formed.h"

#include <algorithm>
#include <string>
#include <vector>

namespace document {

namespace {

using markup::Attribute;

// The markup-compatibility address, compared byte for byte against raw attribute values in the
// Ignorable handling below, so an entity-encoded copy of it does not match there.
constexpr std::string_view kCompatibilityNamespace = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The exact addresses that isKnownNamespaceAddress accepts; a decoded declaration value must equal
// one entry character for character to count as the format's own.
constexpr std::string_view kKnownAddresses[] = {
    // Transitional WordprocessingML, DrawingML and their neighbours.
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://schemas.openxmlformats.org/officeDocument/2006/math",
    "http://schemas.openxmlformats.org/markup-compatibility/2006",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/picture",
    "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "http://schemas.openxmlformats.org/drawingml/2006/diagram",
    "http://schemas.openxmlformats.org/drawingml/2006/lockedCanvas",
    "http://schemas.openxmlformats.org/schemaLibrary/2006/main",
    // Strict.
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/math",
    "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing",
    "http://purl.oclc.org/ooxml/drawingml/main",
    "http://purl.oclc.org/ooxml/drawingml/picture",
    "http://purl.oclc.org/ooxml/drawingml/chart",
    "http://purl.oclc.org/ooxml/drawingml/diagram",
    // VML and the older Office vocabularies.
    "urn:schemas-microsoft-com:vml",
    "urn:schemas-microsoft-com:office:office",
    "urn:schemas-microsoft-com:office:word",
    "urn:schemas-microsoft-com:office:excel",
    "urn:schemas-microsoft-com:office:powerpoint",
    "urn:schemas-microsoft-com:mac:vml",
    "http://schemas.microsoft.com/office/mac/office/2008/main",
    // Word's extensions, in the order of their versions.
    "http://schemas.microsoft.com/office/word/2006/wordml",
    "http://schemas.microsoft.com/office/word/2007/5/30/wordml",
    "http://schemas.microsoft.com/office/word/2008/6/28/wordprocessingCanvas",
    "http://schemas.microsoft.com/office/word/2008/6/28/wordprocessingGroup",
    "http://schemas.microsoft.com/office/word/2008/6/28/wordprocessingInk",
    "http://schemas.microsoft.com/office/word/2008/6/28/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2008/9/12/wordml",
    "http://schemas.microsoft.com/office/word/2008/9/16/wordprocessingDrawing",
    "http://schemas.microsoft.com/office/word/2010/wordml",
    "http://schemas.microsoft.com/office/word/2010/11/wordml",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingInk",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2012/wordml",
    "http://schemas.microsoft.com/office/word/2015/wordml/symex",
    "http://schemas.microsoft.com/office/word/2016/wordml/cid",
    "http://schemas.microsoft.com/office/word/2018/wordml",
    "http://schemas.microsoft.com/office/word/2018/wordml/cex",
    "http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash",
    "http://schemas.microsoft.com/office/word/2023/wordml/word16du",
    // Drawing extensions.
    "http://schemas.microsoft.com/office/drawing/2010/main",
    "http://schemas.microsoft.com/office/drawing/2014/chartex",
    "http://schemas.microsoft.com/office/drawing/2015/9/8/chartex",
    "http://schemas.microsoft.com/office/drawing/2015/10/21/chartex",
    "http://schemas.microsoft.com/office/drawing/2016/5/9/chartex",
    "http://schemas.microsoft.com/office/drawing/2016/5/10/chartex",
    "http://schemas.microsoft.com/office/drawing/2016/5/11/chartex",
    "http://schemas.microsoft.com/office/drawing/2016/5/12/chartex",
    "http://schemas.microsoft.com/office/drawing/2016/5/13/chartex",
    "http://schemas.microsoft.com/office/drawing/2016/5/14/chartex",
    "http://schemas.microsoft.com/office/drawing/2016/ink",
    "http://schemas.microsoft.com/office/drawing/2017/model3d",
    "http://schemas.microsoft.com/office/2019/extlst",
};

// The prefixes that the format and Word's extensions use, with the addresses each is bound to
// (transitional first, then strict or an earlier version's).
struct FormatPrefix {
    std::string_view prefix;
    // A prefix with only one address leaves the second slot empty, and formatAddressOf skips empty
    // slots, so such a prefix is matched against its single address.
    std::string_view addresses[2];
};

// Searched by formatAddressOf, which stops at the first entry whose prefix matches; "mc" and "ve"
// both map to the compatibility address, so either spelling of that prefix can be repaired.
constexpr FormatPrefix kFormatPrefixes[] = {
    {"w",
     {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
      "http://purl.oclc.org/ooxml/wordprocessingml/main"}},
    {"r",
     {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
      "http://purl.oclc.org/ooxml/officeDocument/relationships"}},
    {"m",
     {"http://schemas.openxmlformats.org/officeDocument/2006/math", "http://purl.oclc.org/ooxml/officeDocument/math"}},
    {"mc", {kCompatibilityNamespace, {}}},
    {"ve", {kCompatibilityNamespace, {}}},
    {"wp",
     {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
      "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing"}},
    {"a", {"http://schemas.openxmlformats.org/drawingml/2006/main", "http://purl.oclc.org/ooxml/drawingml/main"}},
    {"pic",
     {"http://schemas.openxmlformats.org/drawingml/2006/picture", "http://purl.oclc.org/ooxml/drawingml/picture"}},
    {"c", {"http://schemas.openxmlformats.org/drawingml/2006/chart", "http://purl.oclc.org/ooxml/drawingml/chart"}},
    {"dgm",
     {"http://schemas.openxmlformats.org/drawingml/2006/diagram", "http://purl.oclc.org/ooxml/drawingml/diagram"}},
    {"lc", {"http://schemas.openxmlformats.org/drawingml/2006/lockedCanvas", {}}},
    {"sl", {"http://schemas.openxmlformats.org/schemaLibrary/2006/main", {}}},
    {"v", {"urn:schemas-microsoft-com:vml", {}}},
    {"o", {"urn:schemas-microsoft-com:office:office", {}}},
    {"w10", {"urn:schemas-microsoft-com:office:word", {}}},
    {"x", {"urn:schemas-microsoft-com:office:excel", {}}},
    {"wne", {"http://schemas.microsoft.com/office/word/2006/wordml", {}}},
    {"w14", {"http://schemas.microsoft.com/office/word/2010/wordml", {}}},
    {"w15",
     {"http://schemas.microsoft.com/office/word/2012/wordml",
      "http://schemas.microsoft.com/office/word/2010/11/wordml"}},
    {"w16", {"http://schemas.microsoft.com/office/word/2018/wordml", {}}},
    {"w16cex", {"http://schemas.microsoft.com/office/word/2018/wordml/cex", {}}},
    {"w16cid", {"http://schemas.microsoft.com/office/word/2016/wordml/cid", {}}},
    {"w16du", {"http://schemas.microsoft.com/office/word/2023/wordml/word16du", {}}},
    {"w16sdtdh", {"http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash", {}}},
    {"w16se", {"http://schemas.microsoft.com/office/word/2015/wordml/symex", {}}},
    {"wp14", {"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing", {}}},
    {"wpc", {"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas", {}}},
    {"wpg", {"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup", {}}},
    {"wpi", {"http://schemas.microsoft.com/office/word/2010/wordprocessingInk", {}}},
    {"wps", {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape", {}}},
    {"a14", {"http://schemas.microsoft.com/office/drawing/2010/main", {}}},
    {"cx", {"http://schemas.microsoft.com/office/drawing/2014/chartex", {}}},
    {"aink", {"http://schemas.microsoft.com/office/drawing/2016/ink", {}}},
    {"am3d", {"http://schemas.microsoft.com/office/drawing/2017/model3d", {}}},
    {"oel", {"http://schemas.microsoft.com/office/2019/extlst", {}}},
};

// An address this many edits or fewer from one of its prefix's own is a garbled copy of it: a
// flipped bit changes one character, a damaged stretch of compressed data a few.
constexpr std::size_t kGarbledDistance = 3;

// The edit distance (insertions, deletions, replacements) between `a` and `b`, or `limit` + 1
// once it is known to be greater than `limit`.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit)
{
    // The length difference is a lower bound on the distance, so strings whose lengths differ by
    // more than `limit` are rejected without filling the table.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit)
        return limit + 1;
    // Only two rows of the usual table are kept: `previous` holds row i-1 and `current` row i,
    // each indexed by the number of characters of `b` consumed.
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    // Row zero: turning an empty prefix of `a` into the first j characters of `b` costs j
    // insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        std::size_t rowMin = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Deletion, insertion, or a match or replacement; the last costs 1 only when the
            // characters differ. For "main" against "mafn" the replacement of 'i' by 'f' gives a
            // final distance of 1.
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1])});
            rowMin = std::min(rowMin, current[j]);
        }
        // Every cell is at least the smallest cell of the row above, so once a whole row exceeds
        // `limit`, the final cell must too and the rest of the work is skipped.
        if (rowMin > limit)
            return limit + 1;
        // Swapping the vectors makes the row just filled the next `previous`; after the last row
        // the answer therefore sits in `previous`, not `current`.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved, sub-delimiters and the general delimiters a URI reference may hold outside an
// IP literal.
bool isUriCharacter(char c)
{
    // '%' is absent on purpose because isValidNamespaceUri checks escapes itself; '[' and ']' are
    // absent too, so a value with an IP literal fails the test.
    return isAlpha(c) || isDigit(c) || std::string_view("-._~:/?#@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The namespace declarations of a root start tag: prefix ("" for the default namespace) and
// the raw value, in tag order.
struct Declaration {
    std::string prefix;
    std::string_view rawValue;
};

// The default declaration "xmlns" gets prefix ""; "xmlns:p" gets p, the text after its
// six-character "xmlns:" head. Every other attribute is skipped, and tag order is kept.
std::vector<Declaration> declarationsOf(const std::vector<Attribute>& attributes)
{
    std::vector<Declaration> out;
    for (const Attribute& a : attributes) {
        if (a.name == "xmlns")
            out.push_back({"", a.rawValue});
        else if (a.name.starts_with("xmlns:"))
            out.push_back({std::string(a.name.substr(6)), a.rawValue});
    }
    return out;
}

// Returns the first declaration of `prefix`, or null when there is none; the pointer refers into
// `decls` and is valid only while that vector is unchanged.
const Declaration* findDeclaration(const std::vector<Declaration>& decls, std::string_view prefix)
{
    for (const Declaration& d : decls) {
        if (d.prefix == prefix)
            return &d;
    }
    return nullptr;
}

// Splits on the four XML whitespace characters; runs of them yield no empty tokens, so "w14
// wp14\n" gives {"w14", "wp14"}.
std::vector<std::string> splitTokens(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            ++i;
        const std::size_t b = i;
        while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            ++i;
        if (i > b)
            out.emplace_back(s.substr(b, i - b));
    }
    return out;
}

} // namespace

bool isKnownNamespaceAddress(std::string_view address)
{
    for (const std::string_view known : kKnownAddresses) {
        if (known == address)
            return true;
    }
    return false;
}

std::string_view formatAddressOf(std::string_view prefix, std::string_view rawValue)
{
    // Entity references are decoded first, so an address written with them is compared in its
    // decoded form.
    const std::string address = markup::decodeEntities(rawValue);
    // An address that is already one of the known ones is left alone, even when it belongs to
    // another prefix's namespace.
    if (isKnownNamespaceAddress(address))
        return {};
    for (const FormatPrefix& p : kFormatPrefixes) {
        if (p.prefix != prefix)
            continue;
        std::string_view nearest;
        // Starting one above the threshold means only distances of three or less can be chosen.
        // Ties keep the earlier slot because the test is strict, so the transitional address wins
        // over the strict one.
        std::size_t best = kGarbledDistance + 1;
        for (const std::string_view own : p.addresses) {
            if (own.empty())
                continue;
            if (const std::size_t d = editDistance(address, own, kGarbledDistance); d < best) {
                best = d;
                nearest = own;
            }
        }
        // The first entry with this prefix decides the result; it is empty when neither of its
        // addresses is close enough.
        return nearest;
    }
    return {};
}

bool isValidNamespaceUri(std::string_view rawValue)
{
    // The test runs on the decoded value, so "&amp;" counts as a single '&'.
    const std::string value = markup::decodeEntities(rawValue);
    if (value.empty())
        return false;
    bool fragment = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%') {
            // An escape needs two hex digits after the '%': "%4" at the end of the value, or
            // "%G1", fails; after a valid escape the index skips past both digits.
            if (i + 2 >= value.size() || !isHex(value[i + 1]) || !isHex(value[i + 2]))
                return false;
            i += 2;
        } else if (c == '#') {
            // A second '#' is refused, so a value may hold at most one fragment.
            if (fragment)
                return false;
            fragment = true;
        } else if (!isUriCharacter(c)) {
            return false;
        }
    }
    // A ':' before the first '/', '?' or '#' ends a scheme: a letter, then letters, digits,
    // '+', '-' or '.'.
    const std::size_t colon = value.find(':');
    // find_first_of returns npos when there is no '/', '?' or '#', so any colon then counts as
    // ending a scheme. For "urn:schemas-microsoft-com:vml" the scheme "urn" is checked; "1x:y"
    // fails because its scheme starts with a digit.
    if (colon != std::string::npos && colon < value.find_first_of("/?#")) {
        if (colon == 0 || !isAlpha(value[0]))
            return false;
        for (std::size_t i = 1; i < colon; ++i) {
            const char c = value[i];
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
                return false;
        }
    }
    return true;
}

std::string mergeRootNamespaces(std::string_view header, std::string_view damagedStart)
{
    std::size_t hBegin = 0, hEnd = 0, dBegin = 0, dEnd = 0;
    // Without both root start tags there is nothing to merge, and the header is returned byte for
    // byte.
    if (!markup::findRootStartTag(header, hBegin, hEnd) || !markup::findRootStartTag(damagedStart, dBegin, dEnd))
        return std::string(header);
    // The end index is taken as the position of the tag's last character, hence the +1 in both
    // lengths.
    const std::string_view headerTag = header.substr(hBegin, hEnd + 1 - hBegin);
    const std::string_view damagedTag = damagedStart.substr(dBegin, dEnd + 1 - dBegin);

    // The header's attributes as owned name/value pairs, changed in place below.
    std::vector<std::pair<std::string, std::string>> attributes;
    // Copied into owned strings so that values can be replaced and new pairs appended without
    // depending on the header's storage.
    for (const Attribute& a : markup::parseAttributes(headerTag))
        attributes.emplace_back(a.name, a.rawValue);
    // A damaged start tag may carry garbage; only attributes that are sound on their own are
    // taken, so the header stays well-formed whatever the damaged part holds. A prefix of the
    // format whose address came out garbled (a valid URI or not) gets the format's own first:
    // the body's elements of that prefix then land in the namespace every reader knows.
    std::vector<Attribute> damagedAttributes = markup::parseAttributes(damagedTag);
    for (Attribute& a : damagedAttributes) {
        // Only prefixed declarations are repaired; a default "xmlns" declaration keeps its value
        // as written.
        if (!a.name.starts_with("xmlns:"))
            continue;
        if (const std::string_view own = formatAddressOf(a.name.substr(6), a.rawValue); !own.empty())
            a.rawValue = own;
    }
    // This runs after the repair above, so an address restored from the format table is tested in
    // its repaired form. The filter removes declarations and ordinary attributes alike, Ignorable
    // included.
    std::erase_if(damagedAttributes, [](const Attribute& a) {
        // A double quote is used unless the value holds one, in which case single quotes keep the
        // test tag parseable; the rebuilt tag below uses the same rule.
        const char quote = a.rawValue.find('"') == std::string_view::npos ? '"' : '\'';
        const std::string alone = "<a " + std::string(a.name) + "=" + quote + std::string(a.rawValue) + quote + "/>";
        // The attribute's own prefix is passed as declared, so "w:foo" alone is not refused only
        // for lacking a declaration of "w".
        const std::unordered_set<std::string> own = {std::string(markup::prefixOf(a.name))};
        WellFormedOptions options;
        options.declaredPrefixes = &own;
        return !isWellFormedXml(alone, options);
    });
    const std::vector<Declaration> damagedDecls = declarationsOf(damagedAttributes);
    bool changed = false;

    // An exact, case-sensitive lookup by attribute name in the merged list; it returns -1 when the
    // name is absent.
    auto attributeIndex = [&](std::string_view name) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            if (attributes[i].first == name)
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    };
    for (const Declaration& d : damagedDecls) {
        // Damage to an address must not reach the package: an address that is no URI is never
        // taken, and the template's own address for a prefix gives way only to one of the
        // format's addresses (a strict document's, say), never to one garbled into another URI.
        if (!isValidNamespaceUri(d.rawValue))
            continue;
        const std::string name = d.prefix.empty() ? std::string("xmlns") : "xmlns:" + d.prefix;
        const std::ptrdiff_t i = attributeIndex(name);
        // A missing prefix is appended after the header's attributes, in the damaged tag's order.
        if (i < 0) {
            attributes.emplace_back(name, d.rawValue);
            changed = true;
        } else if (attributes[static_cast<std::size_t>(i)].second != d.rawValue &&
                   isKnownNamespaceAddress(markup::decodeEntities(d.rawValue))) {
            attributes[static_cast<std::size_t>(i)].second = d.rawValue;
            changed = true;
        }
    }

    // The merged declarations decide which prefixes name the compatibility namespace.
    auto isCompatibilityPrefix = [&](std::string_view prefix) {
        const std::ptrdiff_t i = attributeIndex("xmlns:" + std::string(prefix));
        // The empty prefix is excluded, and the merged value must be the compatibility address
        // exactly as written.
        return !prefix.empty() && i >= 0 && attributes[static_cast<std::size_t>(i)].second == kCompatibilityNamespace;
    };
    std::string_view damagedIgnorable;
    bool damagedHasIgnorable = false;
    for (const Attribute& a : damagedAttributes) {
        // The damaged tag's Ignorable is taken only when its prefix names the compatibility
        // namespace both on the merged tag and in the damaged declarations; when several qualify,
        // the last one wins.
        if (markup::localName(a.name) == "Ignorable" && isCompatibilityPrefix(markup::prefixOf(a.name))) {
            const Declaration* decl = findDeclaration(damagedDecls, markup::prefixOf(a.name));
            if (decl && decl->rawValue == kCompatibilityNamespace) {
                damagedIgnorable = a.rawValue;
                damagedHasIgnorable = true;
            }
        }
    }
    if (damagedHasIgnorable) {
        std::ptrdiff_t own = -1;
        // The header's own Ignorable, found by the same rule; again the last match is the one
        // used.
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            const std::string_view n = attributes[i].first;
            if (markup::localName(n) == "Ignorable" && isCompatibilityPrefix(markup::prefixOf(n)))
                own = static_cast<std::ptrdiff_t>(i);
        }
        // Only prefixes declared on the merged tag may be listed; others would make the part
        // invalid for a reader that checks.
        std::vector<std::string> tokens;
        if (own >= 0)
            tokens = splitTokens(attributes[static_cast<std::size_t>(own)].second);
        // The header's tokens keep their order and come first; ownCount shows afterwards whether
        // any damaged token was added.
        const std::size_t ownCount = tokens.size();
        for (const std::string& t : splitTokens(damagedIgnorable)) {
            // A damaged token is added only once, even if the damaged list repeats it, and only
            // when "xmlns:" plus the token is declared on the merged tag.
            if (std::find(tokens.begin(), tokens.end(), t) == tokens.end() && attributeIndex("xmlns:" + t) >= 0)
                tokens.push_back(t);
        }
        // Nothing is written when every damaged token was already present or undeclared, so the
        // header's list keeps its original spacing.
        if (tokens.size() > ownCount) {
            std::string value;
            for (const std::string& t : tokens)
                value += (value.empty() ? "" : " ") + t;
            if (own >= 0) {
                attributes[static_cast<std::size_t>(own)].second = value;
            } else {
                std::string name;
                // The header had no Ignorable, so one is added under the first damaged
                // compatibility prefix that the merged tag also binds; the prefix that qualified
                // the damaged Ignorable above ensures that one exists.
                for (const Declaration& d : damagedDecls) {
                    if (!d.prefix.empty() && d.rawValue == kCompatibilityNamespace && isCompatibilityPrefix(d.prefix)) {
                        name = d.prefix + ":Ignorable";
                        break;
                    }
                }
                if (!name.empty())
                    attributes.emplace_back(name, value);
            }
            changed = true;
        }
    }
    // Returning the header untouched keeps its original quoting and spacing whenever the merge
    // added nothing.
    if (!changed)
        return std::string(header);

    // The tag is rebuilt from the merged list, so every attribute is written with one leading
    // space and the quote rule above; the original layout inside the tag is not kept.
    std::string tag = "<" + std::string(markup::tagName(header, hBegin));
    for (const auto& [name, value] : attributes) {
        const char quote = value.find('"') == std::string::npos ? '"' : '\'';
        tag += " " + name + "=" + quote + value + quote;
    }
    // A self-closing root stays self-closing, and the bytes before and after the tag are copied
    // unchanged.
    tag += markup::isSelfClosing(header, hEnd) ? "/>" : ">";
    return std::string(header.substr(0, hBegin)) + tag + std::string(header.substr(hEnd + 1));
}

std::unordered_set<std::string> rootDeclaredPrefixes(std::string_view text)
{
    std::unordered_set<std::string> out;
    std::size_t begin = 0, end = 0;
    // When no whole root start tag is found, the set is empty.
    if (!markup::findRootStartTag(text, begin, end))
        return out;
    // A prefix declared more than once appears once, and the default namespace appears as "".
    for (const Declaration& d : declarationsOf(markup::parseAttributes(text.substr(begin, end + 1 - begin))))
        out.insert(d.prefix);
    return out;
}

} // namespace document
