// Zip::ExtractEntryData: the data step of the extractor. An entry whose two sizes are equal is
// copied; any other is decoded as raw deflate data in pieces of 16 KB, and after a decoding
// error the decoder starts again one byte after the start of the piece that failed, to pick the
// stream up again behind damage.
#include "container/zip_extractor.h"

#include "platform/core/application.h"

#include <algorithm>

#include <zlib.h>

namespace {

constexpr std::size_t kPieceSize = 16384;
// Stored data are copied through a buffer of this size, whatever the entry's size.
constexpr std::size_t kCopyPieceSize = 256 * 1024;
// Raw deflate: no zlib header before the data, no check value after them; 32 KB window.
constexpr int kRawDeflateWindowBits = -15;

// Owns one raw inflate stream: started when constructed, ended on every way out of the data step,
// a write that throws included.
class RawInflater {
public:
    RawInflater() { m_live = inflateInit2(&m_stream, kRawDeflateWindowBits) == Z_OK; }
    ~RawInflater()
    {
        if (m_live)
            inflateEnd(&m_stream);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // False when the stream could not be started (no memory); nothing may then be decoded.
    bool live() const { return m_live; }
    // Starts the stream afresh (new state and window). False when that fails; the stream is
    // then no longer live.
    [[nodiscard]] bool restart()
    {
        inflateEnd(&m_stream);
        m_live = inflateInit2(&m_stream, kRawDeflateWindowBits) == Z_OK;
        return m_live;
    }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_live = false;
};

} // namespace

void Zip::CopyEntryData(std::uint64_t dataOffset, std::uint64_t size, container::OutputFile& output)
{
    m_inputBuffer.resize(std::max(kCopyPieceSize, kPieceSize));
    std::uint64_t position = dataOffset;
    std::uint64_t remaining = size;
    while (remaining > 0) {
        if (!platform::isProcessRunning())
            break; // Stop ends a long copy too; what was copied stays
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyPieceSize));
        const std::size_t got = m_file.readAt(position, std::span(m_inputBuffer).first(want));
        if (got == 0)
            break; // the archive ends inside the entry; what was there is written
        if (!output.write(std::span(m_inputBuffer).first(got)))
            break;
        position += got;
        remaining -= got;
    }
}

void Zip::ExtractEntryData(std::uint64_t dataOffset, std::uint64_t compressedSize, std::uint64_t uncompressedSize,
                           container::OutputFile& output)
{
    // The method field plays no part: equal sizes mean a copy, also for a deflated entry whose
    // sizes happen to be equal.
    if (compressedSize == uncompressedSize) {
        CopyEntryData(dataOffset, compressedSize, output);
        return;
    }
    if (compressedSize == 0)
        return;

    // Under 16 KB the data are one piece of exactly C bytes, and each decoder call is offered C
    // bytes of output space.
    const std::size_t pieceSize = compressedSize >= kPieceSize ? kPieceSize : static_cast<std::size_t>(compressedSize);
    const auto outputSpace = static_cast<uInt>(pieceSize);
    m_inputBuffer.assign(std::max(kCopyPieceSize, kPieceSize), 0);
    m_outputBuffer.assign(kPieceSize, 0);

    RawInflater decoder;
    if (!decoder.live())
        return;
    z_stream& stream = decoder.stream();
    std::uint64_t position = dataOffset;
    // The input count grows by a piece's size per piece read and by 1 per restart; with the
    // output count it decides whether another piece is read.
    std::uint64_t inputCount = 0;
    std::uint64_t outputCount = 0;
    bool done = false;

    while (!done) {
        // Stop acts within one piece: a hostile size can otherwise keep the restarts below going
        // byte by byte to the end of a large file.
        if (!platform::isProcessRunning())
            break;
        const std::uint64_t pieceStart = position;
        const std::size_t got = m_file.readAt(position, std::span(m_inputBuffer).first(pieceSize));
        if (got == 0)
            break; // nothing of the archive is left to offer
        position += got;
        inputCount += pieceSize;
        // A piece read short at the end of the archive offers only the bytes read.
        stream.next_in = m_inputBuffer.data();
        stream.avail_in = static_cast<uInt>(got);

        bool filled = false;
        do {
            stream.next_out = m_outputBuffer.data();
            stream.avail_out = outputSpace;
            const int result = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = outputSpace - stream.avail_out;
            filled = stream.avail_out == 0;
            if (result == Z_OK || result == Z_STREAM_END) {
                if (!output.write(std::span(m_outputBuffer).first(produced))) {
                    done = true; // the output budget is spent
                    break;
                }
                outputCount += produced;
                if (result == Z_STREAM_END) {
                    done = true;
                    break;
                }
            } else if (result == Z_DATA_ERROR) {
                // What the failing call decoded before it met the damage is sound and is
                // written. A fresh decoder goes on with what is left of this piece if the call
                // had filled its output; the next piece is read from one byte after this
                // piece's start.
                if (!output.write(std::span(m_outputBuffer).first(produced))) {
                    done = true;
                    break;
                }
                outputCount += produced;
                position = pieceStart + 1;
                inputCount += 1;
                if (!decoder.restart()) {
                    done = true;
                    break;
                }
            } else if (result == Z_MEM_ERROR) {
                done = true; // the rest of the entry is lost
                break;
            }
            // Any other result (no progress possible) writes nothing.
        } while (filled);

        // Output beyond U is kept; U only stops the reading of further pieces.
        if (outputCount >= uncompressedSize || inputCount >= compressedSize)
            done = true;
    }
}
