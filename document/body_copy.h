// The body of a rebuilt document part: the damaged part's top-level paragraphs and tables,
// copied as raw bytes between the block boundaries that the scan recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace document {

enum class BlockKind { ParaStart, ParaEnd, TableStart, TableEnd, Other };

// The kind of a scan record from its name ("ParaStart", "ParaEnd", "TableStart", "TableEnd");
// any other name is Other.
BlockKind blockKindOf(std::u16string_view name);

// One scan record: its kind and the position at which the scan recognised it. The tag itself
// begins later by a fixed amount per kind (see kTagShift).
struct BlockEntry {
    BlockKind kind = BlockKind::Other;
    std::int64_t offset = 0;
};

// Bytes read before each tag's own buffer at a scan position: "<w:p w:rsidR" (12 bytes) is read
// first, then "</w:p>" (6), "<w:tbl>" (7) and "</w:tbl>" (8).
constexpr std::int64_t kParaStartShift = 0;
constexpr std::int64_t kParaEndShift = 12;
constexpr std::int64_t kTableStartShift = 12 + 6;
constexpr std::int64_t kTableEndShift = 12 + 6 + 7;
static_assert(kTableEndShift == 25, "the four reads are 12, 6, 7 and 8 bytes long");

// Reads up to `size` bytes of the damaged part from `offset`; returns how many it got (0 at or
// past the end). May throw what the file layer throws.
using ReadAt = std::function<std::size_t(std::int64_t offset, char* out, std::size_t size)>;
// Writes bytes to the new part; false when the write failed.
using WriteBytes = std::function<bool(std::string_view bytes)>;

// Writes every copied block in list order:
//  - a "ParaStart" at s directly followed in the list by a "ParaEnd" at e: the bytes from s up
//    to the paragraph's own end tag, then " </w:p>". The own end tag is the one at e + 12 unless
//    paragraphs nest inside this one (a text box's paragraphs), in which case the copy runs on
//    to the "</w:p>" that closes this paragraph. A self-closing start tag copies up to e + 12.
//  - a "ParaStart" followed by other entries before the "ParaEnd" that closes it in the list
//    (a text box whose paragraphs start "<w:p w:rsidR" too, or a table in a text box): the
//    bytes from its start tag up to the "</w:p>" that closes it, then " </w:p>"; its inner
//    paragraphs and tables come once, with it. Starts and ends pair by their nesting in the
//    list, where a self-closing start (an empty paragraph of the text box) closes nothing. A
//    start that the list never closes (a paragraph the damage cut) writes nothing, and neither
//    does a self-closing one here.
//  - a "TableStart" at s directly followed by a "TableEnd": the bytes from s + 18 ("<w:tbl>") up
//    to the "</w:tbl>" that closes this table (counting the tables nested in it), then
//    "</w:tbl>".
// Entries whose tag lies inside a block already written are not written again. A block whose
// end cannot be found before the part ends (a broken-off part) is left out, so the body never
// holds an element that is left open; so is a block that `accept` (when given) refuses, as it
// would be written (its end tag included): the entries inside it then get their own turn.
// The walk polls the busy flag of the running recovery before each block and ends when it reads
// 0 (Stop): the blocks written so far stay, and the result is true.
// False when a write failed.
using AcceptBlock = std::function<bool(std::string_view block)>;
[[nodiscard]] bool writeBodyBlocks(const std::vector<BlockEntry>& entries, const ReadAt& read, const WriteBytes& write,
                                   const AcceptBlock& accept = {});
// The same over a list read through `entryAt` (indexes 0 to count - 1), so that the scan's own
// list needs no copy. Lists of 2^32 entries or more are not written (false).
using EntryAt = std::function<BlockEntry(std::size_t index)>;
[[nodiscard]] bool writeBodyBlocks(std::size_t count, const EntryAt& entryAt, const ReadAt& read,
                                   const WriteBytes& write, const AcceptBlock& accept = {});

} // namespace document
