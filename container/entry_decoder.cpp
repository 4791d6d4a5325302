// Zip::ExtractEntryData: the data step of the extractor. An entry whose two sizes are equal is
// copied; any other is decoded as raw deflate data in pieces of 16 KB, and after a decoding
// error the decoder starts again one byte after the start of the piece that failed, to pick the
// stream up again behind damage.
#include "container/zip_extractor.h"

#include "platform/core/application.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace {

constexpr std::size_t kPieceSize = 16384;
// Stored data are copied through a buffer of this size, whatever the entry's size.
constexpr std::size_t kCopyPieceSize = std::size_t{256} * 1024;
// Deflated data are read into the same buffer, which holds many pieces: a piece taken again one
// byte further on after a restart is mostly there already.
constexpr std::size_t kInputBufferSize = kCopyPieceSize;
static_assert(kInputBufferSize >= 2 * kPieceSize, "the input buffer holds a piece and what comes before it");
// What a decoder call and the restart after it cost, in bytes of input decoded in the same time.
constexpr std::uint64_t kMinCallCharge = 64;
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
    // Starts the stream afresh (fresh state, empty window). False when that fails.
    [[nodiscard]] bool restart()
    {
        // The same state and window memory serve again; what is left to decode (next_in,
        // avail_in) stays as it is.
        return inflateReset(&m_stream) == Z_OK;
    }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_live = false;
};

} // namespace

void Zip::CopyEntryData(std::uint64_t dataOffset, std::uint64_t size, container::OutputFile& output)
{
    m_inputBuffer.resize(kCopyPieceSize);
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
    m_inputBuffer.resize(kInputBufferSize);
    m_outputBuffer.resize(kPieceSize);

    RawInflater decoder;
    if (!decoder.live())
        return;
    z_stream& stream = decoder.stream();
    InputWindow window{dataOffset, dataOffset};
    std::uint64_t position = dataOffset;
    // The input count grows by a piece's size per piece read and by 1 per restart; with the
    // output count it decides whether another piece is read.
    std::uint64_t inputCount = 0;
    std::uint64_t outputCount = 0;
    // This entry may take half of what is left of the archive's decoder allowance: a damaged or
    // hostile size that sends the restarts through the rest of the file leaves the entries after
    // it enough for their own data.
    const std::uint64_t allowance = m_decoderInputLeft - m_decoderInputLeft / 2;
    std::uint64_t spent = 0;
    bool done = false;

    while (!done) {
        // Stop acts within one piece: a hostile size can otherwise keep the restarts below going
        // byte by byte to the end of a large file.
        if (!platform::isProcessRunning())
            break;
        if (spent >= allowance) {
            m_decoderInputSpent = true;
            break;
        }
        const std::uint64_t pieceStart = position;
        const std::size_t got = bufferPiece(window, pieceStart, pieceSize);
        if (got == 0)
            break; // nothing of the archive is left to offer
        position += got;
        inputCount += pieceSize;
        // A piece read short at the end of the archive offers only the bytes read.
        stream.next_in = m_inputBuffer.data() + (pieceStart - window.start);
        stream.avail_in = static_cast<uInt>(got);

        bool filled = false;
        do {
            stream.next_out = m_outputBuffer.data();
            stream.avail_out = outputSpace;
            const uInt offered = stream.avail_in;
            const int result = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = outputSpace - stream.avail_out;
            filled = stream.avail_out == 0;
            // A call counts at least kMinCallCharge bytes: calls that fail at their first byte,
            // one per byte of a hostile stretch, cost more than the byte each. A call that filled
            // its output did its full work and counts the bytes it took: a highly compressed part
            // fills the output many times per piece, and an intact package must never run out.
            const std::uint64_t taken = offered - stream.avail_in;
            spent += filled ? taken : std::max<std::uint64_t>(taken, kMinCallCharge);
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
                // written. The decoder starts afresh and goes on with what is left of this piece
                // if the call had filled its output; the next piece is taken from one byte after
                // this piece's start (its bytes are still buffered).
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
            if (spent >= allowance) {
                m_decoderInputSpent = true;
                done = true;
                break;
            }
        } while (filled);

        // Output beyond U is kept; U only stops the reading of further pieces.
        if (outputCount >= uncompressedSize || inputCount >= compressedSize)
            done = true;
    }
    m_decoderInputLeft -= std::min(m_decoderInputLeft, spent);
}

std::size_t Zip::bufferPiece(InputWindow& window, std::uint64_t pieceStart, std::size_t pieceSize)
{
    // A piece outside what is buffered starts the buffer afresh.
    if (pieceStart < window.start || pieceStart > window.end)
        window = {pieceStart, pieceStart};
    // The piece would end past the buffer: its buffered bytes move to the front first. After
    // restarts this happens once per (buffer size - piece size) bytes of progress.
    if (pieceStart + pieceSize > window.start + m_inputBuffer.size()) {
        const auto kept = static_cast<std::size_t>(window.end - pieceStart);
        std::memmove(m_inputBuffer.data(), m_inputBuffer.data() + (pieceStart - window.start), kept);
        window.start = pieceStart;
    }
    if (window.end < pieceStart + pieceSize) {
        const auto at = static_cast<std::size_t>(window.end - window.start);
        const auto missing = static_cast<std::size_t>(pieceStart + pieceSize - window.end);
        window.end += m_file.readAt(window.end, std::span(m_inputBuffer).subspan(at, missing));
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, window.end - pieceStart));
}
