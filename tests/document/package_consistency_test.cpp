// The consistency pass of a rebuilt package: relationships, content types, references and
// namespace declarations that name what is not there.
#include "document/package_consistency.h"
#include "document/root_namespaces.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using document::PartSet;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

PartSet partsOf(std::initializer_list<const char*> names)
{
    PartSet set;
    for (const char* n : names)
        set.add(n);
    return set;
}

} // namespace

TEST(PackageConsistency, ResolvesTargetsAgainstTheSourcePartFolder)
{
    struct Case {
        const char* folder;
        const char* target;
        const char* expected; // nullptr: no part name
    } cases[] = {
        {"word/", "styles.xml", "word/styles.xml"},
        {"word/", "media/image1.png", "word/media/image1.png"},
        {"word/", "../customXml/item1.xml", "customXml/item1.xml"},
        {"word/", "/word/document.xml", "word/document.xml"},
        {"", "word/document.xml", "word/document.xml"},
        {"", "./docProps/app.xml", "docProps/app.xml"},
        {"word/", "media/image%201.png", "word/media/image 1.png"},
        {"word/", "document.xml#bookmark", "word/document.xml"},
        {"word/", "../../outside.xml", nullptr}, // climbs out of the package
        {"word/", "#only-a-fragment", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = document::resolvePartName(c.folder, c.target);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.target;
            EXPECT_EQ(*got, c.expected) << c.target;
        } else {
            EXPECT_FALSE(got.has_value()) << c.target;
        }
    }
}

TEST(PackageConsistency, DropsRelationshipsWithMissingInternalTargetsOnly)
{
    const std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" Type=\"t/styles\" Target=\"styles.xml\"/>"
                             "<Relationship Id=\"rId2\" Type=\"t/header\" Target=\"header1.xml\"/>"
                             "<Relationship Id=\"rId3\" Type=\"t/hyperlink\" Target=\"http://example.com/a?b&amp;c\" "
                             "TargetMode=\"External\"/>"
                             "<Relationship Id=\"rId4\" Type=\"t/vbaProject\" Target=\"vbaProject.bin\"></Relationship>"
                             "<Relationship Id=\"rId5\" Type=\"t/image\" Target=\"MEDIA/Image1.PNG\"/>"
                             "<Relationship Id=\"rId6\" Type=\"t/glossary\" Target=\"glossary/document.xml\"/>"
                             "<Relationship Id=\"rId7\" Type=\"t/hyperlink\" Target=\"#_THIS_WEEK_IN\"/>"
                             "</Relationships>";
    const PartSet parts = partsOf({"word/styles.xml", "word/media/image1.png", "word/document.xml"});

    const auto fixed = document::dropDanglingRelationships(rels, "word/", parts);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(*fixed, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"t/styles\" Target=\"styles.xml\"/>"
                      "<Relationship Id=\"rId3\" Type=\"t/hyperlink\" Target=\"http://example.com/a?b&amp;c\" "
                      "TargetMode=\"External\"/>"
                      "<Relationship Id=\"rId5\" Type=\"t/image\" Target=\"MEDIA/Image1.PNG\"/>"
                      "<Relationship Id=\"rId7\" Type=\"t/hyperlink\" Target=\"#_THIS_WEEK_IN\"/>"
                      "</Relationships>");

    // Nothing to drop: no rewrite at all.
    EXPECT_FALSE(document::dropDanglingRelationships(*fixed, "word/", parts).has_value());
}

TEST(PackageConsistency, DropsOverridesOfMissingPartsAndKeepsDefaults)
{
    const std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                              "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>"
                              "<Override PartName=\"/word/document.xml\" ContentType=\"main\"/>"
                              "<Override PartName=\"/word/vbaProject.bin\" ContentType=\"vba\"/>"
                              "<Override PartName=\"/word/footer1.xml\" ContentType=\"footer\"/>"
                              "</Types>";
    const auto fixed = document::dropDanglingOverrides(types, partsOf({"word/document.xml"}));
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(*fixed, "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>"
                      "<Override PartName=\"/word/document.xml\" ContentType=\"main\"/>"
                      "</Types>");
}

