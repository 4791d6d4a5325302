// The parser object: opening the part, refusing parts of 2 GiB, releasing the model; and the
// whole extraction checked against the literal per-byte reader on generated damaged parts.
#include "tests/document/parser_test_helpers.h"

#include "document/memory_budget.h"
#include "platform/core/text.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace parsertest;

TEST(ParserObject, OpenReadsThePartAndRefusesWhatItCannotTake)
{
    // Opening reads the part into the parser's file and answers 1; every refused open answers 0,
    // and the missing and oversized cases also check that the file stays closed.
    testsupport::TempDir dir;
    const std::string bytes = documentPart(paragraph(run("text")));
    testsupport::writeFile(dir.path() / "document.xml", bytes);

    CDocumentXmlParser parser;
    EXPECT_EQ(parser.OpenDocumentXml(platform::fromUtf8((dir.path() / "document.xml").string())), 1);
    EXPECT_TRUE(parser.m_file.isOpen());
    // The held bytes must equal what was written, so the open neither drops nor changes any byte
    // of the part.
    EXPECT_EQ(parser.m_file.bytes(), bytes);
    parser.m_file.close();

    CDocumentXmlParser missing;
    EXPECT_EQ(missing.OpenDocumentXml(platform::fromUtf8((dir.path() / "absent.xml").string())), 0);
    EXPECT_FALSE(missing.m_file.isOpen());
    EXPECT_EQ(missing.OpenDocumentXml(platform::fromUtf8(dir.path().string())), 0); // a folder
    // A FIFO that nothing ever writes to is refused at once, not waited on.
    const auto fifo = dir.path() / "fifo.xml";
    // The pipe must exist before the open is tried; if mkfifo failed, the check below would only
    // repeat the absent-path case.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(missing.OpenDocumentXml(platform::fromUtf8(fifo.string())), 0);

    // Offsets are 32-bit: a (sparse) part of 2 GiB is refused without being read.
    const auto big = dir.path() / "big.xml";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 0x80000000 is 2147483648 bytes, one past the largest offset a signed 32-bit value can hold
    // (2147483647); ftruncate sets that length without writing any data.
    ASSERT_EQ(::ftruncate(fd, 0x80000000LL), 0);
    ::close(fd);
    CDocumentXmlParser huge;
    EXPECT_EQ(huge.OpenDocumentXml(platform::fromUtf8(big.string())), 0);
    EXPECT_FALSE(huge.m_file.isOpen());
}

TEST(ParserObject, APartThatWouldNotFitInTheMemoryLeftIsRefused)
{
    // The machine's own figure: this test runs where /proc/meminfo tells it.
    EXPECT_TRUE(document::availableMemory().has_value());

    // The open compares the part's size against the memory reported as available; forced figures
    // probe both sides of that limit.
    testsupport::TempDir dir;
    const std::string bytes = documentPart(paragraph(run("text")));
    const auto path = platform::fromUtf8((dir.path() / "document.xml").string());
    testsupport::writeFile(dir.path() / "document.xml", bytes);
    // Each case pairs a forced available-memory figure with the result OpenDocumentXml must give
    // for it.
    struct Case {
        std::uint64_t available;
        int opened;
    };
    // The part, its boundaries and its model need three times the part.
    for (const Case& c : {Case{3 * bytes.size() - 1, 0}, Case{3 * bytes.size(), 1}, Case{0, 0}}) {
        // With an N-byte part, 3N-1 is refused and 3N is accepted, so the limit is inclusive; a
        // figure of 0 shows that an open is refused when no memory is reported left.
        document::setAvailableMemoryForTesting(c.available);
        CDocumentXmlParser parser;
        EXPECT_EQ(parser.OpenDocumentXml(path), c.opened) << c.available;
        EXPECT_EQ(parser.m_file.isOpen(), c.opened == 1) << c.available;
    }
    // Clearing the forced figure before the last open returns to the machine's own figure, which
    // must let this small part open.
    document::setAvailableMemoryForTesting(std::nullopt);
    CDocumentXmlParser parser;
    EXPECT_EQ(parser.OpenDocumentXml(path), 1);
}

TEST(ParserObject, TheModelKeepsThePartItReadsFromAndMixesWithRecordsHandedIn)
{
    // The extracted records live in the parser's run list; they must survive closing the file, and
    // later pushes or extractions add to them rather than replace them.
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    const std::string body = paragraph(run("bold", "<w:b/><w:sz w:val=\"30\"/>")) + paragraph(run("plain")) +
                             table({{paragraph(run("cell"))}});
    auto parser = parserOver(documentPart(body));
    extractAll(*parser);
    const std::vector<RunRecord> extracted = parser->m_runs.toVector();
    // Five records: the two top-level paragraphs each give a text run and a paragraph-end record,
    // while the cell's paragraph gives only its text run, because the literal reader adds no end
    // record inside tables.
    ASSERT_EQ(extracted.size(), 5u);
    // The file closed, the model still reads the same records: it holds the part's memory.
    parser->m_file.close();
    EXPECT_EQ(parser->m_runs, extracted);

    // Records handed in whole come after, and a copy of the list reads the same.
    RunRecord added;
    // A character outside the one-byte range checks that records handed in keep their 16-bit text
    // as given.
    added.text = u"\u0100 wide";
    added.paragraphEnd = true;
    parser->m_runs.push_back(added);
    std::vector<RunRecord> expected = extracted;
    expected.push_back(added);
    // The copy is compared through the RunList-to-vector equality defined in the helpers.
    const document::RunList copy = parser->m_runs;
    EXPECT_EQ(copy, expected);

    // Extracting again from another part keeps what the list held before.
    auto second = parserOver(documentPart(paragraph(run("again"))));
    // The six preset records are followed by the new part's run and its paragraph end, which gives
    // eight, with "again" at index six.
    second->m_runs = expected;
    extractAll(*second);
    ASSERT_EQ(second->m_runs.size(), expected.size() + 2);
    EXPECT_EQ(second->m_runs[0], extracted[0]);
    EXPECT_EQ(second->m_runs[expected.size()].text, u"again");
}

