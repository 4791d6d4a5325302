// The tag scan shared by every parser step: at each position of a range, a chain of fixed-length
// reads is compared with fixed tags. Positions whose reads all lie inside the part are found by a
// vector search, over the part held in memory, for a byte that all the chain's tags hold; the few
// positions near its end, where a read is short and leaves the rest of its buffer as the previous
// position of the step left it, are read literally.
#pragma once

#include "document/document_xml_parser.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace document {

// A tag recognised in one read of a chain.
struct ChainRead {
    std::string_view tag;          // compared byte by byte with the read buffer
    std::uint8_t length;           // bytes read (equal to the tag's length)
    bool blankOrCloseLast = false; // the last byte may be '>' or ' ' (the w:t start tag)
    // Index in the tag of the byte the scan looks for first; every read of a chain has the same
    // byte there. '<' (index 0) unless a rarer byte is shared by all the chain's tags.
    std::uint8_t anchor = 0;
};

// A tag prepared for comparison by two word loads. The bytes compared must be followed by at
// least 16 readable bytes counted from their first (the part's padding, or a 16-byte buffer).
struct TagPattern {
    std::uint64_t head = 0, headMask = 0, tail = 0, tailMask = 0;
    bool blankOrCloseLast = false;
    std::uint8_t length = 0;

    TagPattern() = default;
    explicit TagPattern(const ChainRead& read);
    bool matches(const char* bytes) const;
};

// A position at which read `id` of a chain matched. Hits of one position are handled in id order.
struct TagHit {
    std::int64_t position;
    std::uint8_t id;
    friend bool operator<(const TagHit& a, const TagHit& b)
    {
        return a.position != b.position ? a.position < b.position : a.id < b.id;
    }
};

// One chain of reads with its buffers. A step creates its chains when it starts (buffers zeroed)
// and scans its ranges through them in increasing order of position.
class TagChain {
public:
    static constexpr std::size_t kMaxReads = 4;
    static constexpr std::size_t kMaxReadLength = 16;

    TagChain(std::initializer_list<ChainRead> reads, std::uint8_t firstId);

    // Appends a hit for every position p in [from, to] and every read that matches at p; hits
    // are in no particular order. Positions past the part's end are read too (reads of nothing).
    void scan(const PartFile& file, std::int64_t from, std::int64_t to, std::vector<TagHit>& hits);
    // The same, also counting in `count` the anchor bytes of positions whose reads lie inside the
    // part that begin `counted` (a tag with the chain's anchor byte at its first byte).
    void scan(const PartFile& file, std::int64_t from, std::int64_t to, std::vector<TagHit>& hits,
              const TagPattern& counted, std::size_t& count);
    // The same for two chains at once, in one pass over the bytes.
    static void scanBoth(const PartFile& file, std::int64_t from, std::int64_t to, TagChain& first, TagChain& second,
                         std::vector<TagHit>& hits);

    // Total bytes of one chain of reads: a position p reads whole when p + span() <= length.
    std::int64_t span() const { return m_span; }

private:
    // The last position of [from, to] whose reads all lie inside the part.
    std::int64_t wholeEnd(const PartFile& file, std::int64_t to) const;
    // Hits of the positions whose reads hold the anchor byte found at `candidate`.
    void hitsAt(const char* data, std::int64_t candidate, std::int64_t from, std::int64_t last,
                std::vector<TagHit>& hits) const;
    // Reads the positions after `from - 1` up to `to` that lie near or past the part's end.
    void scanTail(const PartFile& file, std::int64_t from, std::int64_t to, std::vector<TagHit>& hits);
    void fillWhole(const PartFile& file, std::int64_t position);

    std::array<ChainRead, kMaxReads> m_reads{};
    std::array<TagPattern, kMaxReads> m_patterns{};
    std::array<std::uint8_t, kMaxReads> m_before{};   // bytes read before each read
    std::array<std::uint8_t, kMaxReads> m_anchorAt{}; // bytes from the position to the anchor byte
    char m_anchorByte = '<';
    std::size_t m_count = 0;
    std::int64_t m_span = 0;
    std::uint8_t m_firstId = 0;
    std::array<std::array<char, kMaxReadLength>, kMaxReads> m_buffers{};
    // The last position read. Scans with whole reads only note it; its bytes are copied into the
    // buffers when a short read needs them (m_buffersCurrent false until then).
    std::int64_t m_lastPosition = -1;
    bool m_buffersCurrent = true;
};

// Sorts hits by position, then by id.
void sortHits(std::vector<TagHit>& hits);

// The positions are polled in windows of this many bytes.
inline constexpr std::int64_t kPollWindow = std::int64_t{64} * 1024;

// True while the busy flag of the running recovery is not 0.
bool processRunning();

// Asks the kernel to back the untouched room of a large allocation with large pages: the part
// and the model are each written once from front to back, and filling them page by page costs
// one fault per 4 KiB. Only advice: where the kernel declines, nothing changes.
void adviseLargePages(void* begin, std::size_t bytes);

// The bytes that a zero-filled buffer of `count` + 1 bytes holds after a read of `count` bytes
// from `offset`, as text: the part's bytes there, cut at the end of the part and at a zero byte.
std::string_view partText(const PartFile& file, std::int64_t offset, std::int64_t count);

} // namespace document
