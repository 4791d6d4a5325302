// Packages written by real tools (zip, also with ZIP64 records and streamed to a pipe, and
// Python's zipfile) come out of the extractor with the bytes that went in.
#include "container/zip_extractor.h"
#include "platform/core/text.h"
#include "tests/container/extractor_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace extractortest;
using testsupport::TempDir;

namespace {

class ExtractorPeersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A small tree like a package's: folders, deflatable XML (one part over 2 MB, so the
        // block scan and its jumps are used), incompressible images, an empty file.
        testsupport::writeFile(src() / "[Content_Types].xml", xmlText(1200, 1));
        testsupport::writeFile(src() / "word/document.xml", xmlText(2500000, 2));
        testsupport::writeFile(src() / "word/media/image1.png", incompressible(300000, 3));
        testsupport::writeFile(src() / "word/media/image2.png", incompressible(1500000, 4));
        testsupport::writeFile(src() / "docProps/core.xml", xmlText(700, 5));
        testsupport::writeFile(src() / "customXml/empty.xml", "");
    }

    std::filesystem::path src() const { return dir.path() / "src"; }
    std::filesystem::path out() const { return dir.path() / "out"; }

    void extract(const std::filesystem::path& archive)
    {
        std::filesystem::remove_all(out());
        std::filesystem::create_directories(out());
        Zip zip;
        ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8(archive.string()), platform::fromUtf8(out().string() + "/")),
                  1);
    }

    // Every non-empty file of the source tree, with its bytes (empty files carry sizes and
    // CRC-32 0 and are not created).
    std::vector<std::pair<std::string, std::string>> expectedTree() const
    {
        auto files = listFiles(src());
        std::erase_if(files, [](const auto& f) { return f.second.empty(); });
        return files;
    }

    // Compares the extracted tree with the source by names, sizes and bytes, printing only names
    // and sizes where they differ.
    void expectSameTree() const
    {
        const auto expected = expectedTree();
        const auto got = listFiles(out());
        auto summary = [](const std::vector<std::pair<std::string, std::string>>& files) {
            std::vector<std::pair<std::string, std::size_t>> s;
            for (const auto& [name, bytes] : files)
                s.emplace_back(name, bytes.size());
            return s;
        };
        ASSERT_EQ(summary(got), summary(expected));
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i].second == expected[i].second) << got[i].first << " differs";
    }

    BusyApplication app;
    TempDir dir;
};

} // namespace

TEST_F(ExtractorPeersTest, ZipTool)
{
    if (!testsupport::haveTool(testsupport::kZip))
        GTEST_SKIP() << testsupport::kZip << " is not installed";
    struct Case {
        const char* what;
        const char* options;
    };
    for (const Case& c : {Case{"deflated, images stored", "-q -r -n .png"}, Case{"ZIP64 records", "-q -r -fz"},
                          Case{"level 9", "-q -r -9"}}) {
        SCOPED_TRACE(c.what);
        const auto archive = dir.path() / "peer.zip";
        std::filesystem::remove(archive);
        ASSERT_EQ(testsupport::runCommand("cd '" + src().string() + "' && " + testsupport::kZip + " " + c.options +
                                          " '" + archive.string() + "' ."),
                  0);
        extract(archive);
        expectSameTree();
    }
}

TEST_F(ExtractorPeersTest, ZipToolStreamedZip64WithDataDescriptor)
{
    if (!testsupport::haveTool(testsupport::kZip))
        GTEST_SKIP() << testsupport::kZip << " is not installed";
    // Written to a pipe, zip cannot seek back: sizes come after the data in a descriptor with
    // 8-byte sizes, and the local ZIP64 field holds zeros.
    const auto archive = dir.path() / "streamed.zip";
    ASSERT_EQ(testsupport::runCommand("cat '" + (src() / "word/document.xml").string() + "' | " + testsupport::kZip +
                                      " -q -fz - - | cat > '" + archive.string() + "'"),
              0);
    extract(archive);
    EXPECT_TRUE(testsupport::readFile(out() / "-") == xmlText(2500000, 2));
}

TEST_F(ExtractorPeersTest, PythonZipfile)
{
    if (!testsupport::haveTool(testsupport::kPython3))
        GTEST_SKIP() << testsupport::kPython3 << " is not installed";
    // Written to a pipe (data descriptors), with stored and deflated entries, one forced ZIP64.
    const std::string script = R"PY(
import os, sys, zipfile
root = sys.argv[1]
with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            arc = os.path.relpath(path, root)
            method = zipfile.ZIP_STORED if arc.endswith('.png') else zipfile.ZIP_DEFLATED
            info = zipfile.ZipInfo(arc)
            info.compress_type = method
            with open(path, 'rb') as f, z.open(info, 'w', force_zip64=arc.endswith('core.xml')) as w:
                w.write(f.read())
)PY";
    testsupport::writeFile(dir.path() / "write.py", script);
    const auto archive = dir.path() / "python.zip";
    ASSERT_EQ(testsupport::runCommand(std::string(testsupport::kPython3) + " '" + (dir.path() / "write.py").string() +
                                      "' '" + src().string() + "' | cat > '" + archive.string() + "'"),
              0);
    extract(archive);
    expectSameTree();
}

// Debian 12's python3 (3.11.2) streams a ZIP64 entry with version needed 20, sizes 0 in the
// local header, a ZIP64 extra field of zeros and a descriptor with 8-byte sizes. The package it
// writes from fixtures/streamed_zip64.py is kept as fixtures/streamed_zip64.zip, so the bytes are
// tested whatever interpreter is installed; the script is run too when /usr/bin/python3 is there.
TEST(ExtractorStreamedZip64, DebianPythonPackage)
{
    BusyApplication app;
    TempDir dir;
    const std::filesystem::path fixtures = std::filesystem::path(DOCM_SOURCE_DIR) / "tests/container/fixtures";
    std::string document = "<w:document><w:body>";
    for (int i = 0; i < 20; ++i)
        document += "<w:p><w:r><w:t>Paragraph</w:t></w:r></w:p>";
    document += "</w:body></w:document>";
    std::string image;
    for (int i = 0; i < 512; ++i)
        image.push_back(static_cast<char>(i & 0xFF));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"docProps/core.xml", "<cp:coreProperties><dc:title>Quarterly report</dc:title>"
                              "<dc:creator>Report writer</dc:creator></cp:coreProperties>"},
        {"word/document.xml", document},
        {"word/media/image1.png", image},
    };

    std::vector<std::filesystem::path> archives{fixtures / "streamed_zip64.zip"};
    if (testsupport::haveTool(testsupport::kPython3)) {
        archives.push_back(dir.path() / "written.zip");
        ASSERT_EQ(testsupport::runCommand(std::string(testsupport::kPython3) + " '" +
                                          (fixtures / "streamed_zip64.py").string() + "' | cat > '" +
                                          archives.back().string() + "'"),
                  0);
    }
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.filename().string());
        const auto out = dir.path() / "out";
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        Zip zip;
        ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8(archive.string()), platform::fromUtf8(out.string() + "/")), 1);
        EXPECT_EQ(listFiles(out), expected);
    }
}
