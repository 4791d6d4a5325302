// The two workers of the file-list page (Add files, Search files), the folder walk and the
// duplicate test.
//
// A worker never touches a widget. What it adds to the list, the bar position and the path
// line are collected and sent to the user-interface thread in batches (every kBatchItems new
// items or kBatchInterval, whichever comes first, and before every notice), without waiting
// for them; so the list ends the same, in the same order and with the same notices as when
// each file is shown on its own, at a small fraction of the cost. Notices are asked on the
// user-interface thread, modal to the page, while the worker waits for the answer; they and
// the end of the run come after every batch sent before them.
#include "wizard/pages/file_list_page.h"

#include "wizard/app/quorvane_app.h"

#include "platform/ui/gui_thread.h"
#include "platform/ui/handover_order.h"
#include "platform/ui/user_dialogs_qt.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QMetaObject>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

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
    QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

// Appends `name` to `folder` with one '/' between them.
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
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

} // namespace

// One run of a worker: the page, the batch on its way to the list, the per-run suppression of
// duplicate notices and the cache of canonical folders.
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

    // The file at `path` with the canonical path `key` becomes the last item of the list.
    void append(const QString& path, const QString& key, int barPosition)
    {
        m_page->m_listedKeys.push_back(key);
        m_page->m_listedSet.insert(key);
        m_items.append(path);
        m_barPosition = barPosition;
        m_path = path;
        m_hasPath = true;
        if (m_items.size() >= kBatchItems || m_clock.elapsed() >= kBatchInterval)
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

    // The duplicate notice, unless this run's user ticked "Do not show again" on one.
    void duplicateNotice(const QString& path)
    {
        if (m_suppressDuplicates)
            return;
        flush();
        const std::u16string text = path.toStdU16String() + kAlreadyListed;
        onGui([this, &text] {
            bool doNotShowAgain = false;
            const int button = messageBoxWithCheck(ownerWindow(m_page), text, kApplicationTitle,
                                                   MB_OK | MB_ICONINFORMATION, doNotShowAgain);
            if (button == IDOK && doNotShowAgain)
                m_suppressDuplicates = true;
        });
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

    // The canonical path of a chosen file for the duplicate test, and whether it exists. The
    // folder part is resolved once per folder; the name itself only when it is a link.
    QString keyOf(const QString& path, bool& exists)
    {
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        exists = lstat(native.constData(), &st) == 0;
        if (exists && S_ISLNK(st.st_mode)) {
            const QString resolved = realPath(native);
            exists = !resolved.isEmpty();
            return exists ? resolved : QDir::cleanPath(path);
        }
        const qsizetype slash = path.lastIndexOf(u'/');
        if (!exists || slash < 0)
            return QDir::cleanPath(path);
        const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
        auto it = m_canonicalFolders.find(folder);
        if (it == m_canonicalFolders.end())
            it = m_canonicalFolders.insert(folder, realPath(QFile::encodeName(folder)));
        const QString name = path.mid(slash + 1);
        return it->isEmpty() || name.isEmpty() || name == u"." || name == u".." ? QDir::cleanPath(path)
                                                                                : joined(*it, name);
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
    QHash<QString, QString> m_canonicalFolders;
};

unsigned CKelvaroAddMultipleFilesDlg::AddFilesThread(CKelvaroAddMultipleFilesDlg* page)
{
    FileListRun run(page);
    const QStringList chosen = page->m_arrChosenFiles;
    const int n = int(chosen.size());
    run.setRange(n);
    for (int k = 1; k <= n; ++k) {
        const QString& path = chosen[k - 1];
        bool exists = false;
        const QString key = run.keyOf(path, exists);
        if (!page->m_listedSet.contains(key)) {
            if (page->m_bSearchRunning.load() == 0)
                break;
            if (!exists)
                run.notice(QString::fromUtf16(kNotValid));
            else
                run.append(path, key, k);
        } else {
            run.duplicateNotice(path);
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

    // Found paths are the folder as chosen followed by the path below it; the walk never
    // follows a link, so the canonical folder followed by the same path is canonical too.
    const QString shownRoot = folder.endsWith(u'/') ? folder : folder + u'/';
    QString canonicalRoot = realPath(QFile::encodeName(folder));
    if (!canonicalRoot.endsWith(u'/'))
        canonicalRoot += u'/';
    const QStringList found = page->m_arrFoundFiles;
    const int count = int(found.size());
    run.setRange(count);
    for (int i = 0; i < count; ++i) {
        const QString& path = found[i];
        const QString key = canonicalRoot + path.mid(shownRoot.size());
        if (!page->m_listedSet.contains(key)) {
            if (page->m_bSearchRunning.load() == 0)
                break;
            struct stat st {};
            if (lstat(QFile::encodeName(path).constData(), &st) != 0)
                run.notice(path + QString::fromUtf16(kNotValid));
            else
                run.append(path, key, i + 1);
        } else {
            run.duplicateNotice(path);
        }
    }
    run.finish(count);
    return 1;
}

int CKelvaroAddMultipleFilesDlg::IsNotInList(const QString& path)
{
    FileListRun run(this);
    bool exists = false;
    return m_listedSet.contains(run.keyOf(path, exists)) ? 0 : 1;
}

namespace {

// The depth-first walk below the open folder `dirFd` (closed here). `relative` is the folder's
// path below the searched folder ("" for the folder itself, else ending with '/'); `canonical`
// is the searched folder's canonical path, used only to keep out of the system trees.
void walk(int dirFd, std::string& relative, const std::string& canonical, const std::string& extension,
          const std::atomic<int>& running, const QString& shownRoot, QStringList& found)
{
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    const size_t base = relative.size();
    try {
        while (running.load() != 0) {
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
                if (!(base == 0 && canonical == "/" && isSystemTree("/" + relative))) {
                    // O_NOFOLLOW: a folder swapped for a link since the listing is not entered.
                    const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (child >= 0) {
                        relative.push_back('/');
                        walk(child, relative, canonical, extension, running, shownRoot, found);
                    }
                }
                relative.resize(base);
            } else if (type == DT_REG && hasExtension(name, extension)) {
                relative.append(name);
                found.append(shownRoot + QFile::decodeName(relative.c_str()));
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
        const QByteArray native = QFile::encodeName(folder);
        const QString canonicalFolder = realPath(native);
        const std::string canonical = QFile::encodeName(canonicalFolder).toStdString();
        if (canonical.empty() || isSystemTree(canonical))
            return;
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        std::string relative;
        walk(fd, relative, canonical, extension.toLower().toStdString(), m_bSearchRunning,
             folder.endsWith(u'/') ? folder : folder + u'/', m_arrFoundFiles);
    } catch (...) {
        // The search ends with what it found.
    }
}
