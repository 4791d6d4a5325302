// Rebuilt packages that the strict package check (strict_package_check.py) must accept, one small
// source package per kind of markup that gave a package a strict reader refuses, or one that
// lost what its source held: references to parts the rebuild does not carry, text boxes with
// self-closing paragraphs, pictures named from the package root, hyperlinks to a bookmark, and
// a garbled namespace address on the root element.
#include "document/document_xml_parser.h"

#include "platform/core/text.h"
#include "tests/document/template_package_helpers.h"
#include "tests/support/python_docx.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The relationships namespace, used both for the source root's xmlns:r and as the stem of every
// relationship Type that relationship() writes, so a type of "image" becomes kRel + "/image".
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kMarkupCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The source's root start tag: the namespaces its body uses, with `mc` as the address of the
// markup-compatibility prefix and `more` added at the end.
std::string sourceRoot(const std::string& mc = kMarkupCompatibility, const std::string& more = "")
{
    // Only the mc address and the trailing `more` vary; the last fixture passes a misspelt mc
    // address and an extra xmlns:my declaration through them, and every other fixture takes the
    // defaults.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"" +
           kRel +
           "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
           "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
           "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
           "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
           "xmlns:mc=\"" +
           mc + "\"" + more + ">";
}

// Writes one self-closing Relationship element; TargetMode appears only when `mode` is non-empty,
// so the "External" hyperlink carries it and every internal relationship does not.
std::string relationship(const std::string& id, const std::string& type, const std::string& target,
                         const std::string& mode = "")
{
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" + target + "\"" +
           (mode.empty() ? "" : " TargetMode=\"" + mode + "\"") + "/>";
}

// A run's inline picture of the relationship `id`, optionally a hyperlink (`link`) too.
std::string inlinePicture(const std::string& id, const std::string& link = "")
{
    // With `link` the picture refers to two relationships: `link` through a:hlinkClick inside
    // wp:docPr, and `id` through r:embed for the image. The extent and the docPr and cNvPr ids are
    // constants, so two pictures in one paragraph share them.
    return "<w:drawing><wp:inline><wp:extent cx=\"9525\" cy=\"9525\"/><wp:docPr id=\"1\" name=\"Picture\">" +
           (link.empty() ? "" : "<a:hlinkClick r:id=\"" + link + "\"/>") +
           "</wp:docPr><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"p.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
           "<pic:blipFill><a:blip r:embed=\"" +
           id + "\"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";
}

// A text box as Word writes it: a shape for readers that know shapes, the same box in VML for
// the others, each holding `paragraphs`.
std::string textBox(const std::string& paragraphs)
{
    // `paragraphs` is written twice, once under the wps choice and once in the VML fallback, so
    // one call puts two w:txbxContent elements and two copies of each inner paragraph into the
    // source.
    return "<mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:docPr id=\"2\" name=\"Box\"/>"
           "<a:graphic><a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">"
           "<wps:wsp><wps:txbx><w:txbxContent>" +
           paragraphs +
           "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
           "<mc:Fallback><w:pict><v:rect><v:textbox><w:txbxContent>" +
           paragraphs + "</w:txbxContent></v:textbox></v:rect></w:pict></mc:Fallback></mc:AlternateContent>";
}

// Built with an explicit length so that the NUL bytes inside the literal stay in the string;
// constructing from the pointer alone would stop at the first NUL.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

// One source package and what its rebuild must show; `what` is given to SCOPED_TRACE, so a failed
// expectation names the case it came from.
struct Fixture {
    const char* what;
    std::string root;                                       // the source part's root start tag
    std::string body;                                       // between "<w:body>" and "</w:body>"
    std::string relationships;                              // more relationships of the source's document part
    // Names are relative to the package root, so "word/media/image2.png" lies under word and
    // "media/image.png" lies beside it at the root.
    std::vector<std::pair<std::string, std::string>> files; // more parts of the source: name, bytes
    std::vector<std::string> kept;                          // each as often in the rebuilt part as in the source's
    std::vector<std::string> gone;                          // none of them in the rebuilt part
    // Each name is extracted from the rebuilt package with unzip -p and must give exit status 0.
    std::vector<std::string> parts;                         // parts of the rebuilt package
};

