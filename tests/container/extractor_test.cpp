// The damaged-package extractor on archives built in the test: progress, names, the scan over
// block boundaries, damaged packages, data decoding, Stop, unsafe names and links, the output
// budget.
#include "container/zip_extractor.h"
#include "platform/core/text.h"
#include "tests/container/extractor_helpers.h"
#include "tests/support/recording_target.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace extractortest;
using platform::WM_PROGRESS_SETPOS;
using platform::WM_PROGRESS_SETRANGE;
using testsupport::RecordedMessage;
using testsupport::TempDir;

namespace testsupport {
void PrintTo(const RecordedMessage& m, std::ostream* os)
{
    *os << (m.message == WM_PROGRESS_SETRANGE ? "SETRANGE("
            : m.message == WM_PROGRESS_SETPOS ? "SETPOS("
                                              : "MSG(")
        << m.wParam << ", " << m.lParam << ")";
}
} // namespace testsupport

namespace {

constexpr std::uint64_t kMB = 1u << 20;

RecordedMessage setPos(platform::WPARAM pos)
{
    return {WM_PROGRESS_SETPOS, pos, 0};
}

platform::WPARAM thousandths(std::uint64_t pos, std::uint64_t length)
{
    return static_cast<platform::WPARAM>(static_cast<double>(pos) * 1000.0 / static_cast<double>(length));
}

class ExtractorTest : public ::testing::Test {
protected:
    // Writes `bytes` as the archive and extracts it into a fresh folder "out".
    BOOL extract(const std::string& bytes)
    {
        testsupport::writeFile(archive(), bytes);
        return extractFile(archive());
    }
    BOOL extractFile(const std::filesystem::path& path)
    {
        std::filesystem::remove_all(out());
        std::filesystem::create_directories(out());
        zip.m_hProgressWnd = &target;
        return zip.ExtractArchive(platform::fromUtf8(path.string()), platform::fromUtf8(out().string() + "/"));
    }
    std::filesystem::path archive() const { return dir.path() / "package.docm"; }
    std::filesystem::path out() const { return dir.path() / "out"; }
    std::string outFile(const std::string& name) const { return testsupport::readFile(out() / name); }
    bool outExists(const std::string& name) const { return std::filesystem::exists(out() / name); }

    BusyApplication app;
    TempDir dir;
    testsupport::RecordingTarget target;
    Zip zip;
};

} // namespace

TEST_F(ExtractorTest, EmptyFileSendsRangeStartAndEnd)
{
    EXPECT_EQ(extract(""), 1);
    EXPECT_THAT(target.messages(),
                ::testing::ElementsAre(RecordedMessage{WM_PROGRESS_SETRANGE, 0, 1000}, setPos(0), setPos(1000)));
    EXPECT_TRUE(zip.entryOffsets().empty());
}

TEST_F(ExtractorTest, SmallPackageProgressAndFolders)
{
    const BuiltZip built = buildZip({{"[Content_Types].xml", xmlText(3000)},
                                     {"word/", ""},
                                     {"word/media/image1.png", incompressible(5000), false},
                                     {"/a.xml", "leading slash"}});
    ASSERT_EQ(extract(built.bytes), 1);

    // A file under 1 MB is scanned by the tail scan alone: each header is taken unvalidated, the
    // position moves on by 4 (past the data of a stored entry) and is reported; the central
    // directory ends the scan.
    const std::uint64_t length = built.bytes.size();
    std::vector<RecordedMessage> expected{{WM_PROGRESS_SETRANGE, 0, 1000}};
    for (std::size_t e = 0; e < built.headerOffsets.size(); ++e) {
        const bool stored = e == 2;
        expected.push_back(setPos(
            thousandths(stored ? built.dataOffsets[e] + built.dataSizes[e] : built.headerOffsets[e] + 4, length)));
    }
    expected.push_back(setPos(0));
    const std::size_t n = built.headerOffsets.size() + 1;
    for (std::size_t k = 0; k < n; ++k)
        expected.push_back(setPos(static_cast<platform::WPARAM>(static_cast<double>(k) * 1000.0 / n)));
    expected.push_back(setPos(1000));
    EXPECT_EQ(target.messages(), expected);

    std::vector<std::uint64_t> offsets = built.headerOffsets;
    offsets.push_back(built.centralDirOffset);
    EXPECT_EQ(zip.entryOffsets(), offsets);

    EXPECT_EQ(outFile("[Content_Types].xml"), xmlText(3000));
    EXPECT_EQ(outFile("word/media/image1.png"), incompressible(5000));
    EXPECT_EQ(outFile("a.xml"), "leading slash");
    // The folder entry created nothing of its own; only the file's folders exist.
    EXPECT_EQ(listFiles(out()).size(), 3u);
}

