// Collection of the image files of an unpacked package.
#include "wizard/app/quorvane_app.h"

#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::writeFile;

namespace {

// QFile::decodeName turns the file system's bytes into a QString, so these paths compare equal to
// the QStrings the collector stores.
QString toQString(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// The order a depth-first walk must give: each folder's entries in the order the listing gives
// them, a subfolder's images in its entry's place.
void expectedWalk(const fs::path& folder, QStringList& out)
{
    // Links are skipped before is_directory is checked, because is_directory follows a link and
    // would otherwise descend through it.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_symlink())
            continue;
        if (entry.is_directory())
            expectedWalk(entry.path(), out);
        else
            out.append(toQString(entry.path()));
    }
}

} // namespace

// Matching ignores case and looks at the text after the last dot. So "image.jpg.bak", "x.jpg." and
// "z.JPG " fail, while ".jpg" passes with nothing before its dot. Nine of the seventeen names are
// collected.
TEST(CollectImageFiles, ExtensionsTable)
{
    testsupport::TempDir dir;
    const struct {
        const char* name;
        bool collected;
    } cases[] = {
        {"image1.JPG", true},     {"photo.Jpeg", true}, {"drawing.WMF", true}, {"a.bmp", true},
        {"b.PnG", true},          {"c.gif", true},      {"d.emf", true},       {"e.jpeg", true},
        {"scan.tif", false},      {"pic.jpe", false},   {"README", false}, // no '.'
        {"image.jpg.bak", false}, {"jpg", false},       {".jpg", true},    // empty name, extension jpg
        {"x.jpg.", false},        {"y.svg", false},     {"z.JPG ", false},
    };
    for (const auto& c : cases)
        writeFile(dir.path() / c.name, "data");
    CQuorvaneApp app;
    // The folder is passed with a trailing '/'. A return of 1 means the walk completed.
    ASSERT_EQ(app.CollectImageFiles(toQString(dir.path()) + u'/'), 1);
    for (const auto& c : cases)
        EXPECT_EQ(app.m_arrImageFiles.contains(toQString(dir.path() / c.name)), c.collected) << c.name;
    // The count of nine also rules out duplicates and any extra names.
    EXPECT_EQ(app.m_arrImageFiles.size(), 9);
}

TEST(CollectImageFiles, DepthFirstOrderOverThreeLevels)
{
    testsupport::TempDir dir;
    const fs::path root = dir.path() / "b.docm";
    // Of the eleven files, the two .xml ones are the only non-images, so nine images lie across up
    // to five folder levels.
    for (const char* name : {"word/media/image1.png", "word/media/image2.jpeg", "word/document.xml",
                             "docProps/thumbnail.emf", "docProps/core.xml", "a/b/c/deep.gif", "a/b/mid.bmp",
                             "a/top.wmf", "a/b/c/d/deeper.jpg", "root.png", "z/y/x.GIF"})
        writeFile(root / name, "data");
    // Empty folders add nothing to the list.
    fs::create_directories(root / "empty" / "folder");

    CQuorvaneApp app;
    ASSERT_EQ(app.CollectImageFiles(toQString(root) + u'/'), 1);
    QStringList files;
    // The expected order comes from walking the same listings rather than from sorting, because
    // directory_iterator's order is unspecified. The collector must therefore visit entries in
    // listing order.
    expectedWalk(root, files);
    QStringList expected;
    for (const QString& file : files) {
        if (!file.endsWith(QLatin1String(".xml")))
            expected.append(file);
    }
    EXPECT_EQ(app.m_arrImageFiles, expected);
    EXPECT_EQ(app.m_arrImageFiles.size(), 9);

    // Only appends: a second call lists every image twice.
    ASSERT_EQ(app.CollectImageFiles(toQString(root)), 1);
    EXPECT_EQ(app.m_arrImageFiles, expected + expected);
}

TEST(CollectImageFiles, EmptyAndMissingFoldersGiveNothingAndOne)
{
    testsupport::TempDir dir;
    CQuorvaneApp app;
    // An empty folder and a missing folder both return 1 and add nothing, so a missing folder does
    // not count as a failure.
    EXPECT_EQ(app.CollectImageFiles(toQString(dir.path()) + u'/'), 1);
    EXPECT_EQ(app.CollectImageFiles(toQString(dir.path() / "missing") + u'/'), 1);
    EXPECT_TRUE(app.m_arrImageFiles.isEmpty());
}

// Links are neither followed nor collected: a link to an ancestor would never end, and one out
// of the package would list foreign files.
TEST(CollectImageFiles, LinksAreNotFollowedNorCollected)
{
    testsupport::TempDir dir;
    testsupport::TempDir outside;
    writeFile(outside.path() / "private" / "holiday.jpg", "data");
    const fs::path root = dir.path() / "pkg";
    writeFile(root / "word" / "media" / "image1.png", "data");
    // There are three links: one back to the package root, one to a folder outside it and one to
    // an outside image file. Only the real image1.png counts, even though linked.jpg has an image
    // extension.
    fs::create_directory_symlink(root, root / "word" / "media" / "loop");
    fs::create_directory_symlink(outside.path() / "private", root / "word" / "out");
    fs::create_symlink(outside.path() / "private" / "holiday.jpg", root / "word" / "linked.jpg");

    CQuorvaneApp app;
    ASSERT_EQ(app.CollectImageFiles(toQString(root) + u'/'), 1);
    EXPECT_EQ(app.m_arrImageFiles, QStringList{toQString(root / "word" / "media" / "image1.png")});
}
