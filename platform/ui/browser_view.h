// The embedded web view of a page: a Chromium view (QWebEngineView) as a child window over a
// fixed rectangle of the page, for local files only. JavaScript is off and nothing is fetched
// from the network: every http, https, ftp or ws request is refused, so a preview written from
// a damaged document can neither run code nor reach out. The view keeps no profile on disk.
//
// A program that uses it sets Qt::AA_ShareOpenGLContexts before it creates its QApplication.
#pragma once

#include <QFrame>
#include <QRect>
#include <QString>

class QWebEngineProfile;
class QWebEngineView;

namespace platform {

class BrowserView : public QFrame {
    Q_OBJECT
public:
    // Creates the view as a visible, bordered child of `page` over `rect` (pixels of the
    // page's client area).
    BrowserView(QWidget* page, const QRect& rect);
    ~BrowserView() override;

    // Starts loading the local file `path` and returns at once; loadFinished follows. An MHTML
    // page is shown with the parts it carries.
    void navigate(const QString& path);

    QWebEngineView* view() const { return m_view; }

signals:
    void loadFinished(bool ok);

private:
    QWebEngineProfile* m_profile;
    QWebEngineView* m_view;
};

} // namespace platform
