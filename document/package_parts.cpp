// Part moves and permanent deletion for the rebuild.
#include "document/package_parts.h"

#include "platform/core/text.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace document {

namespace {

bool exists(const std::string& path, struct stat& st)
{
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

void ReplacePackagePart(const std::u16string& source, const std::u16string& target)
{
    const std::string from = platform::toUtf8(source);
    const std::string to = platform::toUtf8(target);
    struct stat st {};
    if (!exists(from, st))
        return;
    if (exists(to, st)) {
        if (S_ISDIR(st.st_mode))
            ShellDeletePath(target);
        else
            ::unlink(to.c_str());
    }
    // rename() would replace a file target by itself; the target is deleted first all the same,
    // so that a folder and a file trade places the same way.
    (void)std::rename(from.c_str(), to.c_str());
}

bool ShellDeletePath(const std::u16string& path)
{
    const std::filesystem::path p(platform::toUtf8(path));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec)))
        return false;
    // remove_all removes a link itself and never descends through one.
    std::filesystem::remove_all(p, ec);
    return !ec;
}

} // namespace document
