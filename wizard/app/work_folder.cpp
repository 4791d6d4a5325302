// The work folder "sRecDocmTmp": its path, its deletion, and the two embedded resources that the
// recovery runs write into it.
#include "wizard/app/quorvane_app.h"

#include "platform/core/temp_folder.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kWorkFolderName[] = "sRecDocmTmp";

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Deletes the entries of the open folder `dirFd` (which it closes), depth first. Every entry is
// examined and removed relative to its folder's descriptor without following a link, so a link
// to a folder is removed as a link, and a folder swapped for a link meanwhile is not entered.
void deleteEntries(int dirFd)
{
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat st {};
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int childFd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd >= 0)
                deleteEntries(childFd);
            unlinkat(dirFd, name, AT_REMOVEDIR);
        } else {
            unlinkat(dirFd, name, 0);
        }
    }
    closedir(dir);
}

// Opens `folder` as a folder without following a link in its last component.
int openFolder(const QString& folder)
{
    QByteArray path = nativePath(folder);
    // A trailing '/' would make the kernel follow a link named by the last component.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Writes all of `bytes` to `fd`, going on after partial writes. False on any error.
[[nodiscard]] bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Writes the resource `id` into `folder` as `fileName`; see ExtractPreviewPage.
int extractResource(int id, const QString& folder, const char* fileName, QString& path)
{
    path.clear();
    try {
        QFile resource(QStringLiteral(":/rcdata/%1").arg(id));
        if (!resource.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray bytes = resource.readAll();
        if (bytes.size() != resource.size())
            return 0;

        const QString target = folder + QLatin1String(fileName);
        const QByteArray native = nativePath(target);
        struct stat st {};
        if (lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
            unlink(native.constData());
        const int fd = open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return 0;
        const bool whole = writeAll(fd, bytes);
        // A full disk may show only when the file is closed.
        if (close(fd) != 0 || !whole) {
            unlink(native.constData());
            return 0;
        }
        path = target;
        return 1;
    } catch (...) {
        path.clear();
        return 0;
    }
}

} // namespace

QString CQuorvaneApp::GetTempFolderPath()
{
    const QString path = QString::fromStdU16String(platform::userTempFolder()) + QLatin1String(kWorkFolderName);
    // An existing folder is the normal case.
    mkdir(nativePath(path).constData(), 0700);
    return path + u'/';
}

void CQuorvaneApp::DeleteFolderContents(const QString& folder)
{
    const int fd = openFolder(folder);
    if (fd >= 0)
        deleteEntries(fd);
}

void CQuorvaneApp::DeleteTempFolder()
{
    const QString path = GetTempFolderPath();
    QByteArray native = nativePath(path);
    native.chop(1);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        DeleteFolderContents(path);
        rmdir(native.constData());
    }
}

int CQuorvaneApp::ExtractPreviewPage(QString& path)
{
    return ExtractPreviewPage(GetTempFolderPath(), path);
}

int CQuorvaneApp::ExtractTemplatePackage(QString& path)
{
    return ExtractTemplatePackage(GetTempFolderPath(), path);
}

int CQuorvaneApp::ExtractPreviewPage(const QString& folder, QString& path)
{
    return extractResource(IDR_BUSY_PAGE, folder, "temp.mht", path);
}

int CQuorvaneApp::ExtractTemplatePackage(const QString& folder, QString& path)
{
    return extractResource(IDR_TEMPLATE_PACKAGE, folder, "Sample.Docm", path);
}

QString CQuorvaneApp::GetFileNameFromPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    return path.mid(slash + 1);
}
