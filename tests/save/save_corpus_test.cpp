// The save operation with the real runs on real Word documents of the corpus (kind "rsidR"),
// several at once: in Advanced every saved package opens with python-docx and LibreOffice; in
// Standard every saved preview is the one the parser writes for the same document part; in both
// the saved images are the package's image files, byte for byte.
#include "tests/save/save_helpers.h"

#include "container/zip_extractor.h"
#include "document/document_xml_parser.h"
#include "platform/core/application.h"
#include "tests/support/python_docx.h"
#include "wizard/app/quorvane_app.h"
#include "wizard/save/save_operation.h"

#include <gtest/gtest.h>

#include <set>

using namespace savetest;

namespace {

// The number of corpus documents saved together in each test; SetUp asserts that exactly this many
// are found, so a corpus with fewer "rsidR" entries fails the test rather than quietly testing
// fewer.
constexpr int kFiles = 8;

// Walks the manifest in its own order and keeps the first kFiles entries of kind "rsidR", joined
// onto the corpus folder. The size check comes before the kind check, so the walk stops as soon as
// the eighth match is in and later entries are never read. A manifest with fewer matches gives a
// shorter list.
std::vector<fs::path> corpusFiles(const fs::path& corpus)
{
    std::vector<fs::path> files;
    for (const testsupport::CorpusEntry& entry : testsupport::corpusManifest(corpus)) {
        if (int(files.size()) == kFiles)
            break;
        if (entry.kind == "rsidR")
            files.push_back(corpus / entry.file);
    }
    return files;
}

// The package unpacked by the program's extractor into `folder`.
void unpack(const fs::path& package, const fs::path& folder)
{
    // The folder is created before extraction so the extractor writes into a folder that exists.
    fs::create_directories(folder);
    Zip zip;
    // Both paths go in as UTF-16, and the folder gets a trailing "/" in the same way as the other
    // folder arguments in these tests.
    zip.ExtractArchive(package.u16string(), QString::fromStdString(folder.string() + "/").toStdU16String());
}

// The bytes of every image file the image collection finds under `folder`.
std::multiset<std::string> imageBytes(const fs::path& folder)
{
    QStringList images;
    // The folder is passed with a trailing '/'. The bytes go into a multiset, so two images with
    // equal content both count and their order does not affect the comparison.
    CQuorvaneApp::CollectImageFiles(q(folder) + u'/', images);
    std::multiset<std::string> bytes;
    for (const QString& image : images)
        bytes.insert(testsupport::readFile(image.toStdString()));
    return bytes;
}

// Reads only the entries directly in the saved images folder, without recursing. A folder that is
// not there gives an empty set, which equals what imageBytes gives for a package without images.
std::multiset<std::string> savedImageBytes(const fs::path& folder)
{
    std::multiset<std::string> bytes;
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder))
            bytes.insert(testsupport::readFile(entry.path()));
    }
    return bytes;
}

class SaveCorpusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path corpus = testsupport::corpusDir();
        // GTEST_SKIP in SetUp skips the test body as well.
        if (corpus.empty())
            GTEST_SKIP() << "the corpus folder is absent";
        files = corpusFiles(corpus);
        ASSERT_EQ(int(files.size()), kFiles);
        // The work folder exists before runSave names it, with a trailing '/', as the request's
        // work folder.
        fs::create_directories(work.path() / "sRecDocmTmp");
        // The flag is passed by reference to every save; 1 lets the runs go on, and setting it to
        // 0 is how the Stop test ends a save.
        app.m_bProcessRunning = 1;
    }

    // One request carries all kFiles sources in manifest order and runs the real recovery run of
    // the given mode. The tests index summary.results[i] against files[i], so they rely on results
    // keeping the order of the sources.
    save::SaveSummary runSave(int mode, const fs::path& out)
    {
        fs::create_directories(out);
        save::SaveRequest request;
        for (const fs::path& file : files)
            request.sources.append(q(file));
        request.recoveryMode = mode;
        request.workFolder = q(work.path() / "sRecDocmTmp") + u'/';
        const save::TargetFolder folder = save::TargetFolder::open(q(out), request.workFolder);
        return save::SaveRecoveredFiles(request, folder, save::RecoveryRunFor(mode), progress, app.m_bProcessRunning);
    }

    std::vector<fs::path> files;
    platform::PlainApplication app;
    testsupport::TempDir work, target, scratch;
    RecordingProgress progress;
};

} // namespace

