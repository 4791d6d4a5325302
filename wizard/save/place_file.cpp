// Placing results into the user's folder, whole and under new names.
#include "wizard/save/place_file.h"

#include "wizard/app/file_names.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace save {

namespace {

// The longest name most Linux file systems take, in bytes.
constexpr qsizetype kNameMax = 255;
// How far the series " (2)", " (3)" ... goes before the folder counts as full of that name.
constexpr int kLastNumber = 9999;

// Every name handed to a system call here goes through this one conversion, so the byte length
// checked against kNameMax is the length of the bytes actually passed.
QByteArray encoded(const QString& name)
{
    return wizard::encodeFileName(name);
}

// Drops the last character of `text`, a surrogate pair as one.
void chopCharacter(QString& text)
{
    const qsizetype n = text.size();
    // A low surrogate preceded by a high one is chopped as a pair, so a cut never leaves half a
    // character: "a😀" (three QChars) becomes "a". Any other last character goes alone.
    text.chop(n >= 2 && text.at(n - 1).isLowSurrogate() && text.at(n - 2).isHighSurrogate() ? 2 : 1);
}

// Owns one descriptor and closes it on destruction or reset(); release() hands it over without
// closing it. Copying is deleted so that a descriptor is closed only once.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

QString randomTag()
{
    // Six random bytes become twelve lower-case hexadecimal digits, exactly the form
    // isHiddenPartName() accepts. When getrandom fails or returns short, std::random_device
    // refills all six bytes.
    std::array<unsigned char, 6> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
        std::random_device device;
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(device());
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()).toHex());
}

// ".<stem>.part-<random>", cut to fit.
QString hiddenName(const QString& stem)
{
    QString shortStem = stem;
    const QString tail = QStringLiteral(".part-") + randomTag();
    // Only the stem is shortened, so the random tail always stays whole. When even an empty stem
    // does not fit, the result is "." plus the tail.
    while (!shortStem.isEmpty() && encoded(u'.' + shortStem + tail).size() > kNameMax)
        chopCharacter(shortStem);
    return u'.' + shortStem + tail;
}

int copyBytes(int from, int to)
{
    for (;;) {
        // Both offsets are null, so the kernel advances the files' own positions, and the read
        // loop below can go on from where this stopped. A return of 0 means the source is at its
        // end.
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, std::size_t(1) << 30, 0);
        if (copied == 0)
            return 0;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Across file systems or on ones without the call: the plain loop from where it stands.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            break;
        // Any other failure ends the copy with its errno, the file's convention of 0 for success.
        return errno;
    }
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write() may take fewer bytes than asked, so the rest of the chunk is offered again; an
        // interrupted write retries the same part.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, std::size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
    }
}

