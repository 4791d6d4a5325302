// The signature scan over blocks of 1 MB and the tail. Plain bytes are skipped with memchr for
// the 'P' that every signature starts with, so the scan runs at memory speed; the progress
// messages a position-by-position scan would send for the skipped stretch are still sent.
#include "container/signature_scan.h"

#include "container/data_descriptor.h"
#include "platform/core/application.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace container {

namespace {

// The first position at or after `from` (and before `to`) that holds a 'P', else `to`.
std::size_t findCandidate(const std::uint8_t* buffer, std::size_t from, std::size_t to)
{
    if (from >= to)
        return to;
    const void* hit = std::memchr(buffer + from, 'P', to - from);
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buffer) : to;
}

// Flags compared as a number (8..0x7FFF), as the entry loop compares them, and no sizes.
bool isStreamed(const LocalHeader& header)
{
    return static_cast<std::int16_t>(header.flags) >= 8 && header.compressedSize == 0 && header.uncompressedSize == 0;
}

} // namespace

std::optional<Zip64Sizes> readZip64Sizes(const ArchiveFile& file, std::uint64_t headerOffset, const LocalHeader& header)
{
    constexpr std::uint16_t kZip64ExtraId = 0x0001;
    const auto extraLength = static_cast<std::int16_t>(header.extraFieldLength);
    if (extraLength < 4)
        return std::nullopt;
    std::vector<std::uint8_t> extra(static_cast<std::size_t>(extraLength));
    const std::size_t got = file.readAt(headerOffset + kLocalHeaderSize + header.nameLength, extra);
    // Records of the extra field: ID u16, data size u16, data.
    for (std::size_t at = 0; at + 4 <= got;) {
        const std::uint16_t id = readU16(&extra[at]);
        const std::uint16_t size = readU16(&extra[at + 2]);
        if (id == kZip64ExtraId && size >= 16 && at + 4 + 16 <= got)
            return Zip64Sizes{readU64(&extra[at + 4]), readU64(&extra[at + 12])};
        at += 4 + std::size_t{size};
    }
    return std::nullopt;
}

SignatureScanner::SignatureScanner(const ArchiveFile& file, platform::HWND progressWnd)
    : m_file(file)
    , m_progressWnd(progressWnd)
    , m_length(file.length())
    , m_storedEndSearch(file, 4 * file.length() + kScanBlockSize)
{
}

std::uint64_t SignatureScanner::storedDataEnd(std::uint64_t headerOffset)
{
    std::array<std::uint8_t, kLocalHeaderSize> raw{};
    if (m_file.readAt(headerOffset, raw) < kLocalHeaderSize)
        return 0;
    const LocalHeader header = LocalHeader::parse(raw.data());
    std::uint64_t compressedSize = header.compressedSize;
    std::uint64_t uncompressedSize = header.uncompressedSize;
    if (const auto zip64 = readZip64Sizes(m_file, headerOffset, header)) {
        compressedSize = zip64->compressedSize;
        uncompressedSize = zip64->uncompressedSize;
    }
    const auto extraFieldLength = static_cast<std::int16_t>(header.extraFieldLength);
    const std::uint64_t dataOffset = headerOffset + kLocalHeaderSize + header.nameLength +
                                     (extraFieldLength >= 0 ? static_cast<std::uint64_t>(extraFieldLength) : 0);
    if (isStreamed(header)) {
        const auto end = m_storedEndSearch.find(dataOffset);
        return end ? end->descriptor : 0;
    }
    if (compressedSize == 0 || compressedSize != uncompressedSize)
        return 0;
    // Data cut off by the end of the file take the rest of it.
    return compressedSize >= m_length || dataOffset >= m_length - compressedSize ? m_length
                                                                                 : dataOffset + compressedSize;
}

SignatureScanner::Outcome SignatureScanner::sendProgress(std::uint64_t pos)
{
    // Thousandths computed in floating point and cut toward zero.
    const auto thousandths =
        static_cast<platform::WPARAM>(static_cast<double>(pos) * 1000.0 / static_cast<double>(m_length));
    platform::sendMessage(m_progressWnd, platform::WM_PROGRESS_SETPOS, thousandths, 0);
    return platform::isProcessRunning() ? Outcome::Continue : Outcome::Stopped;
}

SignatureScanner::Outcome SignatureScanner::passPlainPositions(std::uint64_t from, std::uint64_t to)
{
    // Stepping past position x makes the scan position x + 1.
    for (std::uint64_t m = (from / kProgressStride + 1) * kProgressStride; m <= to; m += kProgressStride) {
        if (sendProgress(m) == Outcome::Stopped)
            return Outcome::Stopped;
    }
    return Outcome::Continue;
}

SignatureScanner::Candidate SignatureScanner::otherCandidate(std::uint64_t pos, std::uint32_t signature,
                                                             std::vector<std::uint64_t>& offsets, bool& centralDirFound)
{
    if (signature == kCentralHeaderSignature) {
        offsets.push_back(pos);
        centralDirFound = true;
        if (pos % kProgressStride == 0 && sendProgress(pos) == Outcome::Stopped)
            return Candidate::Stopped;
        return Candidate::CentralDirectory;
    }
    return passPlainPositions(pos, pos + 1) == Outcome::Stopped ? Candidate::Stopped : Candidate::Passed;
}

