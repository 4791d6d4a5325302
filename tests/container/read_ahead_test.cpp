// The read-ahead gives the file's own bytes, once it has read them, in every order the data step
// asks for them: forward
// through many blocks, back behind the blocks it keeps, far ahead of them, across the end of the
// file; and an extraction large enough to be read ahead writes with the fast decoder, which
// decodes from the read-ahead, what the piecewise one writes, which reads the file itself.
#include "container/read_ahead.h"
#include "container/zip_extractor.h"
#include "platform/core/text.h"
#include "tests/container/extractor_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using container::ReadAhead;
using namespace extractortest;

namespace {

constexpr std::uint64_t kBlock = ReadAhead::kBlockSize;

} // namespace

TEST(ReadAheadTest, ViewsHoldTheFilesBytesInEveryOrder)
{
    testsupport::TempDir dir;
    // Not a whole number of blocks, so the last one is short.
    const std::string bytes = incompressible(kBlock * (ReadAhead::kBlocks * 2 + 3) + 1234, 7);
    const auto path = dir.path() / "archive.bin";
    testsupport::writeFile(path, bytes);
    container::ArchiveFile file;
    ASSERT_TRUE(file.open(path.string()));
    const std::uint64_t length = bytes.size();

    struct Read {
        std::uint64_t offset;
        std::uint64_t size;
    };
    const std::vector<std::pair<const char*, std::vector<Read>>> cases{
        {"front to back in pieces that straddle blocks", {}},
        {"back behind the blocks kept, then on", {{5 * kBlock + 10, 100}, {kBlock - 1, 2}, {kBlock + 1, 50}}},
        {"far ahead, then the next block",
         {{10, 10}, {12 * kBlock + 3, kBlock}, {13 * kBlock, 7}, {14 * kBlock - 1, 1}}},
        {"the end of the file",
         {{length - 10, 100}, {length, 5}, {length + kBlock, 5}, {length - 1, 1}, {0, 0}, {3, 1}}},
    };
    for (const auto& [what, reads] : cases) {
        SCOPED_TRACE(what);
        ReadAhead ahead(file);
        std::vector<Read> sequence = reads;
        if (sequence.empty()) {
            for (std::uint64_t at = 0; at < length; at += 300'000)
                sequence.push_back({at, 300'000});
        }
        for (const Read& read : sequence) {
            std::string got;
            for (std::uint64_t at = read.offset; at < read.offset + read.size;) {
                // A block not read yet gives an empty view; within the file it comes soon.
                std::span<const std::uint8_t> view = ahead.view(at, read.offset + read.size - at);
                for (int wait = 0; view.empty() && at < length && wait < 5000; ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    view = ahead.view(at, read.offset + read.size - at);
                }
                if (view.empty())
                    break;
                // A view never runs past its block.
                EXPECT_LE(at % kBlock + view.size(), kBlock);
                got.append(reinterpret_cast<const char*>(view.data()), view.size());
                at += view.size();
            }
            const std::string expected = read.offset < length ? bytes.substr(read.offset, read.size) : std::string();
            EXPECT_EQ(got, expected) << "at " << read.offset;
        }
    }
}

TEST(ReadAheadTest, AnExtractionThatReadsAheadWritesTheSameFiles)
{
    // Stored and deflated entries across many blocks, the document part damaged; read ahead once
    // bytes at the end make the archive large enough.
    const std::string text = xmlText(3'000'000, 31);
    const std::string picture = incompressible(2'500'000, 32);
    const BuiltZip built = buildZip({{"word/document.xml", text, true},
                                     {"word/media/image1.png", picture, false},
                                     {"word/styles.xml", xmlText(200'000, 33), true}});
    std::string package = built.bytes;
    const auto damage = static_cast<std::ptrdiff_t>(built.dataOffsets[0] + built.dataSizes[0] / 2);
    std::fill(package.begin() + damage, package.begin() + damage + 40, '\x5A');
    for (const std::string& bytes : {package, package + incompressible(5'000'000, 34)}) {
        testsupport::TempDir dir;
        testsupport::writeFile(dir.path() / "package.docm", bytes);
        std::vector<std::vector<std::pair<std::string, std::string>>> trees;
        for (const bool wholeEntryDecoding : {true, false}) {
            const auto out = dir.path() / (wholeEntryDecoding ? "fast" : "pieces");
            std::filesystem::create_directories(out);
            BusyApplication app;
            Zip zip;
            zip.m_wholeEntryDecoding = wholeEntryDecoding;
            ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8((dir.path() / "package.docm").string()),
                                         platform::fromUtf8(out.string() + "/")),
                      1);
            trees.push_back(listFiles(out));
        }
        EXPECT_EQ(trees[0], trees[1]);
        ASSERT_EQ(trees[0].size(), 3u);
        EXPECT_EQ(trees[0][1].second, picture);
    }
}
