// Folder listing order and link rules, and the part moves and deletions of the rebuild.
#include "document/folder_listing.h"
#include "document/package_parts.h"

#include "platform/core/text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Turns the path into the UTF-16 form that ReplacePackagePart and ShellDeletePath take, by
// widening its UTF-8 string.
std::u16string wide(const fs::path& p)
{
    return platform::fromUtf8(p.string());
}

// Appends "/" to folder names, so one vector comparison checks both the order of the listing and
// which entries are folders.
std::vector<std::string> namesOf(const std::vector<document::FolderEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name + (e.isFolder ? "/" : ""));
    return out;
}

} // namespace

TEST(FolderListing, NameOrderWithoutCaseHiddenIncludedLinksLeftOut)
{
    TempDir dir;
    const fs::path root = dir.path();
    // These names test the sort: some differ only in case, one has a leading dot, and two are the
    // bracket and underscore package names; the nested paths make word, _rels and docProps
    // folders.
    for (const char* name :
         {"word/x", "_rels/.rels", "[Content_Types].xml", "docProps/app.xml", "b.xml", "B.xml", "a.XML", ".hidden"})
        writeFile(root / name, "x");
    // A file link, a folder link and a named pipe are all absent from the expected list below, so
    // only regular files and real folders are listed.
    fs::create_symlink(root / "b.xml", root / "link.xml");
    fs::create_directory_symlink(root / "word", root / "linkdir");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    const auto entries = document::listFolder(root.string());
    ASSERT_TRUE(entries.has_value());
    // Letters compare as upper case, so '[' (0x5B) and '_' (0x5F) sort after the letters.
    EXPECT_EQ(namesOf(*entries), (std::vector<std::string>{".hidden", "a.XML", "B.xml", "b.xml", "docProps/", "word/",
                                                           "[Content_Types].xml", "_rels/"}));

    // There is no listing at all for a path that does not exist, for a link to a folder even
    // though its folder exists, or for a plain file.
    EXPECT_FALSE(document::listFolder((root / "missing").string()).has_value());
    EXPECT_FALSE(document::listFolder((root / "linkdir").string()).has_value());
    EXPECT_FALSE(document::listFolder((root / "b.xml").string()).has_value());
}

TEST(PackageParts, ReplaceMovesFilesAndFoldersOverTheTarget)
{
    TempDir dir;
    const fs::path src = dir.path() / "src";
    const fs::path dst = dir.path() / "dst";
    writeFile(src / "styles.xml", "source styles");
    writeFile(src / "_rels/.rels", "source rels");
    writeFile(src / "media/image1.png", "png");
    writeFile(dst / "styles.xml", "template styles");
    writeFile(dst / "_rels/.rels", "template rels");
    writeFile(dst / "_rels/extra.rels", "template only");
    writeFile(dst / "theme/theme1.xml", "template theme");

    document::ReplacePackagePart(wide(src / "styles.xml"), wide(dst / "styles.xml"));
    document::ReplacePackagePart(wide(src / "_rels"), wide(dst / "_rels"));
    document::ReplacePackagePart(wide(src / "media"), wide(dst / "media"));
    document::ReplacePackagePart(wide(src / "theme"), wide(dst / "theme")); // the source has none

    EXPECT_EQ(readFile(dst / "styles.xml"), "source styles");
    EXPECT_EQ(readFile(dst / "_rels/.rels"), "source rels");
    EXPECT_FALSE(fs::exists(dst / "_rels/extra.rels")); // the folder is replaced, not merged
    EXPECT_EQ(readFile(dst / "media/image1.png"), "png");
    // With no source part, the target's own theme is kept untouched.
    EXPECT_EQ(readFile(dst / "theme/theme1.xml"), "template theme");
    // Each moved source is gone afterwards, so the parts are moved, not copied.
    EXPECT_FALSE(fs::exists(src / "styles.xml"));
    EXPECT_FALSE(fs::exists(src / "_rels"));
    EXPECT_FALSE(fs::exists(src / "media"));
}

TEST(PackageParts, DeleteIsPermanentAndNeverFollowsLinks)
{
    TempDir dir;
    const fs::path keep = dir.path() / "keep";
    const fs::path gone = dir.path() / "gone";
    writeFile(keep / "precious.txt", "keep me");
    writeFile(gone / "a/b.txt", "x");
    // A folder link inside the tree being deleted points at keep, so removing gone must remove the
    // link itself and leave keep's file in place.
    fs::create_directory_symlink(keep, gone / "a/link");

    EXPECT_TRUE(document::ShellDeletePath(wide(gone)));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(readFile(keep / "precious.txt"), "keep me");
    EXPECT_FALSE(document::ShellDeletePath(wide(gone))); // nothing there any more

    // A plain file is deleted as well, not only a folder.
    writeFile(dir.path() / "file.txt", "x");
    EXPECT_TRUE(document::ShellDeletePath(wide(dir.path() / "file.txt")));
    EXPECT_FALSE(fs::exists(dir.path() / "file.txt"));
}
