// HTML preview: exact bytes of a small document, the paragraph closes, tables, the font size
// form, the code page, progress and Stop.
#include "tests/document/parser_test_helpers.h"

#include "platform/core/text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace parsertest;

namespace {

// What every page starts with: the head with its character set and content security policy,
// then the body.
const std::string kStart =
    "<Html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'\"></head><body>";

// Runs each test with the busy flag set and a temporary folder for output.html; writeModel puts
// records straight into m_runs, so the preview is checked apart from XML extraction.
class HtmlPreview : public ::testing::Test {
protected:
    // The preview reads this flag: at 0 it writes only the page start and end, as
    // StopBeforeAndInsideATable shows.
    HtmlPreview() { m_app.m_bProcessRunning = 1; }

    std::u16string outputPath() const { return platform::fromUtf8((m_dir.path() / "output.html").string()); }
    std::string written() const { return testsupport::readFile(m_dir.path() / "output.html"); }

    // The target becomes m_hProgressWnd, so a RecordingTarget passed here captures the progress
    // messages; the written file is read back whole.
    std::string writeModel(const std::vector<RunRecord>& runs, platform::HWND target = nullptr)
    {
        CDocumentXmlParser parser;
        parser.m_hProgressWnd = target;
        parser.m_runs = runs;
        parser.WriteHtmlPreview(outputPath());
        return written();
    }

    platform::PlainApplication m_app;
    testsupport::TempDir m_dir;
};

// The "NULL" values mark formatting that is absent: a run built here comes out as <p
// style="font-size:11pt;"> with no font, color, highlight or underline.
RunRecord textRun(const std::u16string& text)
{
    RunRecord r;
    r.font = r.color = r.highlight = r.underline = r.justification = u"NULL";
    r.size = 11;
    r.text = text;
    return r;
}

// A record with every field "###", size 9999 and paragraphEnd set is the paragraph end: followed
// by another record it writes "</p>", and as the last record it writes nothing, as the
// RunElementsAndParagraphCloses cases show.
RunRecord endRecord()
{
    RunRecord r;
    r.font = r.color = r.themeColor = r.themeShade = r.highlight = r.underline = r.lang = r.text = r.justification =
        u"###";
    r.size = 9999;
    r.paragraphEnd = true;
    return r;
}

// Row and cell numbers start at 1; a change of row number starts a new <tr>, so rows 1, 2, 1 give
// three rows in one table element.
RunRecord cellRun(const std::u16string& text, int row, int cell)
{
    RunRecord r = textRun(text);
    r.inTable = true;
    r.row = row;
    r.cell = cell;
    return r;
}

} // namespace

TEST_F(HtmlPreview, SmallDocumentExactBytesAndProgress)
{
    const std::string props = "<w:rFonts w:ascii=\"Arial\"/><w:b/><w:color w:val=\"FF0000\"/><w:sz w:val=\"24\"/>"
                              "<w:highlight w:val=\"yellow\"/><w:u w:val=\"single\"/>";
    const std::string numPr = "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>";
    const std::string body =
        paragraph("<w:pPr><w:jc w:val=\"center\"/></w:pPr>" + run("Hello", props) + run(" world")) + paragraph("") +
        table({{paragraph(run("a")), paragraph(run("b"))}, {paragraph(run("c &amp; d"))}}) +
        paragraph(numPr + run("item", "<w:i/>"));
    testsupport::RecordingTarget target;
    auto parser = parserOver(documentPart(body), &target);
    extractAll(*parser);
    ASSERT_EQ(parser->m_runs.size(), 9u);
    // Only the messages sent by WriteHtmlPreview are compared; those sent during extraction come
    // before this index.
    const std::size_t before = target.messages().size();
    parser->WriteHtmlPreview(outputPath());

    // The w:sz value is in half points, so 24 becomes 12pt; the color is written as its six hex
    // digits with no leading #.
    const std::string styled = "<p style=\"font-family:Arial;color:FF0000;font-size:12pt;font-weight:Bold;\">"
                               "<span style=\"background-color:yellow;\"><u><center>";
    // The empty paragraph adds a second </p>, the numbered paragraph starts with "->" and a tab,
    // and the last paragraph gets no close.
    EXPECT_EQ(written(), kStart + styled + "Hello</center></u></span>" + styled +
                             " world</center></u></span>"
                             "</p></p>"
                             "<table border=1><tr><td><p>a</p></td><td><p>b</p></td></tr>"
                             "<tr><td><p>c &amp; d</p></td></tr></table>"
                             "<p style=\"font-family:Default;font-size:12pt;font-style:Italic;\">->\titem"
                             "</body> </html>");
    const auto all = target.messages();
    // Each record the walk steps onto sends index*100/9 truncated, so record 4 sends 44; records 5
    // and 6 are read inside the table begun at record 4 and send none, which is why 55 and 66 are
    // missing.
    EXPECT_EQ(std::vector<RecordedMessage>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<RecordedMessage>{range(0, 100), pos(0), pos(0), pos(11), pos(22), pos(33), pos(44), pos(77),
                                            pos(88), pos(100)}));
}

