// The extractor's worst cases for decoder restarts against intact packages of the same size.
// Each hostile package claims a huge compressed size for data that the decoder fails on again
// and again, so the restart rule walks through the rest of the file one byte per attempt; the
// decoder's input allowance (ExtractLimits::decoderInputFactor) bounds that work. Every package
// is extracted with Zip::ExtractArchive into a fresh folder (best of the rounds); the times are
// printed with their ratio to the intact package of the same size.
//
//   restart_work_bench [work folder] [rounds]
#include "bench/package_tree.h"
#include "container/zip_extractor.h"
#include "platform/core/application.h"
#include "platform/core/text.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A local header (version needed, sizes, name; method deflate) followed by `extra`.
std::string localHeader(const std::string& name, std::uint32_t compressedSize, std::uint32_t uncompressedSize,
                        std::uint16_t versionNeeded = 20, const std::string& extra = {}, std::uint32_t crc = 1)
{
    std::string h;
    put32(h, 0x04034B50);
    put16(h, versionNeeded);
    put16(h, 0);   // flags
    put16(h, 8);   // method
    put32(h, 0);   // time and date
    put32(h, crc); // that of the data in an intact package, else one no data have
    put32(h, compressedSize);
    put32(h, uncompressedSize);
    put16(h, static_cast<std::uint32_t>(name.size()));
    put16(h, static_cast<std::uint32_t>(extra.size()));
    return h + name + extra;
}

std::string rawDeflate(const std::string& data)
{
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::exit(1);
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// An intact package of about `size` bytes: Word-like XML parts, deflated, in entries of ~64 KB
// of compressed data, with a central directory.
std::string intactPackage(std::size_t size)
{
    std::mt19937_64 rng(7);
    std::string local;
    std::string central;
    std::uint32_t count = 0;
    while (local.size() + central.size() + 22 < size) {
        const std::string name = "word/part" + std::to_string(count) + ".xml";
        std::string text = bench::wordXml(6 * std::min<std::size_t>(64 * 1024, size - local.size()), rng);
        std::string packed = rawDeflate(text);
        const std::size_t room =
            size - std::min(size, local.size() + central.size() + 22 + 2 * (30 + name.size()) + 16);
        if (packed.size() > room) {
            // The last part is cut to fit: its text shrinks until the package has the size.
            text.resize(text.size() * room / packed.size());
            packed = rawDeflate(text);
        }
        std::string c;
        put32(c, 0x02014B50);
        put16(c, 20);
        put16(c, 20);
        put16(c, 0);
        put16(c, 8);
        put32(c, 0);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
        put32(c, crc);
        put32(c, static_cast<std::uint32_t>(packed.size()));
        put32(c, static_cast<std::uint32_t>(text.size()));
        put16(c, static_cast<std::uint32_t>(name.size()));
        put32(c, 0); // extra, comment lengths
        put32(c, 0); // disk, internal attributes
        put32(c, 0); // external attributes
        put32(c, static_cast<std::uint32_t>(local.size()));
        central += c + name;
        local += localHeader(name, static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(text.size()),
                             20, {}, crc) +
                 packed;
        ++count;
        if (packed.size() >= room)
            break;
    }
    std::string end;
    put32(end, 0x06054B50);
    put32(end, 0);
    put16(end, count);
    put16(end, count);
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(local.size()));
    put16(end, 0);
    return local + central + end;
}

// Empty non-final blocks with fixed codes, bit after bit: BFINAL 0, BTYPE 01, end-of-block code
// 0000000, and every `errorEvery` bytes a block of the reserved type 11 instead. A decoder started
// on a byte where a block begins (every fifth byte) takes in thousands of bytes without producing
// anything and then fails; started one byte further on it fails at once.
std::string failingEmptyBlocks(std::size_t size, std::size_t errorEvery)
{
    std::string out(size, '\0');
    const std::size_t unitsPerError = errorEvery * 8 / 10;
    for (std::size_t unit = 0; (unit + 1) * 10 <= size * 8; ++unit) {
        const bool reserved = unit % unitsPerError == unitsPerError - 1;
        for (std::size_t b : {std::size_t{1}, std::size_t{2}}) {
            if (b == 1 || reserved) {
                const std::size_t bit = unit * 10 + b;
                out[bit / 8] = static_cast<char>(out[bit / 8] | (1 << (bit % 8)));
            }
        }
    }
    return out;
}

