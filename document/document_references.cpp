// The references of a rebuilt document part that name a relationship or a part the package no
// longer has, removed from the whole part or while it is written.
#include "document/package_consistency.h"

#include "document/markup_scan.h"

#include <algorithm>
#include <array>

namespace document {

namespace {

using markup::Attribute;
using markup::Cut;

constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelationshipsNamespace = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// relationshipsPrefix reads the root start tag in this many first bytes.
constexpr std::size_t kRootTagWindow = 1 << 16;

// The bytes that ReferenceFilter adds first to a tag it holds undecided.
constexpr std::size_t kHeldStep = 1 << 12;

std::string_view relationshipsPrefix(std::string_view documentXml)
{
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!markup::findRootStartTag(documentXml.substr(0, std::min(documentXml.size(), kRootTagWindow)), begin, end))
        return "r";
    for (const Attribute& a : markup::parseAttributes(documentXml.substr(begin, end + 1 - begin))) {
        if (a.name.starts_with("xmlns:") &&
            (a.rawValue == kRelationshipsNamespace || a.rawValue == kStrictRelationshipsNamespace))
            return a.name.substr(6);
    }
    return "r";
}

// The elements of a document part that name a part by their kind (comments, footnotes,
// endnotes) or a header or footer by a relationship.
constexpr std::array<std::string_view, 7> kReferenceElements = {
    "headerReference",  "footerReference",   "commentRangeStart", "commentRangeEnd",
    "commentReference", "footnoteReference", "endnoteReference"};

// Run content that shows a picture, a drawing (a chart, a diagram, a shape) or an embedded
// object: one that names a relationship that is gone goes whole, and its run keeps its text.
constexpr std::array<std::string_view, 3> kReferenceHolders = {"drawing", "object", "pict"};

// Links (of text, of a picture): one whose relationship is gone loses only that attribute, and
// keeps what it holds.
constexpr std::array<std::string_view, 3> kLinks = {"hyperlink", "hlinkClick", "hlinkHover"};

template <std::size_t N> bool isOneOf(std::string_view local, const std::array<std::string_view, N>& names)
{
    return std::find(names.begin(), names.end(), local) != names.end();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The attributes of the start tag at `at` in `text` (through `tagEnd`) that belong to the
// relationships namespace (`prefix`) and name a relationship `targets` lacks. Appends each one's
// range (with the blank before it) to `dangling` when given; returns whether there is one.
bool danglingAttributes(std::string_view text, std::size_t at, std::size_t tagEnd, std::string_view prefix,
                        const ReferenceTargets& targets, std::vector<Cut>* dangling)
{
    const std::string_view tag = text.substr(at, tagEnd + 1 - at);
    // Most tags hold no attribute of the prefix: look for "<blank>prefix:" before parsing.
    bool candidate = false;
    for (std::size_t i = tag.find(prefix); i != std::string_view::npos && !candidate; i = tag.find(prefix, i + 1))
        candidate = i > 0 && isBlank(tag[i - 1]) && i + prefix.size() < tag.size() && tag[i + prefix.size()] == ':';
    if (!candidate)
        return false;
    bool found = false;
    for (const Attribute& a : markup::parseAttributes(tag)) {
        if (markup::prefixOf(a.name) != prefix || targets.relationshipIds.count(markup::decodeEntities(a.rawValue)))
            continue;
        found = true;
        if (!dangling)
            return true;
        std::size_t begin = static_cast<std::size_t>(a.name.data() - tag.data());
        if (begin > 0 && isBlank(tag[begin - 1]))
            --begin;
        const std::size_t end = static_cast<std::size_t>(a.rawValue.data() + a.rawValue.size() - tag.data()) + 1;
        dangling->push_back({at + begin, at + end});
    }
    return found;
}

// True when the holder element [at, end) (its start tag ending at `tagEnd`) holds a reference
// whose relationship is gone and that it is the smallest holder of: on its own start tag or on
// an element inside it, apart from links, from holders inside it (they decide for themselves)
// and from the content of a text box (whose paragraphs' runs have holders of their own).
bool holdsDanglingReference(std::string_view text, std::size_t at, std::size_t tagEnd, std::size_t end,
                            std::string_view prefix, const ReferenceTargets& targets)
{
    if (danglingAttributes(text, at, tagEnd, prefix, targets, nullptr))
        return true;
    std::size_t pos = tagEnd + 1;
    while ((pos = text.find('<', pos)) < end) {
        if (pos + 1 >= end || text[pos + 1] == '/' || text[pos + 1] == '?' || text[pos + 1] == '!') {
            ++pos;
            continue;
        }
        const std::string_view name = markup::tagName(text, pos);
        const std::string_view local = markup::localName(name);
        const std::size_t innerEnd = markup::findTagEnd(text, pos);
        if (innerEnd == std::string_view::npos || innerEnd >= end)
            return false;
        if ((isOneOf(local, kReferenceHolders) || local == "txbxContent") && !markup::isSelfClosing(text, innerEnd)) {
            pos = markup::matchingEnd(text, name, innerEnd + 1);
            continue;
        }
        if (!isOneOf(local, kLinks) && danglingAttributes(text, pos, innerEnd, prefix, targets, nullptr))
            return true;
        pos = innerEnd + 1;
    }
    return false;
}

// Finds from `pos` on what in a document part names a relationship or a part that is gone, and
// appends what to cut: a reference element of kReferenceElements whose relationship or part is
// gone; a holder (kReferenceHolders) that holds a reference of the relationships namespace
// (`prefix`) whose relationship is gone; such an attribute of a link (kLinks); any other
// element with such an attribute. Returns where the scan stopped: the end of the text, or,
// when the text is not `whole` (more may follow), the '<' of the first tag whose reading would
// depend on what follows, so that a scan of the text in pieces cuts what a scan of the whole
// text cuts.
std::size_t scanReferences(std::string_view text, std::size_t pos, bool whole, const ReferenceTargets& targets,
                           std::string_view prefix, std::vector<Cut>& cuts)
{
    const std::string idName = std::string(prefix) + ":id";
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        if (pos + 1 >= text.size()) {
            if (!whole)
                return pos;
            ++pos;
            continue;
        }
        if (text[pos + 1] == '/' || text[pos + 1] == '?' || text[pos + 1] == '!') {
            ++pos;
            continue;
        }
        const std::string_view name = markup::tagName(text, pos);
        if (!whole && pos + 1 + name.size() >= text.size())
            return pos; // the name may go on
        const std::size_t tagEnd = markup::findTagEnd(text, pos);
        if (tagEnd == std::string_view::npos) {
            // Cut by the end of the text, the tag may still end; cut by another tag, it never will.
            if (!whole && text.find('<', pos + 1) == std::string_view::npos)
                return pos;
            ++pos;
            continue;
        }
        const std::string_view local = markup::localName(name);
        const std::string_view startTag = text.substr(pos, tagEnd + 1 - pos);
        const bool holder = isOneOf(local, kReferenceHolders);
        bool cut = false;
        if (isOneOf(local, kReferenceElements)) {
            std::string_view id;
            if (local == "headerReference" || local == "footerReference")
                cut = !markup::findAttribute(startTag, idName, id) ||
                      targets.relationshipIds.count(markup::decodeEntities(id)) == 0;
            else if (local == "footnoteReference")
                cut = !targets.footnotes;
            else if (local == "endnoteReference")
                cut = !targets.endnotes;
            else
                cut = !targets.comments;
        } else if (!holder) {
            std::vector<Cut> attributes;
            if (!danglingAttributes(text, pos, tagEnd, prefix, targets, &attributes)) {
                pos = tagEnd + 1;
                continue;
            }
            if (isOneOf(local, kLinks)) {
                cuts.insert(cuts.end(), attributes.begin(), attributes.end());
                pos = tagEnd + 1;
                continue;
            }
            cut = true;
        }
        if (!cut && !holder) {
            pos = tagEnd + 1;
            continue;
        }
        std::size_t end = tagEnd + 1;
        if (!markup::isSelfClosing(text, tagEnd)) {
            end = markup::matchingEnd(text, name, end);
            if (end == std::string_view::npos) {
                if (!whole)
                    return pos;
                pos = tagEnd + 1;
                continue; // an element without its end: leave it to the reader
            }
        }
        if (holder)
            cut = holdsDanglingReference(text, pos, tagEnd, end, prefix, targets);
        if (cut) {
            cuts.push_back({pos, end});
            pos = end;
        } else {
            pos = tagEnd + 1;
        }
    }
    return text.size();
}

} // namespace

