// Entry times: DOS date and time as local time, Unix times clamped to 1970..2037, and both
// carried into the headers and "UT" fields of a written package.
#include "container/zip_times.h"
#include "container/zip_writer.h"
#include "platform/core/text.h"
#include "tests/container/zip_writer_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Central European time for the test's lifetime: UTC+1, UTC+2 in summer.
class CentralEuropeanTime : public ::testing::Test {
protected:
    // Saves any TZ already set, so TearDown can put it back or unset it.
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            m_old = tz, m_hadTz = true;
        // POSIX offsets count west of UTC, so "CET-1" is UTC+1; CEST is one hour more, from the
        // last Sunday of March (M3.5.0, at the default 02:00) to the last Sunday of October
        // (M10.5.0) at 03:00.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // Local-time conversions only see the new TZ after tzset.
        tzset();
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_hadTz = false;
};

// timegm reads the fields as UTC whatever TZ is set, so each expected value is fixed independently
// of the zone under test.
int64_t utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

// Packs DOS fields: years since 1980 from bit 25, month from 21, day from 16, hour from 11, minute
// from 5, and seconds halved in the low 5 bits; so 57 and 56 seconds pack alike, which is why the
// summer case expects :56.
uint32_t dos(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2);
}

// Each case traces a UTC instant through CET: 12:34:57 UTC in June is 14:34:56 in DOS; 23:30 UTC
// on 31 December 1999 is already 00:30 on 1 January 2000 locally. In the 1969 case the local time
// is in 1970, yet the Unix value is negative and clamps to 0.
TEST_F(CentralEuropeanTime, DosAndUnixTimes)
{
    struct Case {
        const char* what;
        int64_t time;
        uint32_t dosTime;
        int64_t unixTime;
    } cases[] = {
        {"summer, UTC+2", utc(2021, 6, 15, 12, 34, 57), dos(2021, 6, 15, 14, 34, 56), utc(2021, 6, 15, 12, 34, 57)},
        {"winter, UTC+1", utc(1999, 12, 31, 23, 30, 0), dos(2000, 1, 1, 0, 30, 0), utc(1999, 12, 31, 23, 30, 0)},
        {"before 1970: same time of day on 1 January 1970", utc(1960, 3, 1, 9, 0, 0), dos(1980, 1, 1, 0, 0, 0),
         utc(1970, 1, 1, 9, 0, 0)},
        {"1970, but before the epoch in UTC", utc(1969, 12, 31, 23, 30, 0), dos(1980, 1, 1, 0, 0, 0), 0},
        {"after 2037: same time of day on 31 December 2037", utc(2050, 7, 1, 6, 0, 0), dos(2050, 7, 1, 8, 0, 0),
         utc(2037, 12, 31, 7, 0, 0)},
        {"after 2107: last DOS time", utc(2110, 1, 1, 0, 0, 0), dos(2107, 12, 31, 23, 59, 58),
         utc(2037, 12, 31, 0, 0, 0)},
    };
    // Both conversions take the same instant; DOS time is local, the Unix time stays UTC but
    // clamped.
    for (const Case& c : cases) {
        EXPECT_EQ(container::dosDateTime(c.time), c.dosTime) << c.what;
        EXPECT_EQ(container::clampedUnixTime(c.time), c.unixTime) << c.what;
    }
}

TEST_F(CentralEuropeanTime, TimesReachTheHeadersAndExtraFields)
{
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "dated.xml";
    testsupport::writeFile(file, "<dated/>");
    const int64_t access = utc(2022, 1, 2, 3, 4, 5);
    const int64_t modification = utc(2021, 6, 15, 12, 34, 56);
    // utimensat takes the access time first, then the modification time.
    const timespec times[2] = {{static_cast<time_t>(access), 0}, {static_cast<time_t>(modification), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const fs::path package = dir.path() / "dated.zip";
    ZipWriterHandle* handle = ZipWriterCreate(platform::fromUtf8(package.string()));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(ZipWriterAddFile(u"dated.xml", platform::fromUtf8(file.string()), handle), ZW_OK);
    ASSERT_EQ(ZipWriterClose(handle), ZW_OK);

    const ziptest::Package parsed = ziptest::parsePackage(testsupport::readFile(package));
    ASSERT_EQ(parsed.entries.size(), 1u);
    const ziptest::CentralRecord& e = parsed.entries[0];
    // 12:34:56 UTC in June, CEST, gives 14:34:56 local in the header.
    EXPECT_EQ(e.dosDateTime, dos(2021, 6, 15, 14, 34, 56));
    // Reads a little-endian 32-bit value; the top byte is widened to uint32_t before the shift by
    // 24 so the shift is not done in int.
    auto u32At = [](const std::string& s, size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
                                     static_cast<unsigned char>(s[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24);
    };
    // The "UT" field is expected first: 2-byte id, 2-byte size, 1-byte flags, then times from
    // offset 5; the local copy has modification, access, creation, the central one only
    // modification.
    EXPECT_EQ(u32At(e.local.extra, 5), modification);
    EXPECT_EQ(u32At(e.local.extra, 9), access);
    EXPECT_EQ(u32At(e.extra, 5), modification);
    // Creation: the birth time or the status-change time, either of them from this test's run.
    const int64_t creation = u32At(e.local.extra, 13);
    // Creation is not set by utimensat, so it is only checked to lie within an hour of now.
    EXPECT_LE(std::abs(creation - static_cast<int64_t>(std::time(nullptr))), 3600);
}

} // namespace