// Writes Huffman code bits (most significant first) or plain bits (least significant first).
class BitWriter {
public:
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    void code(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void alignToByte()
    {
        while (m_used % 8 != 0)
            bit(0);
    }
    std::string take() { return std::move(m_out); }

private:
    void bit(std::uint32_t b)
    {
        if (m_used % 8 == 0)
            m_out.push_back('\0');
        m_out.back() = static_cast<char>(m_out.back() | (b << (m_used % 8)));
        ++m_used;
    }
    std::string m_out;
    std::size_t m_used = 0;
};

// Byte-aligned fixed-code blocks that each produce 15,997 bytes (one literal, 62 copies of 258
// bytes at distance 1) and then fail on a reserved distance code: a decoder started on such a
// block makes almost a whole output buffer and fails, so that output is thrown away.
std::string failingAfterOutput(std::size_t size)
{
    std::string out;
    while (out.size() < size) {
        BitWriter w;
        w.bits(0, 1);          // BFINAL
        w.bits(1, 2);          // fixed codes
        w.code(0x30 + 'a', 8); // literal 'a'
        for (int i = 0; i < 62; ++i) {
            w.code(0xC0 + (285 - 280), 8); // length 258
            w.code(0, 5);                  // distance 1
        }
        w.code(1, 7);  // length 3
        w.code(30, 5); // reserved distance code
        w.alignToByte();
        out += w.take();
    }
    out.resize(size);
    return out;
}

struct Case {
    std::string what;
    std::string bytes;
    std::size_t intactSize; // the intact package this one is measured against
};

// One header with a compressed size of 0xFFFFFFF0 before `data`.
std::string hostileEntry(const std::string& data)
{
    return localHeader("a.xml", 0xFFFFFFF0, 0xFFFFFFF1) + data;
}

// A ZIP64 header whose extra field claims 2^62 bytes before `data`.
std::string zip64Entry(const std::string& data)
{
    std::string extra;
    put16(extra, 1);
    put16(extra, 16);
    put32(extra, 1);
    put32(extra, 1u << 30); // uncompressed size 2^62 + 1
    put32(extra, 0);
    put32(extra, 1u << 30); // compressed size 2^62
    return localHeader("a.xml", 0xFFFFFFFF, 0xFFFFFFFF, 45, extra) + data;
}

// `headers` hostile headers one after another, each one's data running over the headers after
// it and the shared `data`.
std::string overlappingEntries(int headers, const std::string& data)
{
    std::string out;
    for (int i = 0; i < headers; ++i)
        out += localHeader("p" + std::to_string(i), 0xFFFFFFF0, 0xFFFFFFF1);
    return out + data;
}

// Groups of hostile headers nested in stored blocks: each header's data are one stored block
// holding the headers after it, then a byte that fails. Every header starts a stream that is
// intact up to the end of its group, so a decoder that tries each stream whole copies most of
// the group once per header before the stream fails.
std::string nestedStoredStreams(std::size_t size)
{
    std::string out;
    while (out.size() < size) {
        std::string group(64, 'x');
        while (group.size() + 36 <= 65535) {
            const auto length = static_cast<std::uint16_t>(group.size());
            std::string block{'\0'};
            put16(block, length);
            put16(block, static_cast<std::uint16_t>(~length));
            group = localHeader("n", 0xFFFFFFF0, 0xFFFFFFF1) + block + group;
        }
        out += group + '\xFF';
    }
    return out;
}

double extractSeconds(const fs::path& package, const fs::path& out, int rounds, BOOL& result)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(out);
        fs::create_directories(out);
        Zip zip;
        const auto start = Clock::now();
        result = zip.ExtractArchive(platform::fromUtf8(package.string()), platform::fromUtf8(out.string() + "/"));
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "restart_work_bench";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    fs::create_directories(work);

    constexpr std::size_t kSmall = 182 * 1024;
    constexpr std::size_t kLarge = 4 * 1024 * 1024;
    std::vector<Case> cases;
    cases.push_back({"hostile size, 0xFF bytes", hostileEntry(std::string(kSmall - 35, '\xFF')), kSmall});
    cases.push_back({"hostile size, empty blocks failing every 16,000 B",
                     hostileEntry(failingEmptyBlocks(kSmall - 35, 16000)), kSmall});
    cases.push_back(
        {"hostile size, blocks failing after 16 KB of output", hostileEntry(failingAfterOutput(kSmall - 35)), kSmall});
    cases.push_back({"64 overlapping hostile headers, failing empty blocks",
                     overlappingEntries(64, failingEmptyBlocks(kSmall - 64 * 32, 16000)), kSmall});
    cases.push_back({"ZIP64 header, 4 MB of 0xFF bytes", zip64Entry(std::string(kLarge - 55, '\xFF')), kLarge});
    cases.push_back(
        {"ZIP64 header, 4 MB of failing empty blocks", zip64Entry(failingEmptyBlocks(kLarge - 55, 16000)), kLarge});
    cases.push_back(
        {"hostile size, 4 MB of failing empty blocks", hostileEntry(failingEmptyBlocks(kLarge - 35, 16000)), kLarge});
    cases.push_back({"headers nested in stored blocks, 4 MB", nestedStoredStreams(kLarge), kLarge});

    std::printf("decoder input allowance: %llu x the archive's length\n",
                static_cast<unsigned long long>(container::ExtractLimits{}.decoderInputFactor));
    const fs::path out = work / "out";
    for (const std::size_t size : {kSmall, kLarge}) {
        const fs::path intact = work / ("intact-" + std::to_string(size) + ".docm");
        bench::writeBytes(intact, intactPackage(size));
        BOOL result = 0;
        const double base = extractSeconds(intact, out, rounds, result);
        std::printf("%-52s %9zu bytes %8.4f s\n", "intact package", static_cast<std::size_t>(fs::file_size(intact)),
                    base);
        for (const Case& c : cases) {
            if (c.intactSize != size)
                continue;
            const fs::path hostile = work / "hostile.docm";
            bench::writeBytes(hostile, c.bytes);
            const double seconds = extractSeconds(hostile, out, rounds, result);
            std::printf("%-52s %9zu bytes %8.4f s  %6.1f x the intact package\n", c.what.c_str(), c.bytes.size(),
                        seconds, seconds / base);
        }
    }
    fs::remove_all(out);
    return 0;
}
