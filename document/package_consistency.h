// Makes a rebuilt package tell the truth about itself. The rebuild carries only some parts of
// the damaged package over, but the relationships, content types and paragraph markup it
// copies still name the parts it left behind, and the copied markup may use namespace prefixes
// that the template's document start tag does not declare. Other programs refuse such a
// package. These functions drop what points nowhere and declare what is used, working on the
// bytes as the rest of the document code does (no XML library); everything they do not touch
// stays byte for byte as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace document {

// The part names of an unpacked package folder: '/'-separated paths of its regular files
// relative to the folder, without a leading '/'. Package part names compare without regard to
// case, so lookups do too.
class PartSet {
public:
    // Every regular file below `folder` (links are neither listed nor followed).
    static PartSet scanFolder(const std::string& folder);

    void add(std::string_view partName);
    void remove(std::string_view partName);
    bool contains(std::string_view partName) const;

private:
    std::unordered_set<std::string> m_names; // upper-cased
};

// Resolves a relationship target against the folder of its source part ("word/" for
// word/document.xml, "" at the package root): a leading '/' starts at the root, "." and ".."
// steps apply, a "#fragment" is dropped and %XX escapes are decoded. nullopt when the target
// climbs out of the package or is empty.
std::optional<std::string> resolvePartName(std::string_view sourceFolder, std::string_view target);

// Removes from a relationship part every Relationship element whose target is internal (no
// TargetMode="External") and resolves to no part of `parts`. A target that names no part at all
// (a scheme, as in "http:" or "mailto:", or only a fragment, "#bookmark") is kept as it is.
// nullopt when nothing is removed.
std::optional<std::string> dropDanglingRelationships(std::string_view relsXml, std::string_view sourceFolder,
                                                     const PartSet& parts);

// The part names that the picture relationships (Type ".../image") of a relationship part
// name, resolved against `sourceFolder` as resolvePartName does, in the order they are listed;
// external targets and targets that name no part are left out.
std::vector<std::string> pictureTargets(std::string_view relsXml, std::string_view sourceFolder);

// Removes from a content-types part every Override element whose PartName is not in `parts`.
// Default elements stay. nullopt when nothing is removed.
std::optional<std::string> dropDanglingOverrides(std::string_view contentTypesXml, const PartSet& parts);

// Adds to a content-types part a type for every part of `partNames` that it gives none (no
// Override of that name, no Default of its extension): an Override for the package's known
// parts (styles, settings, numbering, theme, properties, ...), a Default for a known picture or
// package extension, else an Override with the type `typeOfPart` (when given) returns for the
// part's name. Parts still without a type are appended to `untyped` (when given). nullopt when
// nothing is added or the part has no closing tag to add before.
std::optional<std::string> addMissingContentTypes(std::string_view contentTypesXml,
                                                  const std::vector<std::string>& partNames,
                                                  const std::function<std::string(const std::string&)>& typeOfPart = {},
                                                  std::vector<std::string>* untyped = nullptr);

// The content type of a picture known by its first bytes: PNG, JPEG, GIF, BMP, WMF (with or
// without its placeable header) or EMF; empty for anything else.
std::string_view pictureTypeOf(std::string_view firstBytes);

// True when a package relationship part holds a main document relationship (transitional or
// strict) whose internal target resolves to `mainPart` (compared without regard to case).
bool hasMainDocumentRelationship(std::string_view packageRelsXml, std::string_view mainPart);

// What the document part's references may still point at, read from its relationship part
// after the dangling relationships were dropped.
struct ReferenceTargets {
    std::unordered_set<std::string> relationshipIds;
    bool comments = false;
    bool footnotes = false;
    bool endnotes = false;
    bool operator==(const ReferenceTargets&) const = default;
};
ReferenceTargets readReferenceTargets(std::string_view documentRelsXml);

// Removes from a document part the header and footer references whose relationship is gone,
// and the comment range and reference marks, footnote references and endnote references whose
// part is gone. Of every other reference of the relationships namespace (r:id, r:embed, r:link,
// r:dm, ...) whose relationship is gone, it removes the smallest run content that holds it (the
// w:drawing, w:object or w:pict: a chart, a diagram, an embedded object whose part was not
// carried over), so that the run keeps its text; from a link (w:hyperlink, a:hlinkClick,
// a:hlinkHover) only the attribute; elsewhere the element that bears it. nullopt when nothing is
// removed.
std::optional<std::string> removeDanglingReferences(std::string_view documentXml, const ReferenceTargets& targets);

// removeDanglingReferences on a document part while it is written: the part is handed in
// pieces to write() (finish() after the last) and comes out through `write`, in order, exactly
// as removeDanglingReferences would leave the whole part. What cannot be decided yet is held
// back: the first 64 KB (the root start tag there names the relationships prefix) and, from a
// reference element on, the text up to its end (in a damaged part it may never come, and the
// rest of the part is then held to the end). False once `write` failed; nothing is written
// after that.
class ReferenceFilter {
public:
    ReferenceFilter(ReferenceTargets targets, std::function<bool(std::string_view bytes)> write);
    [[nodiscard]] bool write(std::string_view bytes);
    [[nodiscard]] bool finish();

private:
    bool pass(std::string_view text, bool whole);

    ReferenceTargets m_targets;
    std::function<bool(std::string_view)> m_write;
    std::string m_prefix; // the prefix of the relationships namespace
    std::string m_held;   // bytes not decided yet
    std::size_t m_rescanAt = 0;
    bool m_started = false; // the prefix is known
    bool m_ok = true;
};

// True when the file or every XML part (".xml", ".rels") below the folder at `path` is
// well-formed (isWellFormedXml); other files, and the parts for which `matters` (when given)
// returns false, are not looked at. A path that does not exist is trivially sound.
bool partsAreWellFormed(const std::string& path, const std::function<bool(const std::string& path)>& matters = {});

// Runs the passes over an assembled package folder: removes relationship parts whose source
// part is missing, drops dangling relationships from every relationship part, completes
// "[Content_Types].xml" so that every part has a type (by its name or extension, else a picture
// by its first bytes, else "application/octet-stream" for a part that a relationship names; a
// part of unknown kind that nothing names is removed, with its own relationship part) and
// drops its dangling overrides, then removes the dangling references from
// "word/document.xml". No part is added. False when a part that needed a change could not be
// rewritten (the others are still done).
[[nodiscard]] bool makePackageConsistent(const std::string& packageFolder);
// The passes of makePackageConsistent but the last (the document part's references).
[[nodiscard]] bool makePartsConsistent(const std::string& packageFolder);
// The last pass: removes from "word/document.xml" the references whose relationship or part is
// gone by the targets of documentReferenceTargets. False when a needed rewrite failed.
[[nodiscard]] bool removeDanglingDocumentReferences(const std::string& packageFolder);
// What the references of "word/document.xml" may point at, read from
// "word/_rels/document.xml.rels" (none when it cannot be read).
ReferenceTargets documentReferenceTargets(const std::string& packageFolder);

// The part names below `folder`, as PartSet::scanFolder finds them, in listing order.
std::vector<std::string> listPartNames(const std::string& folder);

} // namespace document
