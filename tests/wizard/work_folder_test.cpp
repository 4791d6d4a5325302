// The work folder: its path, its deletion (nested, with links, with an entry that cannot be
// deleted), resource extraction and file names taken from paths.
#include "wizard/app/quorvane_app.h"

#include "container/zip_extractor.h"
#include "container/zip_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/wizard/private_tmpdir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

fs::path toPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString toQString(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

bool present(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

QByteArray resourceBytes(int id)
{
    QFile file(QStringLiteral(":/rcdata/%1").arg(id));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(WorkFolder, PathIsStableEndsWithSeparatorAndLiesInPrivateFolder)
{
    testsupport::PrivateTmpDir tmp;
    const QString first = CQuorvaneApp::GetTempFolderPath();
    const QString second = CQuorvaneApp::GetTempFolderPath();
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first.endsWith(QLatin1String("/sRecDocmTmp/"))) << first.toStdString();
    EXPECT_TRUE(fs::is_directory(toPath(first)));

    const fs::path parent = toPath(first).parent_path().parent_path();
    EXPECT_EQ(parent.parent_path(), tmp.path());
    struct stat st {};
    ASSERT_EQ(lstat(parent.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

namespace {

// Sets (or, with null, removes) an environment variable for the life of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

// The user's temporary folder is taken (here a link planted under its name; another user's
// folder is refused the same way): the work folder goes into a fresh private folder under
// $XDG_RUNTIME_DIR, else $TMPDIR, never into the current folder or through the link.
TEST(WorkFolder, TakenUserFolderFallsBackToAFreshPrivateFolder)
{
    testsupport::PrivateTmpDir tmp;
    testsupport::TempDir attacker;
    testsupport::TempDir runtime;
    const fs::path userFolder = tmp.path() / ("brenvoly-docm-repair-" + std::to_string(getuid()));
    fs::create_directory_symlink(attacker.path(), userFolder);

    struct Case {
        const char* what;
        const char* runtimeDir;
        fs::path expectedRoot;
    };
    const Case cases[] = {
        {"under $XDG_RUNTIME_DIR", runtime.path().c_str(), runtime.path()},
        {"$XDG_RUNTIME_DIR unset: under $TMPDIR", nullptr, tmp.path()},
        {"a relative $XDG_RUNTIME_DIR is passed over", "relative/run", tmp.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtimeDir);
        const QString first = CQuorvaneApp::GetTempFolderPath();
        EXPECT_EQ(CQuorvaneApp::GetTempFolderPath(), first);
        const fs::path work = toPath(first).parent_path();
        EXPECT_EQ(work.filename(), "sRecDocmTmp");
        const fs::path parent = work.parent_path();
        EXPECT_EQ(parent.parent_path(), c.expectedRoot);
        EXPECT_NE(parent, userFolder);
        struct stat st {};
        ASSERT_EQ(lstat(parent.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, getuid());
        ASSERT_EQ(lstat(work.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        QString page;
        ASSERT_EQ(CQuorvaneApp::ExtractPreviewPage(page), 1);
        EXPECT_EQ(toPath(page), work / "temp.mht");
        EXPECT_TRUE(fs::is_empty(attacker.path()));
        EXPECT_FALSE(present(fs::current_path() / "sRecDocmTmp"));
        CQuorvaneApp::DeleteTempFolder();
        EXPECT_FALSE(present(work));
        // The private folder would serve the rest of the process; the next case needs a new one.
        fs::remove_all(parent);
    }
}

// A $TMPDIR in which others may rename entries (no sticky bit) is not used: the work folder goes
// into a private folder under the user's runtime folder instead; a sticky one is used.
TEST(WorkFolder, ATmpdirOthersMayWriteWithoutTheStickyBitIsNotUsed)
{
    testsupport::TempDir runtime; // made first: a TempDir lies in $TMPDIR
    testsupport::PrivateTmpDir tmp;
    const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    for (const auto& [mode, usable] : {std::pair{0777, false}, std::pair{0770, false}, std::pair{01777, true}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(tmp.path().c_str(), mode_t(mode)), 0);
        const fs::path work = toPath(CQuorvaneApp::GetTempFolderPath()).parent_path();
        EXPECT_EQ(work.filename(), "sRecDocmTmp");
        EXPECT_EQ(work.parent_path().parent_path(), usable ? tmp.path() : runtime.path());
        QString page;
        ASSERT_EQ(CQuorvaneApp::ExtractPreviewPage(page), 1);
        EXPECT_EQ(toPath(page), work / "temp.mht");
        CQuorvaneApp::DeleteTempFolder();
        ASSERT_EQ(chmod(tmp.path().c_str(), 0700), 0);
        if (usable) {
            EXPECT_EQ(fs::directory_iterator(tmp.path())->path().filename(),
                      "brenvoly-docm-repair-" + std::to_string(getuid()));
        } else {
            EXPECT_TRUE(fs::is_empty(tmp.path()));
        }
        fs::remove_all(work.parent_path());
    }
}

// The user's folder swapped for a link to another folder after it was checked (as another user
// could where $TMPDIR lets them): the busy page, the template, the unpacked entries and a new
// package still go into the checked folder, and nothing into the other.
TEST(WorkFolder, WorkFilesGoIntoTheCheckedFolderEvenWhenItIsSwappedForALink)
{
    testsupport::PrivateTmpDir tmp;
    testsupport::TempDir attacker;
    const QString work = CQuorvaneApp::GetTempFolderPath();
    const fs::path user = tmp.path() / ("brenvoly-docm-repair-" + std::to_string(getuid()));
    const fs::path moved = tmp.path() / "moved";
    fs::rename(user, moved);
    fs::create_directory_symlink(attacker.path(), user);

    QString page, templatePackage;
    EXPECT_EQ(CQuorvaneApp::ExtractPreviewPage(work, page), 1);
    EXPECT_EQ(CQuorvaneApp::ExtractTemplatePackage(work, templatePackage), 1);
    Zip zip;
    zip.ExtractArchive(templatePackage.toStdU16String(), work.toStdU16String());
    ZipWriterHandle* writer = ZipWriterCreate((work + QStringLiteral("RepFile.docm")).toStdU16String());
    EXPECT_NE(writer, nullptr);
    if (writer != nullptr) {
        EXPECT_EQ(ZipWriterClose(writer), ZW_OK);
    }

    EXPECT_TRUE(fs::is_empty(attacker.path()));
    for (const char* name : {"temp.mht", "Sample.Docm", "word/document.xml", "RepFile.docm"})
        EXPECT_TRUE(fs::is_regular_file(moved / "sRecDocmTmp" / name)) << name;
    fs::remove(user);
}

TEST(WorkFolder, DeleteTempFolderWhenAbsentLeavesNone)
{
    testsupport::PrivateTmpDir tmp;
    const fs::path work = toPath(CQuorvaneApp::GetTempFolderPath());
    fs::remove(work);
    ASSERT_FALSE(present(work));
    CQuorvaneApp::DeleteTempFolder();
    EXPECT_FALSE(present(work));
}

TEST(WorkFolder, NestedFoldersAndFilesAreRemovedCompletely)
{
    testsupport::PrivateTmpDir tmp;
    const fs::path work = toPath(CQuorvaneApp::GetTempFolderPath());
    writeFile(work / "Sample.Docm", "zip");
    writeFile(work / "b.docm" / "word" / "media" / "image1.png", "png");
    writeFile(work / "b.docm" / "word" / "document.xml", "<w:document/>");
    writeFile(work / "b.docm" / "a" / "b" / "c" / "d" / "deep.txt", "deep");
    fs::create_directories(work / "Rec_Docm" / "empty");
    CQuorvaneApp::DeleteTempFolder();
    EXPECT_FALSE(present(work));
    // The next request creates it again.
    EXPECT_TRUE(fs::is_directory(toPath(CQuorvaneApp::GetTempFolderPath())));
}

// Links are removed as links: what they point to, outside the work folder or above it, stays.
TEST(WorkFolder, LinksInsideAreDeletedNotFollowed)
{
    testsupport::PrivateTmpDir tmp;
    testsupport::TempDir outside;
    writeFile(outside.path() / "keep" / "precious.docm", "user data");
    writeFile(outside.path() / "single.txt", "user file");

    const fs::path work = toPath(CQuorvaneApp::GetTempFolderPath());
    writeFile(work / "pkg" / "file.xml", "x");
    fs::create_directory_symlink(outside.path() / "keep", work / "pkg" / "linkToFolder");
    fs::create_symlink(outside.path() / "single.txt", work / "linkToFile");
    fs::create_directory_symlink(work, work / "pkg" / "linkToAncestor");
    fs::create_symlink(outside.path() / "nowhere", work / "danglingLink");

    CQuorvaneApp::DeleteTempFolder();
    EXPECT_FALSE(present(work));
    EXPECT_EQ(readFile(outside.path() / "keep" / "precious.docm"), "user data");
    EXPECT_EQ(readFile(outside.path() / "single.txt"), "user file");
}

// The folder handed to DeleteFolderContents may itself be a link: nothing behind it is touched.
TEST(WorkFolder, DeleteFolderContentsOfALinkDeletesNothing)
{
    testsupport::TempDir dir;
    writeFile(dir.path() / "target" / "precious.docm", "user data");
    fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
    CQuorvaneApp::DeleteFolderContents(toQString(dir.path() / "link") + u'/');
    EXPECT_EQ(readFile(dir.path() / "target" / "precious.docm"), "user data");
}

namespace {

// Builds a tree with one file that cannot be deleted (its folder is read-only), deletes the
// tree's contents and returns 0 when exactly that file, its folders and the root stay.
int deleteTreeWithUndeletableFile()
{
    char pattern[] = "/tmp/docmtest-undeletable-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 10;
    const fs::path root = pattern;
    writeFile(root / "gone.txt", "a");
    writeFile(root / "other" / "deep" / "gone.xml", "b");
    writeFile(root / "pkg" / "locked" / "stays.png", "c");
    writeFile(root / "pkg" / "gone.bin", "d");
    fs::permissions(root / "pkg" / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    CQuorvaneApp::DeleteFolderContents(toQString(root) + u'/');

    int result = 0;
    if (!present(root / "pkg" / "locked" / "stays.png"))
        result = 1;
    else if (present(root / "gone.txt") || present(root / "other") || present(root / "pkg" / "gone.bin"))
        result = 2;
    fs::permissions(root / "pkg" / "locked", fs::perms::owner_all);
    std::error_code ec;
    fs::remove_all(root, ec);
    return result;
}

} // namespace

TEST(WorkFolder, UndeletableFileStaysWithItsFoldersEverythingElseGoes)
{
    if (getuid() != 0) {
        EXPECT_EQ(deleteTreeWithUndeletableFile(), 0);
        return;
    }
    // Root deletes anything: drop to an unprivileged user in a child process.
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "running as root and no user 'nobody' to drop to";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(20);
            _exit(deleteTreeWithUndeletableFile());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Resources, ExtractionReplacesOldFileWithExactlyTheResource)
{
    testsupport::PrivateTmpDir tmp;
    struct Case {
        int (*extract)(QString&);
        int id;
        const char* name;
    };
    for (const Case& c : {Case{&CQuorvaneApp::ExtractPreviewPage, IDR_BUSY_PAGE, "temp.mht"},
                          Case{&CQuorvaneApp::ExtractTemplatePackage, IDR_TEMPLATE_PACKAGE, "Sample.Docm"}}) {
        SCOPED_TRACE(c.name);
        const QByteArray resource = resourceBytes(c.id);
        ASSERT_FALSE(resource.isEmpty()) << "resource " << c.id << " is not compiled in";
        const fs::path target = toPath(CQuorvaneApp::GetTempFolderPath()) / c.name;
        writeFile(target, std::string(static_cast<size_t>(resource.size()) * 3, 'o'));

        QString path = QStringLiteral("stale");
        ASSERT_EQ(c.extract(path), 1);
        EXPECT_EQ(toPath(path), target);
        EXPECT_EQ(fs::file_size(target), static_cast<uintmax_t>(resource.size()));
        EXPECT_EQ(readFile(target), resource.toStdString());
    }
}

// A link planted where the file goes is replaced; the file it pointed to is not written.
TEST(Resources, ExtractionReplacesALinkNotItsTarget)
{
    testsupport::PrivateTmpDir tmp;
    testsupport::TempDir outside;
    writeFile(outside.path() / "victim", "user data");
    const fs::path target = toPath(CQuorvaneApp::GetTempFolderPath()) / "temp.mht";
    fs::create_symlink(outside.path() / "victim", target);
    QString path;
    ASSERT_EQ(CQuorvaneApp::ExtractPreviewPage(path), 1);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(readFile(outside.path() / "victim"), "user data");
}

// A short write (here: a file size limit below the resource's size) is a failure, not a
// truncated template reported as written.
TEST(Resources, ShortWriteGivesEmptyPathAndRemovesTheFile)
{
    testsupport::PrivateTmpDir tmp;
    const fs::path work = toPath(CQuorvaneApp::GetTempFolderPath());
    ASSERT_GT(resourceBytes(IDR_TEMPLATE_PACKAGE).size(), 1024);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 1024;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString path = QStringLiteral("stale");
    const int result = CQuorvaneApp::ExtractTemplatePackage(path);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(path.isEmpty());
    EXPECT_FALSE(present(work / "Sample.Docm"));
}

TEST(WorkFolder, GetFileNameFromPath)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/home/a/b.docm", "b.docm"},                // a full path: the name after the last '/'
        {"b.docm", ""},                              // a bare name has no separator
        {"/home/a/", ""},                            // a path ending with '/'
        {"", ""},                                    //
        {"/b.docm", "b.docm"},                       // a file at the root
        {"/a/dir.with.dots/x", "x"},                 // dots in folder names do not count
        {"/a/back\\slash.docm", "back\\slash.docm"}, // only '/' separates
    };
    for (const auto& c : cases)
        EXPECT_EQ(CQuorvaneApp::GetFileNameFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
}
