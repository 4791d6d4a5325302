// Copies the damaged part's top-level blocks, each up to the end tag that closes it.
#include "document/body_copy.h"

#include "document/tag_scan.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace document {

namespace {

// Follows the nesting of one element name ("w:p" or "w:tbl") through a growing buffer.
class NestingScan {
public:
    enum class State { NeedMore, Closed, RootSelfClosing };

    explicit NestingScan(std::string_view name) : m_name(name) {}

    // Scans `bytes` (the block from its start tag, possibly extended since the last call) from
    // where the last call stopped. Closed: `end()` is the position of the end tag that brings
    // the depth back to 0.
    State scan(std::string_view bytes)
    {
        while (true) {
            const void* hit =
                m_pos < bytes.size() ? std::memchr(bytes.data() + m_pos, '<', bytes.size() - m_pos) : nullptr;
            if (!hit) {
                m_pos = bytes.size();
                return State::NeedMore;
            }
            const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
            const bool closing = i + 1 < bytes.size() && bytes[i + 1] == '/';
            const std::size_t nameAt = i + (closing ? 2 : 1);
            if (nameAt + m_name.size() + 1 > bytes.size()) {
                m_pos = i; // the tag is cut by the buffer's end: decide once more bytes are in
                return State::NeedMore;
            }
            if (bytes.compare(nameAt, m_name.size(), m_name) != 0 || !endsName(bytes[nameAt + m_name.size()])) {
                m_pos = i + 1;
                continue;
            }
            if (closing) {
                m_pos = i + 1;
                if (m_depth > 0 && --m_depth == 0) {
                    m_end = i;
                    return State::Closed;
                }
                continue;
            }
            const std::size_t tagEnd = findTagEnd(bytes, nameAt + m_name.size());
            if (tagEnd == std::string_view::npos) {
                m_pos = i;
                return State::NeedMore;
            }
            m_pos = tagEnd + 1;
            if (bytes[tagEnd - 1] == '/') {
                if (m_depth == 0)
                    return State::RootSelfClosing;
            } else {
                ++m_depth;
            }
        }
    }

    std::size_t end() const { return m_end; }

private:
    static bool endsName(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The '>' of a start tag whose attributes begin at `from`, skipping quoted values.
    static std::size_t findTagEnd(std::string_view bytes, std::size_t from)
    {
        char quote = 0;
        for (std::size_t k = from; k < bytes.size(); ++k) {
            const char c = bytes[k];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return k;
            }
        }
        return std::string_view::npos;
    }

    std::string_view m_name;
    std::size_t m_pos = 0;
    int m_depth = 0;
    std::size_t m_end = 0;
};

std::int64_t tagPosition(const BlockEntry& e)
{
    switch (e.kind) {
    case BlockKind::ParaStart:
        return e.offset + kParaStartShift;
    case BlockKind::ParaEnd:
        return e.offset + kParaEndShift;
    case BlockKind::TableStart:
        return e.offset + kTableStartShift;
    case BlockKind::TableEnd:
        return e.offset + kTableEndShift;
    case BlockKind::Other:
        break;
    }
    return e.offset;
}

// Bytes kept free after a block read, for the end tag that the copy appends (" </w:p>" or
// "</w:tbl>"): without them, appending to a block of many MB would copy it into a buffer of
// twice its size.
constexpr std::size_t kEndTagRoom = 16;

// Reads [from, to) of the part into `buffer` (appending); false when the part ends first.
bool readRange(const ReadAt& read, std::int64_t from, std::int64_t to, std::string& buffer)
{
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(to - from);
        const std::size_t old = buffer.size();
        if (buffer.capacity() < old + want + kEndTagRoom)
            buffer.reserve(std::max(old + want + kEndTagRoom, old == 0 ? 0 : 2 * buffer.capacity()));
        buffer.resize(old + want);
        const std::size_t got = read(from, buffer.data() + old, want);
        buffer.resize(old + got);
        if (got == 0)
            return false;
        from += static_cast<std::int64_t>(got);
    }
    return true;
}

constexpr std::size_t kExtendStep = std::size_t{64} * 1024;

// Copies one block whose start tag is at `start` and whose listed end tag is at `listedEnd`.
// Sets `blockEnd` one past the block's end tag in the part. False: the block is left out, as is
// a self-closing start tag when `selfClosingRunsToListedEnd` is false.
bool readBlock(const ReadAt& read, std::string_view name, std::string_view endTag, std::int64_t start,
               std::int64_t listedEnd, std::string& buffer, std::size_t& copyLength, std::int64_t& blockEnd,
               bool selfClosingRunsToListedEnd = true)
{
    buffer.clear();
    if (listedEnd < start)
        return false;
    // The block through its listed end tag; a nested block reads on in steps.
    const std::int64_t firstEnd = listedEnd + static_cast<std::int64_t>(endTag.size());
    bool more = readRange(read, start, firstEnd, buffer);
    NestingScan scan(name);
    for (;;) {
        const NestingScan::State state = scan.scan(buffer);
        if (state == NestingScan::State::Closed) {
            copyLength = scan.end();
            blockEnd = start + static_cast<std::int64_t>(copyLength + endTag.size());
            return true;
        }
        if (state == NestingScan::State::RootSelfClosing) {
            if (!selfClosingRunsToListedEnd)
                return false;
            // A self-closing start tag: the copy runs to the listed end tag as it always did.
            copyLength = static_cast<std::size_t>(listedEnd - start);
            blockEnd = firstEnd;
            return buffer.size() >= copyLength;
        }
        if (!more)
            return false;
        const std::int64_t from = start + static_cast<std::int64_t>(buffer.size());
        more = readRange(read, from, from + static_cast<std::int64_t>(kExtendStep), buffer);
        if (buffer.size() == static_cast<std::size_t>(from - start))
            return false;
    }
}

