// Folder listing in a fixed, case-blind order, and whole-file reads and writes.
#include "document/folder_listing.h"

#include "platform/core/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace document {

namespace {

// Upper-casing for ASCII only: every other byte, including each byte of a multi-byte UTF-8
// character, passes unchanged, so non-ASCII letters are ordered by their raw bytes.
unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Closes the descriptor when the scope ends, so each early return in readWholeFile releases it.
// Copying is deleted so that no two objects close the same descriptor.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

} // namespace

// Compares upper-cased bytes first, then puts the shorter name first, then falls back to plain
// bytes. "A" comes before "a" (0x41 < 0x61), and "a" comes before "_" because 'A' (0x41) is below
// '_' (0x5F).
bool lessWithoutCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = upper(static_cast<unsigned char>(a[i]));
        const unsigned char y = upper(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder)
{
    const int fd = platform::openWorkFile(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    bool failed = false;
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared first to tell
        // the two apart.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            failed = errno != 0;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW a link reports itself as a link, so it matches neither test
        // below and is dropped.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // vanished since the listing, or unreadable: nothing to add
        if (S_ISREG(st.st_mode))
            entries.push_back({std::string(name), false});
        else if (S_ISDIR(st.st_mode))
            entries.push_back({std::string(name), true});
    }
    ::closedir(dir); // closes fd too
    // A read error discards every entry gathered so far rather than returning part of the listing.
    if (failed)
        return std::nullopt;
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return lessWithoutCase(a.name, b.name); });
    return entries;
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    const int fd = platform::openWorkFile(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    FdCloser closer(fd);
    struct stat st {};
    // Only a regular file's size is its content length, and the buffer below is sized from it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        // If the file grows meanwhile, only the size fstat reported is read. An empty file yields
        // an empty string, not nullopt.
        if (n == 0)
            break; // the file shrank while we read
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool writeWholeFile(const std::string& path, std::string_view bytes)
{
    const std::string temp = path + ".rewrite";
    const int fd = platform::openWorkFile(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    std::size_t put = 0;
    bool ok = true;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    // The close runs even after a failed write, and its result counts because a file system may
    // report a failed write only at close.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    // The old file is untouched on any failure, and the sibling is removed.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace document
