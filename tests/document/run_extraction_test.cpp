// Paragraph and run extraction: the model's records, sticky formatting, numbering, xml:space,
// end tags without start tags, progress and Stop.
#include "tests/document/parser_test_helpers.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

using namespace parsertest;

namespace {

class RunExtraction : public ::testing::Test {
protected:
    RunExtraction() { m_app.m_bProcessRunning = 1; }

    std::vector<RunRecord> extract(const std::string& body)
    {
        auto parser = parserOver(documentPart(body));
        extractAll(*parser);
        return parser->m_runs.toVector();
    }
    std::string described(const std::string& body) { return describe(extract(body)); }

    platform::PlainApplication m_app;
};

} // namespace

TEST_F(RunExtraction, ParagraphsGiveTheirRunsAndAnEndRecordEach)
{
    const auto runs = extract(paragraph(run("Hello") + run(" world")) + paragraph(run("Second")));
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(describe(runs), "\"Hello\" font= size=0 color= jc=NULL\n"
                              "\" world\" font= size=0 color= jc=NULL\n"
                              "<end>\n"
                              "\"Second\" font= size=0 color= jc=NULL\n"
                              "<end>\n");
    // The paragraph-end record: "###" in all nine strings, size 9999, only paragraphEnd set.
    const RunRecord& end = runs[2];
    for (const std::u16string* s : {&end.font, &end.color, &end.themeColor, &end.themeShade, &end.highlight,
                                    &end.underline, &end.lang, &end.text, &end.justification})
        EXPECT_EQ(*s, u"###");
    EXPECT_EQ(end.size, 9999);
    EXPECT_TRUE(end.paragraphEnd);
    EXPECT_FALSE(end.bold || end.italic || end.underlined || end.inTable || end.numbered);
    EXPECT_EQ(end.row, 0);
    EXPECT_EQ(end.cell, 0);
    // A fresh record.
    const RunRecord fresh;
    EXPECT_TRUE(fresh.font.empty() && fresh.text.empty() && fresh.justification.empty());
    EXPECT_EQ(fresh.size + fresh.row + fresh.cell, 0);
    EXPECT_FALSE(fresh.paragraphEnd || fresh.inTable || fresh.bold);
}

TEST_F(RunExtraction, RunPropertiesSetTheFormattingInForceUntilTheNextOnes)
{
    const std::string props1 = "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:b/><w:i/><w:color w:val=\"FF0000\" "
                               "w:themeColor=\"accent1\" w:themeShade=\"BF\"/><w:sz w:val=\"28\"/><w:highlight "
                               "w:val=\"yellow\"/><w:u w:val=\"single\"/> <w:lang w:val=\"fr-FR\"/>";
    const auto runs = extract(paragraph(run("first", props1) + run("sticky")) + paragraph(run("next paragraph")) +
                              paragraph(run("odd size", "<w:sz w:val=\"21\"/><w:b w:val=\"1\"/>")) +
                              paragraph(run("kept size", "<w:rFonts w:hAnsi=\"X\" w:ascii=\"Y\"/>")));
    const RunRecord& first = runs[0];
    EXPECT_EQ(first.font, u"Arial");
    EXPECT_EQ(first.color, u"FF0000");
    EXPECT_EQ(first.themeColor, u"accent1");
    EXPECT_EQ(first.themeShade, u"BF");
    EXPECT_EQ(first.size, 14);
    EXPECT_EQ(first.highlight, u"yellow");
    EXPECT_EQ(first.underline, u"single");
    EXPECT_EQ(first.lang, u"fr-FR");
    EXPECT_TRUE(first.bold && first.italic && first.underlined);
    // A run without properties, in the same paragraph or the next, takes the same.
    for (std::size_t i : {1u, 3u}) {
        RunRecord same = runs[i];
        same.text = first.text;
        EXPECT_EQ(same, first) << i;
    }
    // 21 half-points give 10 points; "<w:b w:val=\"1\"/>" is not the bold form; absent keys reset.
    EXPECT_EQ(describe(runs[5]), "\"odd size\" font=Default size=10 color=NULL jc=NULL");
    EXPECT_EQ(runs[5].lang, u"Default");
    EXPECT_EQ(runs[5].underline, u"NULL");
    // No size key keeps the size; a font element with another attribute first gives Default.
    EXPECT_EQ(describe(runs[7]), "\"kept size\" font=Default size=10 color=NULL jc=NULL");
}

TEST_F(RunExtraction, ParagraphMarkPropertiesCountAndJustificationIsPerParagraph)
{
    const std::string pPr = "<w:pPr><w:jc w:val=\"center\"/><w:rPr><w:color w:val=\"00FF00\"/></w:rPr></w:pPr>";
    const auto runs = extract(paragraph(pPr + run("centred")) + paragraph(run("left")));
    EXPECT_EQ(describe(runs), "\"centred\" font=Default size=0 color=00FF00 jc=center\n<end>\n"
                              "\"left\" font=Default size=0 color=00FF00 jc=NULL\n<end>\n");
}

TEST_F(RunExtraction, NumberedParagraphs)
{
    const std::string numPr = "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>";
    const auto runs = extract(paragraph(numPr + run("item")) + paragraph(run("plain")) +
                              paragraph("<w:pPr><w:numPr></w:numPr></w:pPr>" + run("empty numPr")) +
                              table({{paragraph(numPr + run("cell"))}}));
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_TRUE(runs[0].numbered);
    EXPECT_FALSE(runs[2].numbered);
    // An empty element has both tags recognised at one position: not numbered.
    EXPECT_FALSE(runs[4].numbered);
    EXPECT_TRUE(runs[6].inTable);
    EXPECT_FALSE(runs[6].numbered);
}

