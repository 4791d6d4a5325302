// The plain-program example of docs/core-library.md: it is shown there verbatim, and it unpacks a
// damaged package and zips its document part as it says.
#include "container/zip_writer.h"
#include "platform/core/text.h"
#include "tests/container/zip_writer_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

TEST(ReadmeExample, IsShownVerbatimInTheCoreLibraryPage)
{
    // An empty read would be found in any page, so it is refused first; the example file is read
    // from the source tree, not the build tree.
    const std::string example = readFile(fs::path(DOCM_SOURCE_DIR) / "tests/container/readme_example.cpp");
    ASSERT_FALSE(example.empty());
    const std::string page = readFile(fs::path(DOCM_SOURCE_DIR) / "docs/core-library.md");
    // The fence is matched with the file's bytes in between, so the page must hold the whole file
    // unchanged, and the closing fence only lines up if the file ends with a newline.
    EXPECT_NE(page.find("```cpp\n" + example + "```\n"), std::string::npos)
        << "docs/core-library.md must show tests/container/readme_example.cpp whole in a cpp block";
}

TEST(ReadmeExample, UnpacksADamagedPackageAndZipsItsDocumentPart)
{
    testsupport::TempDir dir;
    const std::string document = "<w:document><w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p></w:body></w:document>";
    testsupport::writeFile(dir.path() / "tree/word/document.xml", document);
    testsupport::writeFile(dir.path() / "tree/[Content_Types].xml", "<Types/>");
    const fs::path damaged = dir.path() / "damaged.docm";
    ZipWriterHandle* handle = ZipWriterCreate(platform::fromUtf8(damaged.string()));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(ZipWriterAddFile(u"[Content_Types].xml",
                               platform::fromUtf8((dir.path() / "tree/[Content_Types].xml").string()), handle),
              ZW_OK);
    ASSERT_EQ(ZipWriterAddFile(u"word/document.xml",
                               platform::fromUtf8((dir.path() / "tree/word/document.xml").string()), handle),
              ZW_OK);
    // Taken after the last entry and before the close: the close appends the central directory and
    // end record from here, so this is where they begin.
    const uint32_t centralDirectory = handle->writer->m_bytesWritten;
    ASSERT_EQ(ZipWriterClose(handle), ZW_OK);
    // Cutting the file back to that offset leaves only local headers and data, which the example's
    // extractor must recover without a central directory.
    fs::resize_file(damaged, centralDirectory); // the central directory is lost

    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const fs::path repaired = dir.path() / "new.docm";
    const std::string command = std::string("'") + DOCM_README_EXAMPLE + "' '" + damaged.string() + "' '" +
                                out.string() + "/' '" + repaired.string() + "'";
    // Exit status 0 needs all of these: the extraction reads the file, no write limit stops it,
    // and both writer calls return ZW_OK.
    ASSERT_EQ(testsupport::runCommand(command), 0) << command;

    // The example adds the part as "word\\document.xml", and it is expected back as
    // "word/document.xml" with the original bytes, as the only entry.
    const ziptest::Package package = ziptest::parsePackage(readFile(repaired));
    ASSERT_EQ(package.entries.size(), 1u);
    EXPECT_EQ(package.entries[0].name, "word/document.xml");
    EXPECT_EQ(ziptest::entryContent(package.entries[0]), document);
}

} // namespace
