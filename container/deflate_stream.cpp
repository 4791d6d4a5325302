// One pass of zlib's raw inflate over a stretch of the archive, counting and checksumming its
// output instead of writing it.
#include "container/deflate_stream.h"

#include "container/crc32.h"
#include "platform/core/application.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace container {

namespace {

constexpr std::size_t kPieceSize = std::size_t{64} * 1024;
// Raw deflate: no zlib header before the data, no check value after them; 32 KB window.
constexpr int kRawDeflateWindowBits = -15;

// Ends the stream on every way out, a read that throws included.
struct InflateEnd {
    z_stream& stream;
    ~InflateEnd() { inflateEnd(&stream); }
};

} // namespace

std::optional<DeflateStreamEnd> measureDeflateStream(const ArchiveFile& file, std::uint64_t dataOffset,
                                                     std::uint64_t maxInput, std::uint64_t maxOutput)
{
    z_stream stream{};
    if (inflateInit2(&stream, kRawDeflateWindowBits) != Z_OK)
        return std::nullopt;
    const InflateEnd end{stream};
    std::vector<std::uint8_t> input(kPieceSize);
    std::vector<std::uint8_t> output(kPieceSize);
    std::uint64_t fed = 0;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    for (;;) {
        if (stream.avail_in == 0) {
            if (!platform::isProcessRunning())
                return std::nullopt;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(maxInput - fed, kPieceSize));
            const std::size_t got = want > 0 ? file.readAt(dataOffset + fed, std::span(input).first(want)) : 0;
            if (got == 0)
                return std::nullopt; // the stream goes on past what it may take
            fed += got;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t made = output.size() - stream.avail_out;
        produced += made;
        if (produced > maxOutput)
            return std::nullopt;
        crc = Crc32Update(crc, output.data(), made);
        if (result == Z_STREAM_END)
            return DeflateStreamEnd{dataOffset + fed - stream.avail_in, produced, crc};
        // Z_BUF_ERROR with input left cannot happen with output space offered; without input
        // left it only asks for more.
        if (result != Z_OK && !(result == Z_BUF_ERROR && stream.avail_in == 0))
            return std::nullopt;
    }
}

} // namespace container