std::optional<std::string> removeDanglingReferences(std::string_view documentXml, const ReferenceTargets& targets)
{
    std::vector<Cut> cuts;
    (void)scanReferences(documentXml, 0, true, targets, relationshipsPrefix(documentXml), cuts);
    if (cuts.empty())
        return std::nullopt;
    return markup::applyCuts(documentXml, cuts);
}

ReferenceFilter::ReferenceFilter(ReferenceTargets targets, std::function<bool(std::string_view)> write)
    : m_targets(std::move(targets)), m_write(std::move(write))
{
}

bool ReferenceFilter::write(std::string_view bytes)
{
    if (!m_ok)
        return false;
    if (!m_started) {
        if (m_held.size() + bytes.size() < kRootTagWindow) {
            m_held.append(bytes);
            return true;
        }
        // The root start tag lies in the first 64 KB: it is read from the bytes held and the
        // first of these, which are then passed on where they lie (a first block of many MB is
        // not copied, and a reference element inside it is decided within it).
        std::string window = m_held;
        window.append(bytes.substr(0, kRootTagWindow - m_held.size()));
        m_prefix = relationshipsPrefix(window);
        m_started = true;
        if (!m_held.empty() && !pass(m_held, false))
            return false;
    }
    // Bytes held undecided: a tag cut by the end of the last piece is decided by the first bytes
    // that follow; an element whose end has not come takes the rest of them at once (held text
    // that grew in steps would be copied again at every step).
    for (bool first = true; !m_held.empty() && !bytes.empty(); first = false) {
        const std::size_t take = first ? std::min(bytes.size(), kHeldStep) : bytes.size();
        m_held.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        // After an element left undecided, wait until the text held has doubled, so that no
        // stretch of the part is scanned more than a few times.
        if (bytes.empty() && m_held.size() < m_rescanAt)
            return true;
        if (!pass(m_held, false))
            return false;
        if (m_held.size() <= take) {
            // What is still undecided lies in the new bytes, just before the rest.
            bytes = std::string_view(bytes.data() - m_held.size(), bytes.size() + m_held.size());
            m_held.clear();
        }
    }
    return bytes.empty() || pass(bytes, false);
}

bool ReferenceFilter::finish()
{
    return m_ok && pass(m_held, true);
}

bool ReferenceFilter::pass(std::string_view text, bool whole)
{
    if (!m_started) {
        m_prefix = relationshipsPrefix(text);
        m_started = true;
    }
    std::vector<Cut> cuts;
    const std::size_t stop = scanReferences(text, 0, whole, m_targets, m_prefix, cuts);
    std::size_t at = 0;
    for (const Cut& c : cuts) {
        m_ok = m_ok && (c.begin == at || m_write(text.substr(at, c.begin - at)));
        at = c.end;
    }
    m_ok = m_ok && (stop == at || m_write(text.substr(at, stop - at)));
    if (text.data() == m_held.data())
        m_held.erase(0, stop);
    else
        m_held.assign(text.substr(stop));
    m_rescanAt = m_held.size() * 2;
    return m_ok;
}

} // namespace document
