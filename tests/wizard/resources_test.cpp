// The two embedded resources as the program writes them into the work folder: the template
// package read back by independent readers (unzip, Python's zipfile, LibreOffice, and the
// program's own extractor), and the busy page with its animation.
#include "wizard/app/quorvane_app.h"

#include "container/zip_extractor.h"
#include "tests/support/python_docx.h"
#include "tests/support/temp_dir.h"
#include "tests/wizard/private_tmpdir.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::haveTool;
using testsupport::readFile;
using testsupport::runCommand;

namespace {

std::string quoted(const fs::path& path)
{
    // Single quotes keep the spaces in temporary paths intact in the shell commands built below.
    return "'" + path.string() + "'";
}

fs::path extractTemplate()
{
    // On failure an empty path is returned, which each caller rejects with
    // ASSERT_FALSE(package.empty()).
    QString path;
    if (CQuorvaneApp::ExtractTemplatePackage(path) != 1)
        return {};
    // QFile::encodeName gives the file system bytes, so the path works with std::filesystem and in
    // shell commands.
    return fs::path(QFile::encodeName(path).toStdString());
}

} // namespace

TEST(TemplatePackage, UnzipAndPythonZipfileReadAllElevenPartsInOrder)
{
    // PrivateTmpDir comes first, so the work folder and the extracted template lie in this test's
    // own folder.
    testsupport::PrivateTmpDir tmp;
    const fs::path package = extractTemplate();
    ASSERT_FALSE(package.empty());
    // unzip's integrity test runs only when unzip is installed. Python is required, and without it
    // the test is skipped.
    if (haveTool(testsupport::kUnzip)) {
        EXPECT_EQ(runCommand(std::string(testsupport::kUnzip) + " -tq " + quoted(package) + " >/dev/null"), 0);
    }
    if (!haveTool(testsupport::kPython3))
        GTEST_SKIP() << testsupport::kPython3 << " is not installed";
    // CHECK_TEMPLATE_SCRIPT is a string literal, pasted into the command by literal concatenation
    // between the quotes.
    EXPECT_EQ(runCommand(std::string(testsupport::kPython3) + " '" CHECK_TEMPLATE_SCRIPT "' " + quoted(package)), 0);
}

TEST(TemplatePackage, LibreOfficeOpensItAsAnEmptyDocument)
{
    // Unlike the Python check, a missing LibreOffice fails the test instead of skipping it.
    ASSERT_TRUE(haveTool(testsupport::kSoffice))
        << "LibreOffice (" << testsupport::kSoffice << ") is not installed; scripts/install-deps.sh installs it";
    testsupport::PrivateTmpDir tmp;
    const fs::path package = extractTemplate();
    ASSERT_FALSE(package.empty());
    // Under its .docm name, as a user would open it; a profile of its own so that parallel
    // runs do not meet.
    const fs::path copy = tmp.path() / "Sample.docm";
    fs::copy_file(package, copy);
    // The profile folder lies under tmp. --convert-to txt names its output after the input, which
    // gives Sample.txt in tmp.
    const std::string command = std::string(testsupport::kSoffice) + " --headless -env:UserInstallation=file://" +
                                tmp.path().string() + "/profile --convert-to txt --outdir " + quoted(tmp.path()) + " " +
                                quoted(copy) + " >/dev/null 2>&1";
    ASSERT_EQ(runCommand(command), 0);
    const fs::path text = tmp.path() / "Sample.txt";
    ASSERT_TRUE(fs::exists(text)) << "LibreOffice did not convert the template";
    std::string content = readFile(text);
    // If the text starts with these three bytes, they are dropped so that only the document's own
    // content is checked.
    if (content.rfind("\xEF\xBB\xBF", 0) == 0)
        content.erase(0, 3);
    // The document counts as empty when nothing but spaces, tabs and line breaks remains.
    EXPECT_EQ(content.find_first_not_of(" \r\n\t"), std::string::npos) << "not empty: " << content;
}

