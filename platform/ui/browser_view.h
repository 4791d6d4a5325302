// The embedded web view of a page: a Chromium view (QWebEngineView) as a child window over a
// fixed rectangle of the page, for the local files the page names and nothing else. JavaScript
// and plugins are off; a local page may read neither other files nor remote addresses; every
// http, https, ftp or ws request is refused, so a preview written from a damaged document can
// neither run code nor reach out; a navigation to anything but a file given to navigate (a
// link, a redirect, a frame) is refused; there is no context menu. The view works off the
// record: no profile, cache, cookie or history is written to disk.
//
// A program that uses it sets Qt::AA_ShareOpenGLContexts before it creates its QApplication.
#pragma once

#include <QFrame>
#include <QRect>
#include <QString>
#include <QUrl>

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

    // Starts loading the local file `path` and returns at once; loadEnded follows (unless a
    // later navigate cuts this load short). An MHTML page is shown with the parts it carries.
    // Only files given here may be shown.
    void navigate(const QString& path);
    // Shows an empty page in place of the last one (its animations end with it); loadEnded
    // follows with "about:blank".
    void showBlank();

    QWebEngineView* view() const { return m_view; }

    // Starts Chromium's browser side in this process, which the first view would otherwise
    // start on the user-interface thread (0.4 to 0.9 s on a busy machine). It stays until the
    // program ends, so a view made later opens at once. A program that shows views calls it at
    // start (or through startEngineAfterFirstPaint); later calls do nothing. As root it does nothing
    // unless Chromium's sandbox is off (QTWEBENGINE_DISABLE_SANDBOX or --no-sandbox), since
    // Chromium would end the program.
    static void startEngine();
    // Calls startEngine once `window` has been painted for the first time and its picture has
    // reached the screen: the user sees the window at once, and Chromium starts while the user
    // reads it (its start keeps the user-interface thread busy for 0.5 to 1 s). A view made
    // before then starts the engine itself.
    static void startEngineAfterFirstPaint(QWidget* window);

signals:
    // The load of the page's main document ended, successfully or not.
    void loadFinished(bool ok);
    // The same, with the address whose load ended: a load that a later navigate replaced
    // reports its own address, or nothing.
    void loadEnded(const QUrl& url, bool ok);

private:
    QWebEngineProfile* m_profile;
    QWebEngineView* m_view;
};

} // namespace platform
