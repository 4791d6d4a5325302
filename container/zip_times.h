// The times of a ZIP entry: the DOS date and time of its headers and the Unix times of its
// extended-timestamp ("UT") extra field. Both read the process's time zone (call tzset first).
#pragma once

#include <cstdint>

namespace container {

// The DOS date and time of `unixTime` as local time: date in the high 16 bits (years since
// 1980, month, day), time in the low 16 bits (hours, minutes, seconds / 2). DOS dates run from
// 1980 to 2107: an earlier time gives 1980-01-01 00:00:00, a later one 2107-12-31 23:59:58.
[[nodiscard]] uint32_t dosDateTime(int64_t unixTime);

// The time written into the "UT" field: `unixTime` itself while its local year lies in
// 1970..2037; an earlier one becomes 1 January 1970 and a later one 31 December 2037, each at
// the same local time of day. A clamped time that still falls before 1970-01-01 00:00 UTC
// (east of Greenwich) gives 0.
[[nodiscard]] int64_t clampedUnixTime(int64_t unixTime);

} // namespace container
