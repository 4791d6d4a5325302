// The document parser: reads the Word document part "word/document.xml" of an unpacked package
// into a flat document model without an XML parser, writes the HTML preview of that model, and
// (in the Advanced mode) rebuilds a document part and zips the repaired package.
//
// How the parser reads. Every step recognises fixed tag texts at every byte position p of a
// range: at p it "reads" a short chain of fixed-length byte buffers one after the other (the
// first from p, the next right after it, ...) and compares each buffer with its tag. A match
// records p, not the position at which the tag itself begins, so every recorded offset is
// shifted from its tag by the lengths read before that tag's buffer (the shifts are listed with
// each step below). Near the end of the part a read gets fewer bytes than asked; the rest of its
// buffer then keeps what the previous position of the same step left there (each step starts
// with zeroed buffers). The part is read into memory once and searched for the tags' bytes a
// vector at a time, which gives exactly the offsets and matches of that per-byte reading, short
// reads included.
//
// Text taken from the part is its bytes widened one for one (byte value = character code, no
// UTF-8 decoding, entities stay escaped) and ends at the first zero byte. It is widened straight
// from the part held in memory: no read buffers are allocated, kept or freed.
//
// Threads: one parser serves one recovery run on the thread that calls it. Progress goes to
// `m_hProgressWnd` as WM_PROGRESS_SETRANGE / WM_PROGRESS_SETPOS, sent synchronously. Every step
// polls the application's busy flag `m_bProcessRunning` (platform::isProcessRunning) at least
// once per 64 KiB of positions and before every list entry; when it reads 0 the step ends as if
// it had reached its end and returns its normal result. A flag cleared by the receiver of a
// progress message takes effect at the position right after that message.
#pragma once

#include "document/run_list.h"
#include "platform/core/message_target.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ZipWriterHandle;

// The kind of a block boundary: one of the four names "ParaStart", "ParaEnd", "TableStart",
// "TableEnd", or "" (a fresh boundary). It is held in one byte, so that a boundary takes eight
// bytes whatever the part holds, and reads and compares as its name. Made from any other text it
// is "".
class BlockKindName {
public:
    enum class Code : std::uint8_t { None, ParaStart, ParaEnd, TableStart, TableEnd };

    BlockKindName() = default;
    BlockKindName(Code code) : m_code(code) {}
    BlockKindName(std::u16string_view name) : m_code(codeOf(name)) {}
    BlockKindName(const std::u16string& name) : m_code(codeOf(name)) {}
    BlockKindName(const char16_t* name) : m_code(codeOf(name)) {}

    Code code() const { return m_code; }
    std::u16string_view name() const;
    operator std::u16string_view() const { return name(); }
    friend bool operator==(BlockKindName a, BlockKindName b) = default;

private:
    static Code codeOf(std::u16string_view name);
    Code m_code = Code::None;
};

// One paragraph or table boundary found by the block scan.
//   kind "ParaStart":  "<w:p w:rsidR" begins at offset
//   kind "ParaEnd":    "</w:p>"       begins at offset + 12
//   kind "TableStart": "<w:tbl>"      begins at offset + 18
//   kind "TableEnd":   "</w:tbl>"     begins at offset + 25
struct BlockBoundary {
    BlockKindName kind;
    std::int32_t offset = 0;
};
static_assert(sizeof(BlockBoundary) == 8, "a boundary costs eight bytes: a part may hold millions");

// One row, cell or cell-paragraph tag found by the table steps: kind 'S' (start tag) or 'E' (end
// tag), and the scan position at which it was recognised.
struct TagPosition {
    char kind = 0;
    std::int32_t offset = 0;
};

// The formatting in force: what the last run-properties element read set. Strings hold the
// attribute values as written in the part, or "Default" / "NULL" where the key was absent.
struct RunFormat {
    std::u16string font;          // "w:rFonts w:ascii=" value, or "Default"
    std::u16string color;         // "<w:color w:val=" value, or "NULL"
    std::u16string themeColor;    // "w:themeColor=" value, or "NULL"
    std::u16string themeShade;    // "w:themeShade=" value, or "NULL"
    std::int32_t size = 0;        // whole points: the "<w:sz w:val=" half-points / 2, kept when absent
    std::u16string highlight;     // "<w:highlight w:val=" value, or "NULL"
    std::u16string underline;     // "<w:u w:val=" value, or "NULL"
    std::u16string lang;          // " <w:lang w:val=" value, or "Default"
    bool italic = false;          // "<w:i/>" present
    bool bold = false;            // "<w:b/>" present
    bool underlined = false;      // "<w:u w:val=" present
    bool numbered = false;        // the paragraph being read has numbering properties
    std::u16string justification; // the paragraph's "<w:jc w:val=" value, or "NULL"
};

