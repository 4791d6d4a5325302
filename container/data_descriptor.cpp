// Choosing the form of a streamed entry's data descriptor by the bytes around it.
#include "container/data_descriptor.h"

#include "container/signature_scan.h"

#include <algorithm>
#include <array>
#include <span>

namespace container {

namespace {

constexpr std::uint32_t kDescriptorSignature = 0x08074B50; // "PK", 7, 8
// The 24 bytes before the next offset hold every form, each ending at their end.
constexpr std::size_t kTailSize = 24;
constexpr std::size_t kNarrowSize = 16; // with signature, 4-byte sizes
constexpr std::size_t kWideSize = 24;   // with signature, 8-byte sizes
constexpr std::size_t kSignatureSize = 4;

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
    if (s.compressedSize > s.uncompressedSize)
        return false;
    const std::size_t signatureAt = kTailSize - form.size;
    if (gap >= form.size && s.compressedSize == gap - form.size && readU32(&tail[signatureAt]) == kDescriptorSignature)
        return true;
    return gap >= form.size - kSignatureSize && s.compressedSize == gap - (form.size - kSignatureSize);
}

} // namespace

std::optional<DescriptorSizes> readDataDescriptor(const ArchiveFile& file, std::uint64_t dataOffset, std::uint64_t next,
                                                  bool zip64)
{
    // The tail, right-aligned: when `next` is below 24 only its last `next` bytes are read.
    std::array<std::uint8_t, kTailSize> tail{};
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(next, kTailSize));
    if (want < kNarrowSize || file.readAt(next - want, std::span(tail).last(want)) != want)
        return std::nullopt;
    const Form narrow = narrowForm(tail);
    const Form wide = wideForm(tail);
    const bool wideReadable = want == kTailSize;

    if (next >= dataOffset) {
        const std::uint64_t gap = next - dataOffset;
        const bool narrowFits = spansTheGap(narrow, tail, gap);
        const bool wideFits = wideReadable && spansTheGap(wide, tail, gap);
        // Both fit only in crafted bytes: 8-byte sizes that also read as fitting 4-byte sizes
        // claim at least 16 GB from a compressed size below 4 GB. The entry's own kind decides.
        if (narrowFits && wideFits)
            return zip64 ? wide.sizes : narrow.sizes;
        if (narrowFits)
            return narrow.sizes;
        if (wideFits)
            return wide.sizes;
    }

    // Nothing fits: the entry's own kind, as long as its sizes are plausible.
    if (zip64 && !wideReadable)
        return std::nullopt;
    const DescriptorSizes& sizes = zip64 ? wide.sizes : narrow.sizes;
    if (sizes.compressedSize > sizes.uncompressedSize)
        return std::nullopt;
    return sizes;
}

} // namespace container
