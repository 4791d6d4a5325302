// Collection of the image files of an unpacked package, for the thumbnails of a recovery run.
#include "wizard/app/quorvane_app.h"

#include <QFile>

#include <array>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compared in this order, without regard to the case of A to Z.
constexpr std::array<const char*, 7> kImageExtensions = {"jpg", "bmp", "png", "gif", "emf", "jpeg", "wmf"};

bool hasImageExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView extension = QStringView(name).mid(dot + 1);
    for (const char* candidate : kImageExtensions) {
        if (extension.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Appends the images under the open folder `dirFd` (which it closes), whose path is `folder`
// (ending with '/'). 1 when the walk ended normally, 0 when an exception ended it.
int collect(int dirFd, const QString& folder, QStringList& images)
{
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return 1;
    }
    int result = 1;
    try {
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            struct stat st {};
            // A link is neither followed nor collected: it may lead out of the package's folder
            // or back up to one of its own ancestors.
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
                continue;
            const QString path = folder + QFile::decodeName(name);
            if (S_ISDIR(st.st_mode)) {
                const int childFd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                // A nested walk cut short does not stop this one.
                if (childFd >= 0)
                    collect(childFd, path + u'/', images);
            } else if (S_ISREG(st.st_mode) && hasImageExtension(QFile::decodeName(name))) {
                images.append(path);
            }
        }
    } catch (...) {
        result = 0;
    }
    closedir(dir);
    return result;
}

} // namespace

int CQuorvaneApp::CollectImageFiles(const QString& folder)
{
    return CollectImageFiles(folder, m_arrImageFiles);
}

int CQuorvaneApp::CollectImageFiles(const QString& folder, QStringList& images)
{
    try {
        QByteArray native = QFile::encodeName(folder);
        while (native.size() > 1 && native.endsWith('/'))
            native.chop(1);
        const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return 1;
        return collect(fd, folder.endsWith(u'/') ? folder : folder + u'/', images);
    } catch (...) {
        return 0;
    }
}