TEST_F(ExtractorTest, TwoCallsOnOneObjectExtractOnlyTheSecondArchive)
{
    ASSERT_EQ(extract(buildZip({{"first.xml", "one"}}).bytes), 1);
    ASSERT_EQ(extract(buildZip({{"second.xml", "two"}}).bytes), 1);
    EXPECT_FALSE(outExists("first.xml"));
    EXPECT_EQ(outFile("second.xml"), "two");
    EXPECT_EQ(zip.entryOffsets().size(), 2u);
}

// A package of several megabytes whose entries fill the blocks: every header is recorded once,
// also those in the last bytes of each megabyte and of the file, where the block windows meet.
TEST_F(ExtractorTest, ScanRecordsEveryHeaderOnceAcrossBlocks)
{
    std::vector<EntrySpec> entries;
    for (int i = 0; i < 52; ++i)
        entries.push_back({"word/media/image" + std::to_string(i) + ".bin", incompressible(65000, i + 1), false});
    // Data reaching past their block: the scan jumps whole megabytes.
    entries.insert(entries.begin() + 20, EntrySpec{"word/media/large.bin", incompressible(2500000, 77), false});
    entries.push_back({"docProps/core.xml", xmlText(900)});
    entries.push_back({"docProps/app.xml", xmlText(700, 2)});
    const BuiltZip built = buildZip(entries);
    ASSERT_GT(built.bytes.size(), 3 * kMB);
    ASSERT_EQ(extract(built.bytes), 1);
    std::vector<std::uint64_t> offsets = built.headerOffsets;
    offsets.push_back(built.centralDirOffset);
    EXPECT_EQ(zip.entryOffsets(), offsets);
    EXPECT_EQ(outFile("docProps/app.xml"), xmlText(700, 2));
    EXPECT_EQ(listFiles(out()).size(), entries.size());
}

// Local headers that fail the block scan's test (a flag word or extra field length with the top
// bit set, a name length over 1024) are passed over in a file of 1 MB or more, but taken
// unvalidated by the scan of a smaller file.
TEST_F(ExtractorTest, BlockScanValidatesHeadersTailScanDoesNot)
{
    const std::string odd = localHeader("odd.txt", 1, 3, 3, 0x8000, 20, 0) + "odd";
    const std::string small = buildZip({{"a.xml", xmlText(500)}}).bytes;
    ASSERT_EQ(extract(odd + small), 1);
    EXPECT_EQ(zip.entryOffsets().front(), 0u);
    EXPECT_EQ(outFile("odd.txt"), "odd");

    const std::string big = buildZip({{"big.bin", incompressible(kMB), false}}).bytes;
    ASSERT_EQ(extract(odd + big), 1);
    EXPECT_EQ(zip.entryOffsets().front(), odd.size());
    EXPECT_FALSE(outExists("odd.txt"));
    EXPECT_EQ(outFile("big.bin"), incompressible(kMB));
}

// A streamed header (compressed size 0) in the last positions of a megabyte: the scan moves on
// past it and never records it twice.
TEST_F(ExtractorTest, StreamedHeaderAtBlockEndRecordedOnce)
{
    const std::string tail = "streamed data";
    // The first entry's data end 10 bytes before the 1 MB boundary, where the streamed header starts.
    const std::size_t firstSize = kMB - 10 - 30 - 5;
    const BuiltZip built = buildZip({{"a.bin", incompressible(firstSize), false}, {"b.txt", tail, false, true}});
    ASSERT_EQ(built.headerOffsets[1], kMB - 10);
    ASSERT_EQ(extract(built.bytes), 1);
    EXPECT_EQ(zip.entryOffsets(),
              (std::vector<std::uint64_t>{built.headerOffsets[0], built.headerOffsets[1], built.centralDirOffset}));
    EXPECT_EQ(outFile("b.txt"), tail);
}

// Files of exactly 1 MB and 1 MB + 1..3 bytes: the last entry, which ends at the end of the
// file, and the first both come out whole.
TEST_F(ExtractorTest, FilesAroundOneMegabyte)
{
    for (std::size_t extra = 0; extra <= 3; ++extra) {
        SCOPED_TRACE(extra);
        const std::string last = "last entry" + std::string(extra, '!');
        const std::size_t lastRecord = 30 + 5 + last.size();
        const std::size_t firstSize = kMB + extra - lastRecord - 30 - 5;
        BuiltZip built = buildZip({{"a.bin", incompressible(firstSize), false}, {"z.txt", last, false}});
        built.bytes.resize(built.centralDirOffset); // no central directory: the file ends with z.txt
        ASSERT_EQ(built.bytes.size(), kMB + extra);
        ASSERT_EQ(extract(built.bytes), 1);
        EXPECT_EQ(zip.entryOffsets(), built.headerOffsets);
        EXPECT_EQ(outFile("a.bin"), incompressible(firstSize));
        EXPECT_EQ(outFile("z.txt"), last);
    }
}

