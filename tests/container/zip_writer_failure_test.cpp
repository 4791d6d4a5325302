// The ZIP writer under a full disk and at the format's limits: a failed add leaves the package
// exactly as it was (or the writer refuses everything after it), and nothing ever wraps.
#include "container/zip_writer.h"
#include "platform/core/text.h"
#include "tests/container/zip_writer_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

std::u16string wide(const fs::path& path)
{
    return platform::fromUtf8(path.string());
}

std::string randomBytes(size_t size)
{
    std::mt19937 rng(42);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Lowers this process's file-size limit for its lifetime: a write past it fails with EFBIG
// (SIGXFSZ is ignored meanwhile), as on a disk that is full at that size.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST(ZipWriterFailure, FullDiskDropsTheFailedEntryAndLaterFilesStillFit)
{
    TempDir dir;
    const fs::path tree = dir.path() / "tree";
    writeFile(tree / "small.xml", "<small/>");
    writeFile(tree / "again.xml", "<again/>");
    writeFile(tree / "big.zip", randomBytes(200000)); // stored
    writeFile(tree / "big.bin", randomBytes(200000)); // deflated
    const fs::path package = dir.path() / "full.zip";

    ZipWriterHandle* handle = ZipWriterCreate(wide(package));
    ASSERT_NE(handle, nullptr);
    {
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(ZipWriterAddFile(u"small.xml", wide(tree / "small.xml"), handle), ZW_OK);
        const uint32_t good = handle->writer->m_bytesWritten;
        EXPECT_EQ(ZipWriterAddFile(u"big.zip", wide(tree / "big.zip"), handle), ZW_ERR_WRITE_FAILED);
        EXPECT_EQ(handle->writer->m_bytesWritten, good);
        EXPECT_EQ(fs::file_size(package), good) << "the failed entry's bytes must be cut off again";
        EXPECT_EQ(ZipWriterAddFile(u"big.bin", wide(tree / "big.bin"), handle), ZW_ERR_WRITE_FAILED);
        EXPECT_EQ(fs::file_size(package), good);
        EXPECT_EQ(ZipWriterAddFile(u"again.xml", wide(tree / "again.xml"), handle), ZW_OK);
        EXPECT_EQ(ZipWriterClose(handle), ZW_OK);
    }
    const ziptest::Package parsed = ziptest::parsePackage(readFile(package));
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[1].name, "again.xml");
    ziptest::checkWithPeers(package, tree);
}

TEST(ZipWriterFailure, CentralDirectoryThatCannotBeWrittenIsNotReportedAsWritten)
{
    TempDir dir;
    const fs::path file = dir.path() / "a.xml";
    writeFile(file, "<a/>");
    const fs::path package = dir.path() / "p.zip";
    ZipWriterHandle* handle = ZipWriterCreate(wide(package));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(ZipWriterAddFile(u"a.xml", wide(file), handle), ZW_OK);
    FileSizeLimit limit(handle->writer->m_bytesWritten + 10);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(ZipWriterClose(handle), ZW_ERR_WRITE_FAILED);
}

// /dev/full fails every write and cannot be cut back: the writer must refuse from then on.
TEST(ZipWriterFailure, WriterThatCannotRecoverRefusesEveryLaterCall)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    TempDir dir;
    const fs::path file = dir.path() / "a.xml";
    writeFile(file, "<a/>");
    ZipWriterHandle* handle = ZipWriterCreate(u"/dev/full");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ZipWriterAddFile(u"a.xml", wide(file), handle), ZW_ERR_WRITE_FAILED);
    ASSERT_TRUE(handle->writer->m_broken);
    // Refused before the file is even looked at.
    EXPECT_EQ(ZipWriterAddFile(u"missing.xml", wide(dir.path() / "missing.xml"), handle), ZW_ERR_WRITE_FAILED);
    EXPECT_EQ(ZipWriterClose(handle), ZW_ERR_WRITE_FAILED);
}

