// The unpacked stand-in template package of the rebuild tests.
#include "tests/document/template_package_helpers.h"

#include "tests/support/temp_dir.h"

namespace testsupport {

namespace {

// Every part written here starts with this declaration, including its closing CR LF, so the byte
// counts of the header and of each part include those two bytes.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

} // namespace

// Joins the declaration to the w:document start tag with its nine namespace declarations and stops
// right before "<w:body>", so a rebuild can append a body and the closing tags. The tests compare
// bytes, so any change to attribute order, quoting or spacing here changes the expected header.
std::string templateDocumentHeader()
{
    return std::string(kDeclaration) +
           "<w:document xmlns:ve=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
           "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
           "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
           "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
           "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" "
           "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\">";
}

// Writes the eleven parts under `folder` by relative paths, some in subfolders such as _rels,
// word/theme and docProps; each part is a separate XML document with its own declaration and
// namespace declarations.
void writeTemplateFolder(const std::filesystem::path& folder)
{
    // `ct` is the prefix shared by most content types, so each Override below appends only its
    // suffix.
    const std::string d = kDeclaration;
    const std::string ct = "application/vnd.openxmlformats-officedocument.";
    // The Defaults type every .rels and .xml file; each Override gives one part its own type. The
    // main document is typed as macro-enabled rather than with the `ct` prefix. Eight Overrides,
    // plus this file and the two relationship files typed by the rels Default, make the eleven
    // parts.
    writeFile(
        folder / "[Content_Types].xml",
        d +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/document.xml\" "
            "ContentType=\"application/vnd.ms-word.document.macroEnabled.main+xml\"/>"
            "<Override PartName=\"/word/styles.xml\" ContentType=\"" +
            ct +
            "wordprocessingml.styles+xml\"/>"
            "<Override PartName=\"/docProps/app.xml\" ContentType=\"" +
            ct +
            "extended-properties+xml\"/>"
            "<Override PartName=\"/word/settings.xml\" ContentType=\"" +
            ct +
            "wordprocessingml.settings+xml\"/>"
            "<Override PartName=\"/word/theme/theme1.xml\" ContentType=\"" +
            ct +
            "theme+xml\"/>"
            "<Override PartName=\"/word/fontTable.xml\" ContentType=\"" +
            ct +
            "wordprocessingml.fontTable+xml\"/>"
            "<Override PartName=\"/word/webSettings.xml\" ContentType=\"" +
            ct +
            "wordprocessingml.webSettings+xml\"/>"
            "<Override PartName=\"/docProps/core.xml\" "
            "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
            "</Types>");
    // `rel` prefixes the office relationship types; the core-properties type lives in the package
    // namespace, so it is written out in full.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // Package-level relationships, with targets relative to the package root: rId1 marks
    // word/document.xml as the office document, the part a reader opens first; rId2 and rId3 point
    // to the two property parts.
    writeFile(folder / "_rels/.rels",
              d +
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId3\" Type=\"" +
                  rel +
                  "extended-properties\" Target=\"docProps/app.xml\"/>"
                  "<Relationship Id=\"rId2\" "
                  "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                  "Target=\"docProps/core.xml\"/>"
                  "<Relationship Id=\"rId1\" Type=\"" +
                  rel +
                  "officeDocument\" Target=\"word/document.xml\"/>"
                  "</Relationships>");
    // Document-level relationships resolve against the word folder, so "theme/theme1.xml" names
    // word/theme/theme1.xml; the five ids cover styles, settings, web settings, font table and
    // theme.
    writeFile(folder / "word/_rels/document.xml.rels",
              d +
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId3\" Type=\"" +
                  rel +
                  "webSettings\" Target=\"webSettings.xml\"/>"
                  "<Relationship Id=\"rId2\" Type=\"" +
                  rel +
                  "settings\" Target=\"settings.xml\"/>"
                  "<Relationship Id=\"rId1\" Type=\"" +
                  rel +
                  "styles\" Target=\"styles.xml\"/>"
                  "<Relationship Id=\"rId5\" Type=\"" +
                  rel +
                  "theme\" Target=\"theme/theme1.xml\"/>"
                  "<Relationship Id=\"rId4\" Type=\"" +
                  rel +
                  "fontTable\" Target=\"fontTable.xml\"/>"
                  "</Relationships>");
    // Reusing templateDocumentHeader() keeps this part's header and the header the tests compare
    // against identical byte for byte. The body is one empty, self-closing paragraph followed by
    // section properties for page size, margins, columns and the document grid.
    writeFile(folder / "word/document.xml",
              templateDocumentHeader() +
                  "<w:body><w:p w:rsidR=\"00000000\" w:rsidRDefault=\"00000000\"/><w:sectPr w:rsidR=\"00000000\">"
                  "<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
                  "w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/><w:cols w:space=\"720\"/>"
                  "<w:docGrid w:linePitch=\"360\"/></w:sectPr></w:body></w:document>");
    // The theme part: a colour scheme, a major and a minor font scheme, and a format scheme
    // holding three fill styles, three line styles, three effect styles and three background
    // fills.
    const std::string a = "http://schemas.openxmlformats.org/drawingml/2006/main";
    writeFile(
        folder / "word/theme/theme1.xml",
        d + "<a:theme xmlns:a=\"" + a +
            "\" name=\"Office Theme\"><a:themeElements>"
            "<a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
            "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2>"
            "<a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2><a:accent1><a:srgbClr val=\"4F81BD\"/></a:accent1>"
            "<a:accent2><a:srgbClr val=\"C0504D\"/></a:accent2><a:accent3><a:srgbClr val=\"9BBB59\"/></a:accent3>"
            "<a:accent4><a:srgbClr val=\"8064A2\"/></a:accent4><a:accent5><a:srgbClr val=\"4BACC6\"/></a:accent5>"
            "<a:accent6><a:srgbClr val=\"F79646\"/></a:accent6><a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink>"
            "<a:folHlink><a:srgbClr val=\"800080\"/></a:folHlink></a:clrScheme>"
            "<a:fontScheme name=\"Office\"><a:majorFont><a:latin typeface=\"Cambria\"/><a:ea typeface=\"\"/><a:cs "
            "typeface=\"\"/></a:majorFont>"
            "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs "
            "typeface=\"\"/></a:minorFont></a:fontScheme>"
            "<a:fmtScheme name=\"Office\"><a:fillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
            "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill><a:schemeClr "
            "val=\"phClr\"/></a:solidFill></a:fillStyleLst>"
            "<a:lnStyleLst><a:ln w=\"9525\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>"
            "<a:ln w=\"25400\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>"
            "<a:ln w=\"38100\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln></a:lnStyleLst>"
            "<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></"
            "a:effectStyle>"
            "<a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>"
            "<a:bgFillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill><a:schemeClr "
            "val=\"phClr\"/></a:solidFill>"
            "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:bgFillStyleLst></a:fmtScheme>"
            "</a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>");
    // Settings, font table, web settings and styles each declare this namespace on their own root
    // element, since no part inherits declarations from another.
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    writeFile(folder / "word/settings.xml", d + "<w:settings xmlns:w=\"" + w +
                                                "\"><w:zoom w:percent=\"90\"/><w:defaultTabStop w:val=\"720\"/>"
                                                "<w:characterSpacingControl w:val=\"doNotCompress\"/><w:compat/>"
                                                "<w:themeFontLang w:val=\"en-US\"/><w:decimalSymbol "
                                                "w:val=\".\"/><w:listSeparator w:val=\",\"/></w:settings>");
    // The font table lists three fonts by name only.
    writeFile(folder / "word/fontTable.xml", d + "<w:fonts xmlns:w=\"" + w +
                                                 "\"><w:font w:name=\"Calibri\"/><w:font w:name=\"Times New Roman\"/>"
                                                 "<w:font w:name=\"Cambria\"/></w:fonts>");
    writeFile(folder / "word/webSettings.xml",
              d + "<w:webSettings xmlns:w=\"" + w + "\"><w:optimizeForBrowser/></w:webSettings>");
    // Extended properties: zero words and characters with one page, line and paragraph, in step
    // with the single empty paragraph of word/document.xml.
    writeFile(
        folder / "docProps/app.xml",
        d + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
            "<Template>Normal.dotm</Template><TotalTime>0</TotalTime><Pages>1</Pages><Words>0</Words>"
            "<Characters>0</Characters><Application>Microsoft Office Word</Application><DocSecurity>0</DocSecurity>"
            "<Lines>1</Lines><Paragraphs>1</Paragraphs><ScaleCrop>false</ScaleCrop><Company></Company>"
            "<LinksUpToDate>false</LinksUpToDate><CharactersWithSpaces>0</CharactersWithSpaces>"
            "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></"
            "Properties>");
    // Core properties: a creator and last editor named "user", revision 1, and creation and
    // modification times.
    writeFile(
        folder / "docProps/core.xml",
        d + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>user</dc:creator>"
            "<cp:lastModifiedBy>user</cp:lastModifiedBy><cp:revision>1</cp:revision>"
            "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2012-07-31T18:29:00Z</dcterms:created>"
            "<dcterms:modified "
            "xsi:type=\"dcterms:W3CDTF\">2012-07-31T18:29:00Z</dcterms:modified></cp:coreProperties>");
    // Styles: document defaults set a run size and paragraph spacing, followed by one default
    // style for each of the four style types (paragraph, character, table and numbering); the
    // table style adds an indent and cell margins.
    writeFile(folder / "word/styles.xml",
              d + "<w:styles xmlns:w=\"" + w +
                  "\"><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
                  "<w:pPrDefault><w:pPr><w:spacing w:after=\"200\" w:line=\"276\" "
                  "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
                  "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
                  "w:val=\"Normal\"/><w:qFormat/></w:style>"
                  "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name "
                  "w:val=\"Default Paragraph Font\"/></w:style>"
                  "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
                  "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/>"
                  "<w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" "
                  "w:type=\"dxa\"/>"
                  "</w:tblCellMar></w:tblPr></w:style>"
                  "<w:style w:type=\"numbering\" w:default=\"1\" w:styleId=\"NoList\"><w:name w:val=\"No "
                  "List\"/></w:style></w:styles>");
}

} // namespace testsupport
