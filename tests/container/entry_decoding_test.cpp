// The extractor's two decoders give the same bytes: each package is extracted with the
// fast decoder tried first and with the piecewise decoder alone, and the two folders and
// what stopped the writing must be identical, intact entries and damaged ones alike.
#include "container/zip_extractor.h"
#include "platform/core/text.h"
#include "tests/container/extractor_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace extractortest;
using testsupport::TempDir;

namespace {

struct Extraction {
    std::vector<std::pair<std::string, std::string>> files;
    container::WriteStop stop = container::WriteStop::None;
};

class EntryDecodingTest : public ::testing::Test {
protected:
    Extraction extract(const std::string& bytes, bool wholeEntryDecoding, std::uint64_t outputBudget = 0)
    {
        testsupport::writeFile(dir.path() / "package.docm", bytes);
        const auto out = dir.path() / (wholeEntryDecoding ? "whole" : "pieces");
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        Zip zip;
        zip.m_wholeEntryDecoding = wholeEntryDecoding;
        if (outputBudget > 0) {
            zip.m_limits.archiveSizeFactor = 0;
            zip.m_limits.minOutputBudget = outputBudget;
        }
        EXPECT_EQ(zip.ExtractArchive(platform::fromUtf8((dir.path() / "package.docm").string()),
                                     platform::fromUtf8(out.string() + "/")),
                  1);
        return {listFiles(out), zip.writeStop()};
    }

    BusyApplication app;
    TempDir dir;
};

// Bits of a raw deflate stream, least significant first; Huffman codes go most significant
// bit first.
struct BitWriter {
    std::string bytes;
    int used = 8;
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (used == 8) {
                bytes.push_back('\0');
                used = 0;
            }
            bytes.back() = static_cast<char>(bytes.back() | (((value >> i) & 1) << used++));
        }
    }
    void code(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bits((value >> i) & 1, 1);
    }
};

std::uint32_t size32(const std::string& s)
{
    return static_cast<std::uint32_t>(s.size());
}

} // namespace

