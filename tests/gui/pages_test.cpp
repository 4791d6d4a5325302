// The wizard's pages driven by clicks and keys: the main page's checks and choices, the chain
// of pages with Next, Back, Home and Close, the recovery-mode page, the Help menu and the about
// box, the busy rules of the frame with a simulated worker, and a picture of every page.
#include "gui_helpers.h"

#include "tests/support/temp_dir.h"
#include "tests/wizard/private_tmpdir.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/about_box.h"
#include "wizard/pages/main_page.h"
#include "wizard/pages/pages.h"
#include "wizard/pages/pictures.h"
#include "wizard/pages/recovery_mode_page.h"

#include "platform/ui/pictures.h"
#include "platform/ui/user_dialogs_qt.h"

#include <QDir>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace platform;
using guitest::q;
namespace fs = std::filesystem;

namespace {

// Exact text of the notice the main page shows when Next refuses the path; the refusal cases
// compare each recorded box against it character for character.
constexpr char16_t kInvalidPath[] = u"Please select valid file path to continue the recovery process.";

// Each test gets a private temporary folder, a folder for its own files, a fresh application
// object and recorders that catch every message box and shell open, so no real dialog blocks the
// run and nothing is launched. Members are destroyed in reverse order, so the recorders put the
// previous handlers back before theApp is destroyed.
class PagesTest : public ::testing::Test {
protected:
    // Runs before each test builds any page, so every page created in the test body finds the
    // installed pictures.
    void SetUp() override { wizard::installPictures(); }
    void TearDown() override
    {
        // A test may leave its own responder capturing locals that are gone after it returns;
        // clearing it here keeps the next test from calling into them.
        setFileDialogResponder({});
        // Drops the busy flag that a worker or a test may have left at 1, so nothing still counts
        // as running while the fixture is torn down.
        theApp.m_bProcessRunning = 0;
    }

    // A file in the work folder, so that its deletion shows.
    fs::path markWorkFolder()
    {
        // The marker sits one folder down inside the work folder. Its absence after a step shows
        // that the deletion reached subfolders, and every call rebuilds the same path, so one
        // marker variable can be checked again and again.
        const fs::path marker = fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "sub" / "left.txt";
        testsupport::writeFile(marker, "x");
        return marker;
    }

    void chooseHelpMenu(wizard::PageFrame& page, const QString& item)
    {
        // The answer has to be armed before the click, because the click opens the popup and the
        // menu is answered from inside its loop; passing true watches the active popup widget
        // instead of the active modal one.
        guitest::whenModalAppears([item](QWidget* popup) { guitest::chooseMenuItem(popup, item); }, true);
        page.m_btnHelp->click();
    }

