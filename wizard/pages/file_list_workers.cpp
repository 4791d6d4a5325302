// The two workers of the file-list page (Add files, Search files), the folder walk and the
// duplicate test.
//
// A worker never touches a widget. What it adds to the list, the bar position and the path
// line are collected and sent to the user-interface thread in batches (every kBatchItems new
// items, or a quarter of the list's length when that is more, so that a long list is not laid
// out again every few hundred rows; at least every kBatchInterval, and before every notice),
// without waiting for them; so the list ends the same, in the same order and with the same
// notices as when each file is shown on its own, at a small fraction of the cost. Notices are
// asked on the user-interface thread, modal to the page, while the worker waits for the answer;
// they and the end of the run come after every batch sent before them.
//
// A file is known by its identity (device and inode), looked up at its turn, which also tells
// whether it is still there; names are kept as bytes (wizard/app/file_names.h).
#include "wizard/pages/file_list_page.h"

#include "wizard/app/file_names.h"
#include "wizard/app/quorvane_app.h"

#include "platform/ui/gui_thread.h"
#include "platform/ui/handover_order.h"
#include "platform/ui/user_dialogs_qt.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using wizard::FileIdentity;

namespace {

constexpr int kBatchItems = 256;
constexpr qint64 kBatchInterval = 50; // milliseconds

constexpr char16_t kNotValid[] = u"Selected Docm file is not valid.";
constexpr char16_t kAlreadyListed[] = u"already exist in the list.";

// The canonical form of an existing path (links and "." / ".." parts resolved), or empty.
QString realPath(const QByteArray& native)
{
    char* resolved = realpath(native.constData(), nullptr);
    if (!resolved)
        return QString();
    QString result = wizard::decodeFileName(std::string_view(resolved));
    std::free(resolved);
    return result;
}

FileIdentity identityOf(const struct stat& st)
{
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

// The identity of the file `path` names (a link: the file it points to), or nothing when it
// names none.
std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat st {};
    if (::stat(wizard::encodeFileName(path).constData(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

// True for a canonical folder the search never enters: the kernel's views of processes,
// devices and system objects, whose trees are endless, change under the walk or block reads.
bool isSystemTree(const std::string& canonical)
{
    for (const char* tree : {"/proc", "/sys", "/dev"}) {
        const size_t length = std::char_traits<char>::length(tree);
        if (canonical.compare(0, length, tree) == 0 && (canonical.size() == length || canonical[length] == '/'))
            return true;
    }
    return false;
}

bool hasExtension(const char* name, const std::string& lowerExtension)
{
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    const char* extension = dot + 1;
    size_t i = 0;
    for (; extension[i] != '\0'; ++i) {
        if (i >= lowerExtension.size())
            return false;
        char c = extension[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lowerExtension[i])
            return false;
    }
    return i == lowerExtension.size();
}

// Looks found files up at their turn relative to their folder, which is opened once for the
// files found in it one after another, instead of looking up every folder of each path again.
class FoundFileLookup {
public:
    FoundFileLookup() = default;
    ~FoundFileLookup() { forget(); }
    FoundFileLookup(const FoundFileLookup&) = delete;
    FoundFileLookup& operator=(const FoundFileLookup&) = delete;

    // As identityOf(path).
    std::optional<FileIdentity> identity(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash < 0)
            return identityOf(path);
        const QStringView folder = QStringView(path).left(slash + 1);
        if (m_fd < 0 || folder != m_folder) {
            forget();
            m_folder = folder.toString();
            m_fd = ::open(wizard::encodeFileName(m_folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_fd < 0)
                return identityOf(path);
        }
        struct stat st {};
        if (fstatat(m_fd, wizard::encodeFileName(path.mid(slash + 1)).constData(), &st, 0) != 0)
            return std::nullopt;
        return identityOf(st);
    }

    // After a notice, which waits for the user: the folders are looked up anew.
    void forget()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_folder.clear();
    }

private:
    QString m_folder;
    int m_fd = -1;
};

} // namespace

// One run of a worker: the page, the batch on its way to the list and the per-run suppression
// of duplicate notices.
class FileListRun {
public:
    explicit FileListRun(CKelvaroAddMultipleFilesDlg* page) : m_page(page) { m_clock.start(); }

    // The page is alive for the whole run (it refuses to go while its worker lives); the
    // context only guards against the impossible.
    void onGui(const std::function<void()>& operation) { runOnGuiThread(operation, m_page); }

    void setRange(int upper)
    {
        onGui([this, upper] {
            m_page->m_progressBar->setRange32(0, upper);
            m_page->m_progressBar->setPos(0);
        });
    }

    // The file at `path` with the identity `key` becomes the last item of the list.
    void append(const QString& path, const FileIdentity& key, int barPosition)
    {
        m_page->m_listedKeys.push_back(key);
        m_page->m_listedSet.insert(key);
        m_items.append(path);
        m_barPosition = barPosition;
        m_path = path;
        m_hasPath = true;
        const qsizetype batch = std::max<qsizetype>(kBatchItems, qsizetype(m_page->m_listedKeys.size() / 4));
        if (m_items.size() >= batch || m_clock.elapsed() >= kBatchInterval)
            flush();
    }

    void setBarPosition(int position) { m_barPosition = position; }

    // Sends what is collected over to the list, the bar and the path line without waiting for
    // it: batches reach the user-interface thread in the order sent, before any later notice
    // or the end of the run (which wait for their turn).
    void flush()
    {
        m_clock.restart();
        if (m_items.isEmpty() && m_barPosition < 0 && !m_hasPath)
            return;
        CKelvaroAddMultipleFilesDlg* page = m_page;
        auto handOver = [page, items = std::move(m_items), position = m_barPosition,
                         path = m_hasPath ? m_path : QString(), hasPath = m_hasPath] {
            platform::handOverReceived(page);
            if (!items.isEmpty()) {
                const int first = page->m_listFiles->appendItems(items, 0);
                const int last = first + int(items.size()) - 1;
                // Each insertion brings the item that was last before it into view.
                if (last > 0)
                    page->ensureVisibleSoon(last - 1);
            }
            if (position >= 0)
                page->m_progressBar->setPos(position);
            if (hasPath)
                page->m_staticCurrentPath->setText(path);
        };
        platform::handOverSent(page);
        {
            const platform::HandOverPost post;
            QMetaObject::invokeMethod(page, std::move(handOver), Qt::QueuedConnection);
        }
        m_items = QStringList();
        m_barPosition = -1;
        m_hasPath = false;
    }

    void notice(const QString& text)
    {
        flush();
        onGui([this, &text] {
            messageBox(ownerWindow(m_page), text.toStdU16String(), kApplicationTitle, MB_OK | MB_ICONINFORMATION);
        });
    }

    // The duplicate notice, unless this run's user ticked "Do not show again" on one. True when
    // it was shown.
    bool duplicateNotice(const QString& path)
    {
        if (m_suppressDuplicates)
            return false;
        flush();
        const std::u16string text = path.toStdU16String() + kAlreadyListed;
        onGui([this, &text] {
            bool doNotShowAgain = false;
            const int button = messageBoxWithCheck(ownerWindow(m_page), text, kApplicationTitle,
                                                   MB_OK | MB_ICONINFORMATION, doNotShowAgain);
            if (button == IDOK && doNotShowAgain)
                m_suppressDuplicates = true;
        });
        return true;
    }

    // The end of every run: the bar at `finalPosition`, the page idle, the count line. Waits
    // until every batch is on the list, so the list is whole once the worker has ended.
    void finish(int finalPosition)
    {
        m_barPosition = finalPosition;
        flush();
        m_page->m_bSearchRunning = 0;
        onGui([this] { m_page->showIdleState(); });
    }

    CKelvaroAddMultipleFilesDlg* page() const { return m_page; }

private:
    CKelvaroAddMultipleFilesDlg* m_page;
    QStringList m_items;
    int m_barPosition = -1;
    QString m_path;
    bool m_hasPath = false;
    bool m_suppressDuplicates = false;
    QElapsedTimer m_clock;
};

unsigned CKelvaroAddMultipleFilesDlg::AddFilesThread(CKelvaroAddMultipleFilesDlg* page)
{
    FileListRun run(page);
    const QStringList chosen = page->m_arrChosenFiles;
    const int n = int(chosen.size());
    run.setRange(n);
    for (int k = 1; k <= n; ++k) {
        const QString& path = chosen[k - 1];
        const std::optional<FileIdentity> key = identityOf(path);
        if (!key || !page->m_listedSet.contains(*key)) {
            if (page->m_bSearchRunning.load() == 0)
                break;
            if (!key)
                run.notice(QString::fromUtf16(kNotValid));
            else
                run.append(path, *key, k);
        } else {
            (void)run.duplicateNotice(path);
        }
    }
    run.finish(n);
    return 1;
}

unsigned CKelvaroAddMultipleFilesDlg::SearchFilesThread(CKelvaroAddMultipleFilesDlg* page)
{
    FileListRun run(page);
    const QString folder = page->m_strSearchFolder;
    page->SearchFolder(folder, QStringLiteral("Docm"));

    const QStringList found = page->m_arrFoundFiles;
    const int count = int(found.size());
    run.setRange(count);
    FoundFileLookup lookup;
    for (int i = 0; i < count; ++i) {
        const QString& path = found[i];
        // Whether the file is still there and which it is, in one look at its turn.
        const std::optional<FileIdentity> key = lookup.identity(path);
        if (!key || !page->m_listedSet.contains(*key)) {
            if (page->m_bSearchRunning.load() == 0)
                break;
            if (!key) {
                run.notice(path + QString::fromUtf16(kNotValid));
                lookup.forget();
            } else {
                run.append(path, *key, i + 1);
            }
        } else if (run.duplicateNotice(path)) {
            lookup.forget();
        }
    }
    run.finish(count);
    return 1;
}

int CKelvaroAddMultipleFilesDlg::IsNotInList(const QString& path)
{
    const std::optional<FileIdentity> key = identityOf(path);
    return key && m_listedSet.contains(*key) ? 0 : 1;
}

namespace {

// What one folder search carries down its walk.
struct Walk {
    std::string canonical; // the searched folder's canonical path, to keep out of the system trees
    std::string extension; // in lower case
    const std::atomic<int>* running = nullptr;
    QString shownRoot; // the searched folder as chosen, ending with '/'
    QStringList* found = nullptr;
    // The folders walked so far: a folder met again through a bind mount (or a loop of them)
    // would give the same files once more, or for ever.
    QSet<FileIdentity> folders;
};

// Adds the open folder `dirFd` to the walked folders; false when it was walked already.
bool firstVisit(int dirFd, Walk& w)
{
    struct stat st {};
    if (fstat(dirFd, &st) != 0)
        return false;
    const qsizetype before = w.folders.size();
    w.folders.insert(identityOf(st));
    return w.folders.size() != before;
}

// The depth-first walk below the open folder `dirFd` (closed here). `relative` is the folder's
// path below the searched folder ("" for the folder itself, else ending with '/').
void walk(int dirFd, std::string& relative, Walk& w)
{
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    const size_t base = relative.size();
    try {
        while (w.running->load() != 0) {
            const dirent* entry = readdir(dir);
            if (!entry)
                break;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                relative.append(name);
                if (!(base == 0 && w.canonical == "/" && isSystemTree("/" + relative))) {
                    // O_NOFOLLOW: a folder swapped for a link since the listing is not entered.
                    const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (child >= 0 && firstVisit(child, w)) {
                        relative.push_back('/');
                        walk(child, relative, w);
                    } else if (child >= 0) {
                        close(child);
                    }
                }
                relative.resize(base);
            } else if (type == DT_REG && hasExtension(name, w.extension)) {
                relative.append(name);
                w.found->append(w.shownRoot + wizard::decodeFileName(relative));
                relative.resize(base);
            }
        }
    } catch (...) {
        // What was found stays; the level above goes on with its next entry.
        relative.resize(base);
    }
    closedir(dir);
}

} // namespace

void CKelvaroAddMultipleFilesDlg::SearchFolder(const QString& folder, const QString& extension)
{
    try {
        const QByteArray native = wizard::encodeFileName(folder);
        Walk w;
        w.canonical = wizard::encodeFileName(realPath(native)).toStdString();
        if (w.canonical.empty() || isSystemTree(w.canonical))
            return;
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        if (!firstVisit(fd, w)) {
            ::close(fd);
            return;
        }
        w.extension = extension.toLower().toStdString();
        w.running = &m_bSearchRunning;
        w.shownRoot = folder.endsWith(u'/') ? folder : folder + u'/';
        w.found = &m_arrFoundFiles;
        std::string relative;
        walk(fd, relative, w);
    } catch (...) {
        // The search ends with what it found.
    }
}