// True when the start tag whose '<' is at `tag` closes itself ("<w:p w:rsidR=\"..\"/>"): such a
// paragraph has no end tag, so no listed end belongs to it. The tag is read in small steps up to
// its '>' (outside quoted values) or up to the next '<', which no attribute value may hold: a
// broken tag costs no more than the bytes before the next tag. False when the part ends first.
bool startTagClosesItself(const ReadAt& read, std::int64_t tag)
{
    constexpr std::size_t kStep = 128;
    char bytes[kStep];
    char quote = 0;
    char last = 0;
    for (std::int64_t at = tag + 1;;) {
        const std::size_t got = read(at, bytes, kStep);
        if (got == 0)
            return false;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = bytes[i];
            if (c == '<')
                return false;
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return last == '/';
            }
            last = c;
        }
        at += static_cast<std::int64_t>(got);
    }
}

// The paragraph starts that hold other listed entries before their own end (a text box's
// paragraphs or a table inside it), with the index of that end, in list order. Starts and ends
// are paired by their nesting in the list; a start left without an end (a paragraph the damage
// cut) pairs with nothing, and a self-closing start has none to pair with (Word writes the empty
// paragraphs of a text box that way). Only the outermost such paragraphs are listed, so that no
// byte of the part is read for more than one of them. Indexes take four bytes, and only these
// few paragraphs are listed: a damaged part may list millions of starts and ends.
struct OuterParagraph {
    std::uint32_t start;
    std::uint32_t end;
};

std::vector<OuterParagraph> outerParagraphs(std::uint32_t count, const EntryAt& entryAt, const ReadAt& read)
{
    std::vector<OuterParagraph> pairs;
    std::vector<std::uint32_t> open;
    for (std::uint32_t k = 0; k < count; ++k) {
        const BlockEntry e = entryAt(k);
        const BlockKind kind = e.kind;
        if (kind == BlockKind::ParaStart) {
            if (!startTagClosesItself(read, tagPosition(e)))
                open.push_back(k);
        } else if (kind == BlockKind::ParaEnd && !open.empty()) {
            // A paragraph with nothing listed inside is not one of them.
            if (k != open.back() + 1)
                pairs.push_back({open.back(), k});
            open.pop_back();
        }
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const OuterParagraph& a, const OuterParagraph& b) { return a.start < b.start; });
    std::vector<OuterParagraph> outer;
    std::uint32_t insideUpTo = 0; // one past the end entry of the last outer paragraph kept
    for (const OuterParagraph& pair : pairs) {
        if (pair.start < insideUpTo)
            continue; // inside an outer paragraph
        outer.push_back(pair);
        insideUpTo = pair.end + 1;
    }
    return outer;
}

} // namespace

bool writeBodyBlocks(const std::vector<BlockEntry>& entries, const ReadAt& read, const WriteBytes& write,
                     const AcceptBlock& accept)
{
    return writeBodyBlocks(
        entries.size(), [&entries](std::size_t k) { return entries[k]; }, read, write, accept);
}

bool writeBodyBlocks(std::size_t count, const EntryAt& entryAt, const ReadAt& read, const WriteBytes& write,
                     const AcceptBlock& accept)
{
    if (count >= UINT32_MAX)
        return false;
    const auto n = static_cast<std::uint32_t>(count);
    std::string buffer;
    const std::vector<OuterParagraph> outer = outerParagraphs(n, entryAt, read);
    auto nextOuter = outer.cbegin();
    std::int64_t writtenUpTo = 0; // one past the last byte of the part already written
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
        while (nextOuter != outer.cend() && nextOuter->start < k)
            ++nextOuter;
        const BlockEntry e = entryAt(k);
        if (tagPosition(e) < writtenUpTo)
            continue;
        // Stop ends the walk before the next block is read, as the scans end theirs: the blocks
        // written so far make the body.
        if (!processRunning())
            break;
        const BlockEntry next = entryAt(k + 1);
        std::size_t copyLength = 0;
        std::int64_t blockEnd = 0;
        if (nextOuter != outer.cend() && nextOuter->start == k) {
            // A paragraph holding a text box: copied whole to its own end, its inner paragraphs
            // with it. Refused, the entries inside get their own turn.
            if (!readBlock(read, "w:p", "</w:p>", tagPosition(e), tagPosition(entryAt(nextOuter->end)), buffer,
                           copyLength, blockEnd, false))
                continue;
            buffer.resize(copyLength);
            buffer += " </w:p>";
        } else if (e.kind == BlockKind::ParaStart && next.kind == BlockKind::ParaEnd) {
            if (!readBlock(read, "w:p", "</w:p>", tagPosition(e), tagPosition(next), buffer, copyLength, blockEnd))
                continue;
            buffer.resize(copyLength);
            buffer += " </w:p>";
        } else if (e.kind == BlockKind::TableStart && next.kind == BlockKind::TableEnd) {
            if (!readBlock(read, "w:tbl", "</w:tbl>", tagPosition(e), tagPosition(next), buffer, copyLength, blockEnd))
                continue;
            buffer.resize(copyLength);
            buffer += "</w:tbl>";
        } else {
            continue;
        }
        if (accept && !accept(buffer))
            continue;
        if (!write(buffer))
            return false;
        writtenUpTo = blockEnd;
    }
    return true;
}

BlockKind blockKindOf(std::u16string_view kind)
{
    if (kind == u"ParaStart")
        return BlockKind::ParaStart;
    if (kind == u"ParaEnd")
        return BlockKind::ParaEnd;
    if (kind == u"TableStart")
        return BlockKind::TableStart;
    if (kind == u"TableEnd")
        return BlockKind::TableEnd;
    return BlockKind::Other;
}

} // namespace document
