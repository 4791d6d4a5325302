// The document part rebuild: the new part's bytes, the eleven moves, the failures that stop
// before the moves, and a rebuilt package that other readers accept.
#include "document/document_xml_parser.h"

#include "platform/core/application.h"
#include "platform/core/text.h"
#include "tests/document/template_package_helpers.h"
#include "tests/support/python_docx.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

constexpr const char* kClosing = "</w:body></w:document>";

std::u16string folderArg(const fs::path& p)
{
    return platform::fromUtf8(p.string() + "/");
}

// A source folder and an unpacked stand-in template side by side.
class RebuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::writeTemplateFolder(tpl());
        fs::create_directories(src());
    }

    fs::path src() const { return m_dir.path() / "src"; }
    fs::path tpl() const { return m_dir.path() / "Sample docm"; }

    // Writes the damaged part and opens it in the parser.
    void openDamaged(const std::string& part)
    {
        writeFile(src() / "word/document.xml", part);
        ASSERT_EQ(m_parser.OpenDocumentXml(platform::fromUtf8((src() / "word/document.xml").string())), 1);
    }

    int rebuild() { return m_parser.RebuildDocumentXml(folderArg(src()), folderArg(tpl())); }
    std::string rebuiltPart() const { return readFile(tpl() / "word/document.xml"); }

    TempDir m_dir;
    CDocumentXmlParser m_parser;
};

// A small well-formed part that names itself.
std::string part(const std::string& name)
{
    return "<source>" + name + "</source>";
}

// The damaged part declares only what the template's header declares, so the header stays.
const std::string kPlainStart = "<?xml version=\"1.0\"?><w:document "
                                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";

} // namespace

TEST_F(RebuildTest, EmptyBlockListGivesHeaderAndEmptyBody)
{
    openDamaged(kPlainStart + "<w:body></w:body></w:document>");
    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(rebuiltPart(), testsupport::templateDocumentHeader() + "<w:body>" + kClosing);
    EXPECT_EQ(testsupport::templateDocumentHeader().size(), 645u);
}

TEST_F(RebuildTest, CopiesBlocksAtTheRecordedOffsetsAndEmptiesTheList)
{
    std::string part = kPlainStart;
    part.resize(1000, ' ');
    const std::string para = "<w:p w:rsidR=\"00AB\"><w:r><w:t>Hello</w:t></w:r>...";
    part.replace(100, para.size(), para);
    part.replace(150, 6, "</w:p>");
    part.replace(300, 7, "<w:tbl>");
    part.replace(900, 8, "</w:tbl>");
    openDamaged(part);
    // As the block scan records them, plus a paragraph that breaks off at the end of the list.
    m_parser.m_blockBoundaries = {
        {u"ParaStart", 100}, {u"ParaEnd", 138}, {u"TableStart", 282}, {u"TableEnd", 875}, {u"ParaStart", 950}};
    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(rebuiltPart(), testsupport::templateDocumentHeader() + "<w:body>" + para + " </w:p>" +
                                 part.substr(300, 600) + "</w:tbl>" + kClosing);
    EXPECT_TRUE(m_parser.m_blockBoundaries.empty());
}

// Stop before the rebuild: no block of the part is read, the body is closed as usual and the
// moves still run, as the run goes on with what was gathered.
TEST_F(RebuildTest, StopEndsTheBodyCopyAndTheMovesStillRun)
{
    std::string heavy = "<w:p w:rsidR=\"1\"><w:r";
    for (int a = 0; a < 20000; ++a)
        heavy += " w:a" + std::to_string(a) + "=\"v\"";
    heavy += "><w:t>x</w:t></w:r></w:p>";
    openDamaged(kPlainStart + "<w:body>" + heavy + heavy + "</w:body></w:document>");
    writeFile(src() / "word/styles.xml", part("styles"));
    m_parser.ScanBlockBoundaries();
    m_parser.CollapseTableBoundaries();
    ASSERT_EQ(m_parser.m_blockBoundaries.size(), 4u);
    platform::PlainApplication app;
    app.m_bProcessRunning = 0;
    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(rebuiltPart(), testsupport::templateDocumentHeader() + "<w:body>" + kClosing);
    EXPECT_EQ(readFile(tpl() / "word/styles.xml"), part("styles"));
}