TEST(PackageConsistency, RemovesReferencesWhoseRelationshipOrPartIsGone)
{
    const std::string doc =
        "<w:document xmlns:w=\"w\" "
        "xmlns:R=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>"
        "<w:p w:rsidR=\"1\"><w:commentRangeStart w:id=\"0\"/><w:r><w:t>a</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
        "<w:r><w:commentReference w:id=\"0\"/></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r>"
        "<w:r><w:endnoteReference w:id=\"2\"/></w:r>"
        "<w:pPr><w:sectPr><w:headerReference w:type=\"default\" R:id=\"rId8\"/>"
        "<w:footerReference w:type=\"default\" R:id=\"rId9\"></w:footerReference></w:sectPr></w:pPr></w:p>"
        "</w:body></w:document>";

    document::ReferenceTargets none;
    none.relationshipIds = {"rId9"};
    const auto fixed = document::removeDanglingReferences(doc, none);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(*fixed,
              "<w:document xmlns:w=\"w\" "
              "xmlns:R=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>"
              "<w:p w:rsidR=\"1\"><w:r><w:t>a</w:t></w:r>"
              "<w:r></w:r><w:r></w:r>"
              "<w:r></w:r>"
              "<w:pPr><w:sectPr>"
              "<w:footerReference w:type=\"default\" R:id=\"rId9\"></w:footerReference></w:sectPr></w:pPr></w:p>"
              "</w:body></w:document>");

    // With every target present nothing changes.
    const document::ReferenceTargets all = document::readReferenceTargets(
        "<Relationships><Relationship Id=\"rId8\" Type=\"x/header\" Target=\"header1.xml\"/>"
        "<Relationship Id=\"rId9\" Type=\"x/footer\" Target=\"footer1.xml\"/>"
        "<Relationship Id=\"rId10\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
        "Target=\"comments.xml\"/>"
        "<Relationship Id=\"rId11\" Type=\"x/footnotes\" Target=\"footnotes.xml\"/>"
        "<Relationship Id=\"rId12\" Type=\"x/endnotes\" Target=\"endnotes.xml\"/></Relationships>");
    EXPECT_FALSE(document::removeDanglingReferences(doc, all).has_value());
}