TEST(ParserObject, ReleaseEmptiesTheModelAndTheBoundaries)
{
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    // Releasing a parser that never opened or extracted anything must still leave both lists
    // empty.
    CDocumentXmlParser fresh;
    fresh.ReleaseParseData();
    EXPECT_TRUE(fresh.m_blockBoundaries.empty() && fresh.m_runs.empty());

    // A table is included so that the release is also checked after table extraction has run.
    auto parser = parserOver(documentPart(paragraph(run("a")) + table({{paragraph(run("b"))}})));
    extractAll(*parser);
    ASSERT_FALSE(parser->m_runs.empty());
    parser->ReleaseParseData();
    EXPECT_TRUE(parser->m_blockBoundaries.empty() && parser->m_runs.empty());
    EXPECT_TRUE(parser->m_rowTags.empty() && parser->m_cellTags.empty() && parser->m_cellParagraphTags.empty());
}

namespace {

// Pieces of document parts, damaged ones included: whole and cut tags, stray end tags, zero bytes.
const char* const kPieces[] = {"<w:p w:rsidR=\"00A1\">",
                               "<w:p>",
                               "<w:p w14:paraId=\"1\">",
                               "</w:p>",
                               "<w:tbl>",
                               "</w:tbl>",
                               "<w:tr w:rsidR=\"1\">",
                               "<w:tr>",
                               "</w:tr>",
                               "<w:tc>",
                               "</w:tc>",
                               "<w:r>",
                               "</w:r>",
                               "<w:rPr>",
                               "</w:rPr>",
                               "<w:t>",
                               "<w:t xml:space=\"preserve\">",
                               "</w:t>",
                               "<w:numPr>",
                               "</w:numPr>",
                               "<w:jc w:val=\"center\"/>",
                               "<w:b/>",
                               "<w:i/>",
                               "<w:sz w:val=\"28\"/>",
                               "<w:rFonts w:ascii=\"Arial\"/>",
                               "<w:color w:val=\"FF0000\"/>",
                               "<w:u w:val=\"single\"/>",
                               " <w:lang w:val=\"en\"/>",
                               "<w:highlight w:val=\"yellow\"/>",
                               "text",
                               " ",
                               "\"",
                               "&amp;",
                               "\xC3\xA9",
                               "<",
                               ">",
                               "</w:",
                               "<w:t",
                               "<w:p w:rsid",
                               "</w:tb",
                               "</w:numP"};

// Draws up to 120 pieces. A roll of 0 or 1 out of 0..99 puts a zero byte instead of a piece, about
// 2 times in 100. One part in three is then cut to a random length from 0 up to its full size, so
// the cut may empty it or keep it whole.
std::string generatedPart(std::mt19937& rng)
{
    std::string out;
    const int pieces = std::uniform_int_distribution<int>(0, 120)(rng);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
    for (int i = 0; i < pieces; ++i) {
        const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
        if (roll < 2)
            out.push_back('\0');
        else
            out += kPieces[pick(rng)];
    }
    // Cut anywhere, so tags run into the end of the part.
    if (!out.empty() && std::uniform_int_distribution<int>(0, 2)(rng) == 0)
        out.resize(std::uniform_int_distribution<std::size_t>(0, out.size())(rng));
    return out;
}

} // namespace

TEST(ParserObject, MatchesTheLiteralReaderOnGeneratedParts)
{
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    // The fixed seed gives the same 3000 parts on every run, so a failing part can be reproduced,
    // and the assertion prints it.
    std::mt19937 rng(20261212);
    // Hand-written parts come first: an empty part, an empty paragraph, a paragraph with bare
    // text, and a whole part with a table between two paragraphs.
    std::vector<std::string> parts = {
        "", "<w:p w:rsidR=\"1\"></w:p>", "<w:p w:rsidR=\"1\"><w:t>a</w:t></w:p>",
        documentPart(paragraph(run("a")) + table({{paragraph(run("b")), paragraph(run("c"))}}) + paragraph(run("d")))};
    for (int i = 0; i < 3000; ++i)
        parts.push_back(generatedPart(rng));
    for (const std::string& part : parts) {
        const ReferenceResult expected = referenceParse(part);
        auto parser = parserOver(part);
        // Each stage is compared before the next one runs, so the first mismatch names the stage
        // that differs; the ASSERTs stop at the first failing part.
        parser->ScanBlockBoundaries();
        ASSERT_EQ(parser->m_blockBoundaries, expected.scanned) << part;
        parser->CollapseTableBoundaries();
        ASSERT_EQ(parser->m_blockBoundaries, expected.collapsed) << part;
        parser->ExtractDocument();
        ASSERT_EQ(parser->m_runs, expected.runs) << part;
    }
}
