// Relationship, content-type, reference and namespace repairs of a rebuilt package, on bytes.
#include "document/package_consistency.h"

#include "document/folder_listing.h"
#include "document/markup_scan.h"
#include "document/well_formed.h"
#include "platform/core/temp_folder.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace document {

namespace {

using markup::Attribute;

// Relationship types are compared as one of these namespaces followed by a type segment, such as
// "/officeDocument"; hasMainDocumentRelationship accepts both spellings.
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelationshipsNamespace = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// Only the bytes 'a' to 'z' change, so UTF-8 sequences pass through untouched and case-blind
// matching covers ASCII letters alone; PartSet keys and the content-type lookups all go through
// this.
std::string upperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// An element found by forEachElement: its start tag and the end of the whole element.
struct Element {
    std::string_view name;     // qualified name
    std::string_view startTag; // from '<' through '>'
    std::size_t begin;         // position of '<'
    std::size_t end;           // one past the element's last byte
};

using LocalNames = std::span<const std::string_view>;
using Visit = std::function<bool(const Element&)>;

// Calls `visit` for every start tag from `pos` on whose local name is one of `localNames`, in
// text order. An element that is not self-closing extends to the end tag that closes it.
// `visit` returns true to cut the element; its range is appended to `cuts`. Returns the
// position where the scan stopped: the end of the text, or, when the text is not `whole` (more
// may follow), the '<' of the first tag whose reading would depend on what follows, so that a
// scan of the text in pieces decides every tag as a scan of the whole text does.
std::size_t scanElements(std::string_view text, std::size_t pos, bool whole, LocalNames localNames, const Visit& visit,
                         std::vector<markup::Cut>& cuts)
{
    // Each pass starts at a '<' and moves pos forward by at least one byte, so the loop always
    // ends.
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        // A '<' as the last byte: in a piece, the next byte decides what kind of tag this is, so
        // the scan stops here and the caller resumes from this '<'.
        if (pos + 1 >= text.size()) {
            if (!whole)
                return pos;
            ++pos;
            continue;
        }
        // End tags, declarations, processing instructions and comments are not visited themselves;
        // the scan moves one byte past their '<'.
        if (text[pos + 1] == '/' || text[pos + 1] == '?' || text[pos + 1] == '!') {
            ++pos;
            continue;
        }
        // Names are matched by local name, so "Relationship" and "r:Relationship" both match the
        // same entry of localNames.
        const std::string_view name = markup::tagName(text, pos);
        if (!whole && pos + 1 + name.size() >= text.size())
            return pos; // the name may go on
        const std::string_view local = markup::localName(name);
        if (std::find(localNames.begin(), localNames.end(), local) == localNames.end()) {
            ++pos;
            continue;
        }
        // findTagEnd skips '>' inside quoted values, so a value such as "a>b" does not end the tag
        // early.
        const std::size_t tagEnd = markup::findTagEnd(text, pos);
        if (tagEnd == std::string_view::npos) {
            if (!whole)
                return pos;
            ++pos;
            continue;
        }
        std::size_t end = tagEnd + 1;
        // A self-closing element ends one past its "/>"; any other element is searched for its end
        // tag from just after its start tag, with nested elements of the same name counted.
        if (!markup::isSelfClosing(text, tagEnd)) {
            end = markup::matchingEnd(text, name, end);
            // With no end tag in a whole text, the start tag is passed over but its content is
            // still scanned.
            if (end == std::string_view::npos) {
                if (!whole)
                    return pos;
                pos = tagEnd + 1;
                continue; // an element without its end: leave it to the reader
            }
        }
        const Element e{name, text.substr(pos, tagEnd + 1 - pos), pos, end};
        // A cut element is skipped whole, so nothing nested in it is visited; a kept one resumes
        // just after its start tag, so its children are still visited.
        if (visit(e)) {
            cuts.push_back({pos, end});
            pos = end;
        } else {
            pos = tagEnd + 1;
        }
    }
    // The whole text was read without a tag left undecided.
    return text.size();
}