TEST_F(EntryDecodingTest, BothDecodersWriteTheSameBytes)
{
    const std::string text = xmlText(100000, 21); // seven pieces of deflated data
    const std::string deflated = rawDeflate(text);
    const std::uint32_t crc = crc32Of(text);
    const std::uint32_t c = size32(deflated);
    const std::string image = incompressible(70000, 22);

    std::string hit = deflated;
    std::fill(hit.begin() + c / 2, hit.begin() + c / 2 + 64, '\xA5');

    // A stored block that fills the first 16 KB piece exactly, then an empty final block in the
    // next piece: the output reaches U at a piece's end, and only the stream's end follows.
    const std::string plain = incompressible(16384 - 5, 23);
    const std::string exactPiece = std::string{'\x00', '\xFB', '\x3F', '\x04', '\xC0'} + plain + "\x03\x00";

    // Several megabytes of output, which the fast decoder writes in many pieces before it meets
    // damage near the end, or the output budget in the middle: what it wrote is taken back.
    const std::string large = xmlText(5'000'000, 24);
    const std::string largeDeflated = rawDeflate(large);
    std::string largeHit = largeDeflated;
    std::fill(largeHit.end() - 2000, largeHit.end() - 1900, '\xA5');
    const std::string largeHeader = localHeader("e.bin", crc32Of(large), size32(largeDeflated), size32(large));

    // A fixed-code block with the length symbol 286, which the piecewise decoder refuses as
    // damage and the fast one takes as a match of 258: 'a', then that symbol with
    // distance 1, then the end of the block.
    BitWriter lenient;
    lenient.bits(1, 1);                  // final block
    lenient.bits(1, 2);                  // fixed codes
    lenient.code(0x30 + 'a', 8);         // literal 'a'
    lenient.code(0xC0 + (286 - 280), 8); // length symbol 286
    lenient.code(0, 5);                  // distance 1
    lenient.code(0, 7);                  // end of block
    const std::string lenientA(259, 'a');

    struct Case {
        const char* what;
        std::string bytes;    // the record of the entry "e.bin", or a whole package when `package`
        std::string expected; // the entry "e.bin" whole, or its first bytes when `prefixOnly`
        bool prefixOnly = false;
        bool package = false;           // a package that holds "after.txt" too
        std::uint64_t outputBudget = 0; // 0: the default limits
    };
    const std::vector<Case> cases{
        {"intact, sizes in the header", localHeader("e.bin", crc, c, 100000) + deflated, text},
        {"intact, sizes in a data descriptor",
         buildZip({{"e.bin", text, true, true}, {"after.txt", "after", false}}).bytes, text, false, true},
        {"stored", localHeader("e.bin", crc32Of(image), 70000, 70000, 0, 20, 0) + image, image},
        {"damaged in the middle of the stream: the restarts write what they decode",
         localHeader("e.bin", crc, c, 100000) + hit, text.substr(0, 1000), true},
        {"cut off by the end of the file", localHeader("e.bin", crc, c, 100000) + deflated.substr(0, c / 2),
         text.substr(0, 1000), true},
        {"U too small", localHeader("e.bin", crc, c, 50000) + deflated, text.substr(0, 50000), true},
        {"U too large", localHeader("e.bin", crc, c, 300000) + deflated, text},
        {"C too small", localHeader("e.bin", crc, c - 40, 100000) + deflated, text.substr(0, 1000), true},
        {"C too large", localHeader("e.bin", crc, c + 5000, 100000) + deflated + incompressible(6000), text},
        {"a CRC-32 that is not the data's", localHeader("e.bin", crc ^ 1, c, 100000) + deflated, text},
        {"output reaches U at a piece's end before the stream ends",
         localHeader("e.bin", crc32Of(plain), size32(exactPiece), size32(plain)) + exactPiece, plain},
        {"several megabytes, intact", largeHeader + largeDeflated, large},
        {"several megabytes, damaged near the end", largeHeader + largeHit, large.substr(0, 4'000'000), true},
        {"the output budget reached in the middle of a large entry", largeHeader + largeDeflated,
         large.substr(0, 3'000'000), true, false, 3'000'000},
        {"a code only the fast decoder accepts",
         localHeader("e.bin", crc32Of("a"), size32(lenient.bytes), 259) + lenient.bytes, "a", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The entry after it must come out whole however the one before it ended.
        const std::string bytes =
            k.package ? k.bytes : k.bytes + localHeader("after.txt", crc32Of("after"), 5, 5, 0, 20, 0) + "after";
        const Extraction whole = extract(bytes, true, k.outputBudget);
        const Extraction pieces = extract(bytes, false, k.outputBudget);
        EXPECT_EQ(whole.files, pieces.files);
        EXPECT_EQ(whole.stop, pieces.stop);
        if (k.outputBudget > 0) {
            // The entry stops exactly at the budget; the file after it is created, but empty.
            EXPECT_EQ(whole.stop, container::WriteStop::OutputBudget);
            ASSERT_EQ(whole.files.size(), 2u);
            EXPECT_EQ(whole.files[1].second, k.expected);
            EXPECT_EQ(whole.files[0], (std::pair<std::string, std::string>{"after.txt", ""}));
            continue;
        }
        ASSERT_EQ(whole.files.size(), 2u);
        EXPECT_EQ(whole.files[1], (std::pair<std::string, std::string>{"e.bin", whole.files[1].second}));
        const std::string& got = whole.files[1].second;
        if (k.prefixOnly)
            EXPECT_EQ(got.substr(0, k.expected.size()), k.expected);
        else
            EXPECT_EQ(got, k.expected);
        EXPECT_EQ(whole.files[0], (std::pair<std::string, std::string>{"after.txt", "after"}));
    }
}
