// The user's own temporary folder: made private, and refused when someone else's or a link.
#include "platform/core/temp_folder.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh folder, removed with its contents at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (fs::temp_directory_path() / "docmtest-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        setenv("TMPDIR", m_root.path().c_str(), 1);
        m_expected = m_root.path() / ("brenvoly-docm-repair-" + std::to_string(getuid()));
    }
    void TearDown() override
    {
        if (m_old.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_old.c_str(), 1);
    }

    ScratchDir m_root;
    fs::path m_expected;
    std::string m_old;
};

} // namespace

TEST_F(TempFolderTest, CreatedPrivateAndReturnedWithSeparator)
{
    EXPECT_EQ(platform::toUtf8(platform::userTempFolder()), m_expected.string() + "/");
    EXPECT_EQ(fs::status(m_expected).permissions(), fs::perms::owner_all);
    // A folder of ours with a looser mode is made private again.
    fs::permissions(m_expected, fs::perms::all);
    EXPECT_FALSE(platform::userTempFolder().empty());
    EXPECT_EQ(fs::status(m_expected).permissions(), fs::perms::owner_all);
}

TEST_F(TempFolderTest, PlantedLinkOrFileIsRefused)
{
    ScratchDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), m_expected);
    EXPECT_TRUE(platform::userTempFolder().empty());
    fs::remove(m_expected);
    std::FILE* file = std::fopen(m_expected.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(platform::userTempFolder().empty());
}

TEST_F(TempFolderTest, FolderOfAnotherUserIsRefused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "only root can make a folder that belongs to another user";
    fs::create_directory(m_expected);
    ASSERT_EQ(chown(m_expected.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(platform::userTempFolder().empty());
}

// A $TMPDIR in which others may rename or replace entries (writable by others without the sticky
// bit, itself or a folder above it, or owned by another user) could have our folder swapped for
// theirs between any check and any use: no folder is made there.
TEST_F(TempFolderTest, ARootWhereOthersMayReplaceEntriesIsRefused)
{
    struct Case {
        const char* what;
        mode_t rootMode;
        bool nested; // $TMPDIR is a private folder inside the root
        bool accepted;
    };
    const Case cases[] = {
        {"world-writable", 0777, false, false},
        {"group-writable", 0770, false, false},
        {"world-writable with the sticky bit", 01777, false, true},
        {"readable by all, written by its owner", 0755, false, true},
        {"a private folder inside a world-writable one", 0777, true, false},
        {"a private folder inside a sticky one", 01777, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path tmpdir = m_root.path();
        if (c.nested) {
            tmpdir /= "inner";
            fs::create_directory(tmpdir);
            fs::permissions(tmpdir, fs::perms::owner_all);
        }
        ASSERT_EQ(chmod(m_root.path().c_str(), c.rootMode), 0);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        const fs::path folder = tmpdir / m_expected.filename();
        EXPECT_EQ(platform::userTempFolder().empty(), !c.accepted);
        EXPECT_EQ(fs::exists(folder), c.accepted);
        EXPECT_EQ(platform::othersCannotReplaceEntries(tmpdir.string()), c.accepted);
        ASSERT_EQ(chmod(m_root.path().c_str(), 0700), 0);
        fs::remove_all(folder);
        if (c.nested)
            fs::remove_all(tmpdir);
    }
    if (getuid() == 0) {
        // Its owner may change its mode at any time.
        ASSERT_EQ(chmod(m_root.path().c_str(), 0755), 0);
        ASSERT_EQ(chown(m_root.path().c_str(), 65534, 65534), 0);
        EXPECT_TRUE(platform::userTempFolder().empty()) << "a folder of another user";
        EXPECT_FALSE(fs::exists(m_expected));
        ASSERT_EQ(chown(m_root.path().c_str(), 0, 0), 0);
    }
}

namespace {

bool createdAt(const std::string& path)
{
    const int fd = platform::openWorkFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace

// Below the checked folder, files are reached from its descriptor: a link at a file's name or in
// place of a folder is never followed, ".." never leaves it, and the folder swapped for a link
// after the check is still the one written.
TEST_F(TempFolderTest, WorkFilesAreReachedFromTheCheckedFolderOnly)
{
    const std::string folder = platform::toUtf8(platform::userTempFolder());
    ASSERT_FALSE(folder.empty());
    ScratchDir elsewhere;
    ASSERT_EQ(platform::makeWorkFolder(folder + "work", 0700), 0);
    EXPECT_TRUE(createdAt(folder + "work/a.txt"));

    const fs::path victim = elsewhere.path() / "victim";
    std::ofstream(victim) << "the user's own file";
    fs::create_symlink(victim, m_expected / "work" / "output.html");
    EXPECT_EQ(platform::openWorkFile(folder + "work/output.html", O_WRONLY | O_TRUNC), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(fs::file_size(victim), 19u);

    fs::create_directory_symlink(elsewhere.path(), m_expected / "work" / "sub");
    EXPECT_FALSE(createdAt(folder + "work/sub/x"));
    EXPECT_EQ(platform::makeWorkFolder(folder + "work/sub/y", 0700), -1);
    EXPECT_FALSE(createdAt(folder + "work/../../escape"));
    EXPECT_FALSE(fs::exists(m_root.path() / "escape"));

    const fs::path moved = m_root.path() / "moved";
    fs::rename(m_expected, moved);
    fs::create_directory_symlink(elsewhere.path(), m_expected);
    EXPECT_TRUE(createdAt(folder + "work/b.txt"));
    EXPECT_EQ(platform::makeWorkFolder(folder + "made", 0700), 0);
    EXPECT_TRUE(fs::exists(moved / "work" / "b.txt"));
    EXPECT_TRUE(fs::is_directory(moved / "made"));
    EXPECT_EQ(fs::directory_iterator(elsewhere.path())->path(), victim) << "only the victim is there";
    EXPECT_FALSE(fs::exists(elsewhere.path() / "work"));
    fs::remove(m_expected);
}