// python-docx reads only plain documents; the shared opener registers the macro-enabled main
// part with it as a document part, as a reader of .docm files does.
TEST(TemplatePackage, PythonDocxOpensItAsAnEmptyDocument)
{
    // An empty result means no interpreter with python-docx was found.
    const std::string python = testsupport::pythonWithDocx();
    ASSERT_FALSE(python.empty()) << "python-docx is not installed for " << testsupport::kPython3
                                 << "; scripts/install-deps.sh installs it";
    testsupport::PrivateTmpDir tmp;
    const fs::path package = extractTemplate();
    ASSERT_FALSE(package.empty());
    // The script expects exactly one empty paragraph, no tables, a single section of the given
    // page size, and a Normal style whose type is 1.
    const std::string check =
        "import sys\n"
        "from docx_open import open_document\n"
        "d = open_document(sys.argv[1])\n"
        "assert [p.text for p in d.paragraphs] == [''], [p.text for p in d.paragraphs]\n"
        "assert len(d.tables) == 0 and len(d.sections) == 1\n"
        "s = d.sections[0]\n"
        "assert (s.page_width, s.page_height) == (12240 * 635, 15840 * 635), (s.page_width, s.page_height)\n"
        "assert d.styles['Normal'].type == 1\n";
    testsupport::writeFile(tmp.path() / "check.py", check);
    // The script receives the package path as argv[1]. A failed assert makes Python exit non-zero.
    EXPECT_EQ(runCommand(python + " " + quoted(tmp.path() / "check.py") + " " + quoted(package)), 0);
}

TEST(TemplatePackage, OwnExtractorUnpacksExactlyItsElevenEntries)
{
    testsupport::PrivateTmpDir tmp;
    const fs::path package = extractTemplate();
    ASSERT_FALSE(package.empty());
    // The output folder has a space in its name and is passed to the extractor with a trailing
    // '/'.
    const fs::path out = tmp.path() / "Sample docm";
    fs::create_directory(out);
    Zip zip;
    zip.ExtractArchive(package.u16string(), out.u16string() + u"/");
    std::vector<std::string> files;
    // Only regular files are listed, as paths relative to the output folder. They are sorted
    // because the walk order is unspecified, and the list must match all eleven names exactly.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), out).string());
    }
    std::sort(files.begin(), files.end());
    const std::vector<std::string> expected = {"[Content_Types].xml",
                                               "_rels/.rels",
                                               "docProps/app.xml",
                                               "docProps/core.xml",
                                               "word/_rels/document.xml.rels",
                                               "word/document.xml",
                                               "word/fontTable.xml",
                                               "word/settings.xml",
                                               "word/styles.xml",
                                               "word/theme/theme1.xml",
                                               "word/webSettings.xml"};
    EXPECT_EQ(files, expected);
}

