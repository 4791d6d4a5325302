// Feeds arbitrary bytes as the damaged document part through the block scan and the rebuild's
// body copy, namespace merge and reference removal, and as relationship and content-type parts
// through the consistency pass. Whatever the bytes, the rebuilt part must be well-formed: a
// damaged part may lose blocks, never make the package unreadable.
#include "document/body_copy.h"
#include "document/document_xml_parser.h"
#include "document/package_consistency.h"
#include "document/root_namespaces.h"
#include "document/well_formed.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                            "<w:document xmlns:ve=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CDocumentXmlParser parser;
    if (!parser.m_file.openBytes(bytes))
        return 0;
    parser.ScanBlockBoundaries();
    parser.CollapseTableBoundaries();

    const std::string header = document::mergeRootNamespaces(kHeader, bytes);
    if (!document::isWellFormedXml(header + "</w:document>"))
        std::abort();
    const std::unordered_set<std::string> prefixes = document::rootDeclaredPrefixes(header);
    document::WellFormedOptions options;
    options.declaredPrefixes = &prefixes;
    options.allowProlog = false;
    options.allowSiblings = true;

    std::vector<document::BlockEntry> entries;
    for (const BlockBoundary& b : parser.m_blockBoundaries)
        entries.push_back({document::blockKindOf(b.kind.name()), b.offset});
    std::string part = header + "<w:body>";
    std::vector<std::size_t> pieceEnds = {header.size(), part.size()};
    const bool written = document::writeBodyBlocks(
        entries,
        [&](std::int64_t offset, char* dest, std::size_t n) -> std::size_t {
            return offset < 0 ? 0 : parser.m_file.readAt(static_cast<std::uint64_t>(offset), dest, n);
        },
        [&](std::string_view b) {
            part.append(b);
            pieceEnds.push_back(part.size());
            return true;
        },
        [&](std::string_view block) { return document::isWellFormedXml(block, options); });
    part += "</w:body></w:document>";
    if (!written || !document::isWellFormedXml(part))
        std::abort();

    // The references go; what stays is still well-formed. Removed while the part is written in
    // the rebuild's pieces, they leave the same bytes.
    const auto fixed = document::removeDanglingReferences(part, document::ReferenceTargets{});
    if (fixed && !document::isWellFormedXml(*fixed))
        std::abort();
    std::string filtered;
    document::ReferenceFilter filter({}, [&](std::string_view b) {
        filtered.append(b);
        return true;
    });
    std::size_t at = 0;
    for (const std::size_t end : pieceEnds) {
        (void)filter.write(std::string_view(part).substr(at, end - at));
        at = end;
    }
    if (!filter.write(std::string_view(part).substr(at)) || !filter.finish() || filtered != fixed.value_or(part))
        std::abort();

    // The same bytes as relationship and content-type parts: cutting whole elements out of a
    // well-formed part keeps it well-formed.
    document::PartSet parts;
    parts.add("word/styles.xml");
    const bool soundInput = document::isWellFormedXml(bytes);
    for (const auto& fixed :
         {document::dropDanglingRelationships(bytes, "word/", parts), document::dropDanglingOverrides(bytes, parts)}) {
        if (fixed && soundInput && !document::isWellFormedXml(*fixed))
            std::abort();
    }
    (void)document::addMissingContentTypes(bytes, {"word/media/image1.png", "word/numbering.xml"});
    (void)document::readReferenceTargets(bytes);
    return 0;
}