// A reference of the relationships namespace whose relationship is gone (a chart, a diagram or
// an embedded object whose part the rebuild did not carry) takes the smallest run content that
// holds it, and the run keeps its text; a link only loses the attribute.
TEST(PackageConsistency, RemovesTheSmallestRunContentHoldingAReferenceThatIsGone)
{
    const std::string root =
        "<w:document xmlns:w=\"w\" xmlns:R=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:r=\"not-the-relationships-namespace\"><w:body><w:p w:rsidR=\"1\">";
    const std::string chart = "<w:drawing><wp:inline><a:graphic><a:graphicData><c:chart R:id=\"rId20\"/>"
                              "</a:graphicData></a:graphic></wp:inline></w:drawing>";
    // A picture whose relationship is there (rId9), with a link given by `link`.
    const auto picture = [](const std::string& link) {
        return "<w:drawing><wp:inline><wp:docPr id=\"1\"><a:hlinkClick" + link +
               "/></wp:docPr><a:graphic><pic:pic><a:blip R:embed=\"rId9\" r:embed=\"x\"/></pic:pic></a:graphic>"
               "</wp:inline></w:drawing>";
    };
    const auto textBox = [](const std::string& content) {
        return "<w:pict><v:shape><v:textbox><w:txbxContent>" + content +
               "</w:txbxContent></v:textbox></v:shape></w:pict>";
    };
    struct Case {
        const char* what;
        std::string body;
        std::string expected; // the body as it must come out
    };
    const std::vector<Case> cases{
        {"a chart: its drawing goes, the run keeps its text", "<w:r><w:t>a</w:t>" + chart + "<w:t>b</w:t></w:r>",
         "<w:r><w:t>a</w:t><w:t>b</w:t></w:r>"},
        {"a diagram's four relationships",
         "<w:r><w:drawing><dgm:relIds R:dm=\"rId21\" R:lo=\"rId22\" R:qs=\"rId23\" R:cs=\"rId24\"/></w:drawing></w:r>",
         "<w:r></w:r>"},
        {"an embedded object, its preview picture carried",
         "<w:r><w:object><v:shape><v:imagedata R:id=\"rId9\"/></v:shape><o:OLEObject R:id=\"rId25\"/></w:object>"
         "<w:t>c</w:t></w:r>",
         "<w:r><w:t>c</w:t></w:r>"},
        {"a drawing whose comment holds the text of its end tag",
         "<w:r><w:drawing><!-- </w:drawing> --><c:chart R:id=\"rId20\"/></w:drawing><w:t>e</w:t></w:r>",
         "<w:r><w:t>e</w:t></w:r>"},
        {"a VML picture", "<w:r><w:pict><v:shape><v:imagedata R:id=\"rId26\"/></v:shape></w:pict></w:r>",
         "<w:r></w:r>"},
        {"a chart in a text box: the chart's drawing only",
         "<w:r>" + textBox("<w:p><w:r><w:t>in</w:t>" + chart + "</w:r></w:p>") + "</w:r>",
         "<w:r>" + textBox("<w:p><w:r><w:t>in</w:t></w:r></w:p>") + "</w:r>"},
        {"a chunk in a text box: the chunk only",
         "<w:r>" + textBox("<w:altChunk R:id=\"rId27\"/><w:p><w:r><w:t>in</w:t></w:r></w:p>") + "</w:r>",
         "<w:r>" + textBox("<w:p><w:r><w:t>in</w:t></w:r></w:p>") + "</w:r>"},
        {"links lose the attribute and keep what they hold",
         "<w:hyperlink R:id=\"rId28\" w:history=\"1\"><w:r><w:t>link</w:t></w:r></w:hyperlink><w:r>" +
             picture(" R:id=\"rId30\"") + "</w:r>",
         "<w:hyperlink w:history=\"1\"><w:r><w:t>link</w:t></w:r></w:hyperlink><w:r>" + picture("") + "</w:r>"},
        {"references whose relationships are there, and attributes of another prefix",
         "<w:r>" + picture(" R:id=\"rId9\" r:id=\"rId30\"") + "</w:r>",
         "<w:r>" + picture(" R:id=\"rId9\" r:id=\"rId30\"") + "</w:r>"},
    };
    document::ReferenceTargets targets;
    targets.relationshipIds = {"rId9"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string part = root + c.body + "</w:p></w:body></w:document>";
        EXPECT_EQ(document::removeDanglingReferences(part, targets).value_or(part),
                  root + c.expected + "</w:p></w:body></w:document>");
    }
}