// One element of the document model: a text run, or a paragraph-end record (paragraphEnd true,
// all nine strings "###", size 9999) after the runs of each paragraph outside tables.
struct RunRecord {
    std::u16string font;
    std::u16string color;
    std::u16string themeColor;
    std::u16string themeShade;
    std::int32_t size = 0;
    std::u16string highlight;
    std::u16string underline;
    std::u16string lang;
    bool italic = false;
    bool bold = false;
    bool underlined = false;
    std::u16string text;       // the run's text (widened bytes, entities as written)
    bool paragraphEnd = false; // true only in a paragraph-end record
    bool inTable = false;
    bool numbered = false;
    std::u16string justification;
    std::int32_t row = 0;  // 1-based table row; 0 outside tables
    std::int32_t cell = 0; // 1-based cell within its row; 0 outside tables
};

namespace document {

// The document part held in memory: the parser's file object. Opening reads the whole file once;
// reads after that are copies out of memory with the short-read rule of a file (a read at or
// near the end copies fewer bytes, or none).
class PartFile {
public:
    // Parts at or above this size are refused: offsets in the model are 32-bit.
    static constexpr std::uint64_t kMaxLength = 0x80000000u;
    // Zero bytes kept after the part's last byte, so that a tag comparison may load a whole
    // word at any position of the part.
    static constexpr std::size_t kPadding = 16;

    // Reads the regular file at `path` (UTF-16) whole. False, and closed, when it cannot be
    // opened or read, is not a regular file, holds kMaxLength bytes or more, or would not fit
    // with its model in the memory the process can still take (document::partFitsInMemory).
    [[nodiscard]] bool open(const std::u16string& path);
    // Takes `bytes` as the part's content (for programs that already hold the part in memory).
    // False, and closed, when it holds kMaxLength bytes or more.
    [[nodiscard]] bool openBytes(std::string_view bytes);
    void close();
    bool isOpen() const { return m_open; }

    std::uint32_t length() const { return m_length; }
    // The part's bytes, followed in memory by kPadding zero bytes (not part of the view).
    std::string_view bytes() const { return {m_data ? m_data.get() : kEmpty, m_length}; }
    // The memory holding bytes(), shared: the document model keeps it while it refers to it,
    // after the file is closed too. Empty when closed.
    std::shared_ptr<const char[]> sharedBytes() const { return m_data; }
    // Copies up to `count` bytes from `offset` into `dest` as a read after a seek would, and
    // returns the number copied: fewer than `count` near the end, 0 at or past it.
    std::size_t readAt(std::uint64_t offset, char* dest, std::size_t count) const;

private:
    static constexpr char kEmpty[kPadding] = {};
    std::shared_ptr<char[]> m_data;
    std::uint32_t m_length = 0;
    bool m_open = false;
};

} // namespace document

// The parser of one recovery run. Calling order (the run drives it; nothing here enforces it):
// construct, set m_hProgressWnd, OpenDocumentXml, then
//   Standard: ScanBlockBoundaries, CollapseTableBoundaries, ExtractDocument, WriteHtmlPreview,
//             ReleaseParseData, close m_file, delete;
//   Advanced: ScanBlockBoundaries, CollapseTableBoundaries, RebuildDocumentXml, close m_file,
//             ZipFolderToPackage, delete.
// Members are public: the run sets m_hProgressWnd and closes m_file, tests read the lists.
class CDocumentXmlParser {
public:
    CDocumentXmlParser();
    ~CDocumentXmlParser();
    CDocumentXmlParser(const CDocumentXmlParser&) = delete;
    CDocumentXmlParser& operator=(const CDocumentXmlParser&) = delete;

    // Opens the document part at `path` (read into memory whole). Returns 1 when it is open
    // afterwards; 0 when it cannot be opened or read, is not a regular file (a FIFO is refused
    // without being waited on), is 2 GiB or larger, or is too large for the memory the process
    // can still take (three times its size: the part, its boundaries and its model; see
    // memory_budget.h). Reports nothing.
    int OpenDocumentXml(const std::u16string& path);

