// What every page of the wizard shares: the banner and chrome (Help menu, Home, Back, Next,
// Stop, Close, the two caption buttons) with their pictures and tooltips, the chain of pages
// (each page owns the next page it created), Back, Home, Close, Stop, Help and minimize, the
// busy test that refuses to leave a page while work runs on it, and the page's own record that
// its worker is still alive.
//
// Threads: pages live on the user-interface thread. A worker that a page starts holds a ticket
// of the page's worker record (startWorker) and reaches the page only through operations carried
// out on the user-interface thread (platform::runOnGuiThread).
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window_position.h"
#include "platform/ui/worker_record.h"

#include <QPointer>

#include <atomic>
#include <functional>

class CQuorvaneApp;

namespace wizard {

// The ids of the chrome controls; -1 where a page has no such control.
struct ChromeIds {
    int help, home, back, next, stop, close, minimize, captionClose;
};
inline constexpr ChromeIds kMainPageChrome{1005, -1, -1, 1008, -1, 2, 1007, 1010};
inline constexpr ChromeIds kPageChrome{1004, 1031, 1010, 1008, 1033, 2, 1005, 1007};

// Texts the frame shows.
inline constexpr char16_t kPleaseWait[] = u"Please wait while process is running.";
inline constexpr char16_t kCloseQuestion[] = u"Do you want to close the application?";
inline constexpr char16_t kStopQuestion[] = u"Do you want to stop the running process?";

class PageFrame : public platform::Dialog {
    Q_OBJECT
public:
    // `owner` is the page that creates this one (null for the main page). Constructing a page
    // sets the application's busy flag to 0.
    explicit PageFrame(QWidget* owner);

    // Chrome controls; null where the page has none.
    platform::MenuButton* m_btnHelp = nullptr;
    platform::ImageButton* m_btnHome = nullptr;
    platform::ImageButton* m_btnBack = nullptr;
    platform::ImageButton* m_btnNext = nullptr;
    platform::ImageButton* m_btnStop = nullptr;
    platform::ImageButton* m_btnClose = nullptr;
    platform::CaptionButton* m_btnMinimize = nullptr;
    platform::CaptionButton* m_btnCaptionClose = nullptr;

    // The frame's handlers, connected to the chrome by createPage. A page that adds steps
    // overrides them (the frame calls them virtually). Where they delete the work folder it is
    // moved aside at once, so the next run finds its path free, and deleted on a thread of its
    // own (CQuorvaneApp::DeleteTempFolderInBackground): a preview with its pictures may be tens
    // of megabytes.
    //
    // Help: the command chosen in the Help menu: 32771 opens the help file, 32773 the about
    // box. No busy test: Help works while work runs.
    virtual void OnBnClickedHelp();
    virtual void OnBnClickedMinimize();
    // Close: refused while the page is busy; then "Do you want to close the application?";
    // on Yes the work folder is deleted, the product page opened and the program ended.
    virtual void OnBnClickedClose();
    virtual void OnBnClickedCaptionClose();
    // Back: refused while busy; deletes the work folder, shows the owner page in this page's
    // place and hides this page (the owner deletes it at its next Next).
    virtual void OnBnClickedBack();
    // Home: refused while busy; deletes the work folder, shows the main page at the top of the
    // owner chain in this page's place and ends this page with result 1 (hidden).
    virtual void OnBnClickedHome();
    // Stop: only while the busy flag is 1: "Do you want to stop the running process?"; on Yes
    // the flag becomes 0. The worker notices at its next poll.
    virtual void OnBnClickedStop();

    // The page that created this one, or null; the main page at the top of the chain.
    PageFrame* ownerPage() const;
    PageFrame* mainPage();

    // Busy while the page's flag is 1 or its worker is still alive (after Stop the flag is 0
    // while the worker finishes its last steps).
    bool isBusy() const;
    platform::WorkerRecord& workerRecord() { return m_worker; }

    // Shows the page and runs a loop until the program ends (postQuit). The main page's modal
    // run: the page hides itself while later pages are shown, so its run cannot end with it.
    void runModalLoop();

    // The application object (never null while the wizard runs).
    static CQuorvaneApp& app();

protected:
    // The flag Back, Home and Close test and Stop clears: null on pages on which no work runs
    // (main, recovery mode); the application's busy flag on the preview and save pages; the
    // page's own search flag on the file-list page.
    virtual std::atomic<int>* busyFlag() { return nullptr; }

    // The first steps of a page's start: builds the template, binds the chrome of `ids` with
    // their pictures and tooltips, the Help menu, and connects the frame's handlers.
    platform::TemplateControls createPage(const platform::DialogTemplate& dialog, const ChromeIds& ids);
    // The last steps: the work folder is deleted (every page but the main page; in the
    // background, as by the handlers) and the window text set to the application title.
    void finishPageStart(bool deleteWorkFolder);

    // Next: deletes the page object in `slot` (with its window and every page it owns), makes
    // a new page of class Page with this page as owner, shows it in this page's place and
    // hides this page.
    template <class Page> void openNextPage(QPointer<Page>& slot)
    {
        delete slot.data();
        slot = nullptr;
        slot = new Page(this);
        showPageInPlace(slot);
    }

    // Binds template control `id` as a `Control` and gives it the object name `name` (the
    // member's name, by which tests find it).
    template <class Control>
    static Control* bindControl(const platform::TemplateControls& controls, int id, const char* name)
    {
        Control* control = controls.get<Control>(id);
        if (control)
            control->setObjectName(QString::fromLatin1(name));
        return control;
    }

    // Shows `page` where this page is, as a normal window, and hides this page: whichever page
    // Next, Back or Home shows appears where the user left the last one, never minimized
    // (rather than centred over its owner, as Qt places dialogs, or where it was last shown).
    void showPageInPlace(PageFrame* page);

    int notice(const char16_t* text);
    int question(const char16_t* text);
    // Shows `shown` in the place of `hidden` (Next and Stop, Save and Stop lie on one spot): the
    // focus that `hidden` had goes to `shown`, not on to the next control.
    static void showInPlaceOf(QWidget* shown, QWidget* hidden);
    // The busy test of every handler that must not act while work runs on the page: while the
    // page is busy (isBusy), "Please wait while process is running." and true; else false.
    bool refuseWhileBusy();

    void onCloseRequest() override;

private:
    platform::WorkerRecord m_worker;
};

// Binds template control `id` as the image button `button` with its pictures and tooltip.
void setUpImageButton(platform::ImageButton* button, int picture, int hotPicture, const QString& toolTip);
void setUpCaptionButton(platform::CaptionButton* button, int icon, int hotIcon, const QString& toolTip);

} // namespace wizard
