// The work folder "sRecDocmTmp": its path, its deletion, and the two embedded resources that the
// recovery runs write into it.
#include "wizard/app/quorvane_app.h"

#include "wizard/app/file_names.h"

#include "platform/core/temp_folder.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kWorkFolderName[] = "sRecDocmTmp";
// A path under which nothing can ever be created (a file is no folder, for root too): the work
// folder's parent when no private folder can be had, so that every write fails instead of
// landing in the current folder or a folder someone else chose.
constexpr char kNowhere[] = "/dev/null/";

QByteArray nativePath(const QString& path)
{
    return wizard::encodeFileName(path);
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

// The folder the work folder lies in, with a trailing '/': the user's own temporary folder,
// else the fallback folder, else kNowhere.
QString workFolderParent()
{
    std::u16string folder = platform::userTempFolder();
    if (folder.empty())
        folder = platform::userFallbackFolder();
    return folder.empty() ? QString::fromLatin1(kNowhere) : QString::fromStdU16String(folder);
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
        const int fd = platform::openWorkFile(native.toStdString(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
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

std::mutex g_deletionHookMutex;
CQuorvaneApp::DeletionHook g_deletionHook;

// The deletions of DeleteTempFolderInBackground, each on a thread of its own; the program's end
// waits until all are done.
class BackgroundDeletions {
public:
    ~BackgroundDeletions()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_running == 0; });
    }
    // Deletes the folder `path` (no trailing '/') with its contents; throws when no thread can
    // be had.
    void start(const QByteArray& path)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_running;
        }
        CQuorvaneApp::DeletionHook hook;
        {
            const std::lock_guard<std::mutex> lock(g_deletionHookMutex);
            hook = g_deletionHook;
        }
        try {
            std::thread([this, path, hook = std::move(hook)] {
                if (hook)
                    hook(wizard::decodeFileName(path));
                const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0)
                    deleteEntries(fd);
                rmdir(path.constData());
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (--m_running == 0)
                    m_done.notify_all();
            }).detach();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            --m_running;
            throw;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_running = 0;
};

} // namespace

QString CQuorvaneApp::GetTempFolderPath()
{
    const QString path = workFolderParent() + QLatin1String(kWorkFolderName);
    // An existing folder is the normal case. The parent is a private folder of this user, so no
    // one else can have put anything under this name.
    platform::makeWorkFolder(nativePath(path).toStdString(), 0700);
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

CQuorvaneApp::DeletionHook CQuorvaneApp::setBackgroundDeletionHook(DeletionHook hook)
{
    const std::lock_guard<std::mutex> lock(g_deletionHookMutex);
    std::swap(g_deletionHook, hook);
    return hook;
}

void CQuorvaneApp::DeleteTempFolderInBackground()
{
    static BackgroundDeletions deletions;
    const QString path = GetTempFolderPath();
    QByteArray native = nativePath(path);
    native.chop(1);
    // Most often nothing is in it (it was deleted before and only made again by the path's
    // query): no thread for that.
    if (rmdir(native.constData()) == 0)
        return;
    QByteArray aside = native + "-XXXXXX";
    if (mkdtemp(aside.data()) == nullptr) {
        DeleteTempFolder();
        return;
    }
    if (rename(native.constData(), (aside + "/old").constData()) != 0) {
        rmdir(aside.constData());
        DeleteTempFolder();
        return;
    }
    try {
        deletions.start(aside);
    } catch (...) {
        // No thread could be had: the moved folder goes now.
        const int fd = openFolder(wizard::decodeFileName(aside));
        if (fd >= 0)
            deleteEntries(fd);
        rmdir(aside.constData());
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