// Opens a new file beside the names of `folderFd` to be copied into: a file without a name
// where the file system allows (nothing is ever seen of it unless it gets a name), else a new
// hidden file. `name` stays empty for the first kind.
int openBeside(int folderFd, const QString& stem, bool allowUnnamed, Fd& file, QString& name)
{
    // When write() passes m_hidden here, an empty name afterwards is what marks the copy as a file
    // without a name.
    name.clear();
    if (allowUnnamed) {
        // The file is created on the folder's file system with no entry in it. Any failure falls
        // through to hidden names.
        const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.reset(fd);
            return 0;
        }
    }
    // O_EXCL together with O_NOFOLLOW never opens an existing entry, a link included. Only EEXIST
    // leads to a fresh random name; after 100 clashes the answer is EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = hiddenName(stem);
        const int fd = ::openat(folderFd, encoded(candidate).constData(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.reset(fd);
            name = candidate;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

enum class Naming { Placed, Taken, Unsupported, Failed };

// Gives the finished file `file` (unnamed) or `hidden` the name `name`, failing when it exists.
Naming nameFile(int folderFd, int file, const QString& hidden, const QByteArray& name, int& error)
{
    int result;
    if (hidden.isEmpty()) {
        const QByteArray self = QByteArray("/proc/self/fd/") + QByteArray::number(file);
        // Linking through /proc gives the unnamed file its name, and linkat fails with EEXIST when
        // that name exists.
        result = ::linkat(AT_FDCWD, self.constData(), folderFd, name.constData(), AT_SYMLINK_FOLLOW);
        // ENOENT while /proc/self/fd itself is absent means /proc is not mounted, so no unnamed
        // file can be named here.
        if (result != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            return Naming::Unsupported;
    } else {
        const QByteArray from = encoded(hidden);
        result = ::renameat2(folderFd, from.constData(), folderFd, name.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // No exclusive rename here: a second name that cannot replace anything, then the
            // hidden name goes.
            result = ::linkat(folderFd, from.constData(), folderFd, name.constData(), 0);
            // The hidden name is removed only once the new name exists, so the file is never left
            // without a name.
            if (result == 0)
                ::unlinkat(folderFd, from.constData(), 0);
        }
    }
    if (result == 0)
        return Naming::Placed;
    // errno still holds the failure of the last call above; `error` is set only for Failed.
    if (errno == EEXIST)
        return Naming::Taken;
    error = errno;
    return Naming::Failed;
}

} // namespace

QString numberedName(const QString& stem, const QString& marker, const QString& suffix, int number)
{
    // Example: stem "report", marker " (repaired)", suffix ".docm" and number 3 give "report
    // (repaired) (3).docm"; number 1 leaves out " (3)".
    const QString tag = marker + (number > 1 ? QStringLiteral(" (%1)").arg(number) : QString()) + suffix;
    QString shortStem = stem;
    QString shortTag = tag;
    // The stem is cut first. Only once it is empty is the tag cut from its end, so the suffix goes
    // before the marker.
    while (encoded(shortStem + shortTag).size() > kNameMax) {
        if (!shortStem.isEmpty())
            chopCharacter(shortStem);
        else
            chopCharacter(shortTag);
    }
    return shortStem + shortTag;
}

void splitName(const QString& fileName, QString& stem, QString& suffix)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A dot at index -1 (none) or 0 (".bashrc") makes the whole name the stem. "a.tar.gz" splits
    // into "a.tar" and ".gz".
    if (dot <= 0) {
        stem = fileName;
        suffix.clear();
        return;
    }
    stem = fileName.left(dot);
    suffix = fileName.mid(dot);
}

WholeFile::~WholeFile()
{
    discard();
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : m_folderFd(other.m_folderFd)
    , m_fd(other.m_fd)
    , m_synced(other.m_synced)
    , m_hidden(std::move(other.m_hidden))
    , m_source(std::move(other.m_source))
    , m_stem(std::move(other.m_stem))
{
    // Emptying the source's descriptor and hidden name keeps its destructor's discard() from
    // closing or unlinking the copy this object now holds. m_folderFd is not owned, so it is
    // simply shared.
    other.m_fd = -1;
    other.m_hidden.clear();
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept
{
    if (this != &other) {
        // Any copy this object held before is taken away before the other's is taken over.
        discard();
        m_folderFd = other.m_folderFd;
        m_fd = other.m_fd;
        m_synced = other.m_synced;
        m_hidden = std::move(other.m_hidden);
        m_source = std::move(other.m_source);
        m_stem = std::move(other.m_stem);
        other.m_fd = -1;
        other.m_hidden.clear();
    }
    return *this;
}

void WholeFile::discard()
{
    // The hidden name is unlinked before the descriptor is closed. A file without a name vanishes
    // on close by itself.
    if (!m_hidden.isEmpty())
        ::unlinkat(m_folderFd, encoded(m_hidden).constData(), 0);
    m_hidden.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int WholeFile::write(int folderFd, const QString& sourcePath, const QString& stem)
{
    return write(folderFd, sourcePath, stem, true);
}

int WholeFile::write(int folderFd, const QString& sourcePath, const QString& stem, bool allowUnnamed)
{
    discard();
    m_folderFd = folderFd;
    // The source and stem are kept so that name() can write the copy again under a hidden name.
    m_source = sourcePath;
    m_stem = stem;
    // O_NOFOLLOW makes the open fail when the path ends in a link. fstat then checks the very file
    // that is copied.
    Fd source(::open(encoded(sourcePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        return errno;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    Fd file;
    if (const int error = openBeside(folderFd, stem, allowUnnamed, file, m_hidden))
        return error;
    m_fd = file.release();
    // A fresh copy always needs its fdatasync before it may be named.
    m_synced = false;
    if (const int error = copyBytes(source.get(), m_fd)) {
        // The partial copy, hidden or unnamed, is removed, so nothing of it stays in the folder.
        discard();
        return error;
    }
    // The disk starts on the copy now; sync() then has less to wait for. Only a hint: a failure
    // shows in sync().
    (void)::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return 0;
}

int WholeFile::sync()
{
    // EBADF when nothing was written or the copy was already discarded.
    if (m_fd < 0)
        return EBADF;
    // Repeated calls cost nothing: finishCopies() syncs and name() then calls sync() again.
    if (m_synced)
        return 0;
    if (::fdatasync(m_fd) != 0) {
        const int error = errno;
        discard();
        return error;
    }
    m_synced = true;
    return 0;
}

int WholeFile::name(const QString& marker, const QString& suffix, QString& placed)
{
    if (const int error = sync())
        return error;
    for (int number = 1; number <= kLastNumber; ++number) {
        const QString candidate = numberedName(m_stem, marker, suffix, number);
        int error = 0;
        switch (nameFile(m_folderFd, m_fd, m_hidden, encoded(candidate), error)) {
        case Naming::Placed:
            placed = candidate;
            // Clearing first keeps discard() from unlinking a name the file no longer carries;
            // discard() then only closes the descriptor.
            m_hidden.clear();
            discard();
            return 0;
        case Naming::Taken:
            continue;
        case Naming::Unsupported:
            // No way to name a file without a name: write it again under a hidden name.
            if (const int rewritten = write(m_folderFd, m_source, m_stem, false))
                return rewritten;
            // The rewrite gives the copy a hidden name, so the recursive call goes through
            // renameat2 and never returns Unsupported again; it starts the series at 1 once more.
            return name(marker, suffix, placed);
        case Naming::Failed:
            discard();
            return error;
        }
    }
    // All 9999 names of the series are taken: the copy is removed and EEXIST is returned.
    discard();
    return EEXIST;
}

int placeFileCopy(int folderFd, const QString& sourcePath, const QString& stem, const QString& marker,
                  const QString& suffix, QString& placed)
{
    // Should either step fail, the destructor's discard() removes whatever copy is left.
    WholeFile file;
    if (const int error = file.write(folderFd, sourcePath, stem))
        return error;
    return file.name(marker, suffix, placed);
}

int makeHiddenFolder(int folderFd, const QString& stem, QString& name, int& fd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = hiddenName(stem);
        const QByteArray bytes = encoded(candidate);
        // mkdirat fails on any existing name, which makes it exclusive; EEXIST retries with a new
        // random name.
        if (::mkdirat(folderFd, bytes.constData(), 0777) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        fd = ::openat(folderFd, bytes.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            ::unlinkat(folderFd, bytes.constData(), AT_REMOVEDIR);
            return error;
        }
        name = candidate;
        return 0;
    }
    return EEXIST;
}

namespace {

// The names inside a folder of `folderFd` (not "." and "..").
std::vector<QByteArray> listNames(int folderFd, const QByteArray& folder)
{
    std::vector<QByteArray> names;
    const int fd = ::openat(folderFd, folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return names;
    // On success the DIR takes over `fd`, so closedir() closes it; on failure it is closed by
    // hand. Every failure gives an empty list.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Without an exclusive rename: a new folder under the free name, the files moved into it.
int moveIntoNewFolder(int folderFd, const QByteArray& hidden, const QByteArray& name)
{
    // EEXIST here reaches publishHiddenFolder(), which then tries the next number.
    if (::mkdirat(folderFd, name.constData(), 0777) != 0)
        return errno;
    Fd from(::openat(folderFd, hidden.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd to(::openat(folderFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0 || to.get() < 0)
        return errno;
    for (const QByteArray& entry : listNames(folderFd, hidden)) {
        // Entries move one at a time, and the first failure stops the move with its errno.
        if (::renameat(from.get(), entry.constData(), to.get(), entry.constData()) != 0)
            return errno;
    }
    ::unlinkat(folderFd, hidden.constData(), AT_REMOVEDIR);
    return 0;
}

} // namespace

int publishHiddenFolder(int folderFd, const QString& hiddenName, const QString& stem, QString& placed)
{
    const QByteArray hidden = encoded(hiddenName);
    for (int number = 1; number <= kLastNumber; ++number) {
        // With an empty marker and suffix the series is "stem", "stem (2)", ...
        const QString name = numberedName(stem, QString(), QString(), number);
        const QByteArray bytes = encoded(name);
        if (::renameat2(folderFd, hidden.constData(), folderFd, bytes.constData(), RENAME_NOREPLACE) == 0) {
            placed = name;
            return 0;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        const int error = moveIntoNewFolder(folderFd, hidden, bytes);
        // The name is taken even by the slower route, so the next number is tried.
        if (error == EEXIST)
            continue;
        if (error == 0)
            placed = name;
        return error;
    }
    return EEXIST;
}

bool isHiddenPartName(const QByteArray& name)
{
    static constexpr char kTag[] = ".part-";
    constexpr qsizetype kTagLength = sizeof kTag - 1;
    constexpr qsizetype kDigits = 12;
    // The shortest match is 19 bytes: the dot, ".part-" and 12 digits, with an empty stem.
    // ".x.part-0123456789ab" passes.
    if (name.size() < 1 + kTagLength + kDigits || !name.startsWith('.'))
        return false;
    if (name.mid(name.size() - kDigits - kTagLength, kTagLength) != kTag)
        return false;
    for (qsizetype i = name.size() - kDigits; i < name.size(); ++i) {
        const char c = name[i];
        // Only lower-case digits count, as toHex() writes them in randomTag().
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int removeLeftovers(int folderFd, const struct timespec& before)
{
    int removed = 0;
    for (const QByteArray& name : listNames(folderFd, QByteArray("."))) {
        if (!isHiddenPartName(name))
            continue;
        struct stat info {};
        // Links are examined as links, so the type test below skips them.
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Seconds are compared first, then nanoseconds. An entry of a save still running in this
        // process was changed after `before` and is kept.
        const bool older = info.st_mtim.tv_sec < before.tv_sec ||
                           (info.st_mtim.tv_sec == before.tv_sec && info.st_mtim.tv_nsec < before.tv_nsec);
        if (!older || info.st_uid != ::geteuid() || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
            continue;
        removePlaced(folderFd, wizard::decodeFileName(name));
        // Counts each entry handed to removePlaced(), whether or not its removal succeeded.
        ++removed;
    }
    return removed;
}

void removePlaced(int folderFd, const QString& name)
{
    const QByteArray bytes = encoded(name);
    struct stat info {};
    if (::fstatat(folderFd, bytes.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(folderFd, bytes.constData(), 0);
        return;
    }
    const Fd folder(::openat(folderFd, bytes.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() >= 0) {
        // Entries are unlinked without AT_REMOVEDIR. The folder itself is then removed only when
        // this emptied it.
        for (const QByteArray& entry : listNames(folderFd, bytes))
            ::unlinkat(folder.get(), entry.constData(), 0);
    }
    ::unlinkat(folderFd, bytes.constData(), AT_REMOVEDIR);
}

} // namespace save
