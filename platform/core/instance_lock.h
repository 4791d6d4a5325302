// The machine-wide lock that marks a running instance of a program, in place of a named mutex:
// an advisory lock (flock) on a lock file in the system temporary folder, held for as long as
// the returned descriptor stays open. Every user's instance counts.
#pragma once

#include <string_view>

namespace platform {

struct InstanceLock {
    int fd = -1;        // the lock file's descriptor, open (and locked unless taken) or -1
    bool taken = false; // another process holds the lock: an instance is already running
    int error = 0;      // errno of a failure to open or lock; 0 when the lock was decided
};

// Opens (creating when absent, mode 0644 so that other users can lock it too) the lock file
// "/tmp/<name>" with every '/' and '\' of `name` turned into '_', and tries to take its lock
// without waiting. A lock file that is a link is refused (error ELOOP), and so is anything
// other than a regular file (a FIFO, a folder: error EINVAL), without waiting; `fd` is then -1.
// The caller closes `fd` (closing releases the lock). Note: two descriptors opened in one process are two holders.
// Test hook: where the environment variable DOCM_TEST_LOCK_DIR holds an absolute path, the lock
// file lies in that folder instead of /tmp (the checks that start the real program set it).
InstanceLock acquireInstanceLock(std::string_view name);

} // namespace platform