TEST_F(HtmlPreview, RunElementsAndParagraphCloses)
{
    RunRecord plain = textRun(u"x");
    RunRecord fresh; // before any run properties: empty values, size 0
    fresh.text = u"f";
    // Characters up to U+00FF are written as one byte of the same value, so U+00C3 U+00A9 give the
    // UTF-8 bytes of é; the euro sign has no such byte and becomes ?.
    RunRecord wide = textRun(u"\u00C3\u00A9 \u20AC");
    struct Case {
        const char* what;
        std::vector<RunRecord> runs;
        std::string body;
    };
    const Case cases[] = {
        {"empty model", {}, ""},
        {"a paragraph without runs",
         {endRecord(), endRecord(), textRun(u"y")},
         "</p></p><p style=\"font-size:11pt;\">y"},
        {"the last record gets no close", {plain, endRecord()}, "<p style=\"font-size:11pt;\">x"},
        {"a run whose text is ### writes nothing",
         {textRun(u"###"), endRecord(), plain},
         "</p><p style=\"font-size:11pt;\">x"},
        {"two #### runs",
         {textRun(u"####"), textRun(u"####"), plain},
         "<p style=\"font-size:11pt;\">####<p>&nbsp;</p><p style=\"font-size:11pt;\">####"
         "<p style=\"font-size:11pt;\">x"},
        {"empty values are written, a size of 0 is not",
         {fresh},
         "<p style=\"font-family:;color:;\"><span "
         "style=\"background-color:;\">f</span>"},
        {"widened bytes come back, other characters become ?", {wide}, "<p style=\"font-size:11pt;\">\xC3\xA9 ?"},
        {"a single-column table, then a paragraph",
         {cellRun(u"r1", 1, 1), cellRun(u"r2", 2, 1), plain, endRecord()},
         "<table border=1><tr><td><p>r1</p></td></tr><tr><td><p>r2</p></td></tr></table><p "
         "style=\"font-size:11pt;\">x"},
        {"two tables in a row form one table element",
         {cellRun(u"a", 1, 1), cellRun(u"b", 2, 1), cellRun(u"c", 1, 1), cellRun(u"d", 1, 2)},
         "<table border=1><tr><td><p>a</p></td></tr><tr><td><p>b</p></td></tr>"
         "<tr><td><p>c</p></td><td><p>d</p></td></tr></table>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writeModel(c.runs), kStart + c.body + "</body> </html>") << c.what;
}

// Formatting values come from the damaged part as they stand: one that could end the attribute
// or the declaration is left out with its declaration; the run's text and the rest stay.
TEST_F(HtmlPreview, FormattingValuesThatCouldBreakOutAreLeftOut)
{
    // The font value holds quotes and a script element, and the color holds a semicolon and a url;
    // both declarations go, while the size (20 half points, so 10pt) and the highlight stay.
    const std::string props = "<w:rFonts w:ascii='Arial\"><script>alert(1)</script><b x=\"'/>"
                              "<w:color w:val=\"red;background:url(http://x/)\"/><w:sz w:val=\"20\"/>"
                              "<w:highlight w:val=\"yellow\"/>";
    auto parser = parserOver(documentPart(paragraph(run("text", props))));
    extractAll(*parser);
    parser->WriteHtmlPreview(outputPath());
    EXPECT_EQ(written(), kStart + "<p style=\"font-size:10pt;\"><span style=\"background-color:yellow;\">text</span>"
                                  "</body> </html>");

    struct Case {
        const char16_t* value;
        bool written;
    };
    // Each refused value holds at least one quote, apostrophe, angle bracket, semicolon, brace,
    // backslash, parenthesis, ampersand, tab, newline or DEL; an empty value is written.
    const Case cases[] = {
        {u"Times New Roman", true},
        {u"Calibri Light", true},
        {u"FF00aa", true},
        {u"", true},
        {u"a\"b", false},
        {u"a'b", false},
        {u"a<b", false},
        {u"a>b", false},
        {u"a;b", false},
        {u"a{b", false},
        {u"a}b", false},
        {u"a\\b", false},
        {u"url(x", false},
        {u"a)b", false},
        {u"a&#59;b", false},
        {u"a\tb", false},
        {u"a\nb", false},
        {u"a\x7F"
         u"b",
         false},
    };
    for (const Case& c : cases) {
        RunRecord r = textRun(u"t");
        // One value goes into font, color and highlight at once, so each case checks all three
        // declarations.
        r.font = r.color = r.highlight = c.value;
        const std::string value = platform::toUtf8(c.value);
        const std::string expected = c.written ? "<p style=\"font-family:" + value + ";color:" + value +
                                                     ";font-size:11pt;\"><span style=\"background-color:" + value +
                                                     ";\">t</span>"
                                               : "<p style=\"font-size:11pt;\">t";
        EXPECT_EQ(writeModel({r}), kStart + expected + "</body> </html>") << value;
    }
}

// Raw markup in a crafted part's run text (never in well-formed XML) is written as text; what
// the part escaped itself stays as it was, so a real document's page is unchanged.
TEST_F(HtmlPreview, MarkupInRunTextIsWrittenAsText)
{
    const std::string refresh = "<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:9/\">";
    const std::string form = "<form action=\"http://127.0.0.1:9/\"><button>OK</button></form>";
    const std::string escapedRefresh = "&lt;meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:9/\"&gt;";
    const std::string escapedForm = "&lt;form action=\"http://127.0.0.1:9/\"&gt;&lt;button&gt;OK&lt;/button&gt;"
                                    "&lt;/form&gt;";
    // The run text mixes raw markup with entities the part already escaped: raw < and > become
    // &lt; and &gt;, while &lt;, &gt; and &amp; stay as they are and are not escaped twice.
    auto parser =
        parserOver(documentPart(paragraph(run(refresh + "a &lt;b&gt; &amp; c > d")) + table({{paragraph(run(form))}})));
    extractAll(*parser);
    parser->WriteHtmlPreview(outputPath());
    // A run with no run properties has empty font, color and highlight values, which are written
    // as empty declarations, while its size of 0 is left out.
    EXPECT_EQ(written(), kStart + "<p style=\"font-family:;color:;\"><span style=\"background-color:;\">" +
                             escapedRefresh + "a &lt;b&gt; &amp; c &gt; d</span></p><table border=1><tr><td><p>" +
                             escapedForm + "</p></td></tr></table></body> </html>");

    // Texts of the model's own characters take the same way.
    RunRecord r = textRun(u"<a href=x>\u00E9</a>");
    // U+00E9 is written as the single byte E9, while < and > in both a paragraph and a cell become
    // entities.
    EXPECT_EQ(writeModel({r, cellRun(u"<b>", 1, 1)}),
              kStart + "<p style=\"font-size:11pt;\">&lt;a href=x&gt;\xE9&lt;/a&gt;<table border=1><tr><td><p>&lt;b&gt;"
                       "</p></td></tr></table></body> </html>");
}

TEST_F(HtmlPreview, StopBeforeAndInsideATable)
{
    testsupport::RecordingTarget target;
    m_app.m_bProcessRunning = 0;
    // With the flag at 0 before the walk, only the page start and end are written, yet the
    // progress range, the first position and the final position are still sent.
    EXPECT_EQ(writeModel({textRun(u"x"), endRecord()}, &target), kStart + "</body> </html>");
    EXPECT_EQ(target.messages(), (std::vector<RecordedMessage>{range(0, 100), pos(0), pos(100)}));

    // Polls: the walk's step, the first row, the first cell; the second cell's poll reads 0:
    // the row and the table are closed and the walk ends.
    CountingApplication app;
    app.m_stopAfterPolls = 3;
    // The first row is closed with its one cell, and c and after are never written.
    EXPECT_EQ(writeModel({cellRun(u"a", 1, 1), cellRun(u"b", 1, 2), cellRun(u"c", 2, 1), textRun(u"after")}),
              kStart + "<table border=1><tr><td><p>a</p></td></tr></table></body> </html>");
}

// The parent folder does not exist, so the file cannot be created: no folder is made, and unlike a
// failed write, no final position 100 is sent.
TEST_F(HtmlPreview, AFileThatCannotBeCreatedGetsNothing)
{
    testsupport::RecordingTarget target;
    CDocumentXmlParser parser;
    parser.m_hProgressWnd = &target;
    parser.m_runs = {textRun(u"x")};
    parser.WriteHtmlPreview(platform::fromUtf8((m_dir.path() / "missing" / "output.html").string()));
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "missing"));
    EXPECT_EQ(target.messages(), (std::vector<RecordedMessage>{range(0, 100), pos(0)}));
}

