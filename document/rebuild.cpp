// The Advanced repair of the document part: the template's part is rewritten with the damaged
// part's top-level paragraphs and tables, eleven parts of the damaged package are moved over the
// template's, and the result is made consistent so that other programs open it.
#include "document/document_xml_parser.h"

#include "document/body_copy.h"
#include "document/folder_listing.h"
#include "document/package_consistency.h"
#include "document/package_parts.h"
#include "document/root_namespaces.h"
#include "document/well_formed.h"
#include "platform/core/temp_folder.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr std::string_view kBodyStart = "<w:body>";
constexpr std::string_view kClosing = "</w:body></w:document>";

// The damaged part's root start tag is looked for in this many first bytes; Word writes it
// within the first few hundred, with every namespace declaration of the part.
constexpr std::size_t kRootTagWindow = std::size_t{64} * 1024;

// The moves, in their order: the name under the package folder.
constexpr const char16_t* kMovedParts[] = {
    u"[Content_Types].xml",  // content types (file)
    u"_rels",                // package relationships (folder)
    u"docProps",             // document properties (folder)
    u"word/settings.xml",    // settings (file)
    u"word/styles.xml",      // styles (file)
    u"word/_rels",           // the document part's relationships (folder)
    u"word/media",           // images and other media (folder)
    u"word/fontTable.xml",   // font table (file)
    u"word/theme",           // theme (folder)
    u"word/numbering.xml",   // numbering (file)
    u"word/webSettings.xml", // web settings (file)
};

document::BlockKind blockKindOf(BlockKindName::Code code)
{
    switch (code) {
    case BlockKindName::Code::ParaStart:
        return document::BlockKind::ParaStart;
    case BlockKindName::Code::ParaEnd:
        return document::BlockKind::ParaEnd;
    case BlockKindName::Code::TableStart:
        return document::BlockKind::TableStart;
    case BlockKindName::Code::TableEnd:
        return document::BlockKind::TableEnd;
    case BlockKindName::Code::None:
        break;
    }
    return document::BlockKind::Other;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The part that the relationship part `name` (relative to a package folder) belongs to:
// "word/_rels/header1.xml.rels" gives "word/header1.xml". Empty for the package's own
// "_rels/.rels" and for any name that is not a relationship part.
std::string relationshipOwner(std::string_view name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos || !name.ends_with(".rels"))
        return {};
    const std::string_view folder = name.substr(0, slash);
    const std::string_view file = name.substr(slash + 1);
    const std::size_t parentSlash = folder.rfind('/');
    if ((parentSlash == std::string_view::npos ? folder : folder.substr(parentSlash + 1)) != "_rels")
        return {};
    const std::string_view parent =
        parentSlash == std::string_view::npos ? std::string_view() : folder.substr(0, parentSlash + 1);
    return std::string(parent) + std::string(file.substr(0, file.size() - 5));
}

// Writes the new part through a buffer of its own; remembers the first failure and its errno.
class PartWriter {
public:
    explicit PartWriter(int fd) : m_fd(fd) { m_buffer.reserve(kFlushSize); }
    ~PartWriter() { (void)close(); }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    bool write(std::string_view bytes)
    {
        if (!m_ok)
            return false;
        if (m_buffer.size() + bytes.size() > kFlushSize) {
            if (!flush())
                return false;
            if (bytes.size() >= kFlushSize)
                return writeOut(bytes);
        }
        m_buffer.append(bytes);
        return true;
    }

    // Flushes and closes; false when any write or the close failed.
    bool close()
    {
        if (m_fd < 0)
            return m_ok;
        flush();
        if (::close(m_fd) != 0 && m_ok) {
            m_ok = false;
            m_error = errno;
        }
        m_fd = -1;
        return m_ok;
    }
    // The errno of the first write or close that failed; 0 when none did.
    int error() const { return m_error; }

private:
    static constexpr std::size_t kFlushSize = 1 << 20;