// The references removed while the part is written, in whatever pieces it comes, give the
// bytes that removing them from the whole part gives: pieces that end inside a tag name, inside
// a reference element (also one whose end comes many KB later) or inside the first 64 KB (whose
// root tag names the relationships prefix), an element whose end never comes, and a write that
// fails.
TEST(PackageConsistency, ReferencesRemovedWhileWrittenAsFromTheWholePart)
{
    const std::string root =
        "<w:document xmlns:w=\"w\" xmlns:R=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
    const std::string references =
        "<w:p w:rsidR=\"1\"><w:commentRangeStart w:id=\"0\"/><w:r><w:t>a</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
        "<w:r><w:footnoteReference w:id=\"1\"/></w:r><w:pPr><w:sectPr><w:headerReference R:id=\"rId8\"/>"
        "<w:footerReference R:id=\"rId9\"><w:x/></w:footerReference></w:sectPr></w:pPr>"
        "<w:hyperlink R:id=\"rId7\"><w:r><w:t>l</w:t></w:r></w:hyperlink><w:r><w:drawing><c:chart R:id=\"rId6\"/>"
        "<![CDATA[</w:drawing>]]></w:drawing><w:t>d</w:t></w:r></w:p>";
    std::string filler = "<w:p w:rsidR=\"2\"><w:r><w:t>";
    filler.append(70000, 'x'); // the prefix is only known once 64 KB have come
    filler += "</w:t></w:r></w:p>";
    const std::vector<std::string> parts = {
        root + "<w:body>" + references + "</w:body></w:document>",
        // The end of the first comment mark never comes; a fake one sits in a comment.
        root + "<w:body><!-- <w:commentReference> --><w:commentReference w:id=\"3\">" + references +
            "</w:body></w:document>",
        root + "<w:body>" + references + filler + references + "</w:body></w:document>",
        // A reference element past the first 64 KB whose end lies many KB after its start.
        root + "<w:body>" + filler + "<w:footerReference R:id=\"rId8\"><w:x>" + std::string(20000, 'y') +
            "</w:x></w:footerReference>" + references + "</w:body></w:document>",
    };
    document::ReferenceTargets some;
    some.relationshipIds = {"rId9"};
    for (const std::string& part : parts) {
        for (const document::ReferenceTargets& targets : {document::ReferenceTargets{}, some}) {
            const std::string expected = document::removeDanglingReferences(part, targets).value_or(part);
            const auto filtered = [&](const std::vector<std::size_t>& ends) {
                std::string out;
                document::ReferenceFilter filter(targets, [&](std::string_view b) {
                    out.append(b);
                    return true;
                });
                std::size_t at = 0;
                for (const std::size_t end : ends) {
                    EXPECT_TRUE(filter.write(std::string_view(part).substr(at, end - at)));
                    at = end;
                }
                EXPECT_TRUE(filter.write(std::string_view(part).substr(at)) && filter.finish());
                return out;
            };
            // Every cut in the small parts; in the long one, every cut around its second
            // references (past the first 64 KB), and some elsewhere.
            const std::size_t second = part.rfind("<w:p w:rsidR=\"1\"");
            for (std::size_t cut = 0; cut <= part.size(); ++cut) {
                if (part.size() < 10000 || cut % 997 == 0 || cut + 10 >= second) {
                    ASSERT_EQ(filtered({cut}), expected) << "pieces end at " << cut;
                }
            }
            std::vector<std::size_t> bytes;
            for (std::size_t k = 1; k<part.size(); k += part.size()> 10000 ? 61 : 1)
                bytes.push_back(k);
            EXPECT_EQ(filtered(bytes), expected);
        }
    }
    document::ReferenceFilter failing({}, [](std::string_view) { return false; });
    EXPECT_FALSE(failing.write(parts[0]) && failing.finish());
}

TEST(PackageConsistency, DeclaresTheDamagedPartsNamespacesInTheHeader)
{
    const std::string header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<w:document xmlns:ve=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:w=\"W\">";
    const std::string damaged =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<w:document xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:w=\"W\" "
        "xmlns:w14='W14' xmlns:wp14=\"WP14\" mc:Ignorable=\"w14 wp14\"><w:body><w:p w:rsidR=\"1\"/>";
    EXPECT_EQ(document::mergeRootNamespaces(header, damaged),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
              "<w:document xmlns:ve=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:w=\"W\" "
              "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:w14=\"W14\" "
              "xmlns:wp14=\"WP14\" mc:Ignorable=\"w14 wp14\">");

    // The header's own Ignorable list takes the damaged part's prefixes.
    const std::string withOwnList =
        "<w:document xmlns:ve=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" ve:Ignorable=\"a\" "
        "xmlns:a=\"A\">";
    EXPECT_EQ(document::mergeRootNamespaces(withOwnList, damaged),
              "<w:document xmlns:ve=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" ve:Ignorable=\"a "
              "w14 wp14\" "
              "xmlns:a=\"A\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:w=\"W\" "
              "xmlns:w14=\"W14\" xmlns:wp14=\"WP14\">");

    // A prefix bound elsewhere in the header follows the damaged part, whose markup fills the
    // body, when the damaged part binds it to one of the format's addresses (a strict document).
    const std::string transitional =
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:o=\"urn:schemas-microsoft-com:office:office\">";
    EXPECT_EQ(document::mergeRootNamespaces(
                  transitional, "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\">"),
              "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
              "xmlns:o=\"urn:schemas-microsoft-com:office:office\">");
    // Bit damage in an address: a garbled URI does not replace the template's address, and
    // what is no URI at all is never taken, not even for a prefix the header lacks.
    EXPECT_EQ(
        document::mergeRootNamespaces(transitional, "<w:document xmlns:o=\"urn:schemas-microsoft-com:offhce:office\">"),
        transitional);
    EXPECT_EQ(document::mergeRootNamespaces(transitional,
                                            "<w:document xmlns:o=\"urn:schemas-microsoft-com:office:of|ice\" "
                                            "xmlns:my=\"urn:my-own:v\xedl\" xmlns:w10=\"urn:w10\">"),
              "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
              "xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:w10=\"urn:w10\">");

    // Nothing missing, or no readable start tag on either side: the header stays byte for byte.
    EXPECT_EQ(document::mergeRootNamespaces(header, "<w:document xmlns:w=\"W\">"), header);
    EXPECT_EQ(document::mergeRootNamespaces(header, "<w:document xmlns:w14=\"W14"), header);
    EXPECT_EQ(document::mergeRootNamespaces("no tag here", damaged), "no tag here");
}

