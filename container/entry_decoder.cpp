// Zip::ExtractEntryData: the data step of the extractor. An entry whose two sizes are equal is
// copied; any other is decoded as raw deflate data: in one call of the whole-buffer decoder when
// that call shows the data intact, else in pieces of 16 KB, and after a decoding error the
// decoder starts again one byte after the start of the piece that failed, to pick the stream up
// again behind damage.
#include "container/zip_extractor.h"

#include "platform/core/application.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

namespace {

constexpr std::size_t kPieceSize = 16384;
// Stored data are copied in pieces of this size, read straight into the output file's buffer.
constexpr std::size_t kCopyPieceSize = std::size_t{1} << 20;
// Deflated data are read into a buffer that holds many pieces: a piece taken again one byte
// further on after a restart is mostly there already.
constexpr std::size_t kInputBufferSize = std::size_t{256} * 1024;
static_assert(kInputBufferSize >= 2 * kPieceSize, "the input buffer holds a piece and what comes before it");
// What a decoder call and the restart after it cost, in bytes of input decoded in the same time.
constexpr std::uint64_t kMinCallCharge = 64;
// Raw deflate: no zlib header before the data, no check value after them; 32 KB window.
constexpr int kRawDeflateWindowBits = -15;
// The whole-buffer decoder holds an entry's compressed data and its output in memory at once, in
// heap buffers that later entries use again. It takes entries whose declared output is at most
// this; larger ones are decoded in pieces. A buffer of tens of megabytes is new memory for every
// large entry, and on a virtual machine that returns freed memory to its host, the first writes
// into new memory cost about as much as the decoding the whole-buffer decoder saves over the
// piecewise one (measured with zip_extractor_bench).
constexpr std::uint64_t kWholeEntryLimit = std::uint64_t{4} << 20;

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

void Zip::WholeDecoderFree::operator()(libdeflate_decompressor* decoder) const
{
    libdeflate_free_decompressor(decoder);
}

void Zip::CopyEntryData(std::uint64_t dataOffset, std::uint64_t size, container::OutputFile& output)
{
    std::uint64_t position = dataOffset;
    std::uint64_t remaining = size;
    while (remaining > 0) {
        if (!platform::isProcessRunning())
            break; // Stop ends a long copy too; what was copied stays
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyPieceSize));
        // Read straight into the output file's buffer.
        const std::size_t got = m_file.readAt(position, output.space(want));
        if (got == 0)
            break; // the archive ends inside the entry; what was there is written
        if (!output.commit(got))
            break;
        position += got;
        remaining -= got;
    }
}

void Zip::ExtractEntryData(std::uint64_t dataOffset, const EntrySizes& sizes, container::OutputFile& output)
{
    // The method field plays no part: equal sizes mean a copy, also for a deflated entry whose
    // sizes happen to be equal.
    if (sizes.compressedSize == sizes.uncompressedSize) {
        CopyEntryData(dataOffset, sizes.compressedSize, output);
        return;
    }
    if (sizes.compressedSize == 0)
        return;
    if (m_wholeEntryDecoding && DecodeWholeEntry(dataOffset, sizes, output))
        return;
    InflateEntryData(dataOffset, sizes.compressedSize, sizes.uncompressedSize, output);
}

bool Zip::DecodeWholeEntry(std::uint64_t dataOffset, const EntrySizes& sizes, container::OutputFile& output)
{
    // Once Stop is given, the piecewise decoder writes nothing more for the entry; neither does
    // this one.
    const std::uint64_t length = m_file.length();
    if (!platform::isProcessRunning() || dataOffset >= length || sizes.uncompressedSize == 0 ||
        sizes.uncompressedSize > kWholeEntryLimit)
        return false;
    // The entry's bytes that the file holds, as many as a stream of U bytes of output can take
    // (stored blocks add 5 bytes to every 64 KB, codes of up to 15 bits a byte): a stream that
    // needs more, or runs past the end of the file, fails here and is decoded in pieces.
    const auto available = static_cast<std::size_t>(
        std::min({sizes.compressedSize, length - dataOffset, 2 * sizes.uncompressedSize + 4096}));
    std::span<std::uint8_t> out;
    try {
        if (!m_wholeDecoder)
            m_wholeDecoder.reset(libdeflate_alloc_decompressor());
        m_wholeInput.reserve(available);
        out = output.space(static_cast<std::size_t>(sizes.uncompressedSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!m_wholeDecoder)
        return false;
    const std::size_t got = m_file.readAt(dataOffset, std::span(m_wholeInput.data(), available));

    std::size_t taken = 0;
    std::size_t produced = 0;
    // Success means a final block ended within the bytes given, with at most U bytes of output:
    // a stream cut short, damaged, longer than C, or decoding to more than U fails here.
    if (libdeflate_deflate_decompress_ex(m_wholeDecoder.get(), m_wholeInput.data(), got, out.data(), out.size(), &taken,
                                         &produced) != LIBDEFLATE_SUCCESS)
        return false;
    // The piecewise decoder counts an intact stream's bytes, each once; it would be stopped by
    // the allowance only by reaching this entry's share of it.
    const std::uint64_t allowance = m_decoderInputLeft - m_decoderInputLeft / 2;
    if (taken >= allowance)
        return false;
    // The whole-buffer decoder accepts a few codes that the piecewise one refuses as damage
    // (length symbols 286 and 287, distance symbols 30 and 31, more symbols than the tables
    // hold, an incomplete code used where it has no codeword). A stream that uses one decodes
    // differently from there on, so its output is taken only when it has the entry's CRC-32,
    // which a writer computed over what it deflated: damage never matches it by chance.
    if (libdeflate_crc32(0, out.data(), produced) != sizes.crc32)
        return false;
    m_decoderInputLeft -= taken;
    (void)output.commit(produced);
    return true;
}

void Zip::InflateEntryData(std::uint64_t dataOffset, std::uint64_t compressedSize, std::uint64_t uncompressedSize,
                           container::OutputFile& output)
{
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
    // Set when the output reached U exactly at the end of a piece. U stops the writing there, but
    // the decoder reads on, writing nothing, until the stream ends, fails or makes output: an
    // intact stream then counts all of its bytes, also when only its end-of-block code lies in
    // the pieces after its last output (as the whole-buffer decoder counts them).
    bool atSize = false;

    while (!done) {
        // Stop acts within one piece: a hostile size can otherwise keep the restarts below going
        // byte by byte to the end of a large file.
        if (!platform::isProcessRunning())
            break;
        if (spent >= allowance) {
            // Reading on past U only looks for the stream's end; nothing is missing when it stops.
            if (!atSize)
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
            // A call that fails counts at least kMinCallCharge bytes: calls that fail at their
            // first byte, one per byte of a hostile stretch, cost more than the byte each. Every
            // other call (and a failing one that filled its output, which did its full work)
            // counts the bytes it took, so an intact stream counts its own length, however its
            // output falls into calls: a highly compressed part fills the output many times per
            // piece, and an intact package must never run out.
            const std::uint64_t taken = offered - stream.avail_in;
            const bool failed = result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR;
            spent += failed && !filled ? std::max<std::uint64_t>(taken, kMinCallCharge) : taken;
            if (atSize) {
                // Past U: a call that took the whole piece without output goes on to the next.
                if (result != Z_OK || produced > 0)
                    done = true;
                break;
            }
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

        // Output beyond U is kept; U only stops the writing after this piece.
        if (outputCount > uncompressedSize || inputCount >= compressedSize)
            done = true;
        else if (outputCount == uncompressedSize)
            atSize = true;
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
