// Real Word documents: every word/document.xml of the corpus goes through the block scan, the
// collapse, the extraction and the HTML preview; the previews of documents whose paragraphs
// start "<w:p w:rsidR" hold known sentences of theirs.
#include "tests/document/parser_test_helpers.h"

#include "platform/core/text.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>

using namespace parsertest;

namespace {

using testsupport::CorpusEntry;
using testsupport::shellQuoted;

// The package's document part unpacked into `dir`, or an empty path when it has none.
std::filesystem::path unpackDocumentPart(const std::filesystem::path& package, const std::filesystem::path& dir)
{
    const auto part = dir / "document.xml";
    const int status = testsupport::runCommand(std::string(testsupport::kUnzip) + " -p " + shellQuoted(package) +
                                               " word/document.xml > " + shellQuoted(part) + " 2>/dev/null");
    std::error_code ec;
    if (status != 0 || std::filesystem::file_size(part, ec) == 0)
        return {};
    return part;
}

// Runs a Standard recovery's parser steps on `part` and returns the preview.
std::string preview(const std::filesystem::path& part, const std::filesystem::path& dir, std::size_t* runs)
{
    CDocumentXmlParser parser;
    testsupport::RecordingTarget target;
    parser.m_hProgressWnd = &target;
    EXPECT_EQ(parser.OpenDocumentXml(platform::fromUtf8(part.string())), 1);
    EXPECT_EQ(parser.ScanBlockBoundaries(), 1);
    parser.CollapseTableBoundaries();
    *runs = parser.ExtractDocument().size();
    const auto html = dir / "output.html";
    parser.WriteHtmlPreview(platform::fromUtf8(html.string()));
    parser.ReleaseParseData();
    parser.m_file.close();
    return testsupport::readFile(html);
}

class Corpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_corpus = testsupport::corpusDir();
        if (m_corpus.empty())
            GTEST_SKIP() << "the corpus of real Word documents is absent";
        if (!testsupport::haveTool(testsupport::kUnzip))
            GTEST_SKIP() << testsupport::kUnzip << " is not installed";
        m_app.m_bProcessRunning = 1;
    }

    std::filesystem::path m_corpus;
    platform::PlainApplication m_app;
};

} // namespace

TEST_F(Corpus, EveryDocumentPartGoesThroughEveryStep)
{
    const auto files = testsupport::corpusManifest(m_corpus);
    ASSERT_GT(files.size(), 400u);
    std::map<std::string, int> parsed;
    std::map<std::string, int> withRuns;
    for (const CorpusEntry& f : files) {
        SCOPED_TRACE(f.file);
        testsupport::TempDir dir;
        const auto part = unpackDocumentPart(m_corpus / f.file, dir.path());
        if (part.empty())
            continue; // damaged on purpose or without a document part
        std::size_t runs = 0;
        const std::string html = preview(part, dir.path(), &runs);
        ASSERT_GE(html.size(), 27u);
        EXPECT_EQ(html.substr(0, 12), "<Html><head>");
        EXPECT_NE(html.find("</head><body>"), std::string::npos);
        EXPECT_EQ(html.substr(html.size() - 15), "</body> </html>");
        ++parsed[f.kind];
        // Paragraphs start "<w:p w:rsidR" in documents of that kind only; the others give at
        // most the runs of the odd paragraph that carries one.
        if (runs > 0)
            ++withRuns[f.kind];
    }
    EXPECT_GT(parsed["rsidR"], 290);
    EXPECT_GT(parsed["w14"], 140);
    // Of the rsidR documents only those of empty or self-closed paragraphs give no runs.
    EXPECT_GT(withRuns["rsidR"], parsed["rsidR"] * 9 / 10);
    std::printf("parsed %d rsidR (%d with runs), %d w14, %d bare\n", parsed["rsidR"], withRuns["rsidR"], parsed["w14"],
                parsed["bare"]);
}

TEST_F(Corpus, RsidDocumentsShowTheirText)
{
    struct Known {
        const char* file;
        std::vector<std::string> fragments;
    };
    const Known known[] = {
        {"python-docx/par-known-paragraphs.docx",
         {">Heading Para</span>", ">graph</span></p>", ">Normal paragraph</span></body> </html>"}},
        {"python-docx/blk-paras-and-tables.docx",
         {">Lorem ipsum dolor sit amet, consectetur adipiscing elit.", "<td><p>Table</p></td>", ">Text after"}},
        {"python-docx/num-having-numbering-part.docx", {">Paragraph having List Number style."}},
        {"open-xml-sdk/153_Open_XML_API_testing_Macro_enabled.docm", {">Open XML API testing Macro enabled"}},
        {"open-xml-sdk/134_complex2005_12rtm.docx",
         {">Development of Interactive and Real-Time Educational Software for Mechanical Principles"}},
        {"open-xml-sdk/392_Document.docx", {">Video provides a powerful way to help you prove your point."}},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.file);
        testsupport::TempDir dir;
        const auto part = unpackDocumentPart(m_corpus / k.file, dir.path());
        ASSERT_FALSE(part.empty());
        std::size_t runs = 0;
        const std::string html = preview(part, dir.path(), &runs);
        for (const std::string& fragment : k.fragments)
            EXPECT_NE(html.find(fragment), std::string::npos) << fragment;
    }
}

TEST_F(Corpus, MatchesTheLiteralReader)
{
    for (const CorpusEntry& f : testsupport::corpusManifest(m_corpus)) {
        SCOPED_TRACE(f.file);
        testsupport::TempDir dir;
        const auto part = unpackDocumentPart(m_corpus / f.file, dir.path());
        if (part.empty())
            continue;
        const std::string bytes = testsupport::readFile(part);
        const ReferenceResult expected = referenceParse(bytes);
        auto parser = parserOver(bytes);
        extractAll(*parser);
        ASSERT_EQ(parser->m_blockBoundaries, expected.collapsed);
        ASSERT_EQ(parser->m_runs, expected.runs);
    }
}