    // Block-boundary scan: appends to m_blockBoundaries (not emptied first) every "ParaStart",
    // "ParaEnd", "TableStart" and "TableEnd" of the whole part, in scan order, entries of one
    // position in that order. Sends SETRANGE(0, length) and SETPOS(0), then SETPOS(p) at every
    // position p with p % 100 == 1. Returns 1 in every case (empty part, Stop, closed file).
    int ScanBlockBoundaries();
    // Removes the entries between every "TableStart" and the first "TableEnd" after it (a start
    // with no later end keeps only the list's last entry after it); one linear pass. Sends
    // SETRANGE(0, 100) and SETPOS(0). After Stop, the tables not yet reached keep their interiors.
    void CollapseTableBoundaries();

    // Walks the collapsed boundaries and fills m_runs: for a paragraph pair its numbering test,
    // its runs and a paragraph-end record (a "ParaStart" without its "ParaEnd" gives the record
    // alone); for a table pair ParseTable. The last entry is never examined. Sends SETRANGE(0,
    // 100), SETPOS(0) and, before each pair, SETPOS(blocks so far * 100 / entries). Returns
    // m_runs as it stands at the end (the model itself, not a copy).
    const document::RunList& ExtractDocument();
    // Extracts the runs of the paragraph between the recorded offsets `start` ("ParaStart") and
    // `end` ("ParaEnd"), start <= end: its justification, the run properties it holds (which
    // change m_curFormat and stay in force afterwards) and one RunRecord per text element with
    // text. Shifts: "<w:rPr>" at p, "</w:rPr>" at p + 7, "<w:t>"/"<w:t " at p, "</w:t>" at
    // p + 5. An end tag with no start tag before it in this paragraph gives nothing. Returns 1.
    int ParseParagraphRuns(std::int32_t start, std::int32_t end);

    // Table steps. ParseTable scans [start, end + 5] for rows ("<w:tr w:rsidR" at p, "</w:tr>"
    // at p + 13), numbers complete rows and, within each, complete cells ("<w:tc>" at p,
    // "</w:tc>" at p + 6), and extracts each complete cell paragraph ("<w:p w:rsidR" at p,
    // "</w:p>" at p + 12) with ParseParagraphRuns. Runs carry inTable, row and cell; no
    // paragraph-end records. No progress messages. m_nRow / m_nCell are left for the caller.
    void ParseTable(std::uint32_t start, std::uint32_t end);
    void ProcessTableRows();
    void ScanCellTags(std::int32_t start, std::int32_t end);
    void ProcessRowCells();
    void ProcessCellParagraphs();

    // Writes the HTML preview of m_runs to `path` (created anew, ISO-8859-1, one line). The page
    // starts with a head whose content security policy allows no script and no load from
    // anywhere; a font, colour or highlight value holding a quote, '<', '>', ';', '{', '}', '\',
    // a parenthesis, '&' or a control character is left out with its declaration. Sends
    // SETRANGE(0, 100), SETPOS(0), SETPOS(i * 100 / n) before each step of the walk and SETPOS(100)
    // at the end. A file that cannot be created ends it at once; a failed write ends the walk
    // and the closing text is still attempted. Returns 1 when the page was written and closed
    // whole (also after Stop, which ends the walk early); 0 when the file could not be created,
    // a write or the close failed (m_writeError then holds the errno), or an error ended the
    // walk. Never throws.
    int WriteHtmlPreview(const std::u16string& path);

    // Empties m_blockBoundaries and m_runs (the three tag lists are emptied by the table steps).
    void ReleaseParseData();