TEST_F(RebuildTest, MovesTheElevenPartsAndNothingElse)
{
    openDamaged(kPlainStart + "<w:body></w:body></w:document>");
    for (const char* name :
         {"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "word/settings.xml", "word/styles.xml",
          "word/_rels/document.xml.rels", "word/media/image1.png", "word/fontTable.xml", "word/theme/theme1.xml",
          "word/numbering.xml", "word/webSettings.xml", "word/vbaProject.bin", "word/header1.xml"})
        writeFile(src() / name, part(name));

    EXPECT_EQ(rebuild(), 1);
    for (const char* name :
         {"docProps/app.xml", "word/settings.xml", "word/styles.xml", "word/media/image1.png", "word/fontTable.xml",
          "word/theme/theme1.xml", "word/numbering.xml", "word/webSettings.xml"}) {
        EXPECT_EQ(readFile(tpl() / name), part(name)) << name;
        EXPECT_FALSE(fs::exists(src() / name)) << name;
    }
    // The moved folders replace the template's: its core properties went with its docProps.
    EXPECT_FALSE(fs::exists(tpl() / "docProps/core.xml"));
    // Not carried over: the macros and the header stay behind.
    EXPECT_TRUE(fs::exists(src() / "word/vbaProject.bin"));
    EXPECT_TRUE(fs::exists(src() / "word/header1.xml"));
    EXPECT_FALSE(fs::exists(tpl() / "word/vbaProject.bin"));
    EXPECT_FALSE(fs::exists(tpl() / "word/header1.xml"));
}

TEST_F(RebuildTest, PartsTheSourceLacksStayAsTheTemplateHasThem)
{
    // No docProps folder and no numbering part in the source.
    openDamaged(kPlainStart + "<w:body></w:body></w:document>");
    const std::string templateApp = readFile(tpl() / "docProps/app.xml");
    writeFile(src() / "word/styles.xml", part("styles"));
    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(readFile(tpl() / "docProps/app.xml"), templateApp);
    EXPECT_FALSE(fs::exists(tpl() / "word/numbering.xml"));
    EXPECT_FALSE(fs::exists(tpl() / "word/media"));
    EXPECT_EQ(readFile(tpl() / "word/styles.xml"), part("styles"));
}

TEST_F(RebuildTest, PartsTheDamageBrokeStayBehind)
{
    // A cut-off settings part, a theme folder with one garbled part, a document block with
    // garbage inside: the template keeps its own, and the block is left out.
    const std::string good = "<w:p w:rsidR=\"1\"><w:r><w:t>good</w:t></w:r></w:p>";
    const std::string bad = "<w:p w:rsidR=\"2\"><w:r><w:t>b\x01d</w:t></w:r></w:p>";
    openDamaged(kPlainStart + "<w:body>" + good + bad + "</w:body></w:document>");
    m_parser.ScanBlockBoundaries();
    m_parser.CollapseTableBoundaries();
    writeFile(src() / "word/settings.xml", "<w:settings xmlns:w=\"W\"><w:zoom w:perc");
    writeFile(src() / "word/theme/theme1.xml", "<a:theme xmlns:a=\"A\"><b:x/></a:theme>");
    writeFile(src() / "word/theme/theme2.xml", part("theme2"));
    writeFile(src() / "word/styles.xml", part("styles"));
    const std::string templateSettings = readFile(tpl() / "word/settings.xml");
    const std::string templateTheme = readFile(tpl() / "word/theme/theme1.xml");

    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(readFile(tpl() / "word/settings.xml"), templateSettings);
    EXPECT_EQ(readFile(tpl() / "word/theme/theme1.xml"), templateTheme);
    EXPECT_FALSE(fs::exists(tpl() / "word/theme/theme2.xml"));
    EXPECT_EQ(readFile(tpl() / "word/styles.xml"), part("styles"));
    EXPECT_EQ(rebuiltPart(), testsupport::templateDocumentHeader() + "<w:body>" +
                                 "<w:p w:rsidR=\"1\"><w:r><w:t>good</w:t></w:r> </w:p>" + kClosing);
}