// A stored workbook is a package of its own: its headers and central directory, seen by the
// position-by-position scan of a small file, neither end the scan nor replace the package's
// parts of the same names.
TEST_F(ExtractorTest, EmbeddedPackageNeitherEndsTheScanNorOverwritesParts)
{
    const std::string workbook =
        buildZip({{"[Content_Types].xml", "workbook types"}, {"xl/workbook.xml", xmlText(900)}}).bytes;
    const BuiltZip built = buildZip({{"[Content_Types].xml", "document types"},
                                     {"word/embeddings/Workbook1.xlsx", workbook, false},
                                     {"word/charts/chart1.xml", xmlText(2000, 3)}});
    for (std::size_t cut : {built.bytes.size(), static_cast<std::size_t>(built.dataOffsets[1] + 100)}) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(extract(built.bytes.substr(0, cut)), 1);
        EXPECT_EQ(outFile("[Content_Types].xml"), "document types");
        EXPECT_FALSE(outExists("xl/workbook.xml"));
    }
    EXPECT_EQ(outFile("word/embeddings/Workbook1.xlsx"), workbook.substr(0, 100));
    ASSERT_EQ(extract(built.bytes), 1);
    EXPECT_EQ(outFile("word/embeddings/Workbook1.xlsx"), workbook);
    EXPECT_EQ(outFile("word/charts/chart1.xml"), xmlText(2000, 3));
}

// A streamed package (every header with flag 8 and sizes 0, a data descriptor after each
// entry's data) holding a stored workbook: the workbook's data are passed over up to the
// descriptor whose two sizes give its distance, in a small file (position by position) and
// behind a part of more than 1 MB (the block scan).
TEST_F(ExtractorTest, StreamedPackageWithAStoredEmbeddedPackage)
{
    const std::string workbook = buildZip({{"[Content_Types].xml", "workbook types"},
                                           {"_rels/.rels", "workbook rels"},
                                           {"xl/workbook.xml", xmlText(900)}})
                                     .bytes;
    // A descriptor signature inside the stored data whose sizes do not fit is not taken.
    const std::string decoy = workbook + std::string("PK\x07\x08\0\0\0\0\x05\0\0\0\x05\0\0\0", 16) + workbook;
    for (const std::size_t bigPart : {std::size_t{0}, std::size_t{1300000}}) {
        for (const std::string& stored : {workbook, decoy}) {
            SCOPED_TRACE(std::to_string(bigPart) + (stored.size() > workbook.size() ? " decoy" : ""));
            std::vector<EntrySpec> entries{{"[Content_Types].xml", xmlText(500, 11), true, true},
                                           {"_rels/.rels", xmlText(400, 12), true, true}};
            if (bigPart)
                entries.push_back({"word/media/image1.png", incompressible(bigPart, 5), true, true});
            entries.push_back({"word/embeddings/Workbook1.xlsx", stored, false, true});
            entries.push_back({"word/document.xml", xmlText(3000, 3), true, true});
            ASSERT_EQ(extract(buildZip(entries).bytes), 1);
            EXPECT_EQ(outFile("[Content_Types].xml"), xmlText(500, 11));
            EXPECT_EQ(outFile("_rels/.rels"), xmlText(400, 12));
            EXPECT_FALSE(outExists("xl/workbook.xml"));
            EXPECT_EQ(outFile("word/embeddings/Workbook1.xlsx"), stored);
            EXPECT_EQ(outFile("word/document.xml"), xmlText(3000, 3));
        }
    }
}

