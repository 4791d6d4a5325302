// Zip::ExtractArchive: the scan, then one pass over the recorded offsets that reads each local
// header again and creates the entry's folders and output file under the destination folder.
#include "container/zip_extractor.h"

#include "container/data_descriptor.h"
#include "container/deflate_stream.h"
#include "container/read_ahead.h"
#include "container/signature_scan.h"
#include "platform/core/application.h"
#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

using container::kLocalHeaderSignature;
using container::kLocalHeaderSize;
using container::LocalHeader;

namespace {

// A name length of 1024 or more marks a header as damaged.
constexpr std::uint16_t kMaxNameLength = 1024;
// The method field of a local header; read only for a streamed entry cut off before its
// descriptor, whose bytes nothing else describes.
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// Bit 3 of the flags: the sizes and CRC-32 follow the data in a data descriptor.
constexpr std::uint16_t kDescriptorFlag = 0x0008;

bool isSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

bool isUnsafePart(const std::u16string& part)
{
    return part.empty() || part == u"." || part == u"..";
}

// Closes the archive on every way out of ExtractArchive, exceptions included.
struct CloseOnExit {
    container::ArchiveFile& file;
    ~CloseOnExit() { file.close(); }
};

// What the fast decoder may be handed in one call, in times the archive's length.
constexpr std::uint64_t kFastInputFactor = 2;

// Archives of this size and larger are read ahead while their entries are decoded.
constexpr std::uint64_t kReadAheadMinLength = std::uint64_t{4} << 20;

// Clears the extractor's pointer to the read-ahead before the read-ahead ends.
struct ForgetReadAhead {
    container::ReadAhead*& readAhead;
    ~ForgetReadAhead() { readAhead = nullptr; }
};

} // namespace

Zip::Zip() = default;
Zip::~Zip() = default;

void Zip::sendPosition(platform::WPARAM position) const
{
    platform::sendMessage(m_hProgressWnd, platform::WM_PROGRESS_SETPOS, position, 0);
}

