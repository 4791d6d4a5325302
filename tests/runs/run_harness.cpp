// Packages and the run harness for the recovery run tests.
#include "tests/runs/run_harness.h"

#include "container/zip_writer.h"
#include "platform/core/text.h"
#include "wizard/app/quorvane_app.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <stdexcept>

namespace fs = std::filesystem;

namespace runstest {

// Builds a zip package at the given path. Each entry's bytes are first written to a staging file
// and then added under the entry's name. Any failing create, add or close throws
// std::runtime_error.
void writePackage(const fs::path& package, const Entries& entries)
{
    testsupport::TempDir staging;
    ZipWriterHandle* handle = ZipWriterCreate(platform::fromUtf8(package.string()));
    if (!handle)
        throw std::runtime_error("cannot create " + package.string());
    // Staging files are named by a counter (0, 1, 2…), so entry names with slashes such as
    // "_rels/.rels" never need matching staging directories.
    int k = 0;
    for (const auto& [name, bytes] : entries) {
        const fs::path file = staging.path() / std::to_string(k++);
        testsupport::writeFile(file, bytes);
        if (ZipWriterAddFile(platform::fromUtf8(name), platform::fromUtf8(file.string()), handle) != ZW_OK)
            throw std::runtime_error("cannot add " + name);
    }
    if (ZipWriterClose(handle) != ZW_OK)
        throw std::runtime_error("cannot close " + package.string());
}

// Wraps each string, in order, in its own paragraph with a single run. The text is inserted
// unescaped, so it must already be valid XML character data.
std::string documentPart(const std::vector<std::string>& paragraphs)
{
    std::string part = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const std::string& text : paragraphs)
        part += "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    return part + "<w:sectPr/></w:body></w:document>";
}

// Returns PNG-encoded bytes for a width by height image filled with one QRgb colour. For example,
// 0xFF0000FF gives alpha FF and blue FF, which is opaque blue.
std::string pngBytes(int width, int height, unsigned argb)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(argb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Supplies only the content-types part and the root relationship pointing at word/document.xml.
// word/document.xml itself is not among these entries.
Entries basicParts()
{
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"png\" ContentType=\"image/png\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.ms-word.document.macroEnabled.main+xml\"/></Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" "
                        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                        "Target=\"word/document.xml\"/></Relationships>"},
    };
}

// m_inputs and m_page are built from m_dir in the initializer list, so this relies on m_dir being
// constructed first, which member declaration order decides.
RunHarness::RunHarness() : m_inputs(m_dir.path() / "in"), m_page(workFolder())
{
    fs::create_directories(m_inputs);
}

RunHarness::~RunHarness() = default;

QString RunHarness::workFolder() const
{
    // Decodes the path with QFile's local encoding and appends '/', so file names can be
    // concatenated directly onto the result.
    return QFile::decodeName(QByteArray::fromStdString(workFolderPath().string())) + u'/';
}

runs::RunContext RunHarness::context(const fs::path& package)
{
    // Creates the work folder before the context is returned, so the run can write into it at
    // once.
    fs::create_directories(workFolderPath());
    runs::RunContext context;
    context.sourcePackage = QFile::decodeName(QByteArray::fromStdString(package.string()));
    context.workFolder = workFolder();
    // The context holds raw pointers into this harness, so it must not outlive it.
    context.imageFiles = &m_images;
    context.processRunning = &m_app.m_bProcessRunning;
    context.page = &m_page;
    // Counts calls in m_deletions. Before clearing, it copies each RepFile.docm and output.html
    // under the work folder into m_results, keyed by relative path, so tests can inspect them
    // after deletion.
    context.deleteWorkFolder = [this] {
        ++m_deletions;
        const fs::path work = workFolderPath();
        std::error_code ec;
        // Errors stop the iteration through ec instead of throwing; for example, a missing work
        // folder simply yields no results.
        for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (it->is_regular_file() && (name == "RepFile.docm" || name == "output.html"))
                m_results[fs::relative(it->path(), work).string()] = testsupport::readFile(it->path());
        }
        m_page.record("delete");
        CQuorvaneApp::DeleteFolderContents(workFolder());
        // Removes the emptied folder itself, and any failure is ignored through ec.
        fs::remove(work, ec);
    };
    return context;
}

} // namespace runstest
