// The page frame: chrome, navigation and the busy test shared by every page.
#include "wizard/pages/page_frame.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/pictures.h"

#include "platform/ui/user_dialogs_qt.h"

#include <QEventLoop>

namespace wizard {

void setUpImageButton(platform::ImageButton* button, int picture, int hotPicture, const QString& toolTip)
{
    // A null button is skipped, so the ids a page lacks (-1) need no test at the call site.
    if (!button)
        return;
    button->setPictures(wizard::picture(picture), wizard::picture(hotPicture));
    button->setToolTip(toolTip);
}

void setUpCaptionButton(platform::CaptionButton* button, int icon, int hotIcon, const QString& toolTip)
{
    if (!button)
        return;
    // A hot id of 0 means no hover picture, and an empty pixmap is passed in its place.
    button->setIcons(wizard::picture(icon), hotIcon ? wizard::picture(hotIcon) : QPixmap());
    button->setToolTip(toolTip);
    // A picture-only button is read out by its tooltip.
    button->setAccessibleName(toolTip);
}

CQuorvaneApp& PageFrame::app()
{
    CQuorvaneApp* app = CQuorvaneApp::current();
    // The assert is checked in debug builds only.
    Q_ASSERT(app);
    return *app;
}

PageFrame::PageFrame(QWidget* owner) : platform::Dialog(owner, Kind::Page)
{
    // Every page reaches the application object here, so it must exist before the first page is
    // constructed.
    app().m_bProcessRunning = 0;
}

platform::TemplateControls PageFrame::createPage(const platform::DialogTemplate& dialog, const ChromeIds& ids)
{
    // get returns the control for an id, or null for a -1 id, which is why each chrome member
    // below is tested before use.
    platform::TemplateControls controls = createFromTemplate(dialog);
    m_btnHelp = controls.get<platform::MenuButton>(ids.help);
    m_btnHome = controls.get<platform::ImageButton>(ids.home);
    m_btnBack = controls.get<platform::ImageButton>(ids.back);
    m_btnNext = controls.get<platform::ImageButton>(ids.next);
    m_btnStop = controls.get<platform::ImageButton>(ids.stop);
    m_btnClose = controls.get<platform::ImageButton>(ids.close);
    m_btnMinimize = controls.get<platform::CaptionButton>(ids.minimize);
    m_btnCaptionClose = controls.get<platform::CaptionButton>(ids.captionClose);

    if (m_btnHelp) {
        m_btnHelp->setObjectName(QStringLiteral("m_btnHelp"));
        m_btnHelp->setMenuItems(helpMenuTitle(), helpMenuItems());
        setUpImageButton(m_btnHelp, IDP_HELP, IDP_HELP_HOT, QStringLiteral("Help for Brenvoly Docm Recovery"));
        // The menu's commandChosen signal, not clicked, runs Help, which then reads menuResult to
        // see which item was chosen.
        connect(m_btnHelp, &platform::MenuButton::commandChosen, this, [this] { OnBnClickedHelp(); });
    }
    // Next has no handler in this table because each page connects its own Next.
    const struct {
        platform::ImageButton* button;
        const char* name;
        int picture, hot;
        const char* toolTip;
        void (PageFrame::*handler)();
    } buttons[] = {
        {m_btnClose, "m_btnClose", IDP_CLOSE, IDP_CLOSE_HOT, "Close the application", &PageFrame::OnBnClickedClose},
        {m_btnNext, "m_btnNext", IDP_NEXT, IDP_NEXT_HOT, "Click next button to continue the application", nullptr},
        {m_btnBack, "m_btnBack", IDP_BACK, IDP_BACK_HOT, "Click back button to get on the previous page",
         &PageFrame::OnBnClickedBack},
        {m_btnStop, "m_btnStop", IDP_STOP, IDP_STOP_HOT, "Stop the running process.", &PageFrame::OnBnClickedStop},
        {m_btnHome, "m_btnHome", IDP_HOME, IDP_HOME_HOT, "Click home button to get on the home page of the software",
         &PageFrame::OnBnClickedHome},
    };
    for (const auto& b : buttons) {
        if (!b.button)
            continue;
        b.button->setObjectName(QString::fromLatin1(b.name));
        setUpImageButton(b.button, b.picture, b.hot, QString::fromLatin1(b.toolTip));
        if (b.handler)
            connect(b.button, &QPushButton::clicked, this, [this, handler = b.handler] { (this->*handler)(); });
    }
    if (m_btnStop)
        m_btnStop->hide();
    if (m_btnMinimize) {
        m_btnMinimize->setObjectName(QStringLiteral("m_btnMinimize"));
        setUpCaptionButton(m_btnMinimize, IDI_MINIMIZE, IDI_MINIMIZE_HOT, QStringLiteral("Minimize the application"));
        connect(m_btnMinimize, &QAbstractButton::clicked, this, [this] { OnBnClickedMinimize(); });
    }
    if (m_btnCaptionClose) {
        m_btnCaptionClose->setObjectName(QStringLiteral("m_btnCaptionClose"));
        setUpCaptionButton(m_btnCaptionClose, IDI_CAPTION_CLOSE, IDI_CAPTION_CLOSE_HOT,
                           QStringLiteral("Close the application"));
        connect(m_btnCaptionClose, &QAbstractButton::clicked, this, [this] { OnBnClickedCaptionClose(); });
    }
    return controls;
}

void PageFrame::finishPageStart(bool deleteWorkFolder)
{
    // The main page passes false; other pages delete the folder in the background.
    if (deleteWorkFolder)
        CQuorvaneApp::DeleteTempFolderInBackground();
    setWindowTitle(QString::fromUtf16(kApplicationTitle));
}

int PageFrame::notice(const char16_t* text)
{
    return platform::messageBox(platform::ownerWindow(this), text, kApplicationTitle,
                                platform::MB_OK | platform::MB_ICONINFORMATION);
}

int PageFrame::question(const char16_t* text)
{
    return platform::messageBox(platform::ownerWindow(this), text, kApplicationTitle,
                                platform::MB_YESNO | platform::MB_ICONQUESTION);
}

void PageFrame::showInPlaceOf(QWidget* shown, QWidget* hidden)
{
    // Focus is read before hiding, because hiding a focused widget moves focus on to the next
    // control.
    const bool hadFocus = hidden->hasFocus();
    shown->show();
    hidden->hide();
    if (hadFocus)
        shown->setFocus();
}

void PageFrame::showPageInPlace(PageFrame* page)
{
    // This calls the platform function, not the static member of the same name.
    platform::showInPlaceOf(page, this);
    hide();
}

bool PageFrame::isBusy() const
{
    // The const_cast is needed because busyFlag is a non-const virtual. The worker test keeps the
    // page busy after Stop has set the flag to 0.
    std::atomic<int>* flag = const_cast<PageFrame*>(this)->busyFlag();
    return (flag && flag->load() == 1) || m_worker.alive();
}

bool PageFrame::refuseWhileBusy()
{
    if (!isBusy())
        return false;
    notice(kPleaseWait);
    return true;
}

PageFrame* PageFrame::ownerPage() const
{
    return qobject_cast<PageFrame*>(parentWidget());
}

PageFrame* PageFrame::mainPage()
{
    PageFrame* page = this;
    // This walks the owner chain upward. From a preview page owned by a recovery-mode page owned
    // by the main page, the steps are preview, then recovery mode, then main, whose owner is null.
    while (PageFrame* owner = page->ownerPage())
        page = owner;
    return page;
}

void PageFrame::OnBnClickedHelp()
{
    if (!m_btnHelp)
        return;
    switch (m_btnHelp->menuResult()) {
    case ID_MENU_HELP:
        app().OpenHelpFile();
        break;
    case ID_MENU_ABOUT:
        app().ShowAboutBox();
        break;
    // A dismissed menu or any other command does nothing.
    default:
        break;
    }
}

void PageFrame::OnBnClickedMinimize()
{
    showMinimized();
}

void PageFrame::OnBnClickedClose()
{
    // The busy test comes first, so no question is asked while work runs.
    if (refuseWhileBusy())
        return;
    if (question(kCloseQuestion) != platform::IDYES)
        return;
    CQuorvaneApp::DeleteTempFolderInBackground();
    // Whether a browser starts or not, the program ends.
    (void)platform::shellOpen(CQuorvaneApp::ProductPageAddress().toStdU16String());
    platform::postQuit();
}

void PageFrame::OnBnClickedCaptionClose()
{
    // The caption Close and a window close request both take this path, with the same busy test
    // and question.
    OnBnClickedClose();
}

void PageFrame::onCloseRequest()
{
    OnBnClickedClose();
}

void PageFrame::OnBnClickedBack()
{
    if (refuseWhileBusy())
        return;
    CQuorvaneApp::DeleteTempFolderInBackground();
    // A page with no owner page is simply hidden.
    if (PageFrame* owner = ownerPage())
        showPageInPlace(owner);
    else
        hide();
}

void PageFrame::OnBnClickedHome()
{
    if (refuseWhileBusy())
        return;
    CQuorvaneApp::DeleteTempFolderInBackground();
    PageFrame* main = mainPage();
    // On the main page itself nothing is shown; done still ends the page with result 1.
    if (main != this)
        platform::showInPlaceOf(main, this);
    done(1);
}

void PageFrame::OnBnClickedStop()
{
    std::atomic<int>* flag = busyFlag();
    // Without a flag, or with one that is not 1, Stop asks nothing.
    if (!flag || flag->load() != 1)
        return;
    if (question(kStopQuestion) == platform::IDYES)
        flag->store(0);
}

void PageFrame::runModalLoop()
{
    show();
    // DialogExec keeps input flowing to this page's windows while the loop runs.
    QEventLoop loop;
    loop.exec(QEventLoop::DialogExec);
}

} // namespace wizard
