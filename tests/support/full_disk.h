// A folder whose disk runs full when a test says so. Where this process may mount a file system
// (the superuser, as in CI), a small tmpfs is mounted on the folder and fill() takes every byte
// left on it, so the next write there fails with ENOSPC as on a real full disk. Elsewhere a
// file-size limit of the process stands in for it: fill() lowers the limit to 0, so every write
// that would make any file longer fails with EFBIG (SIGXFSZ is ignored meanwhile).
#pragma once

#include <filesystem>

namespace testsupport {

class FullDisk {
public:
    // Mounts a tmpfs of `bytes` on `folder` (which must exist) where that is allowed.
    FullDisk(std::filesystem::path folder, unsigned long long bytes);
    // Unmounts the tmpfs, or gives the process its file-size limit back.
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // Fills the tmpfs (a file "full disk filler" in the folder), or lowers the limit.
    void fill();
    // The errno a write fails with once the disk is full: ENOSPC, or EFBIG under the limit.
    int error() const;

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    bool m_limited = false;
    unsigned long long m_savedSoft = 0, m_savedHard = 0;
    void (*m_savedHandler)(int) = nullptr;
};

} // namespace testsupport