// The search restarts one byte after each hit, so overlapping matches count: "aa" in "aaa" gives
// 2.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The Advanced repair of a source package written from `f`, as a run does it, into `package`.
// Returns the source's document part.
std::string repair(const Fixture& f, const fs::path& dir, const fs::path& package)
{
    // The template folder's name holds a space, so the paths handed to the rebuild and to the
    // assembly hold one too.
    const fs::path src = dir / "src";
    const fs::path tpl = dir / "Sample docm";
    // Both folders start from the same template parts; the source then differs only by its
    // document part and the fixture's relationships and files.
    testsupport::writeTemplateFolder(tpl);
    testsupport::writeTemplateFolder(src);
    const std::string part = f.root + "<w:body>" + f.body + "</w:body></w:document>";
    writeFile(src / "word/document.xml", part);
    // The fixture's relationships go just before the closing tag; the template's relationships
    // part must contain "</Relationships>", or find gives npos and insert throws
    // std::out_of_range.
    std::string rels = readFile(src / "word/_rels/document.xml.rels");
    rels.insert(rels.find("</Relationships>"), f.relationships);
    writeFile(src / "word/_rels/document.xml.rels", rels);
    for (const auto& [name, bytes] : f.files)
        writeFile(src / name, bytes);

    // The steps run in the order of a run: open, scan, collapse, rebuild; open and rebuild report
    // success as 1.
    CDocumentXmlParser parser;
    EXPECT_EQ(parser.OpenDocumentXml(platform::fromUtf8((src / "word/document.xml").string())), 1);
    parser.ScanBlockBoundaries();
    parser.CollapseTableBoundaries();
    EXPECT_EQ(parser.RebuildDocumentXml(platform::fromUtf8(src.string() + "/"), platform::fromUtf8(tpl.string() + "/")),
              1);
    // m_file is closed before ZipFolderToPackage zips the template folder, which by now holds the
    // rebuilt document part.
    parser.m_file.close();
    // The assembly's result is not checked here; the strict check and the unzip calls in the test
    // judge the package.
    parser.ZipFolderToPackage(platform::fromUtf8(package.string()), platform::fromUtf8(tpl.string() + "/"));
    // The source part as written is the baseline for every occurrence count in the test.
    return part;
}

} // namespace

