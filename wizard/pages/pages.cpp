// The pages behind the application object's seams.
#include "wizard/pages/pages.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/about_box.h"
#include "wizard/pages/main_page.h"
#include "wizard/pages/pictures.h"

#include "platform/ui/browser_view.h"
#include "platform/ui/look.h"
#include "platform/ui/user_dialogs_qt.h"

#include <QApplication>

namespace wizard {

void setUpLook()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        platform::applyLook(*app);
        // With the look's font in place, as the pages would draw them.
        drawPicturesAhead();
        // The program ends by a confirmed Close only, never because no page is visible.
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setWindowIcon(programIcon());
    }
    platform::installQtUserDialogs();
    installPictures();
}

void installPages()
{
    CQuorvaneApp::setCommonSetUp(&setUpLook);
    CQuorvaneApp::setMainPageRunner([](CQuorvaneApp&) {
        CQuorvaneDlg page;
        // Chromium starts once the main page is on the screen, while the user reads it, so
        // that neither the first page nor the preview page later waits for it.
        platform::BrowserView::startEngineAfterFirstPaint(&page);
        page.runModalLoop();
    });
    CQuorvaneApp::setAboutBoxRunner([] {
        CKelvaroAboutDlg box;
        box.exec();
    });
}

} // namespace wizard
