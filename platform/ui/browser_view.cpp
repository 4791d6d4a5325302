// The page's web view for local files, with JavaScript off, the network closed and navigation
// held to the files the page named.
#include "platform/ui/browser_view.h"

#include "platform/ui/window_position.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <unistd.h>

#include <utility>

namespace platform {
namespace {

// Refuses every request that would leave the machine.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp") ||
            scheme == QLatin1String("ws") || scheme == QLatin1String("wss"))
            info.block(true);
    }
};

// Accepts a navigation only to a file that the view's owner named.
class NamedFilesPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    QSet<QUrl> allowed;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        return allowed.contains(url.adjusted(QUrl::RemoveFragment));
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// A web page with its own profile, off the record (no storage name: nothing on disk), as every
// view has. The page is a child of its profile.
NamedFilesPage* makePage()
{
    auto* profile = new QWebEngineProfile();
    profile->setUrlRequestInterceptor(new LocalOnlyInterceptor(profile));
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    auto* webPage = new NamedFilesPage(profile, profile);
    QWebEngineSettings* settings = webPage->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    return webPage;
}

// The page that startEngine makes ready for the first view: Chromium sets up a page's contents
// on the user-interface thread (tens of milliseconds), which the first view then need not spend
// while its window first shows.
NamedFilesPage*& sparePage()
{
    static NamedFilesPage* page = nullptr;
    return page;
}

} // namespace

BrowserView::BrowserView(QWidget* page, const QRect& rect) : QFrame(page)
{
    setFrameShape(QFrame::StyledPanel);
    setGeometry(rect);
    NamedFilesPage* webPage = std::exchange(sparePage(), nullptr);
    if (!webPage)
        webPage = makePage();
    m_profile = webPage->profile();
    m_profile->setParent(this);
    m_view = new QWebEngineView(this);
    webPage->setParent(m_view);
    m_view->setPage(webPage);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(webPage, &QWebEnginePage::loadingChanged, this, [this, webPage](const QWebEngineLoadingInfo& info) {
        // Only loads of the files given to navigate (not the spare page's blank start).
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus ||
            !webPage->allowed.contains(info.url().adjusted(QUrl::RemoveFragment)))
            return;
        const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
        emit loadFinished(ok);
        emit loadEnded(info.url(), ok);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_view);
    show();
}

BrowserView::~BrowserView()
{
    // The page must go before its profile.
    delete m_view;
    m_view = nullptr;
}

void BrowserView::startEngine()
{
    // Chromium ends the process when it starts as root with its sandbox on: then it is left to
    // start with the first view, so that a program that never shows one goes on as it did.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") &&
        !QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox")))
        return;
    // The first profile of a process starts the engine, which outlives it. Loading a page
    // (a blank one, which the page refuses) sets up its contents.
    static const bool started = [] {
        NamedFilesPage* page = makePage();
        page->load(QUrl(QStringLiteral("about:blank")));
        sparePage() = page;
        // A spare page that no view took goes before the engine does.
        qAddPostRoutine([] {
            if (NamedFilesPage* spare = std::exchange(sparePage(), nullptr)) {
                QWebEngineProfile* profile = spare->profile();
                delete spare;
                delete profile;
            }
        });
        return true;
    }();
    (void)started;
}

void BrowserView::startEngineAfterFirstPaint(QWidget* window)
{
    // Watches the window's paints; once the first one has been drawn (the paint event is
    // handled, the picture handed to the display server), the engine starts on the next turn
    // of the event loop, after the server has shown the picture.
    class FirstPaint : public QObject {
    public:
        using QObject::QObject;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && watched == parent() && !m_seen) {
                m_seen = true;
                QTimer::singleShot(0, this, [this] {
                    syncWithDisplay();
                    startEngine();
                    deleteLater();
                });
            }
            return false;
        }

    private:
        bool m_seen = false;
    };
    if (window)
        window->installEventFilter(new FirstPaint(window));
}

void BrowserView::navigate(const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    static_cast<NamedFilesPage*>(m_view->page())->allowed.insert(url);
    m_view->load(url);
}

void BrowserView::showBlank()
{
    const QUrl blank(QStringLiteral("about:blank"));
    static_cast<NamedFilesPage*>(m_view->page())->allowed.insert(blank);
    m_view->load(blank);
}

} // namespace platform
