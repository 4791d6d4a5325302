// Zip::ExtractEntryData: the data step of the extractor. An entry whose two sizes are equal is
// copied; any other is decoded as raw deflate data: in one streaming pass of the fast decoder when
// that pass shows the data intact, else in pieces of 16 KB, and after a decoding error the
// decoder starts again one byte after the start of the piece that failed, to pick the stream up
// again behind damage.
#include "container/zip_extractor.h"

#include "container/read_ahead.h"
#include "platform/core/application.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <isa-l/igzip_lib.h>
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
// The fast decoder writes its output in pieces of this size, straight into the output file's
// buffer: an entry of any size streams through the same memory.
constexpr std::size_t kFastPieceSize = std::size_t{1} << 20;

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

void Zip::FastDecoderFree::operator()(inflate_state* decoder) const
{
    delete decoder;
}

void Zip::CopyEntryData(std::uint64_t dataOffset, std::uint64_t size, container::OutputFile& output)
{
    std::uint64_t position = dataOffset;
    std::uint64_t remaining = size;
    while (remaining > 0) {
        if (!platform::isProcessRunning())
            break; // Stop ends a long copy too; what was copied stays
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyPieceSize));
        // Read straight into the output file's buffer, or copied there from the read-ahead.
        const std::span<std::uint8_t> space = output.space(want);
        const std::span<const std::uint8_t> ahead =
            m_readAhead ? m_readAhead->view(position, want) : std::span<const std::uint8_t>();
        const std::size_t got = ahead.empty() ? m_file.readAt(position, space) : ahead.size();
        if (!ahead.empty())
            std::memcpy(space.data(), ahead.data(), got);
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
    // sizes happen to be equal, unless its data were shown to be one intact deflate stream.
    if (sizes.kind == DataKind::BySizes && sizes.compressedSize == sizes.uncompressedSize) {
        CopyEntryData(dataOffset, sizes.compressedSize, output);
        return;
    }
    if (sizes.compressedSize == 0)
        return;
    // A cut entry has no CRC-32 that a whole pass could match.
    if (sizes.kind == DataKind::DeflatedToEnd) {
        InflateEntryData(dataOffset, sizes.compressedSize, sizes.uncompressedSize, output);
        return;
    }
    if (m_wholeEntryDecoding && DecodeWholeEntry(dataOffset, sizes, output))
        return;
    InflateEntryData(dataOffset, sizes.compressedSize, sizes.uncompressedSize, output);
}

std::span<const std::uint8_t> Zip::readPiece(std::uint64_t offset, std::size_t size)
{
    if (m_readAhead) {
        const std::span<const std::uint8_t> ahead = m_readAhead->view(offset, size);
        if (!ahead.empty())
            return ahead;
    }
    m_inputBuffer.resize(kInputBufferSize);
    const std::size_t got = m_file.readAt(offset, std::span(m_inputBuffer).first(std::min(size, kInputBufferSize)));
    return std::span<const std::uint8_t>(m_inputBuffer).first(got);
}

