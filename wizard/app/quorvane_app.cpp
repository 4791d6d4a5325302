// The application object's life (start-up, shut-down), its help and about-box services, and the
// single-instance guard.
#include "wizard/app/quorvane_app.h"

#include "platform/core/instance_lock.h"
#include "platform/core/user_dialogs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <atomic>
#include <climits>
#include <mutex>
#include <unistd.h>

#ifndef DOCM_PRODUCT_PAGE
#define DOCM_PRODUCT_PAGE "Brenvoly Docm Repair.html"
#endif

namespace {

constexpr char16_t kSecondInstanceNotice[] = u"Another instance of application is already running";
constexpr char16_t kMissingHelpNotice[] =
    u"Brenvoly Docm Recovery help file not found, please re-install the software.";
constexpr char kHelpFileName[] = "Brenvoly Docm Repair.chm";

// Holds the first guard constructed in the process; the constructor installs itself only while the
// slot is null, so a later guard never replaces it.
std::atomic<const CSingleInstanceGuard*> g_processGuard{nullptr};

// One mutex guards all three hook slots; each slot is empty until a setter fills it.
std::mutex g_hookMutex;
CQuorvaneApp::Hook g_commonSetUp;
CQuorvaneApp::PageRunner g_mainPageRunner;
CQuorvaneApp::Hook g_aboutBoxRunner;

// Exchanges under the lock and hands back the hook that was installed before, or an empty one.
template <typename T> T swapHook(T& slot, T hook)
{
    std::lock_guard lock(g_hookMutex);
    std::swap(slot, hook);
    return hook;
}

// Returns a copy, so the caller runs the hook after the lock is released and the hook may itself
// install hooks without deadlock.
template <typename T> T readHook(const T& slot)
{
    std::lock_guard lock(g_hookMutex);
    return slot;
}

// The program's own folder with a trailing '/', from /proc/self/exe; empty when unreadable.
QString programFolder()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, and a result that fills the whole buffer may be cut
    // short, so only 1 to PATH_MAX-1 bytes count as a path.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer))
        return {};
    const QString path = QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
    // Keeps everything up to and including the last '/', e.g. "/opt/app/bin/wizard" gives
    // "/opt/app/bin/"; a path with no '/' gives lastIndexOf -1, so left(0) is empty.
    return path.left(path.lastIndexOf(u'/') + 1);
}

// Told when the desktop has no program for the help file: what it needs, and where to get it.
constexpr char16_t kNoHelpViewerNotice[] =
    u"The help cannot be shown: a help viewer for CHM files is needed. Install one, for instance the "
    u"package xchm (sudo apt install xchm), then choose Help again.";