TEST_F(ExtractorTest, DamagedPackages)
{
    const std::vector<EntrySpec> entries{{"[Content_Types].xml", xmlText(1500, 1)},
                                         {"word/document.xml", xmlText(200000, 2)},
                                         {"word/media/image1.png", incompressible(40000, 3), false},
                                         {"word/styles.xml", xmlText(30000, 4), true, true},
                                         {"docProps/core.xml", xmlText(800, 5)}};
    const BuiltZip good = buildZip(entries);
    const std::uint64_t docData = good.dataOffsets[1];
    const std::uint64_t docSize = good.dataSizes[1];

    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::size_t> whole; // entries that must come out with their exact bytes
        int prefixEntry = -1;           // an entry of which a true, non-empty prefix must come out
    };
    std::vector<Case> cases;
    cases.push_back({"intact", good.bytes, {0, 1, 2, 3, 4}});
    cases.push_back(
        {"cut right before the central directory", good.bytes.substr(0, good.centralDirOffset), {0, 1, 2, 3, 4}});
    cases.push_back({"cut inside the document part", good.bytes.substr(0, docData + docSize / 2), {0}, 1});
    cases.push_back({"cut inside the stored image", good.bytes.substr(0, good.dataOffsets[2] + 1000), {0, 1}, 2});
    cases.push_back({"cut inside the last header", good.bytes.substr(0, good.headerOffsets[4] + 20), {0, 1, 2, 3}});
    {
        std::string zeroed = good.bytes;
        std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(good.centralDirOffset), zeroed.end(), '\0');
        cases.push_back({"central directory zeroed", zeroed, {0, 1, 2, 3, 4}});
    }
    cases.push_back({"garbage before the first header", incompressible(5000, 99) + good.bytes, {0, 1, 2, 3, 4}});
    {
        std::string hit = good.bytes;
        for (std::uint64_t i = docData + docSize / 3; i < docData + docSize / 3 + 64; ++i)
            hit[i] = static_cast<char>(0xA5);
        cases.push_back({"bytes overwritten inside the deflated document part", hit, {0, 2, 3, 4}, 1});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(extract(c.bytes), 1);
        for (std::size_t e : c.whole)
            EXPECT_EQ(outFile(entries[e].name), entries[e].data) << entries[e].name;
        if (c.prefixEntry >= 0) {
            const EntrySpec& e = entries[static_cast<std::size_t>(c.prefixEntry)];
            const std::string got = outFile(e.name);
            ASSERT_FALSE(got.empty()) << e.name;
            const std::size_t common = static_cast<std::size_t>(
                std::mismatch(got.begin(), got.end(), e.data.begin(), e.data.end()).first - got.begin());
            EXPECT_GE(common, 1000u) << e.name;
        }
    }
}

