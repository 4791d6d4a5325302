// The user's own temporary folder: made private, and refused when someone else's or a link.
#include "platform/core/temp_folder.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