    // Declared first, so it is created before theApp and destroyed after it.
    testsupport::PrivateTmpDir tmp;
    testsupport::TempDir files;
    // A fresh application object for each test. Tests read its fields (file selection, path,
    // recovery mode, busy flag) to see what a page stored, and WorkingPage reaches it through
    // app().
    CQuorvaneApp theApp;
    // Declared after theApp, so it is created later and destroyed earlier, putting the previous
    // handler back first.
    guitest::MessageBoxRecorder boxes;
    guitest::ShellOpenRecorder shell;
};

// A page with the whole chrome of the frame (Help, Home, Back, Stop over Next, Close).
const DialogTemplate& workingPageTemplate()
{
    // Built once on first use and shared by every WorkingPage. Stop and Next are given the same
    // rectangle; the constructor shows Stop and hides Next, so only one of them is ever visible.
    static const DialogTemplate dialog{900,
                                       520,
                                       300,
                                       {
                                           {ControlKind::Bitmap, -1, "172", 0, 0, 0, 520, 49},
                                           {ControlKind::Static, -1, "A page on which work runs", 0, 20, 100, 200, 12},
                                           {ControlKind::ProgressBar, 1027, "", WS_BORDER, 7, 264, 506, 11},
                                           {ControlKind::MenuButton, 1004, "Help", WS_TABSTOP, 5, 278, 55, 18},
                                           {ControlKind::ImageButton, 1031, "Home", WS_TABSTOP, 65, 278, 55, 18},
                                           {ControlKind::ImageButton, 1010, "Back", WS_TABSTOP, 340, 278, 55, 18},
                                           {ControlKind::ImageButton, 1033, "Stop", WS_TABSTOP, 400, 278, 55, 18},
                                           {ControlKind::ImageButton, 1008, "Next", WS_TABSTOP, 400, 278, 55, 18},
                                           {ControlKind::ImageButton, 2, "Close", WS_TABSTOP, 460, 278, 55, 18},
                                           {ControlKind::CaptionButton, 1005, "", WS_TABSTOP, 483, 0, 18, 14},
                                           {ControlKind::CaptionButton, 1007, "", WS_TABSTOP, 501, 0, 18, 14},
                                       }};
    return dialog;
}

// A third page with work on it, as the preview page will have: the application's busy flag and
// a worker that runs until Stop clears the flag, then takes a last step.
class WorkingPage : public wizard::PageFrame {
public:
    explicit WorkingPage(QWidget* owner) : PageFrame(owner)
    {
        // The buttons exist only after createPage, so the Stop/Next swap must come after it and
        // before finishPageStart.
        createPage(workingPageTemplate(), wizard::kPageChrome);
        m_btnStop->show();
        m_btnNext->hide();
        finishPageStart(true);
    }
    // lastStepMayEnd is captured by reference by the worker, so the test's atomic must outlive it;
    // the caller keeps it alive by waiting until workerRecord() is no longer alive before the
    // atomic goes out of scope.
    void startWork(std::atomic<bool>& lastStepMayEnd)
    {
        std::atomic<int>& busy = app().m_bProcessRunning;
        startWorker(workerRecord(), [&busy, &lastStepMayEnd] {
            // The worker raises the flag itself on its own thread, so a test has to wait until it
            // reads 1 before expecting any refusal.
            busy = 1;
            // Polls every 2 ms until something other than the worker changes the flag from 1. In
            // these tests only Stop answered Yes, or the fixture's tear-down, does that.
            while (busy.load() == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The last step keeps the worker alive after the flag has dropped until the test
            // allows it to end. This is what lets a test check that the frame still refuses to
            // leave while a stopped worker finishes.
            while (!lastStepMayEnd.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }

protected:
    // Points the frame at the application's flag, the same one the worker raises, so the frame's
    // busy rules see the simulated work.
    std::atomic<int>* busyFlag() override { return &app().m_bProcessRunning; }
};

} // namespace

// Accepted paths must exist and contain .docm in any case anywhere in the path. For example,
// folder.docm/inside.txt passes, so the check is not limited to the last component's extension;
// other.docx, a missing .docm and an empty box are refused.
TEST_F(PagesTest, MainPageNextAcceptsOnlyAnExistingPathContainingDocm)
{
    testsupport::writeFile(files.path() / "good.docm", "PK");
    testsupport::writeFile(files.path() / "CAPS.DOCM", "PK");
    // Writing a file inside folder.docm leaves folder.docm itself behind as a directory, which the
    // fourth case then types.
    testsupport::writeFile(files.path() / "folder.docm" / "inside.txt", "x");
    testsupport::writeFile(files.path() / "other.docx", "PK");
    const struct {
        fs::path path;
        bool accepted;
        const char* what;
    } cases[] = {
        {files.path() / "good.docm", true, "an existing .docm"},
        {files.path() / "CAPS.DOCM", true, "capitals are accepted and kept as typed"},
        {files.path() / "folder.docm" / "inside.txt", true, ".docm in a folder name, the file exists"},
        {files.path() / "folder.docm", true, "an existing folder so named"},
        {"", false, "an empty path box"},
        {files.path() / "other.docx", false, "another extension"},
        {files.path() / "missing.docm", false, "a path that does not exist"},
    };
    for (const auto& c : cases) {
        // A fresh page for each case, so a recovery-mode page opened by an accepted case cannot
        // carry over. theApp and the recorder are shared across cases, so their state is cleared
        // by hand just below.
        CQuorvaneDlg page;
        page.show();
        boxes.boxes.clear();
        theApp.m_nFileSelection = 0;
        theApp.m_strFilePath.clear();
        // Kept so the stored path can be compared with exactly what was typed; for example,
        // CAPS.DOCM must come back in capitals.
        const QString typed = QString::fromStdString(c.path.string());
        page.m_editFilePath->setText(typed);
        page.m_btnNext->click();
        if (c.accepted) {
            EXPECT_TRUE(boxes.boxes.empty()) << c.what;
            EXPECT_EQ(theApp.m_nFileSelection, SELECT_SINGLE_FILE) << c.what;
            EXPECT_EQ(theApp.m_strFilePath, typed) << c.what;
            ASSERT_TRUE(page.m_pRecoveryModeDlg) << c.what;
            EXPECT_TRUE(page.m_pRecoveryModeDlg->isVisible()) << c.what;
            EXPECT_FALSE(page.isVisible()) << c.what;
        } else {
            // A refusal shows exactly one box, owned by the page, and leaves the selection at 0,
            // the path empty and no recovery-mode page.
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes.boxes[0].text, kInvalidPath) << c.what;
            EXPECT_EQ(boxes.boxes[0].caption, kApplicationTitle) << c.what;
            EXPECT_EQ(boxes.boxes[0].style, MB_OK | MB_ICONINFORMATION) << c.what;
            EXPECT_EQ(boxes.boxes[0].owner, &page) << c.what;
            EXPECT_EQ(theApp.m_nFileSelection, 0) << c.what << ": nothing stored";
            EXPECT_TRUE(theApp.m_strFilePath.isEmpty()) << c.what;
            EXPECT_FALSE(page.m_pRecoveryModeDlg) << c.what;
            EXPECT_TRUE(page.isVisible()) << c.what;
        }
    }
}

TEST_F(PagesTest, MainPageRadiosAreExclusiveAndSeveralFilesIgnoreThePathBox)
{
    CQuorvaneDlg page;
    page.show();
    EXPECT_TRUE(page.m_radioSingleFile->isChecked());
    EXPECT_FALSE(page.m_radioMultipleFiles->isChecked());
    EXPECT_EQ(page.m_btnBrowse->toolTip(), "Browse Docm file for recovery.");
    // This path would be refused in single-file mode (wrong extension, no such file), so the Next
    // below succeeding proves the path box is ignored when several files are chosen.
    page.m_editFilePath->setText("/no/such/file.docx");

    page.m_radioMultipleFiles->click();
    EXPECT_FALSE(page.m_radioSingleFile->isChecked());
    EXPECT_TRUE(page.m_radioMultipleFiles->isChecked());
    EXPECT_FALSE(page.m_editFilePath->isEnabled());
    EXPECT_FALSE(page.m_btnBrowse->isEnabled());
    EXPECT_EQ(page.m_editFilePath->text(), "/no/such/file.docx") << "the text stays";
    page.m_radioMultipleFiles->click();
    EXPECT_TRUE(page.m_radioMultipleFiles->isChecked()) << "a second click keeps the choice";

    // Next with several files asks nothing, stores an empty path and opens the recovery-mode page.
    page.m_btnNext->click();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(theApp.m_nFileSelection, SELECT_MULTIPLE_FILES);
    EXPECT_TRUE(theApp.m_strFilePath.isEmpty());
    EXPECT_TRUE(page.m_pRecoveryModeDlg);

    // Called directly to return to the main page, so its radios can be switched back.
    page.m_pRecoveryModeDlg->OnBnClickedBack();
    page.m_radioSingleFile->click();
    EXPECT_TRUE(page.m_radioSingleFile->isChecked());
    EXPECT_FALSE(page.m_radioMultipleFiles->isChecked());
    EXPECT_TRUE(page.m_editFilePath->isEnabled());
    EXPECT_TRUE(page.m_btnBrowse->isEnabled());
}

TEST_F(PagesTest, BrowseCancelledKeepsThePathAndAChoiceReplacesIt)
{
    CQuorvaneDlg page;
    page.m_editFilePath->setText("typed.docm");
    std::vector<FileDialogRequest> asked;
    bool accept = false;
    // Returns an empty answer, which means cancelled, until accept is set. Each request is kept so
    // its kind, filter, suffix and owner can be checked.
    setFileDialogResponder([&](const FileDialogRequest& request) {
        asked.push_back(request);
        return accept ? FileDialogAnswer{true, {"/home/u/chosen.docm"}} : FileDialogAnswer{};
    });
    page.m_btnBrowse->click();
    EXPECT_EQ(page.m_editFilePath->text(), "typed.docm");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::OpenFile);
    // The filter string is compared verbatim, exactly as the page passes it on.
    EXPECT_EQ(asked[0].filter, ".Docm Files (*.docm)|*docm||");
    EXPECT_EQ(asked[0].defaultSuffix, "docm");
    EXPECT_EQ(asked[0].owner, &page);
    accept = true;
    page.m_btnBrowse->click();
    EXPECT_EQ(page.m_editFilePath->text(), "/home/u/chosen.docm");
}

TEST_F(PagesTest, BrowseOpensInTheFolderOfTheTypedPathElseInTheHomeFolder)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // canonicalPath resolves any symbolic link in the temporary path, so the folder the page
    // computes can be compared as a plain string.
    const QString folder = QDir(dir.path()).canonicalPath();
    ASSERT_TRUE(QDir(folder).mkdir("sub"));
    const struct {
        QString typed;
        QString folder;
    } cases[] = {
        {folder + "/damaged.docm", folder}, // a file that need not exist yet: its folder
        {folder + "/sub", folder + "/sub"}, // a folder: the folder itself
        {folder + "/gone/damaged.docm", QDir::homePath()},
        {"", QDir::homePath()},
        {"   ", QDir::homePath()},
    };
    CQuorvaneDlg page;
    QString asked;
    // Records only the folder the dialog is asked to open in and cancels, so no case changes the
    // path box.
    setFileDialogResponder([&](const FileDialogRequest& request) {
        asked = request.folder;
        return FileDialogAnswer{};
    });
    // For example, folder/gone/damaged.docm has a parent that does not exist, so the page falls
    // back to the home folder, as it does for an empty box or a box of spaces.
    for (const auto& c : cases) {
        page.m_editFilePath->setText(c.typed);
        page.m_btnBrowse->click();
        EXPECT_EQ(asked, c.folder) << c.typed.toStdString();
    }
}

TEST_F(PagesTest, NextBackNextBuildsANewRecoveryModePageAndEachOpeningDeletesTheWorkFolder)
{
    CQuorvaneDlg page;
    page.show();
    page.m_radioMultipleFiles->click();
    const fs::path marker = markWorkFolder();
    page.m_btnNext->click();
    // A QPointer becomes null when the page it points to is deleted; this is how the later check
    // sees that the second Next replaced this page.
    QPointer<CKelvaroRecoveryModeDlg> first = page.m_pRecoveryModeDlg;
    ASSERT_TRUE(first);
    EXPECT_FALSE(fs::exists(marker)) << "the recovery-mode page deletes the work folder when it opens";
    EXPECT_TRUE(first->m_radioStandardMode->isChecked()) << "Standard is the default";
    EXPECT_FALSE(first->m_radioAdvancedMode->isChecked());
    EXPECT_EQ(first->windowTitle(), q(kApplicationTitle));
    first->m_radioAdvancedMode->click();
    EXPECT_FALSE(first->m_radioStandardMode->isChecked());

    // Rebuilds the same marker path, so `marker` also checks the deletion made by Back.
    markWorkFolder();
    first->m_btnBack->click();
    EXPECT_TRUE(page.isVisible());
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(fs::exists(marker)) << "Back deletes the work folder";
    EXPECT_TRUE(boxes.boxes.empty()) << "Back on the recovery-mode page never refuses";

    markWorkFolder();
    page.m_btnNext->click();
    EXPECT_FALSE(first) << "the previous page was deleted";
    ASSERT_TRUE(page.m_pRecoveryModeDlg);
    EXPECT_TRUE(page.m_pRecoveryModeDlg->m_radioStandardMode->isChecked()) << "a new page starts with Standard";
    EXPECT_FALSE(fs::exists(marker)) << "opening it a second time deletes the work folder again";
}

TEST_F(PagesTest, NextOpensTheNewPageWhereThePageWasAndBackKeepsTheOwnersPlace)
{
    CQuorvaneDlg main;
    main.m_radioMultipleFiles->click();
    main.move(300, 200);
    main.show();
    // Waits until the platform has placed and exposed the window, so pos() reports where the
    // window really is before it is compared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QPoint place = main.pos();
    main.m_btnNext->click();
    ASSERT_TRUE(main.m_pRecoveryModeDlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.m_pRecoveryModeDlg.data()));
    EXPECT_EQ(main.m_pRecoveryModeDlg->pos(), place) << "the wizard does not jump on Next";
    main.m_pRecoveryModeDlg->m_btnBack->click();
    EXPECT_EQ(main.pos(), place);
    main.m_btnNext->click();
    EXPECT_EQ(main.m_pRecoveryModeDlg->pos(), place) << "a second Next lands in the same place";
}

