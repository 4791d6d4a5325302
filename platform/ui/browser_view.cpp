// The page's web view for local files, with JavaScript off and the network closed.
#include "platform/ui/browser_view.h"

#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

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

} // namespace

BrowserView::BrowserView(QWidget* page, const QRect& rect)
    : QFrame(page), m_profile(new QWebEngineProfile(this)) // no storage name: nothing kept on disk
{
    setFrameShape(QFrame::StyledPanel);
    setGeometry(rect);
    m_profile->setUrlRequestInterceptor(new LocalOnlyInterceptor(m_profile));
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    m_view = new QWebEngineView(this);
    auto* webPage = new QWebEnginePage(m_profile, m_view);
    QWebEngineSettings* settings = webPage->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    m_view->setPage(webPage);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_view, &QWebEngineView::loadFinished, this, &BrowserView::loadFinished);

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

void BrowserView::navigate(const QString& path)
{
    m_view->load(QUrl::fromLocalFile(path));
}

} // namespace platform