// The package may grow to exactly the format's limit, central directory and end record
// included, and not one byte beyond; an entry that would pass it is refused and cut off.
TEST(ZipWriterFailure, PackageNeverPassesTheOffsetLimit)
{
    TempDir dir;
    const fs::path tree = dir.path();
    writeFile(tree / "a.xml", std::string(3000, 'a'));
    writeFile(tree / "s.zip", std::string(100, 's'));
    writeFile(tree / "noise.bin", randomBytes(5000));
    const fs::path package = dir.path() / "limit.zip";
    ZipWriterHandle* handle = ZipWriterCreate(wide(package));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(ZipWriterAddFile(u"a.xml", wide(tree / "a.xml"), handle), ZW_OK);
    CZipWriter& w = *handle->writer;
    const uint64_t centralOfA = 46 + 5 + 9;
    // s.zip, stored: local header, name, extra, data; then both central headers and the end record.
    const uint64_t needed = w.m_bytesWritten + (30 + 5 + 17 + 100) + centralOfA + (46 + 5 + 9) + 22;
    w.m_maxPackageSize = needed - 1;
    EXPECT_EQ(ZipWriterAddFile(u"s.zip", wide(tree / "s.zip"), handle), ZW_ERR_WRITE_FAILED);
    // Deflated data is refused where it passes the limit, in the middle of the entry.
    w.m_maxPackageSize = w.m_bytesWritten + 3000;
    EXPECT_EQ(ZipWriterAddFile(u"noise.bin", wide(tree / "noise.bin"), handle), ZW_ERR_WRITE_FAILED);
    EXPECT_EQ(fs::file_size(package), w.m_bytesWritten);
    w.m_maxPackageSize = needed;
    EXPECT_EQ(ZipWriterAddFile(u"s.zip", wide(tree / "s.zip"), handle), ZW_OK);
    ASSERT_EQ(ZipWriterClose(handle), ZW_OK);
    EXPECT_EQ(fs::file_size(package), needed);
    EXPECT_EQ(ziptest::parsePackage(readFile(package)).entries.size(), 2u);
}

TEST(ZipWriterFailure, FileOf4GiBIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    const fs::path huge = dir.path() / "huge.bin";
    {
        const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const bool sparse = ftruncate(fd, off_t{1} << 32) == 0;
        close(fd);
        if (!sparse)
            GTEST_SKIP() << "the file system cannot hold a sparse file of 4 GiB";
    }
    const fs::path package = dir.path() / "p.zip";
    ZipWriterHandle* handle = ZipWriterCreate(wide(package));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ZipWriterAddFile(u"huge.bin", wide(huge), handle), ZW_ERR_OPEN_FAILED);
    EXPECT_EQ(handle->writer->m_bytesWritten, 0u);
    EXPECT_EQ(ZipWriterClose(handle), ZW_OK);
    EXPECT_EQ(fs::file_size(package), 22u);
}

TEST(ZipWriterFailure, The65536thEntryIsRefused)
{
    TempDir dir;
    const fs::path empty = dir.path() / "empty";
    writeFile(empty, "");
    const fs::path package = dir.path() / "many.zip";
    ZipWriterHandle* handle = ZipWriterCreate(wide(package));
    ASSERT_NE(handle, nullptr);
    char name[32];
    int failures = 0;
    for (int i = 0; i < 65535; ++i) {
        std::snprintf(name, sizeof name, "e%05d.zip", i); // stored: no encoder per entry
        failures += ZipWriterAddFile(platform::fromUtf8(name), wide(empty), handle) != ZW_OK;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ZipWriterAddFile(u"one-too-many.zip", wide(empty), handle), ZW_ERR_WRITE_FAILED);
    ASSERT_EQ(ZipWriterClose(handle), ZW_OK);
    const ziptest::Package parsed = ziptest::parsePackage(readFile(package));
    EXPECT_EQ(parsed.entries.size(), 65535u);
    if (testsupport::haveTool(testsupport::kPython3)) {
        EXPECT_EQ(testsupport::runCommand(std::string(testsupport::kPython3) +
                                          " -c \"import sys, zipfile; z = zipfile.ZipFile('" + package.string() +
                                          "'); sys.exit(len(z.namelist()) != 65535 or z.testzip() is not None)\""),
                  0);
    }
}

} // namespace