TEST_F(RunExtraction, TextElementsAndXmlSpace)
{
    const auto runs = extract(paragraph("<w:r><w:t xml:space=\"preserve\"> leading blank</w:t></w:r>"
                                        "<w:r><w:t xml:space=\"preserve\"></w:t></w:r>"
                                        "<w:r><w:t></w:t></w:r>"
                                        "<w:r><w:t>Fish &amp; chips \xC3\xA9</w:t></w:r>"
                                        "<w:r><w:tab/><w:br/><w:t>x</w:t></w:r>"
                                        "<w:r><w:t w:foo=\"1\">attr</w:t></w:r>"));
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[0].text, u" leading blank");
    EXPECT_EQ(runs[1].text, u"");
    EXPECT_EQ(runs[2].text, u"Fish &amp; chips \u00C3\u00A9");
    EXPECT_EQ(runs[3].text, u"x");
    // Other attributes stay at the start of the text.
    EXPECT_EQ(runs[4].text, u"w:foo=\"1\">attr");
    EXPECT_TRUE(runs[5].paragraphEnd);
}

TEST_F(RunExtraction, AZeroByteEndsATextAndTheJustification)
{
    const std::string zero(1, '\0');
    const auto runs =
        extract(paragraph("<w:pPr><w:jc w:val=\"cen" + zero + "ter\"/></w:pPr><w:r><w:t>ab" + zero + "cd</w:t></w:r>"));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, u"ab");
    // The paragraph's text ends inside the value, after its first quote: the value is empty.
    EXPECT_EQ(runs[0].justification, u"");
}

TEST_F(RunExtraction, EndTagsWithoutStartTagsGiveNothing)
{
    const auto runs = extract(paragraph("<w:r></w:rPr><w:t>a</w:t></w:t></w:t></w:r>") +
                              paragraph("</w:t><w:r><w:rPr><w:b/></w:rPr><w:t>b</w:t></w:r></w:rPr>"));
    EXPECT_EQ(describe(runs), "\"a\" font= size=0 color= jc=NULL\n<end>\n"
                              "\"b\" font=Default size=0 color=NULL jc=NULL b\n<end>\n");
}

TEST_F(RunExtraction, TextBoxParagraphInsideAParagraph)
{
    const std::string inner = paragraph(run("in the box"));
    const auto runs = extract(paragraph(run("outer") + "<w:r><w:txbxContent>" + inner + "</w:txbxContent></w:r>"));
    // The outer start pairs with nothing (the inner start follows it): its end record only; the
    // inner paragraph is extracted; the outer "ParaEnd" is passed over.
    EXPECT_EQ(describe(runs), "<end>\n\"in the box\" font= size=0 color= jc=NULL\n<end>\n");
}

TEST_F(RunExtraction, ProgressCountsBlocksAgainstAllEntries)
{
    std::string body;
    for (int i = 0; i < 5; ++i)
        body += paragraph(run("p"));
    testsupport::RecordingTarget target;
    auto parser = parserOver(documentPart(body), &target);
    parser->ScanBlockBoundaries();
    parser->CollapseTableBoundaries();
    const std::size_t before = target.messages().size();
    parser->ExtractDocument();
    const auto all = target.messages();
    EXPECT_EQ(std::vector<RecordedMessage>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<RecordedMessage>{range(0, 100), pos(0), pos(10), pos(20), pos(30), pos(40), pos(50)}));
}

TEST_F(RunExtraction, StopAtAParagraphsProgressMessageStillEndsIt)
{
    // The third paragraph's message is 30 (3 blocks of 10 entries): its tests and runs see the
    // cleared flag; its paragraph-end record still follows; nothing after it is extracted.
    std::string body;
    for (int i = 0; i < 5; ++i)
        body += paragraph(run("p" + std::to_string(i)));
    StoppingTarget target;
    target.m_stopOn = pos(30);
    auto parser = parserOver(documentPart(body), &target);
    parser->ScanBlockBoundaries();
    parser->CollapseTableBoundaries();
    parser->ExtractDocument();
    EXPECT_EQ(describe(parser->m_runs), "\"p0\" font= size=0 color= jc=NULL\n<end>\n"
                                        "\"p1\" font= size=0 color= jc=NULL\n<end>\n<end>\n");
}

TEST_F(RunExtraction, StopWhileALongParagraphIsReadKeepsItsRunsSoFar)
{
    std::string inner;
    for (int i = 0; i < 20000; ++i)
        inner += run("word" + std::to_string(i));
    const std::string bytes = documentPart(paragraph(inner) + paragraph(run("after")));
    auto full = parserOver(bytes);
    extractAll(*full);
    ASSERT_EQ(full->m_runs.size(), 20000u + 3u);

    bool sawPartial = false;
    for (long stopAfter : {1L, 2L, 5L, 11L, 12L, 15L, 18L}) {
        CountingApplication app;
        auto parser = parserOver(bytes);
        parser->ScanBlockBoundaries();
        parser->CollapseTableBoundaries();
        app.m_polls = 0;
        app.m_stopAfterPolls = stopAfter;
        parser->ExtractDocument();
        const auto& runs = parser->m_runs;
        // The runs read so far, in order, then the paragraph's end record, then nothing.
        ASSERT_FALSE(runs.empty()) << stopAfter;
        EXPECT_TRUE(runs.back().paragraphEnd) << stopAfter;
        ASSERT_LT(runs.size(), 20001u) << stopAfter;
        EXPECT_TRUE(std::equal(runs.begin(), runs.end() - 1, full->m_runs.begin())) << stopAfter;
        sawPartial = sawPartial || runs.size() > 1;
    }
    EXPECT_TRUE(sawPartial);
}