// scanElements over the whole text; returns the cuts.
std::vector<markup::Cut> collectCuts(std::string_view text, std::initializer_list<std::string_view> localNames,
                                     const Visit& visit)
{
    // Because the text is whole, the scan never stops early and its stopping position carries
    // nothing.
    std::vector<markup::Cut> cuts;
    (void)scanElements(text, 0, true, LocalNames(localNames.begin(), localNames.size()), visit, cuts);
    return cuts;
}

// The internal targets of a relationship part, resolved against its source part's folder.
void addRelationshipTargets(std::string_view relsXml, std::string_view sourceFolder, PartSet& targets)
{
    // The visitor never cuts; it only gathers targets. External targets are skipped, and a target
    // that does not resolve to a part name adds nothing.
    collectCuts(relsXml, {"Relationship"}, [&](const Element& e) {
        std::string_view mode, rawTarget;
        if (markup::findAttribute(e.startTag, "TargetMode", mode) && markup::decodeEntities(mode) == "External")
            return false;
        if (markup::findAttribute(e.startTag, "Target", rawTarget)) {
            if (const auto name = resolvePartName(sourceFolder, markup::decodeEntities(rawTarget)))
                targets.add(*name);
        }
        return false;
    });
}

// A part name as an attribute value between double quotes.
std::string escapeAttribute(std::string_view s)
{
    // Only '&', '<' and '"' are escaped, which is enough for a value written between double
    // quotes; '>' and '\'' stay as they are.
    std::string out;
    for (const char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    return out;
}

// The first bytes of a file, as many as it has up to `count`; empty when it cannot be read.
std::string firstBytes(const std::string& path, std::size_t count)
{
    // A single read, so the result may be shorter than count; O_NOFOLLOW makes the open fail on a
    // symbolic link, giving an empty result.
    std::string out(count, '\0');
    const int fd = platform::openWorkFile(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return {};
    const ssize_t got = ::read(fd, out.data(), count);
    ::close(fd);
    // read returns -1 on failure and 0 at end of file; both leave the result empty.
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

// Decodes "%XY" pairs once: "a%20b" gives "a b", "%2541" gives "%41", and a '%' not followed by
// two hex digits stays as written.
std::string percentDecode(std::string_view s)
{
    // -1 marks a byte that is not a hex digit, in either case.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// True for a target that names a scheme ("http:", "file:", "mailto:"): it is not a part name
// even when the producer forgot TargetMode="External".
bool hasScheme(std::string_view target)
{
    for (std::size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        if (c == ':')
            return i > 0;
        const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!schemeChar)
            return false;
    }
    return false;
}

// Walks the folder depth first in listFolder's order, naming files relative to the top folder with
// '/' separators; a folder that cannot be listed adds nothing and is not reported.
void collectPartNames(const std::string& folder, const std::string& prefix, std::vector<std::string>& out)
{
    const auto entries = listFolder(folder);
    if (!entries)
        return;
    for (const FolderEntry& e : *entries) {
        if (e.isFolder)
            collectPartNames(folder + "/" + e.name, prefix + e.name + "/", out);
        else
            out.push_back(prefix + e.name);
    }
}

} // namespace

// The set holds each regular entry below the folder, however deep, by its relative name.
PartSet PartSet::scanFolder(const std::string& folder)
{
    std::vector<std::string> names;
    collectPartNames(folder, "", names);
    PartSet set;
    for (const std::string& n : names)
        set.add(n);
    return set;
}

// Names are stored upper-cased, so add, remove and contains treat "word/Document.xml" and
// "WORD/document.xml" as the same part.
void PartSet::add(std::string_view partName)
{
    m_names.insert(upperAscii(partName));
}

void PartSet::remove(std::string_view partName)
{
    m_names.erase(upperAscii(partName));
}

bool PartSet::contains(std::string_view partName) const
{
    return m_names.count(upperAscii(partName)) != 0;
}

// A leading '/' names the package root; any other target is joined to sourceFolder, which is empty
// or ends in '/'. Example: "word/" with "../media/a%20b.png" gives "word/../media/a b.png", whose
// segments word, .., media, "a b.png" leave "media/a b.png".
std::optional<std::string> resolvePartName(std::string_view sourceFolder, std::string_view target)
{
    // The fragment is cut first, so "#bookmark" and "" resolve to nothing.
    target = target.substr(0, target.find('#'));
    if (target.empty())
        return std::nullopt;
    std::string path;
    if (target[0] == '/')
        path = std::string(target.substr(1));
    else
        path = std::string(sourceFolder) + std::string(target);
    // Decoding comes after joining, so an encoded "%2F" becomes a slash and splits a segment.
    path = percentDecode(path);

    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        // After the last segment rest becomes empty, which ends the loop.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty() || seg == ".")
            continue;
        if (seg == "..") {
            // A ".." that would climb above the package root makes the whole target unresolvable.
            if (segments.empty())
                return std::nullopt;
            segments.pop_back();
            continue;
        }
        segments.push_back(seg);
    }
    // "/" or "./" alone names no part.
    if (segments.empty())
        return std::nullopt;
    std::string out;
    for (const std::string_view seg : segments) {
        if (!out.empty())
            out.push_back('/');
        out.append(seg);
    }
    return out;
}

// Cuts each internal relationship whose target is missing from parts or cannot be resolved, and
// each one without a Target; external, scheme and fragment targets are kept. Nothing is returned
// when nothing was cut, so the caller can skip the write.
std::optional<std::string> dropDanglingRelationships(std::string_view relsXml, std::string_view sourceFolder,
                                                     const PartSet& parts)
{
    const std::vector<markup::Cut> cuts = collectCuts(relsXml, {"Relationship"}, [&](const Element& e) {
        std::string_view mode;
        if (markup::findAttribute(e.startTag, "TargetMode", mode) && markup::decodeEntities(mode) == "External")
            return false;
        std::string_view rawTarget;
        if (!markup::findAttribute(e.startTag, "Target", rawTarget))
            return true; // a relationship without a target points nowhere
        const std::string target = markup::decodeEntities(rawTarget);
        // A scheme names no part, and neither does a bare fragment: a hyperlink to a bookmark of
        // the source part itself.
        if (hasScheme(target) || target.starts_with('#'))
            return false;
        const auto name = resolvePartName(sourceFolder, target);
        // An unresolvable target, such as one climbing above the root, counts as dangling.
        return !name || !parts.contains(*name);
    });
    if (cuts.empty())
        return std::nullopt;
    return markup::applyCuts(relsXml, cuts);
}

// Internal targets of relationships whose type ends in "/image", in text order; two relationships
// naming one picture give its name twice.
std::vector<std::string> pictureTargets(std::string_view relsXml, std::string_view sourceFolder)
{
    std::vector<std::string> names;
    collectCuts(relsXml, {"Relationship"}, [&](const Element& e) {
        std::string_view type, mode, rawTarget;
        if (!markup::findAttribute(e.startTag, "Type", type) || !endsWith(markup::decodeEntities(type), "/image"))
            return false;
        if (markup::findAttribute(e.startTag, "TargetMode", mode) && markup::decodeEntities(mode) == "External")
            return false;
        if (!markup::findAttribute(e.startTag, "Target", rawTarget))
            return false;
        const std::string target = markup::decodeEntities(rawTarget);
        if (hasScheme(target))
            return false;
        if (auto name = resolvePartName(sourceFolder, target))
            names.push_back(std::move(*name));
        return false;
    });
    return names;
}

// Part names in [Content_Types].xml are absolute ("/word/document.xml"), so they resolve with an
// empty source folder; an Override without PartName, or naming a part not in parts, is cut.
// Default elements are never touched.
std::optional<std::string> dropDanglingOverrides(std::string_view contentTypesXml, const PartSet& parts)
{
    const std::vector<markup::Cut> cuts = collectCuts(contentTypesXml, {"Override"}, [&](const Element& e) {
        std::string_view rawName;
        if (!markup::findAttribute(e.startTag, "PartName", rawName))
            return true;
        const auto name = resolvePartName("", markup::decodeEntities(rawName));
        return !name || !parts.contains(*name);
    });
    if (cuts.empty())
        return std::nullopt;
    return markup::applyCuts(contentTypesXml, cuts);
}

namespace {

constexpr std::string_view kOfficeType = "application/vnd.openxmlformats-officedocument.";

// The content type of a package part known by its name, or empty.
std::string knownPartType(std::string_view upperName)
{
    // upperName must already be upper case; the returned types keep their own mixed case.
    const std::string word = std::string(kOfficeType) + "wordprocessingml.";
    if (upperName == "WORD/DOCUMENT.XML")
        return "application/vnd.ms-word.document.macroEnabled.main+xml"; // as the template declares it
    if (upperName == "WORD/STYLES.XML")
        return word + "styles+xml";
    if (upperName == "WORD/SETTINGS.XML")
        return word + "settings+xml";
    if (upperName == "WORD/WEBSETTINGS.XML")
        return word + "webSettings+xml";
    if (upperName == "WORD/FONTTABLE.XML")
        return word + "fontTable+xml";
    if (upperName == "WORD/NUMBERING.XML")
        return word + "numbering+xml";
    // "WORD/THEME/" is 11 bytes, so searching for '/' from there admits "WORD/THEME/THEME1.XML"
    // but not "WORD/THEME/A/B.XML".
    if (upperName.starts_with("WORD/THEME/") && endsWith(upperName, ".XML") &&
        upperName.find('/', 11) == std::string_view::npos)
        return std::string(kOfficeType) + "theme+xml";
    if (upperName == "DOCPROPS/APP.XML")
        return std::string(kOfficeType) + "extended-properties+xml";
    if (upperName == "DOCPROPS/CORE.XML")
        return "application/vnd.openxmlformats-package.core-properties+xml";
    if (upperName == "DOCPROPS/CUSTOM.XML")
        return std::string(kOfficeType) + "custom-properties+xml";
    return {};
}

// The content type of an extension (upper case), or empty.
std::string_view knownExtensionType(std::string_view ext)
{
    struct Known {
        std::string_view ext;
        std::string_view type;
    };
    // Keys are upper case without the dot; the search is linear.
    static constexpr Known kKnown[] = {
        {"RELS", "application/vnd.openxmlformats-package.relationships+xml"},
        {"XML", "application/xml"},
        {"PNG", "image/png"},
        {"JPEG", "image/jpeg"},
        {"JPG", "image/jpeg"},
        {"JPE", "image/jpeg"},
        {"GIF", "image/gif"},
        {"BMP", "image/bmp"},
        {"TIF", "image/tiff"},
        {"TIFF", "image/tiff"},
        {"EMF", "image/x-emf"},
        {"WMF", "image/x-wmf"},
        {"SVG", "image/svg+xml"},
        {"WDP", "image/vnd.ms-photo"},
    };
    for (const Known& k : kKnown) {
        if (k.ext == ext)
            return k.type;
    }
    return {};
}

} // namespace

// First gathers the part names of existing Overrides and the extensions of existing Defaults,
// upper-cased; then for each listed part not yet covered it tries, in order, a known part name, a
// known extension, then typeOfPart, and reports the rest in untyped. New elements go before the
// last end tag.
std::optional<std::string> addMissingContentTypes(std::string_view contentTypesXml,
                                                  const std::vector<std::string>& partNames,
                                                  const std::function<std::string(const std::string&)>& typeOfPart,
                                                  std::vector<std::string>* untyped)
{
    std::unordered_set<std::string> overrides;
    std::unordered_set<std::string> defaults;
    collectCuts(contentTypesXml, {"Override", "Default"}, [&](const Element& e) {
        std::string_view value;
        if (markup::localName(e.name) == "Override") {
            if (markup::findAttribute(e.startTag, "PartName", value)) {
                if (const auto name = resolvePartName("", markup::decodeEntities(value)))
                    overrides.insert(upperAscii(*name));
            }
        } else if (markup::findAttribute(e.startTag, "Extension", value)) {
            defaults.insert(upperAscii(markup::decodeEntities(value)));
        }
        return false;
    });
    std::string added;
    for (const std::string& name : partNames) {
        const std::string upper = upperAscii(name);
        // The content-types part itself never takes a type.
        if (upper == "[CONTENT_TYPES].XML" || overrides.count(upper))
            continue;
        const std::size_t slash = upper.rfind('/');
        const std::size_t dot = upper.rfind('.');
        // Only a dot after the last slash starts an extension: "word/media/image1.PNG" gives
        // "PNG", "word/a.b/file" and "word/file" give none.
        const std::string ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                                    ? std::string()
                                    : upper.substr(dot + 1);
        // An existing Default for the extension already types this part.
        if (!ext.empty() && defaults.count(ext))
            continue;
        if (const std::string type = knownPartType(upper); !type.empty()) {
            added += "<Override PartName=\"/" + name + "\" ContentType=\"" + type + "\"/>";
            // Recording what was added keeps a later part of the same name or extension from
            // adding a second element.
            overrides.insert(upper);
        } else if (const std::string_view extensionType = knownExtensionType(ext); !extensionType.empty()) {
            // The Extension attribute keeps the part's own spelling: "image1.Png" gives
            // Extension="Png".
            added += "<Default Extension=\"" + name.substr(name.size() - ext.size()) + "\" ContentType=\"" +
                     std::string(extensionType) + "\"/>";
            defaults.insert(ext);
        } else if (const std::string byContent = typeOfPart ? typeOfPart(name) : std::string(); !byContent.empty()) {
            // Per part: the extension says nothing of what other parts of that name hold.
            added += "<Override PartName=\"/" + escapeAttribute(name) + "\" ContentType=\"" + byContent + "\"/>";
            overrides.insert(upper);
        } else if (untyped) {
            untyped->push_back(name);
        }
    }
    // The last "</" is taken as the root's end tag; without one, nothing can be inserted and
    // nothing is returned.
    const std::size_t close = contentTypesXml.rfind("</");
    if (added.empty() || close == std::string_view::npos)
        return std::nullopt;
    return std::string(contentTypesXml.substr(0, close)) + added + std::string(contentTypesXml.substr(close));
}

std::string_view pictureTypeOf(std::string_view b)
{
    // Bytes past the end read as 0x100, which equals no byte value, so short input fails every
    // comparison instead of reading out of range.
    const auto at = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
    if (b.starts_with("\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (b.starts_with("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a"))
        return "image/gif";
    // File header: "BM", file size u32, two reserved u16 that are 0.
    if (b.starts_with("BM") && at(6) == 0 && at(7) == 0 && at(8) == 0 && at(9) == 0)
        return "image/bmp";
    // A placeable metafile's key, or a metafile header: type 1 or 2, header size 9 (in 16-bit
    // words), version 0x0100 or 0x0300.
    if (b.starts_with("\xD7\xCD\xC6\x9A") || ((at(0) == 1 || at(0) == 2) && at(1) == 0 && at(2) == 9 && at(3) == 0 &&
                                              at(4) == 0 && (at(5) == 1 || at(5) == 3)))
        return "image/x-wmf";
    // The header record (type 1) with the signature " EMF" at offset 40.
    if (b.size() >= 44 && b.starts_with(std::string_view("\x01\0\0\0", 4)) && b.substr(40, 4) == " EMF")
        return "image/x-emf";
    return {};
}

// Looks through the package relationships for an officeDocument relationship of either namespace
// whose internal target resolves, ignoring ASCII case, to mainPart; relationships lacking Type or
// Target are ignored.
bool hasMainDocumentRelationship(std::string_view packageRelsXml, std::string_view mainPart)
{
    bool found = false;
    collectCuts(packageRelsXml, {"Relationship"}, [&](const Element& e) {
        std::string_view type, target, mode;
        if (!markup::findAttribute(e.startTag, "Type", type) || !markup::findAttribute(e.startTag, "Target", target))
            return false;
        const std::string decodedType = markup::decodeEntities(type);
        if (decodedType != std::string(kRelationshipsNamespace) + "/officeDocument" &&
            decodedType != std::string(kStrictRelationshipsNamespace) + "/officeDocument")
            return false;
        if (markup::findAttribute(e.startTag, "TargetMode", mode) && markup::decodeEntities(mode) == "External")
            return false;
        const auto name = resolvePartName("", markup::decodeEntities(target));
        // Once set, found stays true; the visitor never cuts.
        found = found || (name && upperAscii(*name) == upperAscii(mainPart));
        return false;
    });
    return found;
}

// Collects every decoded Id and whether any type ends in "/comments", "/footnotes" or "/endnotes";
// "/commentsExtended" does not match. Empty input gives no Ids and all flags false.
ReferenceTargets readReferenceTargets(std::string_view documentRelsXml)
{
    ReferenceTargets targets;
    collectCuts(documentRelsXml, {"Relationship"}, [&](const Element& e) {
        std::string_view value;
        if (markup::findAttribute(e.startTag, "Id", value))
            targets.relationshipIds.insert(markup::decodeEntities(value));
        if (markup::findAttribute(e.startTag, "Type", value)) {
            const std::string type = markup::decodeEntities(value);
            targets.comments = targets.comments || endsWith(type, "/comments");
            targets.footnotes = targets.footnotes || endsWith(type, "/footnotes");
            targets.endnotes = targets.endnotes || endsWith(type, "/endnotes");
        }
        return false;
    });
    return targets;
}

// lstat does not follow symbolic links, so a link is neither folder nor regular file and passes; a
// path that does not exist passes too. The walk stops at the first failing file.
bool partsAreWellFormed(const std::string& path, const std::function<bool(const std::string& path)>& matters)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (S_ISDIR(st.st_mode)) {
        const auto entries = listFolder(path);
        if (!entries)
            return true; // nothing of it can be read, so nothing of it can be moved wrongly
        for (const FolderEntry& e : *entries) {
            if (!partsAreWellFormed(path + "/" + e.name, matters))
                return false;
        }
        return true;
    }
    // Only regular files named .xml or .rels, and of those only the ones matters accepts when it
    // is given, are checked.
    if (!S_ISREG(st.st_mode) || !(endsWith(path, ".xml") || endsWith(path, ".rels")) || (matters && !matters(path)))
        return true;
    const auto bytes = readWholeFile(path);
    // A file that cannot be read counts as not well formed.
    return bytes && isWellFormedXml(*bytes);
}

std::vector<std::string> listPartNames(const std::string& folder)
{
    std::vector<std::string> names;
    collectPartNames(folder, "", names);
    return names;
}

// Steps run in this order: relationship parts of absent sources are deleted, the remaining ones
// lose dangling relationships and report what they still name, then content types are added,
// untyped parts deleted and stale overrides dropped. The result is false only when a write fails;
// a failed unlink is not reported.
bool makePartsConsistent(const std::string& packageFolder)
{
    std::vector<std::string> names;
    collectPartNames(packageFolder, "", names);
    PartSet parts;
    for (const std::string& n : names)
        parts.add(n);
    bool ok = true;

    // Relationship parts: "<folder>/_rels/<part>.rels" belongs to "<folder>/<part>";
    // "_rels/.rels" to the package itself.
    std::vector<std::pair<std::string, std::string>> relsParts; // name, source folder
    // Example: "word/_rels/document.xml.rels" gives source folder "word/" and source part
    // "word/document.xml"; "_rels/.rels" gives an empty source folder and is kept as the package's
    // own.
    for (const std::string& n : names) {
        const std::size_t slash = n.rfind('/');
        // The check is case-sensitive, so a name ending in ".RELS" is not treated as a
        // relationship part.
        if (slash == std::string::npos || !endsWith(n, ".rels"))
            continue;
        const std::string_view folderPart = std::string_view(n).substr(0, slash);
        const std::string_view file = std::string_view(n).substr(slash + 1);
        const std::size_t parentSlash = folderPart.rfind('/');
        const std::string_view relsFolder =
            parentSlash == std::string_view::npos ? folderPart : folderPart.substr(parentSlash + 1);
        if (relsFolder != "_rels")
            continue;
        const std::string sourceFolder =
            parentSlash == std::string_view::npos ? std::string() : std::string(folderPart.substr(0, parentSlash + 1));
        // Dropping the five bytes of ".rels" leaves the source part's file name.
        const std::string sourcePart = sourceFolder + std::string(file.substr(0, file.size() - 5));
        if (file != ".rels" || !sourceFolder.empty()) {
            if (!parts.contains(sourcePart)) {
                // The relationships of a part that was not carried over.
                if (::unlink((packageFolder + "/" + n).c_str()) == 0)
                    parts.remove(n);
                continue;
            }
        }
        relsParts.emplace_back(n, sourceFolder);
    }
    PartSet referenced; // every part that a relationship left standing names
    for (const auto& [name, sourceFolder] : relsParts) {
        const std::string path = packageFolder + "/" + name;
        const auto xml = readWholeFile(path);
        // A relationship part that cannot be read is left as it is and names nothing.
        if (!xml)
            continue;
        const auto fixed = dropDanglingRelationships(*xml, sourceFolder, parts);
        if (fixed)
            ok = writeWholeFile(path, *fixed) && ok;
        // Reading targets from the repaired text keeps removed relationships from marking their
        // parts as referenced.
        addRelationshipTargets(fixed ? *fixed : *xml, sourceFolder, referenced);
    }

    const std::string contentTypesPath = packageFolder + "/[Content_Types].xml";
    if (auto xml = readWholeFile(contentTypesPath)) {
        bool changed = false;
        std::vector<std::string> present;
        // Relationship parts deleted above are no longer in parts, so they get no type.
        for (const std::string& n : names) {
            if (parts.contains(n))
                present.push_back(n);
        }
        // A part without a type makes the package invalid: a picture saved under another
        // extension is known by its bytes, any other part that a relationship names keeps its
        // bytes under the most general type, and what nothing names (a header the damage cut
        // short, say) is left out.
        const auto typeOfPart = [&](const std::string& name) -> std::string {
            // 64 bytes cover every signature pictureTypeOf checks, the deepest ending at byte 44.
            if (const std::string_view type = pictureTypeOf(firstBytes(packageFolder + "/" + name, 64)); !type.empty())
                return std::string(type);
            return referenced.contains(name) ? "application/octet-stream" : std::string();
        };
        std::vector<std::string> untyped;
        if (auto fixed = addMissingContentTypes(*xml, present, typeOfPart, &untyped)) {
            *xml = std::move(*fixed);
            changed = true;
        }
        // Each untyped part goes together with its own relationship part: "word/a.bin" takes
        // "word/_rels/a.bin.rels" with it, "a.bin" takes "_rels/a.bin.rels".
        for (const std::string& name : untyped) {
            if (::unlink((packageFolder + "/" + name).c_str()) == 0)
                parts.remove(name);
            const std::size_t slash = name.rfind('/');
            const std::string ownRels = slash == std::string::npos
                                            ? "_rels/" + name + ".rels"
                                            : name.substr(0, slash + 1) + "_rels/" + name.substr(slash + 1) + ".rels";
            if (parts.contains(ownRels) && ::unlink((packageFolder + "/" + ownRels).c_str()) == 0)
                parts.remove(ownRels);
        }
        // Runs after the deletions so that overrides of parts removed anywhere above are dropped
        // too.
        if (auto fixed = dropDanglingOverrides(*xml, parts)) {
            *xml = std::move(*fixed);
            changed = true;
        }
        // The content-types part is written once, and only when one of the steps changed it.
        if (changed)
            ok = writeWholeFile(contentTypesPath, *xml) && ok;
    }

    return ok;
}

// A missing or unreadable relationship part gives an empty text, hence no Ids and all flags false.
ReferenceTargets documentReferenceTargets(const std::string& packageFolder)
{
    const auto rels = readWholeFile(packageFolder + "/word/_rels/document.xml.rels");
    return readReferenceTargets(rels ? std::string_view(*rels) : std::string_view());
}

// True when document.xml cannot be read or needs no change; otherwise the result of the write.
bool removeDanglingDocumentReferences(const std::string& packageFolder)
{
    const std::string documentPath = packageFolder + "/word/document.xml";
    if (const auto xml = readWholeFile(documentPath)) {
        if (const auto fixed = removeDanglingReferences(*xml, documentReferenceTargets(packageFolder)))
            return writeWholeFile(documentPath, *fixed);
    }
    return true;
}

// The parts are repaired first, so the document's relationships have already lost dangling entries
// when its references are checked; the second step runs even when the first fails.
bool makePackageConsistent(const std::string& packageFolder)
{
    const bool ok = makePartsConsistent(packageFolder);
    return removeDanglingDocumentReferences(packageFolder) && ok;
}

} // namespace document