    // ---- Advanced mode: document part rebuild and package assembly (rebuild.cpp,
    // package_assembly.cpp; the helpers they use are in body_copy.h, package_consistency.h,
    // package_parts.h and folder_listing.h).
    //
    // Rewrites `templateFolder`/word/document.xml as the template's header (its bytes before the
    // first "<w:body>", with the namespace declarations and mc:Ignorable list of the damaged
    // part's start tag added where it lacks them), "<w:body>", the damaged part's top-level
    // paragraphs and tables read through m_file at the offsets of m_blockBoundaries (each block
    // up to the end tag that closes it, see document::writeBodyBlocks), and
    // "</w:body></w:document>"; empties m_blockBoundaries; moves eleven parts of
    // `sourceFolder` over the template's ([Content_Types].xml, _rels, docProps, and under word:
    // settings.xml, styles.xml, _rels, media, fontTable.xml, theme, numbering.xml,
    // webSettings.xml); then drops from the result every relationship, content-type override
    // and reference element that names a part left behind (document::makePackageConsistent).
    // When either document part is missing the template keeps its own part and the rest runs.
    // Returns 1 when it reached the moves; 0, with nothing moved and the template's own part
    // in place, when the template's part cannot be read, holds no "<w:body>", or the new part
    // cannot be created or written whole (it is written beside and renamed over the old one;
    // m_writeError then holds the errno of the failed call).
    // Reads no busy flag and sends no progress. Folders are paths ending in '/'.
    int RebuildDocumentXml(const std::u16string& sourceFolder, const std::u16string& templateFolder);
    // See document::ReplacePackagePart and document::ShellDeletePath.
    void ReplacePackagePart(const std::u16string& sourcePath, const std::u16string& targetPath);
    bool ShellDeletePath(const std::u16string& path);
    // Zips every regular file below `folder` into a new package at `outputPath`, depth first in
    // case-blind name order (document::listFolder: hidden files included, links neither added
    // nor followed, folders give no entries), each named by its path relative to `folder` with
    // '/' separators. Returns 1 when every file was added and the package closed; 0 when the
    // folder cannot be read (no package is created), the package cannot be created, or an add or
    // the close failed (the package is then closed without the missing entries; when a write to
    // the package failed, m_writeError holds its errno).
    int ZipFolderToPackage(const std::u16string& outputPath, const std::u16string& folder);
    // The recursive step for one subfolder: `relativeName` without a trailing '/', `fullPath` its
    // path on disk. Returns 1 when everything below it was added, else 0.
    int AddFolderToZip(ZipWriterHandle* handle, const std::u16string& relativeName, const std::u16string& fullPath);
    // The threads the two above compress on: 0, one per processor core. A caller that runs
    // several recoveries at once sets 1, so that each package does not start a thread per core.
    unsigned m_packageThreads = 0;
    // ---- end of the Advanced mode block

    // The "</w:t>" tags the last block scan counted: the text elements of the whole part,
    // whether or not the scan found the paragraphs around them.
    std::size_t textEndTagCount() const { return m_textEndTags; }

    // The errno of the write, creation or close that failed in the last WriteHtmlPreview,
    // RebuildDocumentXml or ZipFolderToPackage (ENOSPC: the disk is full); 0 when none did or
    // the failure was no call of the system. Each of the three sets it to 0 first.
    int m_writeError = 0;

private:
    // Appends a paragraph-end record / a text run with the formatting in force.
    void appendParagraphEnd();
    void appendRun(std::string_view text);

    std::size_t m_textEndTags = 0; // "</w:t>" tags counted by the last block scan
    // Where the strings of m_curFormat come from in the part: the content of the last
    // run-properties element applied (none yet: the strings are still ""), and the paragraph's
    // justification value (none: "NULL"). The model refers to these bytes instead of copying.
    std::optional<std::string_view> m_curProps;
    std::optional<std::string_view> m_curJustification;

public:
    document::PartFile m_file;               // the document part, read-only
    std::int32_t m_nRow = 0;                 // current table row, 1-based; 0 outside tables
    std::int32_t m_nCell = 0;                // current cell of the row, 1-based; 0 between rows
    platform::HWND m_hProgressWnd = nullptr; // receiver of the progress messages
    std::vector<BlockBoundary> m_blockBoundaries;
    std::vector<TagPosition> m_rowTags;           // rows of the table being parsed
    document::RunList m_runs;                     // the document model (compact, see run_list.h)
    std::vector<TagPosition> m_cellTags;          // cells of the row being parsed
    std::vector<TagPosition> m_cellParagraphTags; // paragraphs of the cell being parsed
    BlockBoundary m_curBoundary;
    TagPosition m_curRowTag;
    RunFormat m_curFormat; // the formatting in force
    // The table state (inTable, row, cell) that every record appended takes over; records are
    // built in place in m_runs, so its strings do not follow each run.
    RunRecord m_curRun;
    TagPosition m_curCellTag;
    TagPosition m_curCellParagraphTag;
};
