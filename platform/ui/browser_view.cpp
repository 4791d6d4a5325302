// The page's web view for local files, with JavaScript off, the network closed and navigation
// held to the files the page named.
#include "platform/ui/browser_view.h"

#include <QCoreApplication>
#include <QSet>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <unistd.h>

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

} // namespace

BrowserView::BrowserView(QWidget* page, const QRect& rect)
    : QFrame(page), m_profile(new QWebEngineProfile(this)) // no storage name: off the record
{
    setFrameShape(QFrame::StyledPanel);
    setGeometry(rect);
    m_profile->setUrlRequestInterceptor(new LocalOnlyInterceptor(m_profile));
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);

    m_view = new QWebEngineView(this);
    auto* webPage = new NamedFilesPage(m_profile, m_view);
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
    m_view->setPage(webPage);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_view, &QWebEngineView::loadFinished, this, &BrowserView::loadFinished);
    connect(webPage, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            return;
        emit loadEnded(info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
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
    // The first profile of a process starts the engine; it outlives the profile.
    static const bool started = [] {
        delete new QWebEngineProfile();
        return true;
    }();
    (void)started;
}

void BrowserView::navigate(const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    static_cast<NamedFilesPage*>(m_view->page())->allowed.insert(url);
    m_view->load(url);
}

} // namespace platform