// The data step on single entries whose headers say odd things.
TEST_F(ExtractorTest, EntryDataCases)
{
    const std::string text = xmlText(100000, 7);
    const std::string deflated = rawDeflate(text);
    // A raw deflate stream of exactly 2 x 16 KB: one final stored block (1 + 2 + 2 header bytes).
    const std::string plain32k = incompressible(32768 - 5, 8);
    std::string storedBlock{'\x01', static_cast<char>((32763) & 0xFF), static_cast<char>(32763 >> 8),
                            static_cast<char>(~32763 & 0xFF), static_cast<char>((~32763 >> 8) & 0xFF)};
    storedBlock += plain32k;
    ASSERT_EQ(storedBlock.size(), 32768u);
    const std::string small = xmlText(3000, 9);
    const std::string smallDeflated = rawDeflate(small);
    // A stored block of 500 bytes (not final), then a block of the invalid type 3: one decoder
    // call yields the 500 bytes and then fails.
    const std::string sound = xmlText(500, 10);
    const std::string failsAfterOneBlock =
        std::string{'\x00', static_cast<char>(500 & 0xFF), static_cast<char>(500 >> 8), static_cast<char>(~500 & 0xFF),
                    static_cast<char>((~500 >> 8) & 0xFF)} +
        sound + "\x07" + incompressible(40);

    struct Case {
        const char* what;
        std::string record; // local header, name "e.bin", data
        std::string expected;
    };
    const std::vector<Case> cases{
        {"deflated, C of 16 KB or more and not a multiple",
         localHeader("e.bin", crc32Of(text), static_cast<std::uint32_t>(deflated.size()), 100000) + deflated, text},
        {"deflated, C an exact multiple of 16 KB", localHeader("e.bin", 1, 32768, 32763) + storedBlock, plain32k},
        {"deflated, C below 16 KB",
         localHeader("e.bin", 1, static_cast<std::uint32_t>(smallDeflated.size()), 3000) + smallDeflated, small},
        {"equal sizes copy the bytes as they are, method notwithstanding",
         localHeader("e.bin", 1, 100, 100, 0, 20, 8) + deflated.substr(0, 100), deflated.substr(0, 100)},
        {"C 0 and U above 0 writes nothing", localHeader("e.bin", 1, 0, 500) + smallDeflated, ""},
        {"U too small: the decoded output is written in full",
         localHeader("e.bin", 1, static_cast<std::uint32_t>(smallDeflated.size()), 10) + smallDeflated, small},
        {"C too large: decoding ends at the end of the deflate data",
         localHeader("e.bin", 1, static_cast<std::uint32_t>(smallDeflated.size() + 5000), 3000) + smallDeflated +
             incompressible(6000),
         small},
        {"a data error keeps what the failing call decoded before it",
         localHeader("e.bin", 1, static_cast<std::uint32_t>(failsAfterOneBlock.size()), 3000) + failsAfterOneBlock,
         sound},
        {"data run past the end of the file: the bytes there are copied",
         localHeader("e.bin", 1, 5000, 5000, 0, 20, 0) + small.substr(0, 1234), small.substr(0, 1234)},
        {"flags 0x0800 with sizes 0 read the descriptor too",
         localHeader("e.bin", 0, 0, 0, 0x0800) + smallDeflated + std::string("PK\x07\x08", 4) +
             std::string{1, 0, 0, 0} +
             std::string{static_cast<char>(smallDeflated.size() & 0xFF), static_cast<char>(smallDeflated.size() >> 8),
                         0, 0} +
             std::string{static_cast<char>(3000 & 0xFF), static_cast<char>(3000 >> 8), 0, 0} +
             localHeader("next.bin", 1, 1, 1) + "x",
         small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(extract(c.record), 1);
        EXPECT_TRUE(outExists("e.bin"));
        EXPECT_EQ(outFile("e.bin"), c.expected);
    }
}

// A compressed size far beyond the file sends the restarts after a failure through the rest of
// the file one byte at a time; the decoder's allowance ends that walk, and the entry after it
// still gets what its own data need.
TEST_F(ExtractorTest, RestartsAfterAHostileSizeLeaveTheNextEntryWhole)
{
    const std::string text = xmlText(20000, 3);
    const std::string bytes = localHeader("hostile.bin", 1, 0xFFFFFFF0, 0xFFFFFFF1) + std::string(64 * 1024, '\xFF') +
                              buildZip({{"word/document.xml", text}}).bytes;
    ASSERT_EQ(extract(bytes), 1);
    EXPECT_EQ(outFile("word/document.xml"), text);
    EXPECT_TRUE(outExists("hostile.bin"));
    EXPECT_EQ(zip.writeStop(), container::WriteStop::DecoderInput);
    // The same entries without the hostile one: nothing is cut short.
    ASSERT_EQ(extract(buildZip({{"word/document.xml", text}}).bytes), 1);
    EXPECT_EQ(zip.writeStop(), container::WriteStop::None);
}

// A small package whose parts compress very well (a few kilobytes unpacking to hundreds) is
// unpacked whole: the decoder's allowance bounds damaged input, never intact data.
TEST_F(ExtractorTest, HighlyCompressedPartsOfASmallPackageUnpackWhole)
{
    const std::string runs = std::string(400000, 'a');
    std::string text;
    while (text.size() < 300000)
        text += "<w:p><w:r><w:t>recovery</w:t></w:r></w:p>";
    const BuiltZip built = buildZip({{"word/document.xml", runs}, {"word/styles.xml", text}});
    ASSERT_LT(built.bytes.size(), 16000u);
    ASSERT_EQ(extract(built.bytes), 1);
    EXPECT_EQ(outFile("word/document.xml"), runs);
    EXPECT_EQ(outFile("word/styles.xml"), text);
    EXPECT_EQ(zip.writeStop(), container::WriteStop::None);
}

// Streamed entries: the descriptor is read in the form that fits the bytes between the entry's
// data and the next header, whatever the version needed says.
TEST_F(ExtractorTest, DataDescriptorForms)
{
    const std::string text = xmlText(3000, 11);
    const std::string deflated = rawDeflate(text);
    auto le = [](std::uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    auto descriptor = [&](bool signature, int sizeBytes, std::uint64_t compressed, std::uint64_t uncompressed) {
        return (signature ? std::string("PK\x07\x08", 4) : std::string()) + le(crc32Of(text), 4) +
               le(compressed, sizeBytes) + le(uncompressed, sizeBytes);
    };
    const std::string zip64Extra = le(1, 2) + le(16, 2) + std::string(16, '\0'); // sizes 0 in the field
    struct Case {
        const char* what;
        std::uint16_t versionNeeded;
        std::string extra;
        std::string descriptor;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"4-byte sizes without signature", 20, "", descriptor(false, 4, deflated.size(), text.size()), text},
        {"8-byte sizes after version 20 with a ZIP64 field", 20, zip64Extra,
         descriptor(true, 8, deflated.size(), text.size()), text},
        {"8-byte sizes without signature after version 45", 45, zip64Extra,
         descriptor(false, 8, deflated.size(), text.size()), text},
        {"8-byte sizes without any ZIP64 mark", 20, "", descriptor(true, 8, deflated.size(), text.size()), text},
        {"4-byte sizes after a ZIP64 field", 45, zip64Extra, descriptor(true, 4, deflated.size(), text.size()), text},
        {"bytes between data and descriptor: the 16 bytes before the next header are taken", 20, "",
         "junk" + descriptor(true, 4, deflated.size(), text.size()), text},
        {"no form fits and sizes implausible: skipped", 20, "", descriptor(true, 4, text.size() + 1, text.size()), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = localHeader("e.bin", 0, 0, 0, 8, c.versionNeeded, 8, c.extra) + deflated +
                                  c.descriptor + localHeader("next.bin", 1, 1, 1, 0, 20, 0) + "x";
        ASSERT_EQ(extract(bytes), 1);
        EXPECT_EQ(outExists("e.bin"), !c.expected.empty());
        EXPECT_EQ(outFile("e.bin"), c.expected);
        EXPECT_EQ(outFile("next.bin"), "x");
    }
}

TEST_F(ExtractorTest, SkippedHeaders)
{
    // Sizes and CRC-32 0 (an empty file), a name length of 1024, an empty name with data (its
    // name is read into no storage at all).
    const std::string bytes = localHeader("empty.txt", 0, 0, 0) + localHeader(std::string(1024, 'n'), 1, 4, 4) +
                              "abcd" + localHeader("", 1, 4, 4, 0, 20, 0) + "efgh" +
                              localHeader("ok.txt", 1, 2, 2, 0, 20, 0) + "ok";
    ASSERT_EQ(extract(bytes), 1);
    EXPECT_THAT(listFiles(out()), ::testing::ElementsAre(std::pair<std::string, std::string>{"ok.txt", "ok"}));

    std::string header = localHeader("x.txt", 1, 2, 2, 0, 20, 0) + "xx";
    header[26] = 0;
    header[27] = static_cast<char>(0x80); // name length 0x8000
    ASSERT_EQ(extract(header), 1);
    EXPECT_TRUE(listFiles(out()).empty());

    // Version needed "PK" and flags 3, 4 put a second signature at offset 4; the first entry's
    // flags send it to a descriptor that would start before the file, which is not read.
    const std::string packed = rawDeflate("decoded");
    ASSERT_EQ(
        extract(localHeader("x.txt", 1, static_cast<std::uint32_t>(packed.size()), 7, 0x0403, 0x4B50, 8) + packed), 1);
    EXPECT_EQ(zip.entryOffsets(), (std::vector<std::uint64_t>{0, 4}));
    EXPECT_THAT(listFiles(out()), ::testing::ElementsAre(std::pair<std::string, std::string>{"x.txt", "decoded"}));
}

TEST_F(ExtractorTest, StopDuringTheScanExtractsNothing)
{
    // Plain bytes of 3 MB with one entry at the end: progress comes at every 10,000 bytes.
    const std::string bytes = std::string(3 * kMB, 'a') + buildZip({{"late.xml", "late"}}).bytes;
    struct StoppingTarget : platform::MessageTarget {
        platform::LRESULT sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override
        {
            recorded.push_back({message, wParam, lParam});
            if (message == WM_PROGRESS_SETPOS && ++positions == 5)
                flag->store(0);
            return 0;
        }
        std::atomic<int>* flag = nullptr;
        int positions = 0;
        std::vector<RecordedMessage> recorded;
    } stopper;
    stopper.flag = &app.m_bProcessRunning;
    testsupport::writeFile(archive(), bytes);
    std::filesystem::create_directories(out());
    zip.m_hProgressWnd = &stopper;
    ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8(archive().string()), platform::fromUtf8(out().string() + "/")), 1);

    std::vector<RecordedMessage> expected{{WM_PROGRESS_SETRANGE, 0, 1000}};
    for (std::uint64_t m = 1; m <= 5; ++m)
        expected.push_back(setPos(thousandths(m * 10000, bytes.size())));
    expected.push_back(setPos(0));
    expected.push_back(setPos(1000));
    EXPECT_EQ(stopper.recorded, expected);
    EXPECT_TRUE(zip.entryOffsets().empty());
    EXPECT_TRUE(listFiles(out()).empty());
}

