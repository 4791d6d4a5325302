// The memory a process can still take, from the kernel's own figures.
#include "document/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace document {
namespace {

// The override of tests: kNoOverride when unset.
constexpr std::uint64_t kNoOverride = UINT64_MAX;
std::atomic<std::uint64_t> g_testBudget{kNoOverride};

// The first number in the file, if it starts with one ("max" and the like give nothing).
std::optional<std::uint64_t> readNumber(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoull(word);
    } catch (...) {
        return std::nullopt;
    }
}

void keepLeast(std::optional<std::uint64_t>& least, std::uint64_t value)
{
    least = least ? std::min(*least, value) : value;
}

std::optional<std::uint64_t> systemAvailable()
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1)
            return static_cast<std::uint64_t>(kib) * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> addressSpaceRoom()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// The room under the limits of the control groups named in /proc/self/cgroup, at every level
// from the process's own group up to the root of the mounted hierarchy (a parent's limit binds
// the children; inside a container the mount may already be the process's own group).
std::optional<std::uint64_t> controlGroupRoom()
{
    std::optional<std::uint64_t> least;
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // "0::/path" (v2) or "4:memory:/path" (v1).
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string root, limitFile, usageFile;
        if (controllers.empty()) {
            root = "/sys/fs/cgroup";
            limitFile = "memory.max";
            usageFile = "memory.current";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            root = "/sys/fs/cgroup/memory";
            limitFile = "memory.limit_in_bytes";
            usageFile = "memory.usage_in_bytes";
        } else {
            continue;
        }
        for (;;) {
            const std::string folder = root + (path == "/" ? "" : path) + "/";
            const auto limit = readNumber(folder + limitFile);
            const auto usage = readNumber(folder + usageFile);
            if (limit && usage)
                keepLeast(least, *limit > *usage ? *limit - *usage : 0);
            if (path.empty() || path == "/")
                break;
            const std::size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    return least;
}

} // namespace

std::optional<std::uint64_t> availableMemory()
{
    const std::uint64_t test = g_testBudget.load();
    if (test != kNoOverride)
        return test;
    std::optional<std::uint64_t> least;
    for (const auto& room : {systemAvailable(), addressSpaceRoom(), controlGroupRoom()}) {
        if (room)
            keepLeast(least, *room);
    }
    return least;
}

bool partFitsInMemory(std::uint64_t partBytes)
{
    const std::optional<std::uint64_t> available = availableMemory();
    return !available || partBytes <= *available / kPartMemoryFactor;
}

void setAvailableMemoryForTesting(std::optional<std::uint64_t> bytes)
{
    g_testBudget.store(bytes ? std::min(*bytes, kNoOverride - 1) : kNoOverride);
}

} // namespace document
