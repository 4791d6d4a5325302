// Creation and check of the per-user temporary folder.
#include "platform/core/temp_folder.h"

#include "platform/core/text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kFolderPrefix = "brenvoly-docm-repair-";

std::string tempRoot()
{
    const char* dir = std::getenv("TMPDIR");
    std::string root = (dir != nullptr && dir[0] == '/') ? dir : "/tmp";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

} // namespace

std::u16string userTempFolder()
{
    const uid_t uid = getuid();
    std::string path = tempRoot();
    if (path != "/")
        path += '/';
    path += kFolderPrefix + std::to_string(uid);

    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Open without following a link and check what was opened, not the name: a link or a
    // folder that someone else planted under our name is refused.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    if (ok && (st.st_mode & 077) != 0)
        ok = fchmod(fd, 0700) == 0;
    close(fd);
    if (!ok)
        return {};
    return fromUtf8(path + '/');
}

} // namespace platform
