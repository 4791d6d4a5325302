// Small helpers every benchmark uses: clocks, the system's path arguments and the process's
// peak memory.
#pragma once

#include "platform/core/text.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>

namespace bench {

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return seconds(std::chrono::steady_clock::now() - start);
}

// Wall-clock seconds that `run` takes.
inline double secondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return secondsSince(start);
}

// A path as the system's file arguments take it, and a folder with the trailing '/' its folder
// arguments expect.
inline std::u16string wide(const std::filesystem::path& p)
{
    return platform::fromUtf8(p.string());
}
inline std::u16string folderArg(const std::filesystem::path& p)
{
    return platform::fromUtf8(p.string() + "/");
}

// The highest resident set of this process so far, in KiB.
inline long peakRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace bench
