// Choosing the form of a streamed entry's data descriptor by the bytes around it, and finding
// where a stored streamed entry's data end.
#include "container/data_descriptor.h"

#include "container/signature_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace container {

namespace {

// The 24 bytes before the next offset hold every form, each ending at their end.
constexpr std::size_t kTailSize = 24;
constexpr std::size_t kNarrowSize = 16; // with signature, 4-byte sizes
constexpr std::size_t kWideSize = 24;   // with signature, 8-byte sizes
constexpr std::size_t kSignatureSize = 4;
constexpr std::size_t kBareNarrowSize = kNarrowSize - kSignatureSize;
constexpr std::size_t kBareWideSize = kWideSize - kSignatureSize;

struct Form {
    std::size_t size; // with signature
    DescriptorSizes sizes;
};

// The two readings of the tail: 4-byte sizes from its last 16 bytes, 8-byte sizes from all 24.
Form narrowForm(const std::array<std::uint8_t, kTailSize>& tail)
{
    return {kNarrowSize, {readU32(&tail[12]), readU32(&tail[16]), readU32(&tail[20])}};
}

Form wideForm(const std::array<std::uint8_t, kTailSize>& tail)
{
    return {kWideSize, {readU32(&tail[4]), readU64(&tail[8]), readU64(&tail[16])}};
}

// The form's compressed size reaches from the data to the descriptor, with the signature before
// the descriptor or without it.
bool spansTheGap(const Form& form, const std::array<std::uint8_t, kTailSize>& tail, std::uint64_t gap)
{
    const DescriptorSizes& s = form.sizes;
    const std::size_t signatureAt = kTailSize - form.size;
    if (gap >= form.size && s.compressedSize == gap - form.size &&
        readU32(&tail[signatureAt]) == kDataDescriptorSignature)
        return true;
    return gap >= form.size - kSignatureSize && s.compressedSize == gap - (form.size - kSignatureSize);
}

bool plausible(const DescriptorSizes& sizes)
{
    return sizes.compressedSize <= sizes.uncompressedSize;
}

// Reads the 24 bytes before `next` right-aligned into `tail`: when `next` is below 24 only its
// last `next` bytes. Returns how many were read, 0 when fewer than 16 could be.
std::size_t readTail(const ArchiveFile& file, std::uint64_t next, std::array<std::uint8_t, kTailSize>& tail)
{
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(next, kTailSize));
    if (want < kNarrowSize || file.readAt(next - want, std::span(tail).last(want)) != want)
        return 0;
    return want;
}

// The form whose compressed size spans the gap from `dataOffset` to its start (see
// spanningDataDescriptor); with `plausibleOnly`, only forms whose compressed size is not above
// their uncompressed size count.
std::optional<DescriptorSizes> spanningForm(const ArchiveFile& file, std::uint64_t dataOffset, std::uint64_t next,
                                            bool zip64, bool plausibleOnly)
{
    std::array<std::uint8_t, kTailSize> tail{};
    const std::size_t got = readTail(file, next, tail);
    if (got == 0 || next < dataOffset)
        return std::nullopt;
    const std::uint64_t gap = next - dataOffset;
    const Form narrow = narrowForm(tail);
    const Form wide = wideForm(tail);
    auto fits = [&](const Form& form) {
        return (!plausibleOnly || plausible(form.sizes)) && spansTheGap(form, tail, gap);
    };
    const bool narrowFits = fits(narrow);
    const bool wideFits = got == kTailSize && fits(wide);
    // Both fit only in crafted bytes: 8-byte sizes that also read as fitting 4-byte sizes claim
    // at least 16 GB from a compressed size below 4 GB. The entry's own kind decides.
    if (narrowFits && wideFits)
        return zip64 ? wide.sizes : narrow.sizes;
    if (narrowFits)
        return narrow.sizes;
    if (wideFits)
        return wide.sizes;
    return std::nullopt;
}