TEST(PackageConsistency, PackageFolderPassRemovesWhatPointsNowhere)
{
    TempDir dir;
    const auto root = dir.path();
    writeFile(root / "[Content_Types].xml",
              "<Types><Default Extension=\"rels\" ContentType=\"r\"/><Default Extension=\"xml\" ContentType=\"x\"/>"
              "<Override PartName=\"/word/document.xml\" ContentType=\"m\"/>"
              "<Override PartName=\"/word/comments.xml\" ContentType=\"c\"/></Types>");
    writeFile(root / "_rels/.rels",
              "<Relationships><Relationship Id=\"rId1\" Type=\"o\" Target=\"word/document.xml\"/>"
              "<Relationship Id=\"rId2\" Type=\"c\" Target=\"docProps/custom.xml\"/></Relationships>");
    writeFile(root / "word/_rels/document.xml.rels",
              "<Relationships><Relationship Id=\"rId1\" Type=\"x/comments\" Target=\"comments.xml\"/>"
              "<Relationship Id=\"rId2\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>");
    writeFile(root / "word/_rels/vbaProject.bin.rels", "<Relationships/>");
    writeFile(root / "word/styles.xml", "<w:styles/>");
    writeFile(root / "word/document.xml",
              "<w:document xmlns:w=\"w\"><w:body><w:p w:rsidR=\"1\"><w:commentRangeStart w:id=\"0\"/>"
              "<w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>");

    EXPECT_TRUE(document::makePackageConsistent(root.string()));

    EXPECT_EQ(readFile(root / "[Content_Types].xml"),
              "<Types><Default Extension=\"rels\" ContentType=\"r\"/><Default Extension=\"xml\" ContentType=\"x\"/>"
              "<Override PartName=\"/word/document.xml\" ContentType=\"m\"/></Types>");
    EXPECT_EQ(readFile(root / "_rels/.rels"),
              "<Relationships><Relationship Id=\"rId1\" Type=\"o\" Target=\"word/document.xml\"/></Relationships>");
    EXPECT_EQ(readFile(root / "word/_rels/document.xml.rels"),
              "<Relationships><Relationship Id=\"rId2\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>");
    EXPECT_FALSE(std::filesystem::exists(root / "word/_rels/vbaProject.bin.rels"));
    EXPECT_EQ(
        readFile(root / "word/document.xml"),
        "<w:document xmlns:w=\"w\"><w:body><w:p w:rsidR=\"1\"><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>");
}