TEST_F(PagesTest, TheFirstTabStopControlHasTheFocusWhenAPageOrTheAboutBoxOpens)
{
    // The main page's path box takes what the user types at once; in the about box Space
    // presses OK.
    CQuorvaneDlg main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    EXPECT_EQ(QApplication::focusWidget(), main.m_editFilePath);

    QWidget* focused = nullptr;
    // Armed before exec(), which blocks in the box's own loop. The callback runs inside that loop
    // and must click OK for exec() to return.
    guitest::whenModalAppears([&](QWidget* box) {
        // The box is modal as soon as it shows; focus follows its activation, which comes later.
        (void)QTest::qWaitForWindowActive(box);
        focused = QApplication::focusWidget();
        static_cast<CKelvaroAboutDlg*>(box)->m_btnOK->click();
    });
    CKelvaroAboutDlg about;
    about.exec();
    EXPECT_EQ(focused, about.m_btnOK);
}

TEST_F(PagesTest, RecoveryModeNextStoresTheModeAndInformationButtonsChangeNothing)
{
    CQuorvaneDlg main;
    main.m_radioMultipleFiles->click();
    main.m_btnNext->click();
    CKelvaroRecoveryModeDlg& page = *main.m_pRecoveryModeDlg;
    const QString standardTip = page.m_btnStandardInfo->toolTip();
    // Both tooltips are compared verbatim; clicking the information buttons must leave each radio
    // and tooltip as it was.
    EXPECT_EQ(standardTip,
              "Select this option to extract data and images from corrupt Docm file(Preview is available).");
    EXPECT_EQ(page.m_btnAdvancedInfo->toolTip(), "Select this option to scan corrupt Docm file and create new "
                                                 "repaired Docm file(Preview is not available).");
    page.m_btnStandardInfo->click();
    page.m_btnAdvancedInfo->click();
    EXPECT_TRUE(page.m_radioStandardMode->isChecked());
    EXPECT_FALSE(page.m_radioAdvancedMode->isChecked());
    EXPECT_EQ(page.m_btnStandardInfo->toolTip(), standardTip);
    EXPECT_EQ(theApp.m_nRecoveryMode, 0);
    EXPECT_TRUE(page.isVisible());
    EXPECT_TRUE(boxes.boxes.empty());

    // Next is pressed twice on the same page, and each press stores the mode chosen at that
    // moment: first Standard, then Advanced.
    page.m_btnNext->click();
    EXPECT_EQ(theApp.m_nRecoveryMode, MODE_STANDARD);
    page.m_radioAdvancedMode->click();
    page.m_btnNext->click();
    EXPECT_EQ(theApp.m_nRecoveryMode, MODE_ADVANCED);
}

