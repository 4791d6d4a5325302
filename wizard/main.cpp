// The program's entry: the single-instance guard, the application object, the Qt application,
// then the application's life with the pages connected to it.
#include "wizard/app/quorvane_app.h"
#include "wizard/pages/pages.h"

#include <QApplication>

#include <csignal>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // A file-size limit makes a write fail with an error the runs report, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Chromium, which draws the preview page's web view, refuses to start as root with its
    // sandbox on and ends the whole process. The sandbox cannot work for root anyway, so it is
    // switched off there, and only there.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    CSingleInstanceGuard guard;
    CQuorvaneApp app;
    // The preview page's web view shares its drawing contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qtApp(argc, argv);
    wizard::installPages();
    app.InitInstance();
    return app.ExitInstance();
}