TEST_F(RebuildTest, SelfClosingParagraphKeepsWhatLiesUpToTheNextEndTag)
{
    // An empty paragraph written self-closing, then a paragraph whose start tag the scan does not
    // know: the copy runs from the first start tag to the end tag that follows, and both
    // paragraphs side by side are sound body content.
    const std::string blocks = "<w:p w:rsidR=\"1\"/><w:p><w:r><w:t>kept</w:t></w:r>";
    openDamaged(kPlainStart + "<w:body>" + blocks + "</w:p></w:body></w:document>");
    m_parser.ScanBlockBoundaries();
    m_parser.CollapseTableBoundaries();
    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(rebuiltPart(), testsupport::templateDocumentHeader() + "<w:body>" + blocks + " </w:p>" + kClosing);
}

TEST_F(RebuildTest, BrokenRelationshipsOfAPartLeftBehindHoldNothingBack)
{
    // The macros' relationships are cut off, but the macros are not carried over, so that part
    // goes anyway: the document's own relationships (its pictures) must still be moved. A broken
    // relationship part of a part that is carried over (the theme's) still holds its folder back.
    openDamaged(kPlainStart + "<w:body></w:body></w:document>");
    const std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" Type=\"t/styles\" Target=\"styles.xml\"/>"
                             "<Relationship Id=\"rId7\" Type=\"t/image\" Target=\"media/image1.png\"/></Relationships>";
    writeFile(src() / "word/_rels/document.xml.rels", rels);
    writeFile(src() / "word/_rels/vbaProject.bin.rels", "<Relationships><Relationship Id=\"rId1\" Tar");
    writeFile(src() / "word/vbaProject.bin", "macros");
    writeFile(src() / "word/media/image1.png", "png");
    writeFile(src() / "word/theme/theme1.xml", part("theme"));
    writeFile(src() / "word/theme/_rels/theme1.xml.rels", "<Relationships><Relationship Id=\"rId1\" Tar");
    const std::string templateTheme = readFile(tpl() / "word/theme/theme1.xml");

    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(readFile(tpl() / "word/_rels/document.xml.rels"), rels);
    EXPECT_FALSE(fs::exists(tpl() / "word/_rels/vbaProject.bin.rels"));
    EXPECT_EQ(readFile(tpl() / "word/media/image1.png"), "png");
    EXPECT_EQ(readFile(tpl() / "word/theme/theme1.xml"), templateTheme);
}

// The references go as the part is written, by the relationships that the moves and the
// consistency pass will leave: a header whose part stays behind goes, a footer and a header
// whose targets are carried over stay. A relationship to a relationship part that the pass
// removes (its own part stays behind) is left standing only until the pass: the part is then
// written once more, without that reference too.
TEST_F(RebuildTest, ReferencesGoByTheRelationshipsThePassLeaves)
{
    const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const auto reference = [](const char* element, const char* id) {
        return std::string("<w:") + element + " w:type=\"default\" r:id=\"" + id + "\"/>";
    };
    const auto paragraph = [](const std::string& references) {
        return "<w:p w:rsidR=\"1\"><w:pPr><w:sectPr>" + references + "</w:sectPr></w:pPr><w:r><w:t>A</w:t></w:r>";
    };
    const std::string all = reference("headerReference", "rId7") + reference("footerReference", "rId8") +
                            reference("headerReference", "rId9");
    for (const bool relationshipPart : {false, true}) {
        fs::remove_all(src());
        fs::remove_all(tpl());
        testsupport::writeTemplateFolder(tpl());
        openDamaged("<?xml version=\"1.0\"?><w:document "
                    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                    "xmlns:r=\"" +
                    r + "\"><w:body>" + paragraph(all) + "</w:p></w:body></w:document>");
        writeFile(src() / "word/_rels/document.xml.rels",
                  "<Relationships><Relationship Id=\"rId7\" Type=\"" + r +
                      "/header\" Target=\"header1.xml\"/>"
                      "<Relationship Id=\"rId8\" Type=\"" +
                      r +
                      "/footer\" Target=\"theme/theme1.xml\"/>"
                      "<Relationship Id=\"rId9\" Type=\"" +
                      r + "/header\" Target=\"" + (relationshipPart ? "_rels/header2.xml.rels" : "styles.xml") +
                      "\"/></Relationships>");
        writeFile(src() / "word/_rels/header2.xml.rels", "<Relationships/>");
        writeFile(src() / "word/theme/theme1.xml", part("theme"));
        m_parser.ScanBlockBoundaries();
        m_parser.CollapseTableBoundaries();
        ASSERT_EQ(rebuild(), 1);
        const std::string kept =
            reference("footerReference", "rId8") + (relationshipPart ? "" : reference("headerReference", "rId9"));
        EXPECT_EQ(rebuiltPart(),
                  testsupport::templateDocumentHeader() + "<w:body>" + paragraph(kept) + " </w:p>" + kClosing);
        EXPECT_FALSE(fs::exists(tpl() / "word/document.xml.rebuild"));
    }
}