TEST_F(SaveCorpusTest, AdvancedSavesPackagesThatOpenAndTheImagesOfEachSource)
{
    const fs::path out = target.path() / "advanced";
    const save::SaveSummary summary = runSave(MODE_ADVANCED, out);
    // On failure the summary text is printed, showing which sources were not saved and why.
    ASSERT_EQ(summary.savedCount(), kFiles) << save::SummaryText(summary).toStdString();
    std::string packages;
    std::size_t imagesSeen = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string stem = files[i].stem().string();
        // placed holds the saved file's name first and the images folder's name second, both
        // relative to the target. value(0) gives an empty name when nothing was placed.
        const fs::path package = out / summary.results[i].placed.value(0).toStdString();
        // rfind(..., 0) == 0 tests that the name begins with the stem and " (repaired)", so a
        // numbered name such as "x (repaired) (2).docm" also passes.
        EXPECT_EQ(package.filename().string().rfind(stem + " (repaired)", 0), 0u) << package;
        // Every package is quoted and appended, space-separated, so python-docx and LibreOffice
        // each get all eight in one command.
        packages += " " + testsupport::shellQuoted(package);
        // Each source is unpacked into its own numbered folder so the image sets of different
        // sources never mix.
        unpack(files[i], scratch.path() / std::to_string(i));
        const std::multiset<std::string> images = imageBytes(scratch.path() / std::to_string(i));
        EXPECT_EQ(savedImageBytes(out / (stem + " images")), images) << files[i];
        imagesSeen += images.size();
    }
    // This keeps the image comparisons from passing only because every set was empty.
    EXPECT_GT(imagesSeen, 0u) << "some of the files hold images";
    // python-docx and LibreOffice are installed by scripts/install-deps.sh; a check that cannot
    // run fails.
    const std::string python = testsupport::pythonWithDocx();
    ASSERT_FALSE(python.empty()) << "python3 with python-docx (Debian python3-docx) is not installed";
    ASSERT_TRUE(testsupport::haveTool(testsupport::kSoffice)) << "LibreOffice is not installed";
    // The script gets every package at once, and its exit status 0 is the pass; its output is
    // discarded.
    EXPECT_EQ(testsupport::runCommand(python + " " + testsupport::shellQuoted(testsupport::kDocxOpenScript) + packages +
                                      " >/dev/null"),
              0)
        << "python-docx opens every saved package";
    {
        const fs::path converted = scratch.path() / "converted";
        // LibreOffice runs headless with its own user profile in the scratch folder. Its exit
        // status is ignored: the check is the text file it writes for each package it could open.
        testsupport::runCommand(std::string(testsupport::kSoffice) + " -env:UserInstallation=file://" +
                                (scratch.path() / "profile").string() + " --headless --convert-to txt:Text --outdir " +
                                testsupport::shellQuoted(converted) + packages + " >/dev/null 2>&1");
        for (const auto& result : summary.results) {
            // --convert-to writes "<stem>.txt" into the output folder for each input, so a missing
            // text file means that package did not open.
            const fs::path text = converted / (fs::path(result.placed.value(0).toStdString()).stem().string() + ".txt");
            EXPECT_TRUE(fs::exists(text)) << "LibreOffice opens " << result.placed.value(0).toStdString();
        }
    }
}

TEST_F(SaveCorpusTest, StandardSavesThePreviewTheParserWritesAndTheImagesOfEachSource)
{
    const fs::path out = target.path() / "standard";
    const save::SaveSummary summary = runSave(MODE_STANDARD, out);
    ASSERT_EQ(summary.savedCount(), kFiles) << save::SummaryText(summary).toStdString();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path unpacked = scratch.path() / std::to_string(i);
        unpack(files[i], unpacked);
        CDocumentXmlParser parser;
        ASSERT_EQ(parser.OpenDocumentXml((unpacked / "word" / "document.xml").u16string()), 1) << files[i];
        parser.ScanBlockBoundaries();
        parser.CollapseTableBoundaries();
        parser.ExtractDocument();
        parser.WriteHtmlPreview((unpacked / "expected.html").u16string());
        const std::string saved = testsupport::readFile(out / summary.results[i].placed.value(0).toStdString());
        EXPECT_FALSE(saved.empty());
        EXPECT_EQ(saved, testsupport::readFile(unpacked / "expected.html")) << files[i];
        fs::remove(unpacked / "expected.html");
        EXPECT_EQ(savedImageBytes(out / (files[i].stem().string() + " images")), imageBytes(unpacked)) << files[i];
    }
}