TEST_F(ExtractorTest, StopDuringAnEntryEndsItsDecodingAtTheNextPiece)
{
    // About 100 KB of deflated data: seven pieces. The flag is cleared by the position sent
    // right before the entry (the entry loop starts with two positions of 0 in a row).
    const std::string data = incompressible(100 * 1024);
    testsupport::writeFile(archive(), buildZip({{"big.bin", data}}).bytes);
    struct StoppingTarget : platform::MessageTarget {
        platform::LRESULT sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM) override
        {
            if (message == WM_PROGRESS_SETPOS)
                zeros = wParam == 0 ? zeros + 1 : 0;
            if (zeros == 2)
                flag->store(0);
            return 0;
        }
        std::atomic<int>* flag = nullptr;
        int zeros = 0;
    } stopper;
    stopper.flag = &app.m_bProcessRunning;
    std::filesystem::create_directories(out());
    zip.m_hProgressWnd = &stopper;
    ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8(archive().string()), platform::fromUtf8(out().string() + "/")), 1);
    EXPECT_THAT(listFiles(out()), ::testing::ElementsAre(std::pair<std::string, std::string>{"big.bin", ""}));
}

TEST_F(ExtractorTest, RefusesArchivesThatAreNotRegularFiles)
{
    const auto fifo = dir.path() / "pipe.docm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(extractFile(fifo), 0); // returns at once: nothing ever writes to the FIFO
    EXPECT_EQ(extractFile(dir.path()), 0);
    EXPECT_EQ(extractFile(dir.path() / "missing.docm"), 0);
    EXPECT_TRUE(target.messages().empty());
}