// The search for a stored entry's descriptor reads the archive in pieces of this size, each with
// the bytes after it that a descriptor starting in it, and the header signature after that
// descriptor, may need.
constexpr std::size_t kSearchPieceSize = std::size_t{64} * 1024;
constexpr std::size_t kSearchLookAhead = kWideSize;
static_assert(kBareWideSize + kSignatureSize <= kSearchLookAhead, "a bare descriptor and the signature after it fit");
static_assert(kSearchPieceSize == std::size_t{1} << 16, "the distances of one piece share their upper two bytes");

} // namespace

std::optional<DescriptorSizes> spanningDataDescriptor(const ArchiveFile& file, std::uint64_t dataOffset,
                                                      std::uint64_t next, bool zip64)
{
    return spanningForm(file, dataOffset, next, zip64, false);
}

std::optional<DescriptorSizes> readDataDescriptor(const ArchiveFile& file, std::uint64_t dataOffset, std::uint64_t next,
                                                  bool zip64)
{
    std::array<std::uint8_t, kTailSize> tail{};
    const std::size_t got = readTail(file, next, tail);
    if (got == 0)
        return std::nullopt;
    if (const auto spanning = spanningForm(file, dataOffset, next, zip64, true))
        return spanning;

    // Nothing fits: the entry's own kind, as long as its sizes are plausible.
    if (zip64 && got != kTailSize)
        return std::nullopt;
    const DescriptorSizes sizes = zip64 ? wideForm(tail).sizes : narrowForm(tail).sizes;
    if (!plausible(sizes))
        return std::nullopt;
    return sizes;
}

bool isDataDescriptorAt(const ArchiveFile& file, std::uint64_t at, const DescriptorSizes& sizes)
{
    std::array<std::uint8_t, kWideSize> bytes{};
    const std::size_t got = file.readAt(at, bytes);
    const bool narrow = sizes.compressedSize <= UINT32_MAX && sizes.uncompressedSize <= UINT32_MAX;
    // The descriptor's fields after its signature, if any, at `p`.
    auto fieldsAt = [&](std::size_t p, bool wideSizes) {
        const std::size_t size = (wideSizes ? kBareWideSize : kBareNarrowSize) + p;
        if (got < size || readU32(&bytes[p]) != sizes.crc32)
            return false;
        if (wideSizes)
            return readU64(&bytes[p + 4]) == sizes.compressedSize && readU64(&bytes[p + 12]) == sizes.uncompressedSize;
        return narrow && readU32(&bytes[p + 4]) == sizes.compressedSize &&
               readU32(&bytes[p + 8]) == sizes.uncompressedSize;
    };
    const bool signature = got >= kSignatureSize && readU32(bytes.data()) == kDataDescriptorSignature;
    return (signature && (fieldsAt(kSignatureSize, true) || fieldsAt(kSignatureSize, false))) || fieldsAt(0, true) ||
           fieldsAt(0, false);
}

StoredDataEndSearch::StoredDataEndSearch(const ArchiveFile& file, std::uint64_t budget) : m_file(file), m_budget(budget)
{
}

StoredDataEndSearch::Finding StoredDataEndSearch::examine(std::uint64_t at, std::uint64_t distance,
                                                          const std::uint8_t* b, std::size_t available) const
{
    const auto distance32 = static_cast<std::uint32_t>(distance);
    const bool fitsNarrow = distance <= UINT32_MAX;
    // A bare descriptor is the entry's own only when a header, or the end of the file, follows.
    auto headerFollows = [&](std::size_t size) {
        if (at + size == m_file.length())
            return true;
        if (available < size + kSignatureSize)
            return false;
        const std::uint32_t signature = readU32(b + size);
        return signature == kLocalHeaderSignature || signature == kCentralHeaderSignature;
    };
    // Every form has its compressed size at offset 4 (without signature) or 8 (with).
    if (available >= kNarrowSize && readU32(b) == kDataDescriptorSignature && readU32(b + 8) == distance32) {
        const bool wideC = available >= kWideSize && readU64(b + 8) == distance;
        if ((wideC && readU64(b + 16) == distance) || (fitsNarrow && readU32(b + 12) == distance32))
            return {Verdict::Stored, readU32(b + 4)};
        if (fitsNarrow || wideC)
            return {Verdict::Deflated, 0};
    }
    if (distance > 0 && available >= kBareNarrowSize && readU32(b + 4) == distance32) {
        const bool wideC = available >= kBareWideSize && readU64(b + 4) == distance;
        if ((wideC && readU64(b + 12) == distance) || (fitsNarrow && readU32(b + 8) == distance32))
            return {Verdict::Stored, readU32(b)};
        if ((fitsNarrow && headerFollows(kBareNarrowSize)) || (wideC && headerFollows(kBareWideSize)))
            return {Verdict::Deflated, 0};
    }
    return {Verdict::None, 0};
}