// A streamed package whose embedded workbook overwrote the package relationships, a package
// relationship part cut short of its main relationship, none at all: the package keeps a
// relationship to its document part.
TEST_F(RebuildTest, PackageRelationshipsWithoutTheDocumentPartStayTheTemplates)
{
    const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    const auto relsTo = [&](const std::string& target) {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"" +
               office + "\" Target=\"" + target + "\"/></Relationships>";
    };
    struct Case {
        const char* what;
        std::string rels; // the source's _rels/.rels; empty: none in its _rels folder
        bool moved;
    };
    const std::vector<Case> cases{
        {"main relationship to the document part", relsTo("word/document.xml"), true},
        {"main relationship written from the root", relsTo("/word/document.xml"), true},
        {"the embedded workbook's", relsTo("xl/workbook.xml"), false},
        {"no main relationship",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>", false},
        {"no relationship part", "", false},
    };
    const std::string templateRels = readFile(tpl() / "_rels/.rels");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tpl());
        fs::remove_all(src());
        testsupport::writeTemplateFolder(tpl());
        openDamaged(kPlainStart + "<w:body></w:body></w:document>");
        if (c.rels.empty())
            writeFile(src() / "_rels/other.xml", part("other"));
        else
            writeFile(src() / "_rels/.rels", c.rels);
        EXPECT_EQ(rebuild(), 1);
        m_parser.m_file.close();
        EXPECT_EQ(readFile(tpl() / "_rels/.rels"), c.moved ? c.rels : templateRels);
    }
}

TEST_F(RebuildTest, StopsBeforeTheMovesWhenTheTemplatePartIsUnusable)
{
    openDamaged(kPlainStart + "<w:body></w:body></w:document>");
    writeFile(src() / "word/styles.xml", part("styles"));
    m_parser.m_blockBoundaries = {{u"ParaStart", 0}};

    writeFile(tpl() / "word/document.xml", "<w:document>no body here</w:document>");
    EXPECT_EQ(rebuild(), 0);
    EXPECT_EQ(m_parser.m_blockBoundaries.size(), 1u);

    // The new part cannot be created: the template keeps its own part whole.
    const std::string own = testsupport::templateDocumentHeader() + "<w:body></w:body></w:document>";
    writeFile(tpl() / "word/document.xml", own);
    fs::create_directories(tpl() / "word/document.xml.rebuild/blocked");
    EXPECT_EQ(rebuild(), 0);
    EXPECT_EQ(rebuiltPart(), own);

    fs::remove(tpl() / "word/document.xml");
    EXPECT_EQ(rebuild(), 0);

    EXPECT_EQ(readFile(src() / "word/styles.xml"), part("styles"));
    EXPECT_NE(readFile(tpl() / "word/styles.xml"), part("styles"));
}

TEST_F(RebuildTest, WithoutTheSourcePartTheTemplateKeepsItsOwnBody)
{
    const std::string own = rebuiltPart();
    writeFile(src() / "word/styles.xml", part("styles"));
    m_parser.m_blockBoundaries = {{u"ParaStart", 0}};
    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(rebuiltPart(), own);
    EXPECT_TRUE(m_parser.m_blockBoundaries.empty());
    EXPECT_EQ(readFile(tpl() / "word/styles.xml"), part("styles"));
}