// All packages are built first, then one run of the strict check judges them together; the loop
// reads its lines in fixture order.
TEST(RebuildStrictCheck, RebuiltPackagesPassTheStrictCheckAndKeepWhatTheSourceHolds)
{
    // An empty command means no interpreter with the library was found; the test then fails
    // instead of being skipped.
    const std::string python = testsupport::pythonWithDocx();
    ASSERT_FALSE(python.empty()) << "python3 with lxml (Debian python3-docx) is not installed: run "
                                    "scripts/install-deps.sh --tests";
    // Five fixtures in field order what, root, body, relationships, files, kept, gone, parts. In
    // the first, the chart and the OLE object go while the w:pict picture of rId22 stays and its
    // image must be in the package; in the last, the misspelt mc address must vanish while the
    // unknown xmlns:my stays as often as in the source.
    const std::vector<Fixture> fixtures{
        {"a chart and an embedded workbook, whose parts the rebuild does not carry, give way; their runs' "
         "text and the object's carried preview picture stay",
         sourceRoot(),
         "<w:p w:rsidR=\"00A1\"><w:r><w:t>Sales by region</w:t></w:r><w:r><w:drawing><wp:inline>"
         "<wp:docPr id=\"1\" name=\"Chart\"/><a:graphic><a:graphicData "
         "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart r:id=\"rId20\"/></a:graphicData>"
         "</a:graphic></wp:inline></w:drawing><w:t>after the chart</w:t></w:r></w:p>"
         "<w:p w:rsidR=\"00A2\"><w:r><w:object><v:shape id=\"s1\"><v:imagedata r:id=\"rId22\"/></v:shape>"
         "<o:OLEObject Type=\"Embed\" ProgID=\"Excel.Sheet.12\" ShapeID=\"s1\" r:id=\"rId21\"/></w:object>"
         "<w:t>Embedded sheet</w:t></w:r><w:r><w:pict><v:shape><v:imagedata r:id=\"rId22\"/></v:shape></w:pict>"
         "</w:r></w:p>",
         relationship("rId20", "chart", "charts/chart1.xml") +
             relationship("rId21", "package", "embeddings/Sheet1.xlsx") +
             relationship("rId22", "image", "media/image1.png"),
         {{"word/charts/chart1.xml",
           "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"/>"},
          {"word/embeddings/Sheet1.xlsx", "PK"},
          {"word/media/image1.png", kPng}},
         {"Sales by region", "after the chart", "Embedded sheet", "<w:pict>"},
         {"<w:drawing>", "<w:object>", "rId20", "rId21"},
         {"word/media/image1.png"}},
        {"self-closing paragraphs in and before a text box: the box is copied whole, its paragraphs once each",
         sourceRoot(),
         "<w:p w:rsidR=\"00B0\"/><w:p w:rsidR=\"00B1\"><w:r><w:t>Cover</w:t></w:r><w:r>" +
             textBox("<w:p w:rsidR=\"00B2\"/><w:p w:rsidR=\"00B3\"><w:r><w:t>Eric White</w:t></w:r></w:p>"
                     "<w:p w:rsidR=\"00B4\" />") +
             "</w:r></w:p><w:p w:rsidR=\"00B5\"><w:r><w:t>After the box</w:t></w:r></w:p>",
         "",
         {},
         {"Cover", "Eric White", "After the box", "<w:txbxContent>", "<w:p w:rsidR=\"00B2\"/>"},
         {},
         {}},
        {"pictures whose relationships name them from the package root or from outside word/media are "
         "carried",
         sourceRoot(),
         "<w:p w:rsidR=\"00C1\"><w:r><w:t>Picture:</w:t></w:r><w:r>" + inlinePicture("Rdb311e89068e4b6c") +
             "</w:r><w:r>" + inlinePicture("rId40") + "</w:r></w:p>",
         relationship("Rdb311e89068e4b6c", "image", "/media/image.png") +
             relationship("rId40", "image", "../pictures/image3.png"),
         {{"media/image.png", kPng}, {"pictures/image3.png", kPng}},
         {"Picture:", "<w:drawing>", "r:embed=\"Rdb311e89068e4b6c\"", "r:embed=\"rId40\""},
         {},
         {"media/image.png", "pictures/image3.png"}},
        {"hyperlinks to a bookmark and to an address outside keep their relationships",
         sourceRoot(),
         "<w:p w:rsidR=\"00D1\"><w:hyperlink r:id=\"rId30\"><w:r><w:t>Top</w:t></w:r></w:hyperlink><w:r>" +
             inlinePicture("rId33", "rId31") +
             "</w:r><w:hyperlink r:id=\"rId32\"><w:r><w:t>Site</w:t></w:r></w:hyperlink></w:p>",
         relationship("rId30", "hyperlink", "#_TOP") + relationship("rId31", "hyperlink", "#_THIS_WEEK_IN") +
             relationship("rId32", "hyperlink", "http://example.com/", "External") +
             relationship("rId33", "image", "media/image2.png"),
         {{"word/media/image2.png", kPng}},
         {"r:id=\"rId30\"", "r:id=\"rId31\"", "r:id=\"rId32\"", "<w:drawing>", "Top", "Site"},
         {},
         {}},
        {"a garbled address of a prefix the format defines becomes the format's; an unknown prefix stays",
         sourceRoot("http://schemas.openxmlformats.org/markup-compatibilitz/2006",
                    " xmlns:my=\"http://schemas.openxmlformats.org/drawingml/2006/mainx\""),
         "<w:p w:rsidR=\"00E1\"><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>choice</w:t></mc:Choice>"
         "<mc:Fallback><w:t>fallback</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>",
         "",
         {},
         {"choice", "fallback", "xmlns:my=\"http://schemas.openxmlformats.org/drawingml/2006/mainx\""},
         {"markup-compatibilitz"},
         {}},
    };

    TempDir work;
    std::vector<fs::path> packages;
    std::vector<std::string> sources;
    // Each fixture gets its own folder wN and package pN.docm, so no case's parts can reach
    // another's package.
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        packages.push_back(work.path() / ("p" + std::to_string(i) + ".docm"));
        sources.push_back(repair(fixtures[i], work.path() / ("w" + std::to_string(i)), packages.back()));
    }
    // Every package is passed to one run of the script, whose output this test reads back line by
    // line.
    std::string command = python + " " + shellQuoted(fs::path(DOCM_TEST_SCRIPTS_DIR) / "strict_package_check.py");
    for (const fs::path& p : packages)
        command += " " + shellQuoted(p);
    int status = 0;
    std::istringstream verdicts(testsupport::commandOutput(command, status));
    // The script must exit with status 0 before any verdict line is read.
    ASSERT_EQ(status, 0);

    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const Fixture& f = fixtures[i];
        SCOPED_TRACE(f.what);
        std::string verdict;
        // One line is taken per fixture, so this relies on the script printing one line per
        // argument in argument order: each line must read as this package's path followed by "
        // ok".
        std::getline(verdicts, verdict);
        EXPECT_EQ(verdict, packages[i].string() + " ok");
        // unzip -p writes the named entry to standard output, so commandOutput returns the rebuilt
        // document part as a string.
        const std::string unzip = std::string(testsupport::kUnzip) + " -p " + shellQuoted(packages[i]) + " ";
        const std::string rebuilt = testsupport::commandOutput(unzip + "word/document.xml");
        // Text boxes are counted in every case, not only the text-box one: the rebuild may neither
        // add nor drop any; with textBox's double copy the second fixture expects 2.
        EXPECT_EQ(occurrences(rebuilt, "<w:txbxContent>"), occurrences(sources[i], "<w:txbxContent>"));
        for (const std::string& text : f.kept)
            EXPECT_EQ(occurrences(rebuilt, text), occurrences(sources[i], text)) << text;
        for (const std::string& text : f.gone)
            EXPECT_EQ(occurrences(rebuilt, text), 0u) << text;
        for (const std::string& name : f.parts)
            EXPECT_EQ(testsupport::runCommand(unzip + name + " >/dev/null 2>&1"), 0) << name;
    }
}