std::optional<StoredDataEnd> StoredDataEndSearch::find(std::uint64_t dataOffset)
{
    const std::uint64_t length = m_file.length();
    m_buffer.resize(kSearchPieceSize + kSearchLookAhead - 1);
    for (std::uint64_t piece = dataOffset; piece < length && m_budget > 0; piece += kSearchPieceSize) {
        const std::size_t got = m_file.readAt(piece, m_buffer);
        m_budget -= std::min<std::uint64_t>(m_budget, got);
        const std::uint8_t* bytes = m_buffer.data();
        const std::size_t starts = std::min(kSearchPieceSize, got);
        // Pieces start a multiple of 64 KB after the data, so the distances of one piece share
        // their bytes 2 and 3: a descriptor can start only where its compressed size (at offset
        // 4 without signature, 8 with) holds those two bytes at its own bytes 2 and 3.
        const std::uint64_t pieceDistance = piece - dataOffset;
        const auto upper = static_cast<std::uint8_t>(pieceDistance >> 16);
        const auto top = static_cast<std::uint8_t>(pieceDistance >> 24);
        constexpr std::size_t kBareAt = 6;    // bytes 2 and 3 of a bare form's compressed size
        constexpr std::size_t kSignedAt = 10; // the same with a signature
        m_hits.clear();
        const std::size_t hitEnd = std::min(got > 0 ? got - 1 : 0, starts + kSignedAt);
        for (std::size_t q = kBareAt; q < hitEnd; ++q) {
            const void* hit = std::memchr(bytes + q, upper, hitEnd - q);
            if (!hit)
                break;
            q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
            if (bytes[q + 1] == top)
                m_hits.push_back(static_cast<std::uint32_t>(q));
        }
        // The positions to examine, in order: each hit q stands for q - 10 and q - 6, two rising
        // sequences merged here.
        std::size_t signedNext = 0;
        std::size_t bareNext = 0;
        const std::size_t hits = m_hits.size();
        for (;;) {
            while (signedNext < hits && (m_hits[signedNext] < kSignedAt || m_hits[signedNext] - kSignedAt >= starts))
                ++signedNext;
            while (bareNext < hits && m_hits[bareNext] - kBareAt >= starts)
                ++bareNext;
            const std::size_t signedJ = signedNext < hits ? m_hits[signedNext] - kSignedAt : SIZE_MAX;
            const std::size_t bareJ = bareNext < hits ? m_hits[bareNext] - kBareAt : SIZE_MAX;
            const std::size_t j = std::min(signedJ, bareJ);
            if (j == SIZE_MAX)
                break;
            if (signedJ == j)
                ++signedNext;
            if (bareJ == j)
                ++bareNext;
            const Finding finding = examine(piece + j, pieceDistance + j, bytes + j, got - j);
            switch (finding.verdict) {
            case Verdict::Stored:
                return StoredDataEnd{piece + j, finding.crc32};
            case Verdict::Deflated:
                return std::nullopt; // the entry's own descriptor: its data are deflated
            case Verdict::None:
                break;
            }
        }
    }
    return std::nullopt;
}

} // namespace container