// The busy page: an MHTML archive of an HTML page and a GIF under http addresses (Chromium
// refuses other archives), the GIF a looping 200 x 200 animation of 12 frames at 0.1 s.
TEST(BusyPage, MhtmlOfPageAndLoopingAnimation)
{
    testsupport::PrivateTmpDir tmp;
    QString path;
    ASSERT_EQ(CQuorvaneApp::ExtractPreviewPage(path), 1);
    // The busy page is written into the work folder as temp.mht.
    ASSERT_TRUE(path.endsWith(QLatin1String("/temp.mht")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray mht = file.readAll();

    ASSERT_TRUE(mht.contains("Content-Type: multipart/related;"));
    const qsizetype at = mht.indexOf("boundary=\"");
    ASSERT_GE(at, 0);
    // 10 is the length of boundary=", so start points at the first character of the value, which
    // ends at the next quote. Boundary lines are "--" followed by that value.
    const qsizetype start = at + 10;
    const QByteArray boundary = "--" + mht.mid(start, mht.indexOf('"', start) - start);
    // The parts lie between the boundary lines; the last boundary closes the archive.
    QByteArrayList sections;
    // Each section runs from the end of one boundary marker to the start of the next. The closing
    // marker begins no section, so an archive of a page and an image gives exactly two.
    qsizetype from = mht.indexOf(boundary);
    while (from >= 0) {
        const qsizetype next = mht.indexOf(boundary, from + boundary.size());
        if (next < 0)
            break;
        sections.append(mht.mid(from + boundary.size(), next - from - boundary.size()));
        from = next;
    }
    ASSERT_EQ(sections.size(), 2);
    const QByteArray& html = sections[0];
    const QByteArray& image = sections[1];
    EXPECT_TRUE(html.contains("Content-Type: text/html;"));
    EXPECT_TRUE(html.contains("charset=\"Windows-1252\""));
    EXPECT_TRUE(html.contains("Content-Transfer-Encoding: 7bit"));
    EXPECT_TRUE(html.contains("Content-Location: http://"));
    EXPECT_TRUE(image.contains("Content-Type: image/gif"));
    EXPECT_TRUE(image.contains("Content-Transfer-Encoding: base64"));

    const qsizetype locationAt = image.indexOf("Content-Location: ");
    ASSERT_GE(locationAt, 0);
    // 18 is the length of "Content-Location: ". The address runs up to the next '\r', because the
    // headers end their lines with CRLF.
    const qsizetype locationStart = locationAt + 18;
    const QByteArray location = image.mid(locationStart, image.indexOf('\r', locationStart) - locationStart);
    EXPECT_TRUE(location.startsWith("http://") || location.startsWith("https://")) << location.constData();
    // The page must refer to the image by exactly that address, or the browser would not find it
    // in the archive.
    EXPECT_TRUE(html.contains("src=\"" + location + "\"")) << "the page does not show the image";

    // The image body starts after the first blank line. QByteArray::fromBase64 skips characters
    // outside its alphabet by default, so line breaks in the body do not disturb decoding.
    QByteArray gif = QByteArray::fromBase64(image.mid(image.indexOf("\r\n\r\n") + 4));
    ASSERT_TRUE(gif.startsWith("GIF89a"));
    QBuffer buffer(&gif);
    QImageReader reader(&buffer, "gif");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.size(), QSize(200, 200));
    EXPECT_EQ(reader.imageCount(), 12);
    EXPECT_EQ(reader.loopCount(), -1); // for ever
    int frames = 0;
    QImage previous;
    // Every frame must differ from the one before. The first frame is compared with a null image,
    // and each delay is read after its frame is read.
    while (reader.canRead()) {
        const QImage frame = reader.read();
        ASSERT_FALSE(frame.isNull()) << "frame " << frames << ": " << reader.errorString().toStdString();
        EXPECT_EQ(frame.size(), QSize(200, 200));
        EXPECT_EQ(reader.nextImageDelay(), 100) << "frame " << frames;
        EXPECT_NE(frame, previous) << "frame " << frames << " does not move";
        previous = frame;
        ++frames;
    }
    EXPECT_EQ(frames, 12);
}

// What lies next to the program: the compiled help file and the product page.
TEST(ProgramFolder, HelpFileAndProductPage)
{
    // DOCM_PROGRAM_DIR names the folder where the built program and its companion files lie.
    const fs::path folder = DOCM_PROGRAM_DIR;
    const std::string page = readFile(folder / "Brenvoly Docm Repair.html");
    EXPECT_NE(page.find("<title>Brenvoly Docm Repair</title>"), std::string::npos);
    // The product page address must point at the same file name that is checked above.
    EXPECT_TRUE(CQuorvaneApp::ProductPageAddress().endsWith(QLatin1String("/Brenvoly Docm Repair.html")));
#ifdef DOCM_HAVE_HELP
    const std::string help = readFile(folder / "Brenvoly Docm Repair.chm");
    EXPECT_EQ(help.substr(0, 4), "ITSF") << "not a compiled help file";
    // The file's directory names every topic, each as .html: the CHM viewer Debian users get
    // shows a topic named .htm as its source text.
    EXPECT_NE(help.find("/select_files.html"), std::string::npos);
    // Every ".htm" in the file must continue with "l". The search resumes one byte past each
    // match, and the message shows up to 20 bytes before it.
    for (size_t at = help.find(".htm"); at != std::string::npos; at = help.find(".htm", at + 1))
        EXPECT_EQ(help.substr(at, 5), ".html") << "a topic named .htm near " << help.substr(at > 20 ? at - 20 : 0, 24);
#else
    GTEST_SKIP() << "chmcmd is not installed: no help file was built";
#endif
}