BOOL Zip::ExtractArchive(const std::u16string& archivePath, const std::u16string& destFolder)
{
    m_bCentralDirFound = 0;
    m_entryOffsets.clear();
    m_writeStop = container::WriteStop::None;
    if (!m_file.open(platform::toUtf8(archivePath)))
        return 0;
    CloseOnExit closeOnExit{m_file};

    {
        std::vector<std::uint8_t> scanBuffer;
        try {
            // A small package needs no block-sized buffer: allocating and clearing 1 MB for each
            // of a save's many small packages costs more than scanning them.
            scanBuffer.resize(container::ScanBufferSizeFor(m_file.length()));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        platform::sendMessage(m_hProgressWnd, platform::WM_PROGRESS_SETRANGE, 0, 1000);
        bool centralDirFound = false;
        container::SignatureScanner scanner(m_file, m_hProgressWnd);
        (void)scanner.run(scanBuffer, m_bAbort != 0, m_entryOffsets, centralDirFound);
        m_bCentralDirFound = centralDirFound ? 1 : 0;
    }

    container::DestinationFolder destination;
    // A destination that cannot be opened leaves every entry uncreated; the run still ends as
    // usual.
    (void)destination.open(platform::toUtf8(destFolder));
    container::OutputBudget budget(m_limits, m_file.length());
    m_decoderInputLeft = container::scaledBudget(m_file.length(), m_limits.decoderInputFactor);
    m_decoderInputSpent = false;
    m_fastInputLeft = container::scaledBudget(m_file.length(), kFastInputFactor);

    // A large archive is read ahead on a thread of its own while its entries are decoded; without
    // that thread (none could be started) the data step reads the file itself.
    std::optional<container::ReadAhead> readAhead;
    if (m_file.length() >= kReadAheadMinLength) {
        try {
            readAhead.emplace(m_file);
        } catch (const std::exception&) {
        }
    }
    m_readAhead = readAhead ? &*readAhead : nullptr;
    const ForgetReadAhead forgetReadAhead{m_readAhead};

    const std::size_t count = m_entryOffsets.size();
    sendPosition(0);
    for (std::size_t k = 0; k < count; ++k) {
        if (!platform::isProcessRunning())
            break;
        sendPosition(static_cast<platform::WPARAM>(static_cast<double>(k) * 1000.0 / static_cast<double>(count)));
        ExtractEntry(k, destination, budget);
    }
    if (budget.exhausted())
        m_writeStop = budget.stop();
    else if (m_decoderInputSpent)
        m_writeStop = container::WriteStop::DecoderInput;
    // The read-ahead stops reading before the archive is closed.
    m_readAhead = nullptr;
    readAhead.reset();
    m_file.close();
    sendPosition(1000);
    return 1;
}

bool Zip::IsIntactDeflateStream(std::uint64_t dataOffset, const container::DescriptorSizes& sizes) const
{
    if (sizes.uncompressedSize == 0 || sizes.compressedSize < sizes.uncompressedSize)
        return false;
    // The output may not pass U, which is not above C: the check decodes at most the entry's
    // own bytes and no more output than they hold. The data of streamed entries lie between
    // their header and the next, so the checks of one archive read it at most once in all.
    const auto stream =
        container::measureDeflateStream(m_file, dataOffset, sizes.compressedSize, sizes.uncompressedSize);
    return stream && stream->end - dataOffset == sizes.compressedSize && stream->size == sizes.uncompressedSize &&
           stream->crc32 == sizes.crc32;
}

Zip::EntrySizes Zip::StreamedEntrySizes(std::uint64_t dataOffset, std::uint64_t next, bool zip64,
                                        bool descriptorFlagged)
{
    if (const auto spanning =
            descriptorFlagged ? container::spanningDataDescriptor(m_file, dataOffset, next, zip64) : std::nullopt;
        spanning && IsIntactDeflateStream(dataOffset, *spanning))
        return {spanning->crc32, spanning->compressedSize, spanning->uncompressedSize, DataKind::Deflated};
    if (const auto descriptor = container::readDataDescriptor(m_file, dataOffset, next, zip64))
        return {descriptor->crc32, descriptor->compressedSize, descriptor->uncompressedSize};
    return {};
}

Zip::EntrySizes Zip::LastStreamedEntrySizes(const LocalHeader& header, std::uint64_t dataOffset, bool zip64,
                                            std::uint64_t maxOutput)
{
    const std::uint64_t length = m_file.length();
    if (dataOffset >= length)
        return {};
    // Cut right after the descriptor: the end of the file stands for the next offset.
    if (const auto spanning = container::spanningDataDescriptor(m_file, dataOffset, length, zip64)) {
        if (IsIntactDeflateStream(dataOffset, *spanning))
            return {spanning->crc32, spanning->compressedSize, spanning->uncompressedSize, DataKind::Deflated};
        if (spanning->compressedSize <= spanning->uncompressedSize)
            return {spanning->crc32, spanning->compressedSize, spanning->uncompressedSize};
    }
    // Deflated data end where their stream ends; the descriptor that follows must say so.
    if (const auto stream = container::measureDeflateStream(m_file, dataOffset, length - dataOffset, maxOutput);
        stream && stream->size > 0 &&
        container::isDataDescriptorAt(m_file, stream->end, {stream->crc32, stream->end - dataOffset, stream->size}))
        return {stream->crc32, stream->end - dataOffset, stream->size, DataKind::Deflated};
    // Stored data end at the first descriptor that gives their length.
    container::StoredDataEndSearch search(m_file, length);
    if (const auto stored = search.find(dataOffset); stored && stored->descriptor > dataOffset)
        return {stored->crc32, stored->descriptor - dataOffset, stored->descriptor - dataOffset};
    // No descriptor: the package was cut inside the entry. Only the method tells how its bytes
    // are stored.
    const std::uint64_t rest = length - dataOffset;
    if (header.method == kMethodDeflated)
        return {0, rest, UINT64_MAX, DataKind::DeflatedToEnd};
    if (header.method == kMethodStored)
        return {0, rest, rest};
    return {};
}

void Zip::ExtractEntry(std::size_t k, const container::DestinationFolder& destination, container::OutputBudget& budget)
{
    const std::uint64_t length = m_file.length();
    const std::uint64_t offset = m_entryOffsets[k];
    std::array<std::uint8_t, kLocalHeaderSize> raw{};
    if (m_file.readAt(offset, raw) < kLocalHeaderSize)
        return; // a header cut off by the end of the file
    const LocalHeader header = LocalHeader::parse(raw.data());
    // The central directory offset at the end of the list fails here; it serves only as the
    // next offset of the last entry.
    if (header.signature != kLocalHeaderSignature || header.nameLength >= kMaxNameLength)
        return;

    EntrySizes sizes{header.crc32, header.compressedSize, header.uncompressedSize};
    const std::uint64_t afterHeader = offset + kLocalHeaderSize;
    const auto extraFieldLength = static_cast<std::int16_t>(header.extraFieldLength);
    // A length of 0x8000 or more reads as negative and is not skipped.
    const std::uint64_t extraSkip = extraFieldLength >= 0 ? static_cast<std::uint64_t>(extraFieldLength) : 0;

    // ZIP64: the sizes come from the extended-information extra field.
    const auto zip64Sizes = container::readZip64Sizes(m_file, offset, header);
    const bool zip64 = zip64Sizes.has_value();
    if (zip64) {
        sizes.uncompressedSize = zip64Sizes->uncompressedSize;
        sizes.compressedSize = zip64Sizes->compressedSize;
    }
    const std::uint64_t dataOffset = afterHeader + header.nameLength + extraSkip;

    // Data descriptor: it ends where the next recorded offset begins. Flags are compared as a
    // number (8..0x7FFF), not as bit 3: 0x0800 alone also sends us to the descriptor. Only an
    // entry with bit 3 set, whose writer said that a descriptor follows, is looked at further:
    // whether its data are one intact deflate stream, and, as the last entry of an archive
    // without central directory, where its data end.
    if (afterHeader + 12 < length && static_cast<std::int16_t>(header.flags) >= 8 && sizes.compressedSize == 0 &&
        sizes.uncompressedSize == 0) {
        const bool descriptorFlagged = (header.flags & kDescriptorFlag) != 0;
        if (k + 1 < m_entryOffsets.size())
            sizes = StreamedEntrySizes(dataOffset, m_entryOffsets[k + 1], zip64, descriptorFlagged);
        else if (descriptorFlagged)
            sizes = LastStreamedEntrySizes(header, dataOffset, zip64, budget.remaining());
    }

    // Folders, empty files and streamed entries whose descriptor was not usable.
    if (sizes.compressedSize == 0 && sizes.uncompressedSize == 0 && sizes.crc32 == 0)
        return;

    // The name: its bytes up to the first zero, widened one for one.
    std::vector<std::uint8_t> nameBytes(header.nameLength);
    const std::size_t nameRead = m_file.readAt(afterHeader, nameBytes);
    std::size_t nameEnd = 0;
    while (nameEnd < nameRead && nameBytes[nameEnd] != 0)
        ++nameEnd;
    const std::u16string name =
        platform::widenLatin1(std::string_view(reinterpret_cast<const char*>(nameBytes.data()), nameEnd));

    // Split at '/' and '\'. The file name is the text after the last separator; empty, "." and
    // ".." folder parts are dropped, so the entry always lands inside the destination folder.
    m_pathParts.clear();
    std::u16string part;
    for (char16_t c : name) {
        if (isSeparator(c)) {
            if (!isUnsafePart(part))
                m_pathParts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (isUnsafePart(part))
        return; // a folder entry with data, or a name that is no file name at all
    m_pathParts.push_back(part);

    std::vector<std::string> folders;
    folders.reserve(m_pathParts.size() - 1);
    for (std::size_t i = 0; i + 1 < m_pathParts.size(); ++i)
        folders.push_back(platform::narrowLatin1(m_pathParts[i]));
    container::OutputFile output = destination.createFile(folders, platform::narrowLatin1(m_pathParts.back()), budget);
    if (output.isOpen() && !budget.exhausted()) {
        ExtractEntryData(dataOffset, sizes, output);
        output.finish();
    }
}