TEST_F(ExtractorTest, NamesNeverLeaveTheDestination)
{
    struct Case {
        std::string name;
        std::string path; // where it lands under the destination; empty: not extracted
    };
    const std::vector<Case> cases{
        {"../evil.txt", "evil.txt"},
        {"../../../../../../tmp/evil2.txt", "tmp/evil2.txt"},
        {"/etc/abs.txt", "etc/abs.txt"},
        {"a/../../b.txt", "a/b.txt"},
        {"..\\..\\c.txt", "c.txt"},
        {"dir\\sub\\d.txt", "dir/sub/d.txt"},
        {"./e.txt", "e.txt"},
        {"word/..", ""},
        {"..", ""},
        {"caf\xE9.txt", "caf\xE9.txt"}, // the name's own bytes, not re-encoded
    };
    std::vector<EntrySpec> entries;
    for (const Case& c : cases)
        entries.push_back({c.name, "data of " + c.name, false});
    ASSERT_EQ(extract(buildZip(entries).bytes), 1);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const Case& c : cases) {
        if (!c.path.empty())
            expected.emplace_back(c.path, "data of " + c.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listFiles(out()), expected);
    // Nothing next to the destination or the archive.
    std::vector<std::string> siblings;
    for (const auto& item : std::filesystem::directory_iterator(dir.path()))
        siblings.push_back(item.path().filename().string());
    std::sort(siblings.begin(), siblings.end());
    EXPECT_EQ(siblings, (std::vector<std::string>{"out", "package.docm"}));
}

