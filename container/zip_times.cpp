// DOS date and time and clamped Unix times for the entries the ZIP writer writes.
#include "container/zip_times.h"

#include <ctime>

namespace container {

namespace {

bool toLocal(int64_t unixTime, std::tm& out)
{
    const std::time_t t = static_cast<std::time_t>(unixTime);
    return localtime_r(&t, &out) != nullptr;
}

} // namespace

uint32_t dosDateTime(int64_t unixTime)
{
    std::tm tm{};
    if (!toLocal(unixTime, tm) || tm.tm_year + 1900 < 1980)
        return (1u << 5 | 1u) << 16; // 1980-01-01 00:00:00
    if (tm.tm_year + 1900 > 2107)
        return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
    const uint32_t date = static_cast<uint32_t>((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    // A leap second (60) would overflow the 5-bit field of seconds / 2.
    const int seconds = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    const uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | seconds / 2);
    return date << 16 | time;
}

int64_t clampedUnixTime(int64_t unixTime)
{
    std::tm tm{};
    if (!toLocal(unixTime, tm))
        return unixTime < 0 ? 0 : static_cast<int64_t>(0x7FFFFFFF);
    const int year = tm.tm_year + 1900;
    if (year >= 1970 && year <= 2037)
        return unixTime < 0 ? 0 : unixTime;
    if (year < 1970) {
        tm.tm_year = 70;
        tm.tm_mon = 0;
        tm.tm_mday = 1;
    } else {
        tm.tm_year = 137;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
    }
    tm.tm_isdst = -1; // let the zone's rules say whether that day is in daylight-saving time
    const std::time_t clamped = std::mktime(&tm);
    return clamped < 0 ? 0 : static_cast<int64_t>(clamped);
}

} // namespace container