TEST_F(PagesTest, CloseAnsweredNoChangesNothingAndYesDeletesOpensTheProductPageAndEndsTheLoop)
{
    // Every way to Close, on both pages: the Close button, the caption button, the window's close.
    CQuorvaneDlg main;
    main.m_radioMultipleFiles->click();
    main.m_btnNext->click();
    // Both are PageFrames, so one loop covers every way to close on both pages.
    wizard::PageFrame* pages[] = {&main, main.m_pRecoveryModeDlg.data()};
    for (wizard::PageFrame* page : pages) {
        page->show();
        const fs::path marker = markWorkFolder();
        // Each way to close is wrapped in a std::function so that three different lambdas can
        // share one initializer list.
        for (const auto& close : {std::function<void()>([&] { page->m_btnClose->click(); }),
                                  std::function<void()>([&] { page->m_btnCaptionClose->click(); }),
                                  std::function<void()>([&] { page->close(); })}) {
            boxes.boxes.clear();
            // Refilled on each round because the recorder uses up one answer per box; a yes/no box
            // would also default to No once the answers run out.
            boxes.answers = {IDNO};
            close();
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, u"Do you want to close the application?");
            EXPECT_EQ(boxes.boxes[0].style, MB_YESNO | MB_ICONQUESTION);
            EXPECT_EQ(boxes.boxes[0].owner, page);
            EXPECT_TRUE(fs::exists(marker));
            EXPECT_TRUE(shell.opened.empty());
            EXPECT_TRUE(page->isVisible());
        }
    }

    // Yes, from the recovery-mode page while the main page's modal run goes on behind it.
    boxes.boxes.clear();
    boxes.answers = {IDYES};
    const fs::path marker = markWorkFolder();
    // Queued with a zero delay, so the click happens after runModalLoop has started its loop. The
    // Yes therefore has to end that loop from inside it.
    QTimer::singleShot(0, &main, [&] { main.m_pRecoveryModeDlg->m_btnClose->click(); });
    QElapsedTimer clock;
    clock.start();
    main.runModalLoop();
    // The 5000 ms bound tells an ending caused by the Yes apart from a run that only stopped at
    // the hang watchdog.
    EXPECT_LT(clock.elapsed(), 5000) << "the modal run ended";
    // After a run ended this way, the thread refuses new event loops until an application loop has
    // run; resetQuit runs one so later tests can open modal runs.
    guitest::resetQuit();
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(q(shell.opened[0]), CQuorvaneApp::ProductPageAddress());
}

