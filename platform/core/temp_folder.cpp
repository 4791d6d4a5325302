// Creation and check of the per-user temporary folder, its fallback, and the opening of files
// below it relative to its descriptor.
#include "platform/core/temp_folder.h"

#include "platform/core/text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr const char* kFolderPrefix = "brenvoly-docm-repair-";

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string tempRoot()
{
    const char* dir = std::getenv("TMPDIR");
    return withoutTrailingSlashes((dir != nullptr && dir[0] == '/') ? dir : "/tmp");
}

// `folder` + '/' + `name`, with one '/' between them.
std::string under(const std::string& folder, const std::string& name)
{
    return folder == "/" ? folder + name : folder + '/' + name;
}

// The private folders handed out, each open since it was checked; openWorkFile resolves below
// them. A folder stays open for the rest of the process, so a path handed out before another
// folder was checked still resolves below its own; the oldest are let go beyond kMaxKept.
struct KeptFolder {
    std::string path; // ends with '/'
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

constexpr std::size_t kMaxKept = 8;

std::mutex g_keptMutex;
std::vector<KeptFolder> g_kept; // the latest last

// Makes the checked folder `fd` at `path` (no trailing '/') a kept one; takes `fd`.
void keep(const std::string& path, int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    const KeptFolder folder{path + '/', fd, st.st_dev, st.st_ino};
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->path != folder.path)
            continue;
        if (it->device == folder.device && it->inode == folder.inode) {
            close(fd);
            return;
        }
        // Made anew under the same name (deleted and created again by this program).
        close(it->fd);
        g_kept.erase(it);
        break;
    }
    if (g_kept.size() >= kMaxKept) {
        close(g_kept.front().fd);
        g_kept.erase(g_kept.begin());
    }
    g_kept.push_back(folder);
}