// Whether the desktop has a program for CHM files, as xdg-open looks for one: a desktop entry
// (".desktop") in the "applications" folder of $XDG_DATA_HOME or of a folder of
// $XDG_DATA_DIRS whose MimeType lists the CHM type or its alias.
bool desktopHasHelpViewer()
{
    QStringList folders;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or empty variable falls back to the default folders of the XDG base-directory
    // rules.
    folders << (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    folders << (dirs.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : dirs).split(u':', Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        // Entries in subfolders of "applications" count as well.
        QDirIterator entries(folder + QStringLiteral("/applications"), {QStringLiteral("*.desktop")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            QFile entry(entries.next());
            if (!entry.open(QIODevice::ReadOnly))
                continue;
            while (!entry.atEnd()) {
                // trimmed drops the line end and surrounding blanks, so an indented key still
                // matches.
                const QByteArray line = entry.readLine().trimmed();
                if (!line.startsWith("MimeType="))
                    continue;
                // mid(9) skips the nine characters of "MimeType="; "MimeType=application/x-chm;"
                // splits into "application/x-chm" and an empty last item.
                const QList<QByteArray> types = line.mid(9).split(';');
                if (types.contains("application/vnd.ms-htmlhelp") || types.contains("application/x-chm"))
                    return true;
            }
        }
    }
    return false;
}

void notify(const char16_t* text)
{
    platform::messageBox(nullptr, text, kApplicationTitle, platform::MB_OK | platform::MB_ICONINFORMATION);
}

} // namespace

CSingleInstanceGuard::CSingleInstanceGuard(const char* lockName)
{
    const platform::InstanceLock lock = platform::acquireInstanceLock(lockName);
    m_hMutex = lock.fd;
    // A lock held by another process is stored as 183 so that IsAlreadyRunning sees it; otherwise
    // the lock's own error code is kept.
    m_dwLastError = lock.taken ? kErrorAlreadyExists : static_cast<unsigned long>(lock.error);
    const CSingleInstanceGuard* none = nullptr;
    g_processGuard.compare_exchange_strong(none, this);
}

CSingleInstanceGuard::~CSingleInstanceGuard()
{
    const CSingleInstanceGuard* self = this;
    // Clears the process's guard only when it is this object, so destroying a second guard leaves
    // the first one registered.
    g_processGuard.compare_exchange_strong(self, nullptr);
    if (m_hMutex >= 0) {
        // Closing the descriptor releases the lock for the next instance.
        close(m_hMutex);
        m_hMutex = -1;
    }
}

const CSingleInstanceGuard* CSingleInstanceGuard::processGuard()
{
    return g_processGuard.load();
}

CQuorvaneApp::CQuorvaneApp()
{
    platform::registerApplication(this);
}

CQuorvaneApp::~CQuorvaneApp()
{
    // Unregisters only while still registered, so an application object registered later is left
    // in place.
    if (platform::currentApplication() == this)
        platform::registerApplication(nullptr);
}

CQuorvaneApp* CQuorvaneApp::current()
{
    // Null when nothing is registered or the registered object is no CQuorvaneApp.
    return dynamic_cast<CQuorvaneApp*>(platform::currentApplication());
}

int CQuorvaneApp::InitInstance()
{
    if (const Hook setUp = readHook(g_commonSetUp))
        setUp();
    const CSingleInstanceGuard* guard = CSingleInstanceGuard::processGuard();
    // Without a guard the program starts as if it were alone.
    if (guard != nullptr && guard->IsAlreadyRunning()) {
        notify(kSecondInstanceNotice);
    } else if (const PageRunner runMainPage = readHook(g_mainPageRunner)) {
        runMainPage(*this);
    }
    return 0;
}

int CQuorvaneApp::ExitInstance()
{
    return 0;
}

void CQuorvaneApp::OpenHelpFile()
{
    const QString path = programFolder() + QLatin1String(kHelpFileName);
    // Only checks that the file exists, not that it can be read.
    if (access(QFile::encodeName(path).constData(), F_OK) != 0) {
        notify(kMissingHelpNotice);
        return;
    }
    if (!desktopHasHelpViewer()) {
        notify(kNoHelpViewerNotice);
        return;
    }
    // Whether the viewer then shows the file is the desktop's affair.
    (void)platform::shellOpen(path.toStdU16String());
}

void CQuorvaneApp::ShowAboutBox()
{
    if (const Hook runAboutBox = readHook(g_aboutBoxRunner))
        runAboutBox();
}

QString CQuorvaneApp::ProductPageAddress()
{
    QString setting = QString::fromUtf8(DOCM_PRODUCT_PAGE);
    // An address with a scheme, such as an http one, is returned unchanged; anything else is
    // joined to the program's folder, which is empty when /proc/self/exe is unreadable.
    if (setting.contains(QLatin1String("://")))
        return setting;
    return programFolder() + setting;
}

CQuorvaneApp::Hook CQuorvaneApp::setCommonSetUp(Hook hook)
{
    return swapHook(g_commonSetUp, std::move(hook));
}

CQuorvaneApp::PageRunner CQuorvaneApp::setMainPageRunner(PageRunner runner)
{
    return swapHook(g_mainPageRunner, std::move(runner));
}

CQuorvaneApp::Hook CQuorvaneApp::setAboutBoxRunner(Hook runner)
{
    return swapHook(g_aboutBoxRunner, std::move(runner));
}