TEST_F(PagesTest, EnterAndEscapeDoNothingOnThePagesAndInTheAboutBox)
{
    testsupport::writeFile(files.path() / "good.docm", "PK");
    CQuorvaneDlg main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.m_editFilePath->setText(QString::fromStdString((files.path() / "good.docm").string()));
    // Cast to QWidget* so that the initializer list holds a single element type.
    for (QWidget* target : {static_cast<QWidget*>(main.m_editFilePath), static_cast<QWidget*>(main.m_btnNext),
                            static_cast<QWidget*>(main.m_btnClose)}) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(target, key);
    }
    EXPECT_FALSE(main.m_pRecoveryModeDlg) << "Enter pressed no Next";
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(boxes.boxes.empty()) << "Escape asked nothing";

    bool stillOpen = false;
    guitest::whenModalAppears([&](QWidget* box) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape})
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, key);
        // Visibility is read after Return and Escape but before OK is clicked, so true means
        // neither key closed the box; exec() then returns Accepted only because of OK.
        stillOpen = box->isVisible();
        static_cast<CKelvaroAboutDlg*>(box)->m_btnOK->click();
    });
    CKelvaroAboutDlg about;
    EXPECT_EQ(about.exec(), QDialog::Accepted);
    EXPECT_TRUE(stillOpen);
}