std::uint64_t SignatureScanner::skippedDataSize(std::uint64_t headerOffset, const LocalHeader& header)
{
    // A ZIP64 header's compressed size 0xFFFFFFFF only says "see the extra field": the scan
    // skips what the field gives, or, without the field, nothing when the version needed is
    // that of ZIP64.
    std::uint64_t compressedSize = header.compressedSize;
    if (compressedSize == 0xFFFFFFFF) {
        if (const auto zip64 = readZip64Sizes(m_file, headerOffset, header))
            compressedSize = zip64->compressedSize;
        else if (header.versionNeeded >= kZip64Version)
            compressedSize = 0;
    }
    // A streamed entry whose descriptor shows it stored is skipped by the size the descriptor
    // gives, as if the header had said it.
    if (isStreamed(header)) {
        if (const std::uint64_t dataEnd = storedDataEnd(headerOffset); dataEnd != 0)
            compressedSize = dataEnd - (headerOffset + kLocalHeaderSize + header.nameLength +
                                        static_cast<std::uint64_t>(header.extraFieldLength));
    }
    // Data longer than the file end past it either way; capping them keeps the caller's sums
    // from overflowing.
    return std::min(compressedSize, m_length);
}

bool SignatureScanner::run(std::span<std::uint8_t> buffer, bool abort, std::vector<std::uint64_t>& offsets,
                           bool& centralDirFound)
{
    const std::uint64_t length = m_length;
    const std::uint64_t blocks = length / kScanBlockSize;
    std::uint64_t block = 0;
    std::uint64_t next = 0; // where the next block, or the tail, starts
    bool stopped = false;

    while (!abort && block < blocks && next < length) {
        if (!platform::isProcessRunning()) {
            stopped = true;
            break;
        }
        if (centralDirFound)
            break;
        const std::uint64_t start = next;
        const std::size_t got = m_file.readAt(start, buffer.first(kScanBufferSize));
        // Positions of this block that lie in the file; those with four bytes after them can
        // hold a signature.
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlockSize, length - start));
        const std::size_t signatureEnd = std::min<std::size_t>(end, got >= 3 ? got - 3 : 0);
        std::uint64_t blocksDone = 1;
        std::size_t i = 0;
        bool jumped = false;

        while (i < end) {
            const std::size_t q = findCandidate(buffer.data(), i, signatureEnd);
            const std::size_t plainEnd = q < signatureEnd ? q : end;
            if (passPlainPositions(start + i, start + plainEnd) == Outcome::Stopped) {
                stopped = true;
                break;
            }
            i = plainEnd;
            if (i >= end)
                break;
            if (!platform::isProcessRunning()) {
                stopped = true;
                break;
            }
            const std::uint8_t* p = buffer.data() + i;
            const std::uint32_t signature = readU32(p);
            if (signature == kLocalHeaderSignature && i + kLocalHeaderSize <= got) {
                const LocalHeader header = LocalHeader::parse(p);
                std::uint64_t pos;
                if (isPlausibleLocalHeader(header)) {
                    offsets.push_back(start + i);
                    const std::uint64_t compressedSize = skippedDataSize(start + i, header);
                    // The scan resumes where the data would end if the header had no name and
                    // no extra field: the name and extra field lengths are not added.
                    const std::uint64_t target = i + compressedSize + kLocalHeaderSize;
                    const std::uint64_t megabytes = target / kScanBlockSize;
                    if (megabytes == 0) {
                        i = static_cast<std::size_t>(target);
                        pos = start + target;
                    } else {
                        // A jump: the scan goes on at the last megabyte boundary (counted from
                        // this block's start) at or before the target.
                        pos = start + megabytes * kScanBlockSize;
                        blocksDone = megabytes;
                        jumped = true;
                    }
                } else {
                    i += kLocalHeaderSize;
                    pos = start + i;
                }
                if (sendProgress(pos) == Outcome::Stopped) {
                    stopped = true;
                    break;
                }
                if (jumped) {
                    next = pos;
                    break;
                }
                continue;
            }
            const Candidate candidate = otherCandidate(start + i, signature, offsets, centralDirFound);
            if (candidate != Candidate::Passed) {
                stopped = candidate == Candidate::Stopped;
                break;
            }
            ++i;
        }
        if (stopped)
            break;
        // After single steps the next block starts at the first position not examined here
        // (a skipped invalid header may have carried the scan a few bytes into it).
        if (!jumped)
            next = start + i;
        block += blocksDone;
    }

    if (abort || stopped || centralDirFound || next >= length)
        return !stopped;

    // The tail: every position with four bytes after it; local headers are taken unvalidated.
    const std::uint64_t tailStart = next;
    const std::size_t got = m_file.readAt(
        tailStart, buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - tailStart))));
    const std::size_t signatureEnd = got >= 3 ? got - 3 : 0;
    std::size_t i = 0;
    while (i < signatureEnd) {
        const std::size_t q = findCandidate(buffer.data(), i, signatureEnd);
        if (passPlainPositions(tailStart + i, tailStart + q) == Outcome::Stopped)
            return false;
        i = q;
        if (i >= signatureEnd)
            break;
        if (!platform::isProcessRunning())
            return false;
        const std::uint32_t signature = readU32(buffer.data() + i);
        if (signature == kLocalHeaderSignature) {
            offsets.push_back(tailStart + i);
            const std::uint64_t storedEnd = storedDataEnd(tailStart + i);
            i = storedEnd > tailStart + i + 4
                    ? static_cast<std::size_t>(std::min<std::uint64_t>(storedEnd - tailStart, got))
                    : i + 4;
            if (sendProgress(tailStart + i) == Outcome::Stopped)
                return false;
            continue;
        }
        const Candidate candidate = otherCandidate(tailStart + i, signature, offsets, centralDirFound);
        if (candidate != Candidate::Passed)
            return candidate == Candidate::CentralDirectory;
        ++i;
    }
    return true;
}

} // namespace container
