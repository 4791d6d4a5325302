// The flock-based instance lock.
#include "platform/core/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

InstanceLock acquireInstanceLock(std::string_view name)
{
    std::string path = "/tmp/";
    for (const char c : name)
        path += (c == '/' || c == '\\') ? '_' : c;

    InstanceLock result;
    // Open an existing file first: in a sticky folder the kernel may refuse O_CREAT on a file
    // that another user created, though opening it to read is allowed.
    for (int attempt = 0; attempt < 3 && result.fd < 0; ++attempt) {
        result.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (result.fd >= 0 || errno != ENOENT)
            break;
        result.fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (result.fd >= 0)
            fchmod(result.fd, 0644); // the umask must not keep other users from locking it
        else if (errno != EEXIST)
            break;
    }
    if (result.fd < 0) {
        result.error = errno;
        return result;
    }
    if (flock(result.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            result.taken = true;
        else
            result.error = errno;
    }
    return result;
}

} // namespace platform
