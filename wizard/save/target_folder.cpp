// Testing and opening the target folder of a save.
#include "wizard/save/target_folder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace save {

namespace {

// Fills the %1 in a UTF-8 notice with the folder path.
QString noticeFor(const char* text, const QString& folder)
{
    return QString::fromUtf8(text).arg(folder);
}

// The canonical path of the opened folder, as the kernel resolved it.
QString openedPath(int fd)
{
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}

// True when path is the folder itself or lies below it. The added slash keeps "/a/bc" from
// counting as inside "/a/b". An empty side gives false, so a work folder that cannot be resolved
// never blocks a target.
bool isWithin(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

} // namespace

TargetFolder::~TargetFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

TargetFolder::TargetFolder(TargetFolder&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_problem(std::move(other.m_problem))
{
    // Leaves the moved-from object not open, so its destructor does not close the handle now owned
    // here.
    other.m_fd = -1;
}

TargetFolder& TargetFolder::operator=(TargetFolder&& other) noexcept
{
    // Without this guard, a self-move would close the handle and then keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_problem = std::move(other.m_problem);
        other.m_fd = -1;
    }
    return *this;
}

TargetFolder TargetFolder::open(const QString& path, const QString& workFolder)
{
    TargetFolder target;
    // A path of only spaces counts as not chosen, so m_path stays empty and the object stays not
    // open.
    if (path.trimmed().isEmpty()) {
        target.m_problem = QStringLiteral("Please choose the folder to save the repaired file(s) in.");
        return target;
    }
    // A relative path resolves against the current folder, but links stay unresolved, so notices
    // show the path as given.
    target.m_path = QFileInfo(path).absoluteFilePath();
    const QByteArray name = QFile::encodeName(target.m_path);

    struct stat info {};
    // stat follows links, so a link to a folder passes. EACCES means the folder cannot be reached;
    // any other error is reported as a missing folder.
    if (::stat(name.constData(), &info) != 0) {
        target.m_problem =
            errno == EACCES
                ? noticeFor("You may not save files in the folder \"%1\". Please choose another folder.", target.m_path)
                : noticeFor("The folder \"%1\" does not exist. Please choose an existing folder.", target.m_path);
        return target;
    }
    if (!S_ISDIR(info.st_mode)) {
        target.m_problem = noticeFor(
            "\"%1\" is a file, not a folder. Please choose a folder to save the repaired file(s) in.", target.m_path);
        return target;
    }
    // A path handle is enough to create files in the folder and needs no right to list it.
    const int fd = ::open(name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat opened {};
    // These tests check the opened handle itself, since the path may have changed since stat.
    // faccessat on "." with the effective IDs asks for the rights to create entries and reach
    // them.
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode) ||
        ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        if (fd >= 0)
            ::close(fd);
        target.m_problem =
            noticeFor("You may not save files in the folder \"%1\". Please choose another folder.", target.m_path);
        return target;
    }
    // The work folder is compared with the kernel's path for the handle, so a link into it is
    // caught too.
    const QString work = QFileInfo(workFolder).canonicalFilePath();
    if (isWithin(openedPath(fd), work)) {
        ::close(fd);
        target.m_problem = noticeFor("The folder \"%1\" holds the program's work files, which are deleted after "
                                     "saving. Please choose another folder.",
                                     target.m_path);
        return target;
    }
    // The handle now belongs to target and is closed by its destructor.
    target.m_fd = fd;
    return target;
}

} // namespace save
