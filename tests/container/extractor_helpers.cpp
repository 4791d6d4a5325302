// ZIP archives built field by field for the extractor tests.
#include "tests/container/extractor_helpers.h"

#include "tests/support/temp_dir.h"

#include <algorithm>
#include <stdexcept>
#include <zlib.h>

namespace extractortest {

namespace {

// ZIP fields are little-endian, so the low byte goes first; only the low 16 bits of v are written.
void put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// The low half goes first, which makes the four bytes little-endian.
void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

std::string rawDeflate(const std::string& data, int level)
{
    z_stream s{};
    // Window bits of -15 give raw deflate, with no zlib header or Adler-32 trailer, which is the
    // form ZIP method 8 stores.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound sizes the buffer so that a single Z_FINISH call can finish; with too little
    // room, deflate would return Z_OK instead of Z_STREAM_END and the call below would throw.
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    // The output is trimmed from the bound down to the bytes deflate actually produced.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string incompressible(std::size_t size, std::uint32_t seed)
{
    std::string out(size, '\0');
    // The seed is spread by a 64-bit multiply, and the +1 makes seed 0 start at 1 rather than at
    // zero, a state xorshift never leaves.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : out) {
        // These lines are a 64-bit xorshift with shifts 13, 7 and 17. Each output byte is bits 24
        // to 31 of the state.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string xmlText(std::size_t size, std::uint32_t seed)
{
    static const char* words[] = {"<w:p>",  "<w:r>",     "<w:t>",  "recovery",   "</w:t>", "</w:r>",
                                  "</w:p>", "document ", "table ", "paragraph ", "Lorem ", "ipsum "};
    std::string out;
    std::uint32_t x = seed;
    while (out.size() < size) {
        // This is a linear congruential step. Only its upper bits choose the word, because its low
        // bits repeat with short periods. About one step in seven also appends a number from 0 to
        // 999.
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 12];
        if ((x >> 8) % 7 == 0)
            out += std::to_string(x % 1000);
    }
    // The last word is truncated, so the result is exactly size bytes long and may end partway
    // through a tag.
    out.resize(size);
    return out;
}

std::uint32_t crc32Of(const std::string& data)
{
    // Starting zlib's crc32 from 0 gives the plain CRC-32 of the data, the value ZIP headers
    // store.
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string localHeader(const std::string& name, std::uint32_t crc, std::uint32_t compressedSize,
                        std::uint32_t uncompressedSize, std::uint16_t flags, std::uint16_t versionNeeded,
                        std::uint16_t method, const std::string& extra)
{
    std::string h;
    // This is the local file header signature, followed by the fixed fields in the order ZIP
    // defines them.
    put32(h, 0x04034B50);
    put16(h, versionNeeded);
    put16(h, flags);
    put16(h, method);
    put16(h, 0);    // time
    put16(h, 0x21); // date 1980-01-01
    put32(h, crc);
    put32(h, compressedSize);
    put32(h, uncompressedSize);
    put16(h, static_cast<std::uint32_t>(name.size()));
    put16(h, static_cast<std::uint32_t>(extra.size()));
    // The name and extra field follow the fixed 30 bytes, and their lengths must match the two
    // length fields above.
    return h + name + extra;
}

BuiltZip buildZip(const std::vector<EntrySpec>& entries)
{
    BuiltZip zip;
    std::string central;
    for (const EntrySpec& e : entries) {
        // The CRC and the uncompressed size are always taken from the original data, while the
        // compressed size is taken from what is actually stored.
        const std::string payload = e.deflate ? rawDeflate(e.data) : e.data;
        const std::uint32_t crc = crc32Of(e.data);
        // Bit 3 (value 8) announces a data descriptor after the data.
        const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.streamed ? 8 : 0));
        const std::uint16_t method = e.deflate ? 8 : 0;
        const std::uint64_t offset = zip.bytes.size();
        zip.headerOffsets.push_back(offset);
        // A streamed entry's header holds zero for its CRC and sizes, and the real values appear
        // only in the descriptor and in the central record.
        zip.bytes += e.streamed ? localHeader(e.name, 0, 0, 0, flags, 20, method)
                                : localHeader(e.name, crc, static_cast<std::uint32_t>(payload.size()),
                                              static_cast<std::uint32_t>(e.data.size()), flags, 20, method);
        // The data offsets and sizes let tests cut or change bytes inside a given entry's payload.
        zip.dataOffsets.push_back(zip.bytes.size());
        zip.dataSizes.push_back(payload.size());
        zip.bytes += payload;
        if (e.streamed) {
            // The descriptor is written with its signature and 4-byte sizes.
            put32(zip.bytes, 0x08074B50);
            put32(zip.bytes, crc);
            put32(zip.bytes, static_cast<std::uint32_t>(payload.size()));
            put32(zip.bytes, static_cast<std::uint32_t>(e.data.size()));
        }
        // The central record starts with the versions made by and needed (both 20), then flags,
        // method, time, date, CRC and sizes. After the name length come extra and comment lengths,
        // disk number, and internal and external attributes, all zero, and finally the local
        // header's offset.
        put32(central, 0x02014B50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(payload.size()));
        put32(central, static_cast<std::uint32_t>(e.data.size()));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, static_cast<std::uint32_t>(offset));
        central += e.name;
    }
    zip.centralDirOffset = zip.bytes.size();
    zip.bytes += central;
    // The end record holds disk numbers 0, the entry count twice, the central directory's size and
    // offset, and an empty comment.
    put32(zip.bytes, 0x06054B50);
    put16(zip.bytes, 0);
    put16(zip.bytes, 0);
    put16(zip.bytes, static_cast<std::uint32_t>(entries.size()));
    put16(zip.bytes, static_cast<std::uint32_t>(entries.size()));
    put32(zip.bytes, static_cast<std::uint32_t>(central.size()));
    put32(zip.bytes, static_cast<std::uint32_t>(zip.centralDirOffset));
    put16(zip.bytes, 0);
    return zip;
}

std::vector<std::pair<std::string, std::string>> listFiles(const std::filesystem::path& root)
{
    std::vector<std::pair<std::string, std::string>> files;
    // Symlinks are skipped, and paths are relative with native separators. Sorting makes the
    // result independent of directory order, so two trees compare element by element.
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (item.is_regular_file() && !item.is_symlink())
            files.emplace_back(std::filesystem::relative(item.path(), root).string(),
                               testsupport::readFile(item.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace extractortest
