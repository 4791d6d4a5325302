// The flock-based instance lock.
#include "platform/core/instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

InstanceLock acquireInstanceLock(std::string_view name)
{
    // Test hook: the checks that start the real program point DOCM_TEST_LOCK_DIR at a folder of
    // their own, so that a copy of the program running elsewhere on the machine neither refuses
    // their start nor is refused by it. Unset (always, outside those checks), the lock is /tmp's.
    const char* testFolder = std::getenv("DOCM_TEST_LOCK_DIR");
    std::string path = (testFolder != nullptr && testFolder[0] == '/') ? std::string(testFolder) + "/" : "/tmp/";
    for (const char c : name)
        path += (c == '/' || c == '\\') ? '_' : c;

    InstanceLock result;
    // Open an existing file first: in a sticky folder the kernel may refuse O_CREAT on a file
    // that another user created, though opening it to read is allowed. O_NONBLOCK: a FIFO
    // planted under the name would otherwise keep the open waiting for a writer for ever.
    constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 3 && result.fd < 0; ++attempt) {
        result.fd = open(path.c_str(), kOpenFlags);
        if (result.fd >= 0 || errno != ENOENT)
            break;
        result.fd = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0644);
        if (result.fd >= 0)
            fchmod(result.fd, 0644); // the umask must not keep other users from locking it
        else if (errno != EEXIST)
            break;
    }
    if (result.fd < 0) {
        result.error = errno;
        return result;
    }
    // Only a regular file is a lock file; anything else planted under its name is a failure.
    struct stat st {};
    const bool statFailed = fstat(result.fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode)) {
        result.error = statFailed ? errno : EINVAL;
        close(result.fd);
        result.fd = -1;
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
