// A folder whose disk runs full when a test says so.
#include "tests/support/full_disk.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

FullDisk::FullDisk(std::filesystem::path folder, unsigned long long bytes) : m_folder(std::move(folder))
{
    const std::string options = "size=" + std::to_string(bytes);
    // When mounting fails, as without the right to mount, m_mounted stays false and fill() falls
    // back to the file-size limit.
    m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

FullDisk::~FullDisk()
{
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
    if (m_limited) {
        const rlimit saved{m_savedSoft, m_savedHard};
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
}

void FullDisk::fill()
{
    if (m_mounted) {
        const std::string filler = (m_folder / "full disk filler").string();
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const std::vector<char> block(4096, 'f');
        // Writes 4096-byte blocks until write returns 0 or -1, which happens once the tmpfs has no
        // room left; the filler file stays, so the space stays taken.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        return;
    }
    // A repeated fill() returns here, so the limit and handler saved by the first call are not
    // overwritten by the lowered ones.
    if (m_limited)
        return;
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    m_savedSoft = saved.rlim_cur;
    m_savedHard = saved.rlim_max;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to 0 and the hard limit is kept, so the destructor can raise the
    // soft limit back.
    const rlimit none{0, saved.rlim_max};
    m_limited = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
}

int FullDisk::error() const
{
    return m_mounted ? ENOSPC : EFBIG;
}

} // namespace testsupport