// A Word 2010 package whose body uses w14 markup, a nested table, a comment, a footnote and a
// header: the parts the rebuild leaves behind must not be named by what it carries over.
TEST_F(RebuildTest, RebuiltPackageIsWellFormedAndOpens)
{
    const std::string python = testsupport::pythonWithDocx();
    ASSERT_FALSE(python.empty()) << "python3 with python-docx (Debian python3-docx) is not installed; "
                                    "scripts/install-deps.sh installs it";

    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    openDamaged(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<w:document xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:r=\"" +
        r + "\" xmlns:w=\"" + w +
        "\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" mc:Ignorable=\"w14\">"
        "<w:body><w:p w:rsidR=\"001\" w14:paraId=\"1A2B3C4D\"><w:commentRangeStart "
        "w:id=\"0\"/><w:r><w:t>First</w:t></w:r>"
        "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r><w:r><w:footnoteReference "
        "w:id=\"1\"/></w:r></w:p>"
        "<w:tbl><w:tr w:rsidR=\"002\"><w:tc><w:tbl><w:tr w:rsidR=\"003\"><w:tc><w:p "
        "w:rsidR=\"004\"><w:r><w:t>Inner</w:t></w:r></w:p>"
        "</w:tc></w:tr></w:tbl><w:p w:rsidR=\"005\"><w:r><w:t>Outer</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:p w:rsidR=\"006\"><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId9\"/></w:sectPr></w:pPr>"
        "<w:r><w:t>Last</w:t></w:r></w:p><w:sectPr><w:pgSz w:w=\"12240\" "
        "w:h=\"15840\"/></w:sectPr></w:body></w:document>");
    std::string types = readFile(tpl() / "[Content_Types].xml");
    types.insert(types.find("</Types>"), "<Override PartName=\"/word/comments.xml\" ContentType=\"c\"/>"
                                         "<Override PartName=\"/word/vbaProject.bin\" ContentType=\"v\"/>");
    writeFile(src() / "[Content_Types].xml", types);
    std::string rels = readFile(tpl() / "word/_rels/document.xml.rels");
    rels.insert(rels.find("</Relationships>"), "<Relationship Id=\"rId9\" Type=\"" + r +
                                                   "/header\" Target=\"header1.xml\"/>"
                                                   "<Relationship Id=\"rId10\" Type=\"" +
                                                   r +
                                                   "/comments\" Target=\"comments.xml\"/>"
                                                   "<Relationship Id=\"rId11\" Type=\"" +
                                                   r + "/footnotes\" Target=\"footnotes.xml\"/>");
    writeFile(src() / "word/_rels/document.xml.rels", rels);
    writeFile(src() / "word/comments.xml", "<w:comments/>");

    m_parser.ScanBlockBoundaries();
    m_parser.CollapseTableBoundaries();
    ASSERT_EQ(rebuild(), 1);
    m_parser.m_file.close();
    const fs::path package = m_dir.path() / "RepFile.docm";
    ASSERT_EQ(m_parser.ZipFolderToPackage(platform::fromUtf8(package.string()), folderArg(tpl())), 1);

    const std::string part = rebuiltPart();
    EXPECT_NE(part.find("xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""), std::string::npos);
    EXPECT_NE(part.find("mc:Ignorable=\"w14\""), std::string::npos);
    EXPECT_EQ(part.find("commentRangeStart"), std::string::npos);
    EXPECT_EQ(part.find("footnoteReference"), std::string::npos);
    EXPECT_EQ(part.find("headerReference"), std::string::npos);
    EXPECT_NE(part.find("Inner"), std::string::npos);
    EXPECT_NE(part.find("Outer"), std::string::npos);

    const std::string check =
        "import sys, zipfile, xml.dom.minidom\n"
        "from docx_open import open_document\n"
        "z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
        "for n in z.namelist():\n"
        "    if n.endswith('.xml') or n.endswith('.rels'): xml.dom.minidom.parseString(z.read(n))\n"
        "d = open_document(sys.argv[1])\n"
        "print('|'.join(p.text for p in d.paragraphs))\n";
    writeFile(m_dir.path() / "check.py", check);
    int status = 0;
    const std::string out = testsupport::commandOutput(
        python + " '" + (m_dir.path() / "check.py").string() + "' '" + package.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "First|Last\n");
}