TEST_F(PagesTest, HelpMenuOpensTheAboutBoxAndTheWizardGoesOnWhereItWas)
{
    // Runs a real about box through exec() so that whenModalAppears can see it as the active modal
    // widget. The line at the end of the test clears the runner again so later tests do not
    // inherit it.
    CQuorvaneApp::setAboutBoxRunner([] {
        CKelvaroAboutDlg box;
        box.exec();
    });
    CQuorvaneDlg main;
    main.show();
    main.m_editFilePath->setText("kept.docm");
    QString aboutButton;
    QSize aboutSize;
    guitest::whenModalAppears([&](QWidget* widget) {
        auto* box = qobject_cast<CKelvaroAboutDlg*>(widget);
        ASSERT_TRUE(box);
        aboutButton = box->m_btnOK->text();
        aboutSize = box->size();
        box->m_btnOK->click();
    });
    chooseHelpMenu(main, "About");
    EXPECT_EQ(aboutButton, "OK");
    EXPECT_EQ(aboutSize, QSize(330, 202));
    // The Help button keeps the id of the menu item that was chosen.
    EXPECT_EQ(main.m_btnHelp->menuResult(), wizard::ID_MENU_ABOUT);
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(main.m_editFilePath->text(), "kept.docm");

    // "Help" with no help file next to the test program: the missing-help notice, no owner.
    chooseHelpMenu(main, "Help");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Brenvoly Docm Recovery help file not found, please re-install the software.");
    EXPECT_EQ(boxes.boxes[0].owner, nullptr);
    CQuorvaneApp::setAboutBoxRunner({});
}