TEST_F(ExtractorTest, LinksPlantedInTheDestinationAreNeverFollowed)
{
    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    testsupport::writeFile(outside / "secret.txt", "keep");
    testsupport::writeFile(outside / "hard.txt", "keep too");
    testsupport::writeFile(archive(), buildZip({{"word/document.xml", "doc"},
                                                {"link.txt", "overwrite"},
                                                {"hard.txt", "overwrite through a hard link"},
                                                {"fifo", "x"},
                                                {"ok.txt", "ok"},
                                                {"twice.txt", "first"},
                                                {"twice.txt", "second"}})
                                          .bytes);
    std::filesystem::create_directories(out());
    std::filesystem::create_directory_symlink(outside, out() / "word");
    std::filesystem::create_symlink(outside / "secret.txt", out() / "link.txt");
    std::filesystem::create_hard_link(outside / "hard.txt", out() / "hard.txt");
    ASSERT_EQ(mkfifo((out() / "fifo").c_str(), 0600), 0);
    zip.m_hProgressWnd = &target;
    ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8(archive().string()), platform::fromUtf8(out().string() + "/")), 1);
    EXPECT_EQ(testsupport::readFile(outside / "secret.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(outside / "document.xml"));
    // A file already under an entry's name is replaced by a new file, never written into.
    EXPECT_EQ(testsupport::readFile(outside / "hard.txt"), "keep too");
    EXPECT_EQ(outFile("hard.txt"), "overwrite through a hard link");
    EXPECT_EQ(std::filesystem::hard_link_count(out() / "hard.txt"), 1u);
    EXPECT_EQ(outFile("twice.txt"), "second");
    EXPECT_TRUE(std::filesystem::is_fifo(out() / "fifo"));
    EXPECT_EQ(outFile("ok.txt"), "ok");
}

// Folders are made once and kept open: entries that come back to a folder, more folders than
// stay open, a name that is a file in one entry and a folder in another, and a link planted
// below a folder already made all land as a fresh walk of each path would put them.
TEST_F(ExtractorTest, FoldersMadeOnceServeEveryLaterEntry)
{
    std::vector<EntrySpec> entries;
    std::vector<std::pair<std::string, std::string>> expected;
    const std::size_t folderCount = container::DestinationFolder::kMaxOpenFolders + 8;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < folderCount; ++i) {
            const std::string name = "f" + std::to_string(i) + "/sub/r" + std::to_string(round) + ".xml";
            entries.push_back({name, "data of " + name, false});
            expected.emplace_back(name, "data of " + name);
        }
    }
    // A file where a folder was made, and a folder where a file was made: each later entry is
    // left out.
    entries.push_back({"f0/sub", "not a folder", false});
    entries.push_back({"plain.txt", "plain", false});
    entries.push_back({"plain.txt/inner.txt", "not under a file", false});
    expected.emplace_back("plain.txt", "plain");
    // "keep/ok.txt" enters the folder "keep" and keeps it open; the link planted in it is still
    // not entered from there.
    entries.push_back({"keep/ok.txt", "ok", false});
    entries.push_back({"keep/link/evil.txt", "evil", false});
    expected.emplace_back("keep/ok.txt", "ok");
    std::sort(expected.begin(), expected.end());

    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    testsupport::writeFile(archive(), buildZip(entries).bytes);
    std::filesystem::create_directories(out() / "keep");
    std::filesystem::create_directory_symlink(outside, out() / "keep" / "link");
    zip.m_hProgressWnd = &target;
    ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8(archive().string()), platform::fromUtf8(out().string() + "/")), 1);
    EXPECT_EQ(listFiles(out()), expected);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(ExtractorTest, OutputBudgetStopsABomb)
{
    const std::string zeros(20 * kMB, '\0');
    const BuiltZip bomb = buildZip({{"small.txt", xmlText(1000)}, {"bomb.bin", zeros}, {"after.txt", "after"}});
    ASSERT_LT(bomb.bytes.size(), 100000u);

    zip.m_limits.archiveSizeFactor = 1;
    zip.m_limits.minOutputBudget = kMB;
    ASSERT_EQ(extract(bomb.bytes), 1);
    EXPECT_EQ(outFile("small.txt"), xmlText(1000));
    EXPECT_EQ(outFile("bomb.bin"), std::string(kMB - 1000, '\0')); // cut exactly at the budget
    EXPECT_TRUE(outExists("after.txt"));
    EXPECT_EQ(outFile("after.txt"), "");
    EXPECT_EQ(target.messages().back(), setPos(1000));
    // The result stays 1; the caller learns that the budget cut the writing short.
    EXPECT_EQ(zip.writeStop(), container::WriteStop::OutputBudget);

    // The default limits set no free-space floor: the whole bomb is written, as on a disk with
    // little room left where it fits, and the next call reports nothing.
    zip.m_limits = {};
    ASSERT_EQ(extract(bomb.bytes), 1);
    EXPECT_EQ(outFile("bomb.bin"), zeros);
    EXPECT_EQ(zip.writeStop(), container::WriteStop::None);

    // A floor above the free space: nothing is written at all, and the caller is told why.
    zip.m_limits.minFreeBytes = UINT64_MAX;
    ASSERT_EQ(extract(bomb.bytes), 1);
    EXPECT_EQ(outFile("small.txt"), "");
    EXPECT_EQ(zip.writeStop(), container::WriteStop::FreeSpace);
}

TEST_F(ExtractorTest, WriteFailureReachesTheCallerAsFileError)
{
    // A full disk, simulated by a file-size limit: the write fails with EFBIG instead of the
    // process being ended by SIGXFSZ. Stored data fail in the copy; deflated data fail while the
    // decoder is running, which must still be ended (the sanitizer build checks for its leak). A
    // package large enough to be read ahead fails the same way.
    const std::string stored = incompressible(300000);
    const std::string text = xmlText(3 * kMB);
    const std::string large = incompressible(5 * kMB, 3);
    for (const EntrySpec& entry :
         {EntrySpec{"big.bin", stored, false}, EntrySpec{"big.bin", text, true}, EntrySpec{"big.bin", large, false}}) {
        SCOPED_TRACE(entry.data.size());
        const BuiltZip built = buildZip({entry, {"after.txt", "after"}});
        testsupport::writeFile(archive(), built.bytes);
        std::filesystem::remove_all(out());
        std::filesystem::create_directories(out());
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit lowered = saved;
        lowered.rlim_cur = 65536;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
        bool thrown = false;
        try {
            zip.ExtractArchive(platform::fromUtf8(archive().string()), platform::fromUtf8(out().string() + "/"));
        } catch (const container::FileError& e) {
            thrown = e.error() == EFBIG;
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(thrown);
        // What was written before the failure stays.
        EXPECT_EQ(outFile("big.bin"), entry.data.substr(0, 65536));
    }
}