// Opens `path` as a folder without following a link in its last part and checks that it is a
// real folder of this user, setting its mode back to 0700 when looser. The descriptor, or -1.
int openOwnFolder(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
    if (ok && (st.st_mode & 077) != 0)
        ok = fchmod(fd, 0700) == 0;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when others cannot rename, replace or remove the entries of the folder `st` describes.
bool keepsEntriesSafe(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return false;
    // Its owner may always change its mode: only root and this user can be trusted with it.
    if (st.st_uid != 0 && st.st_uid != getuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The cache folder of this user: $XDG_CACHE_HOME when absolute, else $HOME/.cache; empty when
// neither is known.
std::string cacheFolder()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        return withoutTrailingSlashes(cache);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return under(withoutTrailingSlashes(home), ".cache");
    return {};
}

// The resolved path of `folder` (no links, no "." or ".." parts) when others cannot replace its
// entries (othersCannotReplaceEntries); else nothing. Later steps use the resolved path, so no
// link on the way (which might lie in a folder others may write) is looked up again.
std::optional<std::string> safeRoot(const std::string& folder)
{
    char* resolved = realpath(folder.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    const std::string path = resolved;
    std::free(resolved);
    // Walk down from the root without following anything: the path is the resolved one, and a
    // part swapped for a link meanwhile fails the walk.
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0;
    std::size_t start = 1;
    while (ok) {
        struct stat st {};
        ok = fstat(fd, &st) == 0 && keepsEntriesSafe(st);
        if (!ok || start >= path.size())
            break;
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        ok = fd >= 0;
    }
    if (fd >= 0)
        close(fd);
    if (!ok)
        return std::nullopt;
    return path;
}

} // namespace

bool othersCannotReplaceEntries(const std::string& folder)
{
    return safeRoot(folder).has_value();
}

std::u16string userTempFolder()
{
    // In a folder where others may rename entries (no sticky bit), ours could be swapped for
    // theirs between any check and any use.
    const std::optional<std::string> root = safeRoot(tempRoot());
    if (!root)
        return {};
    const std::string path = under(*root, kFolderPrefix + std::to_string(getuid()));
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Open without following a link and check what was opened, not the name: a link or a
    // folder that someone else planted under our name is refused.
    const int fd = openOwnFolder(path);
    if (fd < 0)
        return {};
    keep(path, fd);
    return fromFileName(path + '/');
}

std::u16string userFallbackFolder()
{
    static std::mutex mutex;
    static std::string folder; // no trailing '/'
    const std::lock_guard<std::mutex> lock(mutex);
    if (!folder.empty()) {
        if (const int fd = openOwnFolder(folder); fd >= 0) {
            keep(folder, fd);
            return fromFileName(folder + '/');
        }
        folder.clear();
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string cache = cacheFolder();
    std::vector<std::string> roots;
    if (runtime != nullptr && runtime[0] == '/')
        roots.push_back(withoutTrailingSlashes(runtime));
    roots.push_back(tempRoot());
    roots.emplace_back("/tmp");
    if (!cache.empty()) {
        // The cache folder is the user's own and may not exist yet.
        mkdir(cache.c_str(), 0700);
        roots.push_back(cache);
    }
    for (const std::string& candidate : roots) {
        const std::optional<std::string> root = safeRoot(candidate);
        if (!root)
            continue;
        std::string pattern = under(*root, std::string(kFolderPrefix) + "XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            continue;
        const int fd = openOwnFolder(pattern);
        if (fd < 0)
            continue;
        folder = pattern;
        keep(folder, fd);
        return fromFileName(folder + '/');
    }
    return {};
}

namespace {

// The folder in which `path` is to be opened or made, for a path below a kept folder: a
// descriptor of that folder, reached from the kept one without following a link (`owned` when
// the caller must close it), and the last part of the path ("." for the kept folder itself).
// False with errno set when a part cannot be entered or is "..". Called with g_keptMutex held.
bool resolveBelow(const KeptFolder& root, const std::string& path, int& dir, bool& owned, std::string& last)
{
    std::vector<std::string_view> parts;
    const std::string_view rest =
        path.size() > root.path.size() ? std::string_view(path).substr(root.path.size()) : std::string_view();
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos)
            end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            errno = EACCES;
            return false;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    dir = root.fd;
    owned = false;
    last = parts.empty() ? std::string(".") : std::string(parts.back());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name(parts[i]);
        const int next = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (owned)
            close(dir);
        if (next < 0) {
            errno = error;
            return false;
        }
        dir = next;
        owned = true;
    }
    return true;
}

// The kept folder that `path` lies in (the deepest one), or null.
const KeptFolder* keptFolderOf(const std::string& path)
{
    const KeptFolder* found = nullptr;
    for (const KeptFolder& folder : g_kept) {
        const bool below = path.compare(0, folder.path.size(), folder.path) == 0 || path + '/' == folder.path;
        if (below && (found == nullptr || folder.path.size() > found->path.size()))
            found = &folder;
    }
    return found;
}

// Runs `operation(dir, last)` in the folder where `path` is, as resolveBelow gives it, or
// `outside()` for a path below no kept folder.
template <typename Operation, typename Outside>
int atWorkPath(const std::string& path, Operation operation, Outside outside)
{
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    const KeptFolder* root = keptFolderOf(path);
    if (root == nullptr)
        return outside();
    int dir = -1;
    bool owned = false;
    std::string last;
    if (!resolveBelow(*root, path, dir, owned, last))
        return -1;
    const int result = operation(dir, last);
    const int error = errno;
    if (owned)
        close(dir);
    errno = error;
    return result;
}

} // namespace

int openWorkFile(const std::string& path, int flags, mode_t mode)
{
    return atWorkPath(
        path,
        [&](int dir, const std::string& last) {
            return openat(dir, last.c_str(), flags | (last == "." ? 0 : O_NOFOLLOW) | O_CLOEXEC, mode);
        },
        [&] { return open(path.c_str(), flags | O_CLOEXEC, mode); });
}

int makeWorkFolder(const std::string& path, mode_t mode)
{
    return atWorkPath(
        path, [&](int dir, const std::string& last) { return mkdirat(dir, last.c_str(), mode); },
        [&] { return mkdir(path.c_str(), mode); });
}

} // namespace platform
