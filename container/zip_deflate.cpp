// The ZIP writer's deflate steps: raw deflate at level 8 of a whole entry, into the package or
// into memory, and of one piece of a large file with the bytes before it as dictionary; the same
// steps on every thread, so an entry's bytes do not depend on where it was compressed.
#include "container/zip_writer_parts.h"

#include "container/crc32.h"

#include <cerrno>
#include <new>
#include <unistd.h>

namespace container::zipwriter {

namespace {

// Compresses what `read` delivers as raw deflate data (no zlib header, no check value) at level
// 8 into the room that `room` gives, and tells `produced` how much of it each step filled:
// zlib's level 8 matches with good length 32, lazy match 128, nice length 258 and chains of 1024
// over a 32 KB window. The same steps serve the writer and its compressing threads, so an
// entry's bytes do not depend on where it was compressed.
template <class Read, class Room, class Produced>
[[nodiscard]] bool deflateEntry(Deflater& deflater, Read&& read, Room&& room, Produced&& produced,
                                uint32_t& compressedSize)
{
    z_stream* stream = deflater.fresh();
    if (!stream)
        return false;
    unsigned char* const input = deflater.m_input;
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const size_t n = read(input, CZipWriter::kBufferSize, ok);
        if (!ok)
            return false;
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream->next_in = input;
        stream->avail_in = static_cast<uInt>(n);
        int status = Z_OK;
        do {
            const auto [out, space] = room();
            stream->next_out = out;
            stream->avail_out = static_cast<uInt>(space);
            status = deflate(stream, flush);
            if (status == Z_STREAM_ERROR)
                return false;
            const size_t made = space - stream->avail_out;
            if (made > 0 && !produced(out, made))
                return false;
            compressedSize += static_cast<uint32_t>(made);
        } while (stream->avail_out == 0);
        if (flush == Z_FINISH && status != Z_STREAM_END)
            return false;
    }
    return true;
}

// The room deflate output of `size` input bytes may take: zlib's bound for one call, and the
// few bytes of a sync flush.
size_t deflatedRoom(uint64_t size)
{
    return static_cast<size_t>(size + (size >> 12) + (size >> 14) + (size >> 25) + 64);
}

// Reads up to `size` bytes at `offset`; fewer only at the file's end or on a read error.
size_t readFullyAt(int fd, unsigned char* data, size_t size, uint64_t offset)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

} // namespace

[[nodiscard]] bool compressDeflated(CZipWriter& w, EntryWriter& out)
{
    try {
        if (!w.m_deflater)
            w.m_deflater = std::make_unique<Deflater>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    unsigned char* const buffer = w.m_deflater->m_output;
    return deflateEntry(
        *w.m_deflater, [&](unsigned char* data, size_t size, bool& ok) { return out.read(data, size, ok); },
        [&] { return std::pair(buffer, CZipWriter::kBufferSize); },
        [&](const unsigned char* data, size_t size) { return out.write(data, size); }, w.m_compressedSize);
}

// Compresses the whole of `fd` (`size` bytes, as far as its information tells) into memory,
// exactly as compressDeflated writes it. `out.bytes` comes empty, with room kept from earlier.
void deflateToMemory(int fd, uint64_t size, Deflater& deflater, DeflatedData& out)
{
    try {
        out.bytes.makeRoom(deflatedRoom(size));
        out.ok = deflateEntry(
            deflater,
            [&](unsigned char* data, size_t n, bool& ok) {
                return readCounted(fd, data, n, out.crc32, out.bytesRead, ok);
            },
            [&] { return out.bytes.room(); },
            [&](const unsigned char*, size_t n) {
                out.bytes.size += n;
                return true;
            },
            out.compressedSize);
    } catch (const std::bad_alloc&) {
        out.ok = false;
    }
}

// Compresses the bytes [start, end) of `fd` as one piece of a stream: with the (up to)
// kDictionarySize bytes before `start` as preset dictionary, ended by a sync flush that leaves
// the stream on a byte boundary, or by the stream's end for the `last` piece, which must also be
// where the file ends. Leaves `whole` false when the range cannot be read in full or compressed.
void deflatePiece(int fd, uint64_t start, uint64_t end, bool last, Deflater& deflater, DeflatedPiece& piece)
{
    try {
        const uint64_t from = start >= kDictionarySize ? start - kDictionarySize : 0;
        const size_t dictionary = static_cast<size_t>(start - from);
        const size_t length = static_cast<size_t>(end - start);
        // The last piece asks for one byte more: it must not get it.
        const size_t wanted = dictionary + length + (last ? 1 : 0);
        if (deflater.m_piece.size() < wanted)
            deflater.m_piece.resize(wanted);
        const unsigned char* data = deflater.m_piece.data();
        if (readFullyAt(fd, deflater.m_piece.data(), wanted, from) != dictionary + length)
            return;
        const size_t tail = std::min(length, kDictionarySize);
        piece.size = static_cast<uint32_t>(length);
        piece.dictionaryCrc = container::Crc32Update(0, data, dictionary);
        piece.tailCrc = container::Crc32Update(0, data + dictionary + length - tail, tail);
        piece.crc32 = static_cast<uint32_t>(crc32_combine(container::Crc32Update(0, data + dictionary, length - tail),
                                                          piece.tailCrc, static_cast<z_off_t>(tail)));

        z_stream* stream = deflater.fresh();
        if (!stream || (dictionary > 0 && deflateSetDictionary(stream, data, static_cast<uInt>(dictionary)) != Z_OK))
            return;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        stream->next_in = const_cast<unsigned char*>(data + dictionary);
        stream->avail_in = static_cast<uInt>(length);
        piece.bytes.makeRoom(deflatedRoom(length));
        int status = Z_OK;
        do {
            const auto [out, space] = piece.bytes.room();
            stream->next_out = out;
            stream->avail_out = static_cast<uInt>(space);
            status = deflate(stream, flush);
            if (status == Z_STREAM_ERROR)
                return;
            piece.bytes.size += space - stream->avail_out;
        } while (stream->avail_out == 0);
        piece.whole = stream->avail_in == 0 && (!last || status == Z_STREAM_END);
    } catch (const std::bad_alloc&) {
        piece.whole = false;
    }
}

} // namespace container::zipwriter