bool Zip::DecodeWholeEntry(std::uint64_t dataOffset, const EntrySizes& sizes, container::OutputFile& output)
{
    // Once Stop is given, the piecewise decoder writes nothing more for the entry; neither does
    // this one.
    const std::uint64_t length = m_file.length();
    if (!platform::isProcessRunning() || dataOffset >= length || sizes.uncompressedSize == 0)
        return false;
    // The entry's bytes that the file holds, as many as a stream of U bytes of output can take
    // (stored blocks add 5 bytes to every 64 KB, codes of up to 15 bits a byte): a stream that
    // needs more, or runs past the end of the file, fails here and is decoded in pieces.
    const std::uint64_t available =
        std::min({sizes.compressedSize, length - dataOffset, 2 * sizes.uncompressedSize + 4096});
    if (available > m_fastInputLeft)
        return false; // the fast passes have had their share of this call
    try {
        if (!m_fastDecoder)
            m_fastDecoder.reset(new inflate_state);
    } catch (const std::bad_alloc&) {
        return false;
    }
    inflate_state& state = *m_fastDecoder;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR; // raw deflate data; the CRC-32 of the output is kept
    const container::OutputFile::Mark start = output.mark();
    // A pass whose output is not the entry's is taken back whole, and the piecewise decoder
    // writes the entry from its start.
    auto fail = [&] {
        output.rewind(start);
        return false;
    };

    std::uint64_t fed = 0;
    // What the pass is handed counts against the fast passes' share, whatever its outcome.
    struct Charge {
        std::uint64_t& left;
        const std::uint64_t& fed;
        ~Charge() { left -= std::min(left, fed); }
    } charge{m_fastInputLeft, fed};
    std::uint64_t produced = 0;
    std::array<std::uint8_t, 1> beyond{};
    while (state.block_state != ISAL_BLOCK_FINISH) {
        // Stop ends the entry between two pieces of output, as it ends the piecewise decoder;
        // what was written stays.
        if (!platform::isProcessRunning())
            return true;
        if (state.avail_in == 0 && fed < available) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(available - fed, kInputBufferSize));
            std::span<const std::uint8_t> piece = readPiece(dataOffset + fed, want);
            if (piece.empty())
                return fail();
            fed += piece.size();
            // The decoder only reads its input.
            state.next_in = const_cast<std::uint8_t*>(piece.data());
            state.avail_in = static_cast<std::uint32_t>(piece.size());
        }
        // The output goes straight into the file's buffer, at most U bytes in all. Past U one
        // byte of space stays open: a stream that ends there (its end-of-block code after the
        // last output) fills none of it, a longer one fails.
        const auto room =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizes.uncompressedSize - produced, kFastPieceSize));
        const std::span<std::uint8_t> out = room > 0 ? output.space(room) : std::span<std::uint8_t>(beyond);
        state.next_out = out.data();
        state.avail_out = static_cast<std::uint32_t>(out.size());
        const std::uint32_t inputBefore = state.avail_in;
        if (isal_inflate(&state) != ISAL_DECOMP_OK)
            return fail(); // damage
        const std::size_t made = out.size() - state.avail_out;
        if (room == 0 && made > 0)
            return fail(); // more output than U
        if (made > 0) {
            if (!output.commit(made))
                return fail(); // the budget stops the writing: the piecewise decoder writes up to it
            produced += made;
        } else if (state.block_state != ISAL_BLOCK_FINISH && state.avail_in == inputBefore) {
            return fail(); // no progress: the stream does not end within the entry's bytes
        }
    }
    // The bytes of input the stream took: what was handed over, less what the decoder holds
    // unread (a final byte it used only part of counts as taken).
    const std::uint64_t unread = state.avail_in +
                                 static_cast<std::uint64_t>(std::max<std::int32_t>(state.tmp_in_size, 0)) +
                                 static_cast<std::uint64_t>(std::max<std::int32_t>(state.read_in_length, 0) / 8);
    const std::uint64_t taken = fed - std::min(fed, unread);
    // The piecewise decoder counts an intact stream's bytes, each once; it would be stopped by
    // the allowance only by reaching this entry's share of it.
    const std::uint64_t allowance = m_decoderInputLeft - m_decoderInputLeft / 2;
    if (taken >= allowance)
        return fail();
    // This decoder accepts a few codes that the piecewise one refuses as damage (length symbols
    // 286 and 287, distance symbols 30 and 31, for instance). A stream that uses one decodes
    // differently from there on, so its output is kept only when it has the entry's CRC-32,
    // which a writer computed over what it deflated: damage never matches it by chance.
    if (state.crc != sizes.crc32)
        return fail();
    m_decoderInputLeft -= taken;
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
    // the pieces after its last output (as the fast decoder counts them).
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