TEST(PackageConsistency, GivesPartsWithoutAContentTypeTheirKnownType)
{
    // The damaged package lost its content types, so the template's stay: they know nothing of
    // the moved numbering part and pictures.
    const std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                              "<Override PartName=\"/word/document.xml\" ContentType=\"main\"/></Types>";
    const std::vector<std::string> parts = {
        "[Content_Types].xml",   "word/document.xml",       "word/numbering.xml", "word/media/image1.PNG",
        "word/media/image2.png", "docProps/thumbnail.jpeg", "_rels/.rels",        "word/embeddings/oleObject1.bin"};
    const auto fixed = document::addMissingContentTypes(types, parts);
    ASSERT_TRUE(fixed.has_value());
    // numbering.xml is covered by the xml Default already; the .bin part is of no known kind.
    EXPECT_EQ(*fixed,
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/word/document.xml\" ContentType=\"main\"/>"
              "<Default Extension=\"PNG\" ContentType=\"image/png\"/>"
              "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "</Types>");
    EXPECT_FALSE(document::addMissingContentTypes(*fixed, parts).has_value());

    // Without the xml Default, the known parts get their own types.
    const auto named =
        document::addMissingContentTypes("<Types></Types>", {"word/numbering.xml", "word/theme/theme1.xml"});
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(*named, "<Types><Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-"
                      "officedocument.wordprocessingml.numbering+xml\"/><Override PartName=\"/word/theme/theme1.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/></Types>");
}

// The damaged root element binds a prefix of the format to a garbled copy of the format's
// address (a bit flipped in the compressed part, say): the body's elements of that prefix must
// land in the format's namespace, so the header takes the format's address instead. Another of
// the format's addresses, an address far from the prefix's own and a prefix the format does not
// define are taken as they are.
TEST(PackageConsistency, GarbledAddressesOfTheFormatsPrefixesBecomeTheFormats)
{
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    const std::string mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
    const std::string header = "<w:document xmlns:w=\"" + w + "\">";
    const std::string word = "http://schemas.microsoft.com/office/word/";
    struct Case {
        const char* what;
        std::string damaged;  // declarations on the damaged root element
        std::string expected; // the header's root start tag after the merge
    };
    const std::vector<Case> cases{
        {"one character replaced, still a URI",
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibilitz/2006\"",
         "<w:document xmlns:w=\"" + w + "\" xmlns:mc=\"" + mc + "\">"},
        {"a byte that is no character", "xmlns:v=\"urn:schemas-microsoft-com:v\xedl\"",
         "<w:document xmlns:w=\"" + w + "\" xmlns:v=\"urn:schemas-microsoft-com:vml\">"},
        {"not a URI any more", "xmlns:wps=\"" + word + "2010/wordprocessing Shape\"",
         "<w:document xmlns:w=\"" + w + "\" xmlns:wps=\"" + word + "2010/wordprocessingShape\">"},
        {"three characters lost", "xmlns:w14=\"" + word + "2010/word\"",
         "<w:document xmlns:w=\"" + w + "\" xmlns:w14=\"" + word + "2010/wordml\">"},
        {"the strict address garbled, nearer to it than to the transitional one",
         "xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/maim\"",
         "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\">"},
        {"four characters away", "xmlns:w14=\"" + word + "2010/wo\"",
         "<w:document xmlns:w=\"" + w + "\" xmlns:w14=\"" + word + "2010/wo\">"},
        {"an earlier version's address of the prefix", "xmlns:w15=\"" + word + "2010/11/wordml\"",
         "<w:document xmlns:w=\"" + w + "\" xmlns:w15=\"" + word + "2010/11/wordml\">"},
        {"another prefix's address, one character from the prefix's own", "xmlns:w14=\"" + word + "2012/wordml\"",
         "<w:document xmlns:w=\"" + w + "\" xmlns:w14=\"" + word + "2012/wordml\">"},
        {"a prefix the format does not define",
         "xmlns:my=\"http://schemas.openxmlformats.org/markup-compatibilitz/2006\"",
         "<w:document xmlns:w=\"" + w + "\" xmlns:my=\"http://schemas.openxmlformats.org/markup-compatibilitz/2006\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(document::mergeRootNamespaces(header, "<w:document " + c.damaged + ">"), c.expected);
    }
}

TEST(PackageConsistency, NamespaceAddressesThatAreNoUri)
{
    struct Case {
        const char* value;
        bool valid;
    };
    const Case cases[] = {
        {"urn:schemas-microsoft-com:office:office", true},
        {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", true},
        {"W14", true},                     // a relative reference
        {"http://x/a%20b?q=1#frag", true}, // escapes, query and fragment
        {"urn:a&amp;b", true},             // the entity stands for '&'
        {"", false},
        {"urn:x y", false},
        {"urn:x^y", false},
        {"urn:x%zz", false}, // a broken escape
        {"http://a/b{", false},
        {"1:abc", false},           // a scheme must begin with a letter
        {"urn:sch\xc3\xa9", false}, // non-ASCII bytes
        {"urn:a#b#c", false},
        {"urn:a&lt;b", false},
        {"urn:a[b]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(document::isValidNamespaceUri(c.value), c.valid) << c.value;
}

TEST(PackageConsistency, PicturesAreKnownByTheirFirstBytes)
{
    std::string emf(44, '\0');
    emf[0] = 1;
    emf.replace(40, 4, " EMF");
    const std::pair<std::string, std::string_view> cases[] = {
        {"\x89PNG\r\n\x1A\n....", "image/png"},
        {"\xFF\xD8\xFF\xE0....", "image/jpeg"},
        {"GIF89a....", "image/gif"},
        {std::string("BM\x36\x10\0\0\0\0\0\0\x36\0", 12), "image/bmp"},
        {"\xD7\xCD\xC6\x9A....", "image/x-wmf"},                     // placeable metafile
        {std::string("\x01\0\x09\0\0\x03\x10\0", 8), "image/x-wmf"}, // metafile header alone
        {emf, "image/x-emf"},
        {"BM not a bitmap", ""},
        {std::string("\x01\0\0\0", 4) + std::string(60, 'x'), ""}, // no " EMF" signature
        {"<w:document/>", ""},
        {"", ""},
    };
    for (const auto& [bytes, type] : cases)
        EXPECT_EQ(document::pictureTypeOf(bytes), type) << bytes;
}

// A picture saved as ".bin", an object of no known kind that a relationship names, the empty
// rest of a header the damage cut short and a stray part with its own relationships: every part
// that stays has a type, and what nothing names and nothing knows is left out.
TEST(PackageConsistency, EveryPartKeepsATypeOrIsLeftOut)
{
    TempDir dir;
    const auto root = dir.path();
    writeFile(
        root / "[Content_Types].xml",
        "<Types><Default Extension=\"rels\" ContentType=\"r\"/><Default Extension=\"xml\" ContentType=\"x\"/></Types>");
    writeFile(root / "_rels/.rels",
              "<Relationships><Relationship Id=\"rId1\" Type=\"o\" Target=\"word/document.xml\"/></Relationships>");
    writeFile(root / "word/_rels/document.xml.rels",
              "<Relationships><Relationship Id=\"rId1\" Type=\"i\" Target=\"media/image1.bin\"/>"
              "<Relationship Id=\"rId2\" Type=\"o\" Target=\"embeddings/oleObject1.bin\"/></Relationships>");
    writeFile(root / "word/document.xml", "<w:document/>");
    writeFile(root / "word/media/image1.bin", std::string("\xD7\xCD\xC6\x9A\0\0", 6));
    writeFile(root / "word/embeddings/oleObject1.bin", "ole");
    writeFile(root / "docProps/c", "");
    writeFile(root / "word/stray.dat", "stray");
    writeFile(root / "word/_rels/stray.dat.rels", "<Relationships/>");

    EXPECT_TRUE(document::makePackageConsistent(root.string()));
    EXPECT_EQ(readFile(root / "[Content_Types].xml"),
              "<Types><Default Extension=\"rels\" ContentType=\"r\"/><Default Extension=\"xml\" ContentType=\"x\"/>"
              "<Override PartName=\"/word/embeddings/oleObject1.bin\" ContentType=\"application/octet-stream\"/>"
              "<Override PartName=\"/word/media/image1.bin\" ContentType=\"image/x-wmf\"/></Types>");
    EXPECT_FALSE(std::filesystem::exists(root / "docProps/c"));
    EXPECT_FALSE(std::filesystem::exists(root / "word/stray.dat"));
    EXPECT_FALSE(std::filesystem::exists(root / "word/_rels/stray.dat.rels"));
    EXPECT_TRUE(std::filesystem::exists(root / "word/media/image1.bin"));
}
