// Package assembly: which entries a folder gives, in which order, under which names, and when
// the result says that the package is not whole.
#include "document/document_xml_parser.h"

#include "platform/core/text.h"
#include "tests/support/python_docx.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

std::u16string wide(const fs::path& p, bool folder = false)
{
    return platform::fromUtf8(p.string() + (folder ? "/" : ""));
}

// The entries of a package as an independent reader lists them: "name:content" lines.
std::string entriesOf(const fs::path& package)
{
    int status = 0;
    const std::string out =
        testsupport::commandOutput(std::string(testsupport::kPython3) +
                                       " -c 'import sys, zipfile\n"
                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                       "assert z.testzip() is None\n"
                                       "for i in z.infolist(): print(i.filename + \":\" + z.read(i).decode())' '" +
                                       package.string() + "' 2>&1",
                                   status);
    return status == 0 ? out : "unreadable: " + out;
}

} // namespace

TEST(PackageAssembly, NamesEntriesByRelativePathDepthFirstInCaseBlindOrder)
{
    TempDir dir;
    const fs::path root = dir.path() / "Sample docm";
    writeFile(root / "[Content_Types].xml", "types");
    writeFile(root / "_rels/.rels", "rels");
    writeFile(root / "word/_rels/document.xml.rels", "doc rels");
    writeFile(root / "word/document.xml", "doc");
    writeFile(root / "a/b/c/d.xml", "deep");
    writeFile(root / "Z.xml", "upper");
    fs::create_directories(root / "empty/empty");
    fs::create_symlink(root / "word/document.xml", root / "word/link.xml");
    fs::create_directory_symlink(root / "a", root / "linked");

    const fs::path package = dir.path() / "RepFile.docm";
    CDocumentXmlParser parser;
    EXPECT_EQ(parser.ZipFolderToPackage(wide(package), wide(root, true)), 1);
    EXPECT_EQ(entriesOf(package), "a/b/c/d.xml:deep\n"
                                  "word/document.xml:doc\n"
                                  "word/_rels/document.xml.rels:doc rels\n"
                                  "Z.xml:upper\n"
                                  "[Content_Types].xml:types\n"
                                  "_rels/.rels:rels\n");
}

TEST(PackageAssembly, EmptyFolderGivesAnEmptyPackage)
{
    TempDir dir;
    fs::create_directories(dir.path() / "in/sub/sub");
    const fs::path package = dir.path() / "out.docm";
    CDocumentXmlParser parser;
    EXPECT_EQ(parser.ZipFolderToPackage(wide(package), wide(dir.path() / "in", true)), 1);
    EXPECT_EQ(fs::file_size(package), 22u); // the end of central directory record alone
}

TEST(PackageAssembly, FailuresReturnZero)
{
    TempDir dir;
    CDocumentXmlParser parser;

    // A folder that does not exist: no package at all.
    const fs::path none = dir.path() / "none.docm";
    EXPECT_EQ(parser.ZipFolderToPackage(wide(none), wide(dir.path() / "missing", true)), 0);
    EXPECT_FALSE(fs::exists(none));

    // A package that cannot be created.
    writeFile(dir.path() / "in/x.xml", "x");
    EXPECT_EQ(parser.ZipFolderToPackage(wide(dir.path() / "no/such/folder/out.docm"), wide(dir.path() / "in", true)),
              0);

    // An entry the writer refuses (a name longer than the format allows): the rest is packed,
    // the package is readable, and the result says it is not whole.
    const std::string longName(200, 'n');
    writeFile(dir.path() / "in" / longName / longName / longName / "y.xml", "y");
    const fs::path partial = dir.path() / "partial.docm";
    EXPECT_EQ(parser.ZipFolderToPackage(wide(partial), wide(dir.path() / "in", true)), 0);
    EXPECT_EQ(entriesOf(partial), "x.xml:x\n");
}