// A link planted under the preview's name is never followed: the file it points to stays as it
// was.
TEST_F(HtmlPreview, ALinkInThePlaceOfThePreviewIsNotFollowed)
{
    const std::filesystem::path victim = m_dir.path() / "victim.txt";
    testsupport::writeFile(victim, "the user's own file");
    // output.html is created beforehand as a link to victim.txt; writing the preview must leave
    // both the linked file's bytes and the link itself unchanged.
    std::filesystem::create_symlink(victim, m_dir.path() / "output.html");
    CDocumentXmlParser parser;
    parser.m_runs = {textRun(u"x")};
    parser.WriteHtmlPreview(outputPath());
    EXPECT_EQ(testsupport::readFile(victim), "the user's own file");
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir.path() / "output.html"));
}

TEST_F(HtmlPreview, AFailedWriteEndsTheWalkAndStillSendsTheLastPosition)
{
    // Writes to /dev/full fail for lack of space, so every write of the preview fails; where it is
    // absent the test is skipped.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    std::vector<RunRecord> runs;
    // If the walk went on, forty thousand records would give far more than 20000 messages, so a
    // lower count shows that it stopped early.
    for (int i = 0; i < 40000; ++i)
        runs.push_back(textRun(u"a run of some length"));
    testsupport::RecordingTarget target;
    CDocumentXmlParser parser;
    parser.m_hProgressWnd = &target;
    parser.m_runs = runs;
    parser.WriteHtmlPreview(u"/dev/full");
    const auto messages = target.messages();
    // The walk stopped at the first failed write, long before the last record; the page still
    // got the final position.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_LT(messages.size(), runs.size() / 2);
    EXPECT_EQ(messages.back(), pos(100));
}