TEST_F(PagesTest, WhileAWorkerRunsTheFrameRefusesToLeaveButHelpAboutAndMinimizeWork)
{
    CQuorvaneApp::setAboutBoxRunner([] {
        CKelvaroAboutDlg box;
        box.exec();
    });
    CQuorvaneDlg main;
    main.m_radioMultipleFiles->click();
    main.m_btnNext->click();
    // Owned by the recovery-mode page, so replacing that page later also deletes this one, which
    // the QPointer near the end of the test checks.
    auto* working = new WorkingPage(main.m_pRecoveryModeDlg.data());
    working->show();
    main.m_pRecoveryModeDlg->hide();
    std::atomic<bool> lastStepMayEnd{false};
    working->startWork(lastStepMayEnd);
    // The flag is raised on the worker's thread, so refusals are checked only after it reads 1.
    ASSERT_TRUE(guitest::waitFor([&] { return theApp.m_bProcessRunning.load() == 1; }));
    const fs::path marker = markWorkFolder();

    // Back, Home and Close each give exactly one "please wait" notice. The caption close must also
    // give one box, while the page stays visible, the work folder stays and nothing is opened.
    const auto expectRefusals = [&](const char* when) {
        for (platform::ImageButton* button : {working->m_btnBack, working->m_btnHome, working->m_btnClose}) {
            boxes.boxes.clear();
            button->click();
            ASSERT_EQ(boxes.boxes.size(), 1u) << when << ": " << button->text().toStdString();
            EXPECT_EQ(boxes.boxes[0].text, u"Please wait while process is running.") << when;
            EXPECT_EQ(boxes.boxes[0].style, MB_OK | MB_ICONINFORMATION) << when;
        }
        boxes.boxes.clear();
        working->m_btnCaptionClose->click();
        EXPECT_EQ(boxes.boxes.size(), 1u) << when;
        EXPECT_TRUE(working->isVisible()) << when;
        EXPECT_TRUE(fs::exists(marker)) << when << ": a refusal deletes nothing";
        EXPECT_TRUE(shell.opened.empty()) << when;
    };
    expectRefusals("while the worker runs");

    // About while the worker runs: the box comes up, the worker goes on behind it.
    bool workerRanDuringAbout = false;
    guitest::whenModalAppears([&](QWidget* box) {
        // Read from inside the about box's loop, so it proves the worker was still alive and busy
        // while the box was up.
        workerRanDuringAbout = working->workerRecord().alive() && theApp.m_bProcessRunning.load() == 1;
        static_cast<CKelvaroAboutDlg*>(box)->m_btnOK->click();
    });
    chooseHelpMenu(*working, "About");
    EXPECT_TRUE(workerRanDuringAbout);
    working->m_btnMinimize->click();
    EXPECT_TRUE(working->isMinimized());
    // Restores the page from minimized so the later clicks act on a normal, visible window.
    working->showNormal();

    // Stop answered No, then Yes: the flag drops at once, but the worker still lives.
    boxes.boxes.clear();
    boxes.answers = {IDNO};
    working->m_btnStop->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Do you want to stop the running process?");
    EXPECT_EQ(boxes.boxes[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(theApp.m_bProcessRunning.load(), 1);
    boxes.answers = {IDYES};
    // Yes clears the flag at once, but the worker is still in its last step, so the refusals below
    // show the frame keeps refusing while the worker lives even though the flag is 0.
    working->m_btnStop->click();
    EXPECT_EQ(theApp.m_bProcessRunning.load(), 0);
    expectRefusals("after Stop, while the worker finishes");

    boxes.boxes.clear();
    // With the flag at 0, Stop finds no work to confirm and asks nothing.
    working->m_btnStop->click();
    EXPECT_TRUE(boxes.boxes.empty()) << "Stop with no work running asks nothing";

    // Lets the worker take its last step and end; the wait below also keeps lastStepMayEnd alive
    // until the worker has finished.
    lastStepMayEnd = true;
    ASSERT_TRUE(guitest::waitFor([&] { return !working->workerRecord().alive(); }));
    boxes.boxes.clear();
    working->m_btnHome->click();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(fs::exists(marker)) << "Home deletes the work folder";
    EXPECT_FALSE(working->isVisible());
    // Home ends the page with result 1, then climbs two owners back to the main page.
    EXPECT_EQ(working->result(), 1);
    EXPECT_TRUE(main.isVisible()) << "Home climbs two owners to the main page";
    EXPECT_FALSE(main.m_pRecoveryModeDlg->isVisible()) << "the pages in between stay hidden";

    // The main page's next Next replaces the recovery-mode page and with it the pages it owns.
    QPointer<WorkingPage> gone = working;
    main.m_btnNext->click();
    EXPECT_FALSE(gone);
    CQuorvaneApp::setAboutBoxRunner({});
}

TEST_F(PagesTest, PicturesOfEveryPageForAPersonToLookAt)
{
    // The folder comes from a build definition and is created if missing, so the saved pictures
    // always have a place.
    const QString folder = QStringLiteral(DOCM_GUI_SHOTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    CQuorvaneDlg main;
    main.m_editFilePath->setText("/home/user/Documents/Quarterly report.docm");
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // The main page's fixed size; the saved pictures rely on it.
    EXPECT_EQ(main.size(), QSize(780, 488));
    const QImage start = main.grab().toImage();
    EXPECT_TRUE(start.save(folder + "/main_page.png"));

    // Several files chosen, the mouse over Next: the page shows Next's hot picture, and its cold
    // one again once the mouse has left.
    const QRect next = main.m_btnNext->geometry();
    main.m_radioMultipleFiles->click();
    const QImage cold = main.grab().toImage();
    // The positions only need to lie inside the button; the event is sent straight to it, so no
    // pointer has to move.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(main.m_btnNext, &enter);
    EXPECT_TRUE(main.m_btnNext->isHot());
    const QImage hot = main.grab().toImage();
    EXPECT_TRUE(hot.save(folder + "/main_page_multiple_files.png"));
    // Only Next's rectangle is compared, so changes elsewhere on the page cannot hide or fake the
    // hot picture.
    EXPECT_NE(hot.copy(next), cold.copy(next)) << "the hot picture is not drawn";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(main.m_btnNext, &leave);
    EXPECT_EQ(main.grab().toImage().copy(next), cold.copy(next)) << "the cold picture is not back";
    // The full grab after choosing several files must differ from the first one, because the
    // radios and the now disabled path box and Browse button are drawn differently.
    EXPECT_NE(cold, start) << "the choice of several files is not drawn";

    main.m_btnNext->click();
    CKelvaroRecoveryModeDlg& mode = *main.m_pRecoveryModeDlg;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mode));
    EXPECT_TRUE(mode.grab().save(folder + "/recovery_mode_page.png"));

    WorkingPage working(&mode);
    working.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&working));
    EXPECT_TRUE(working.grab().save(folder + "/frame_with_home_and_stop.png"));

    CKelvaroAboutDlg about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_TRUE(about.grab().save(folder + "/about_box.png"));

    // Every picture the pages ask for exists at its size, and one drawn ahead has the pixels of
    // one drawn on the spot.
    wizard::drawPicturesAhead();
    // Each id is checked on its own and named in any failure message.
    for (int id : {128, 135, 137, 138, 140, 141, 145, 146, 147, 148, 149, 150, 152, 153, 154, 156,   157,
                   158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 32514, 32516}) {
        const QPixmap pixmap = wizard::picture(id);
        EXPECT_FALSE(pixmap.isNull()) << id;
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), wizard::pictureSize(id)) << id;
        const QImage drawnNow =
            platform::renderSvg(QStringLiteral(":/pictures/%1.svg").arg(id), wizard::pictureSize(id)).toImage();
        EXPECT_EQ(pixmap.toImage(), drawnNow) << id;
    }
}