    bool flush()
    {
        const bool ok = writeOut(m_buffer);
        m_buffer.clear();
        return ok;
    }

    bool writeOut(std::string_view bytes)
    {
        while (m_ok && !bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_ok = false;
                m_error = n < 0 ? errno : EIO;
            } else {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        return m_ok;
    }

    int m_fd;
    bool m_ok = true;
    int m_error = 0;
    std::string m_buffer;
};

// Writes the new document part beside the template's and renames it over it: `header`,
// "<w:body>", the damaged part's blocks, the closing, with the references that `targets` leaves
// dangling removed as the part is written. False, with the template's own part in place, when
// the new part cannot be created or written whole; `error` then receives the errno of the call
// that failed (0 when none did: a block source that failed).
bool writeRebuiltPart(const std::string& templatePart, const std::string& header, std::size_t entryCount,
                      const document::EntryAt& entryAt, const document::ReadAt& read,
                      const document::ReferenceTargets& targets, int& error)
{
    // A failure (a full disk) leaves the template's own part, never a part cut short.
    const std::string newPart = templatePart + ".rebuild";
    ::unlink(newPart.c_str());
    const int fd = platform::openWorkFile(newPart, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = errno;
        return false;
    }
    PartWriter out(fd);
    document::ReferenceFilter filter(targets, [&out](std::string_view bytes) { return out.write(bytes); });
    // A block that would not parse (garbage inside a damaged part) is left out: one such
    // block would make the whole package unreadable.
    const std::unordered_set<std::string> prefixes = document::rootDeclaredPrefixes(header);
    document::WellFormedOptions blockOptions;
    blockOptions.declaredPrefixes = &prefixes;
    blockOptions.allowProlog = false;
    blockOptions.allowSiblings = true; // a self-closing paragraph copies up to the next end tag
    const bool written =
        filter.write(header) && filter.write(kBodyStart) &&
        document::writeBodyBlocks(
            entryCount, entryAt, read, [&filter](std::string_view bytes) { return filter.write(bytes); },
            [&blockOptions](std::string_view block) { return document::isWellFormedXml(block, blockOptions); }) &&
        filter.write(kClosing) && filter.finish();
    const bool closed = out.close();
    error = out.error();
    if (closed && written && ::rename(newPart.c_str(), templatePart.c_str()) != 0)
        error = errno;
    else if (closed && written)
        return true;
    ::unlink(newPart.c_str());
    return false;
}

std::string upperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The pictures that the damaged package's document part relationships name outside the moved
// parts and folders: a target absolute at the package root ("/media/image.png") or one that
// leads out of "word/media" from the document part's folder ("../media/image.png"). They are
// carried with the moves, or the pictures would lose their parts. Only where those
// relationships are to be moved (`movable`), and only regular files of the source folder for
// which the template folder has no part of that name; names as the source folder spells them
// (part names compare without regard to case), relative to the package folder.
std::vector<std::string> picturesOutsideTheMoves(const std::string& sourcePrefix, const std::string& templatePrefix,
                                                 const std::function<bool(const char16_t* name)>& movable)
{
    std::vector<std::string> pictures;
    const std::string relsName = "word/_rels/document.xml.rels";
    if (!exists(sourcePrefix + relsName) || !movable(u"word/_rels"))
        return pictures;
    const auto rels = document::readWholeFile(sourcePrefix + relsName);
    if (!rels)
        return pictures;
    std::unordered_map<std::string, std::string> onDisk; // upper-cased part name -> as the folder has it
    for (std::string& name : document::listPartNames(sourcePrefix))
        onDisk.emplace(upperAscii(name), std::move(name));
    for (const std::string& target : document::pictureTargets(*rels, "word/")) {
        const auto found = onDisk.find(upperAscii(target));
        if (found == onDisk.end())
            continue;
        const std::string& name = found->second;
        const bool moved = std::any_of(std::begin(kMovedParts), std::end(kMovedParts), [&](const char16_t* m) {
            const std::string movedName = platform::toUtf8(m);
            return name == movedName || name.starts_with(movedName + "/");
        });
        if (moved || exists(templatePrefix + name) ||
            std::find(pictures.begin(), pictures.end(), name) != pictures.end())
            continue;
        pictures.push_back(name);
    }
    return pictures;
}

// Moves the part `name` from the source folder to the template folder, making the folders it
// lies in. A part that cannot be moved stays behind; the consistency pass then drops what names
// it.
void carryPart(const std::string& sourcePrefix, const std::string& templatePrefix, const std::string& name)
{
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        (void)::mkdir((templatePrefix + name.substr(0, slash)).c_str(), 0755);
    (void)std::rename((sourcePrefix + name).c_str(), (templatePrefix + name).c_str());
}

// The targets that the document part's references will have once the moves and the
// consistency pass are done, foreseen before the moves: the document part's relationships that
// will be there (the damaged package's when its "word/_rels" is to be moved), less those whose
// target will be missing. `movable` tells whether a part is to be moved, as the moves decide;
// `carried` names the parts carried besides.
document::ReferenceTargets foreseeReferenceTargets(const std::string& sourcePrefix, const std::string& templatePrefix,
                                                   const std::function<bool(const char16_t* name)>& movable,
                                                   const std::vector<std::string>& carried)
{
    std::vector<std::string> moved;
    for (const char16_t* name : kMovedParts) {
        const std::string movedName = platform::toUtf8(name);
        if (exists(sourcePrefix + movedName) && movable(name))
            moved.push_back(movedName);
    }
    const auto isMoved = [&](std::string_view part) {
        return std::any_of(moved.begin(), moved.end(), [&](const std::string& m) {
            return part == m || (part.starts_with(m) && part[m.size()] == '/');
        });
    };
    document::PartSet parts;
    for (const std::string& name : document::listPartNames(templatePrefix)) {
        if (!isMoved(name))
            parts.add(name);
    }
    for (const std::string& m : moved) {
        struct stat st {};
        if (::lstat((sourcePrefix + m).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            parts.add(m);
        for (const std::string& name : document::listPartNames(sourcePrefix + m))
            parts.add(m + "/" + name);
    }
    for (const std::string& name : carried)
        parts.add(name);
    const std::string relsName = "word/_rels/document.xml.rels";
    const auto rels = document::readWholeFile((isMoved(relsName) ? sourcePrefix : templatePrefix) + relsName);
    if (!rels)
        return document::readReferenceTargets({});
    const auto kept = document::dropDanglingRelationships(*rels, "word/", parts);
    return document::readReferenceTargets(kept ? *kept : *rels);
}

} // namespace

int CDocumentXmlParser::RebuildDocumentXml(const std::u16string& sourceFolder, const std::u16string& templateFolder)
{
    m_writeError = 0;
    const std::string templatePart = platform::toUtf8(platform::joinPath(templateFolder, u"word/document.xml"));
    const std::string sourcePart = platform::toUtf8(platform::joinPath(sourceFolder, u"word/document.xml"));

    // The template's header: its part up to the first "<w:body>", read as a NUL-ended text.
    const auto templateBytes = document::readWholeFile(templatePart);
    if (!templateBytes)
        return 0;
    const std::string_view templateText(templateBytes->c_str());
    const std::size_t bodyAt = templateText.find(kBodyStart);
    if (bodyAt == std::string_view::npos)
        return 0;
    std::string header(templateText.substr(0, bodyAt));

    // A relationship part whose own part ends up neither in the template folder nor among the
    // moved parts is removed from the package afterwards: whether it parses does not matter.
    const std::string sourcePrefix = platform::toUtf8(platform::joinPath(sourceFolder, u""));
    const std::string templatePrefix = platform::toUtf8(platform::joinPath(templateFolder, u""));
    const auto matters = [&](const std::string& path) {
        const std::string owner = relationshipOwner(std::string_view(path).substr(sourcePrefix.size()));
        if (owner.empty() || exists(templatePrefix + owner))
            return true;
        for (const char16_t* moved : kMovedParts) {
            const std::string movedName = platform::toUtf8(moved);
            if (owner == movedName || owner.starts_with(movedName + "/"))
                return exists(sourcePrefix + owner);
        }
        return false;
    };
    const auto movable = [&](const char16_t* name) {
        const std::u16string source = platform::joinPath(sourceFolder, name);
        // A part that the damage cut short or garbled stays behind, and the template keeps its
        // own: a package with one part that does not parse opens nowhere.
        if (!document::partsAreWellFormed(platform::toUtf8(source), matters))
            return false;
        // The package relationships must lead to the document part, or no reader finds it:
        // the template keeps its own unless the moved ones have a main relationship to it.
        if (std::u16string_view(name) == u"_rels") {
            const auto rels = document::readWholeFile(platform::toUtf8(platform::joinPath(source, u".rels")));
            if (!rels || !document::hasMainDocumentRelationship(*rels, "word/document.xml"))
                return false;
        }
        return true;
    };

    const document::ReadAt read = [this](std::int64_t offset, char* dest, std::size_t size) -> std::size_t {
        return offset < 0 ? 0 : m_file.readAt(static_cast<std::uint64_t>(offset), dest, size);
    };
    // The blocks are read from the scan's list in place, which is emptied at the end.
    const document::EntryAt entryAt = [this](std::size_t k) {
        const BlockBoundary& b = m_blockBoundaries[k];
        return document::BlockEntry{blockKindOf(b.kind.code()), b.offset};
    };
    const std::vector<std::string> pictures = picturesOutsideTheMoves(sourcePrefix, templatePrefix, movable);
    // The targets the new part's references were written for, when it was written.
    std::optional<document::ReferenceTargets> writtenFor;
    if (exists(sourcePart) && exists(templatePart)) {
        if (m_file.isOpen())
            header = document::mergeRootNamespaces(header, m_file.bytes().substr(0, kRootTagWindow));
        // A part that could not be written whole would make a package nobody opens; the run
        // stops before the moves, and the source keeps its parts.
        const document::ReferenceTargets targets =
            foreseeReferenceTargets(sourcePrefix, templatePrefix, movable, pictures);
        if (!writeRebuiltPart(templatePart, header, m_blockBoundaries.size(), entryAt, read, targets, m_writeError))
            return 0;
        writtenFor = targets;
    }
    for (const char16_t* name : kMovedParts) {
        if (movable(name))
            document::ReplacePackagePart(platform::joinPath(sourceFolder, name),
                                         platform::joinPath(templateFolder, name));
    }
    for (const std::string& name : pictures)
        carryPart(sourcePrefix, templatePrefix, name);

    // What was carried over still names what was not: drop those names so the package opens.
    // The new part's references went as it was written; should the moves have left other
    // targets than foreseen (a move that failed), it is written once more for those.
    const std::string packageFolder = platform::toUtf8(templateFolder);
    (void)document::makePartsConsistent(packageFolder);
    if (!writtenFor)
        (void)document::removeDanglingDocumentReferences(packageFolder);
    else if (const document::ReferenceTargets targets = document::documentReferenceTargets(packageFolder);
             targets != *writtenFor) {
        // Should this fail, the part written first stays, whole.
        int ignored = 0;
        (void)writeRebuiltPart(templatePart, header, m_blockBoundaries.size(), entryAt, read, targets, ignored);
    }
    // Emptied with its memory.
    std::vector<BlockBoundary>().swap(m_blockBoundaries);
    return 1;
}

void CDocumentXmlParser::ReplacePackagePart(const std::u16string& sourcePath, const std::u16string& targetPath)
{
    document::ReplacePackagePart(sourcePath, targetPath);
}

bool CDocumentXmlParser::ShellDeletePath(const std::u16string& path)
{
    return document::ShellDeletePath(path);
}