TEST_F(PagesTest, InitInstanceRunsTheMainPageUntilAConfirmedClose)
{
    // Installs the real pages, so that InitInstance builds and runs the real main page.
    wizard::installPages();
    // The common set-up would install the real message box and shell open over the recorders.
    CQuorvaneApp::setCommonSetUp({});
    bool mainPageShown = false;
    // Fires once InitInstance's loop is running. It finds the visible main page, queues Yes and
    // clicks the caption close, which ends the run.
    QTimer::singleShot(0, qApp, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* page = qobject_cast<CQuorvaneDlg*>(window); page && page->isVisible()) {
                mainPageShown = true;
                boxes.answers = {IDYES};
                page->m_btnCaptionClose->click();
            }
        }
    });
    // InitInstance returns 0 once the main page's run has ended by a confirmed close.
    EXPECT_EQ(theApp.InitInstance(), 0);
    guitest::resetQuit();
    EXPECT_TRUE(mainPageShown);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Do you want to close the application?");
    // The confirmed close makes exactly one shell open, the product page, as in the Close test
    // above.
    EXPECT_EQ(shell.opened.size(), 1u);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<CQuorvaneDlg*>(window)) << "the main page is gone when its run returns";
    // Clears the runners that this test's setup left installed, so later tests start without them.
    CQuorvaneApp::setMainPageRunner({});
    CQuorvaneApp::setAboutBoxRunner({});
}
