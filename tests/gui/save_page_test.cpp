// The save page driven by clicks: its state when it opens, the folder browse, Home and Back,
// the refusals while work runs on it, the target folder test and the progress handlers.
#include "gui_helpers.h"

#include "tests/save/save_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/wizard/private_tmpdir.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/main_page.h"
#include "wizard/pages/pictures.h"
#include "wizard/pages/recovery_mode_page.h"
#include "wizard/pages/save_files_page.h"

#include "platform/ui/user_dialogs_qt.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

using namespace platform;
using guitest::q;
namespace fs = std::filesystem;

namespace {

constexpr char16_t kPleaseWait[] = u"Please wait while process is running.";

// The page before the save page (the preview or the file-list page), with a text whose state
// shows whether Back returns to it as it was left.
class PreviousPage : public wizard::PageFrame {
public:
    // Builds the page from a template with one bordered edit (id 1100) inside the standard page
    // chrome. Next goes to the save page held in m_pSaveFilesDlg, and the tests expect a second
    // Next to destroy the earlier save page and build a new one.
    explicit PreviousPage(QWidget* owner) : PageFrame(owner)
    {
        // Stop and Next share one rectangle here, the same layering the save page uses for Stop
        // over Save.
        static const DialogTemplate dialog{901,
                                           520,
                                           300,
                                           {
                                               {ControlKind::Bitmap, -1, "172", 0, 0, 0, 520, 49},
                                               {ControlKind::Edit, 1100, "", WS_BORDER | WS_TABSTOP, 20, 100, 200, 14},
                                               {ControlKind::MenuButton, 1004, "Help", WS_TABSTOP, 5, 278, 55, 18},
                                               {ControlKind::ImageButton, 1031, "Home", WS_TABSTOP, 65, 278, 55, 18},
                                               {ControlKind::ImageButton, 1010, "Back", WS_TABSTOP, 340, 278, 55, 18},
                                               {ControlKind::ImageButton, 1033, "Stop", WS_TABSTOP, 400, 278, 55, 18},
                                               {ControlKind::ImageButton, 1008, "Next", WS_TABSTOP, 400, 278, 55, 18},
                                               {ControlKind::ImageButton, 2, "Close", WS_TABSTOP, 460, 278, 55, 18},
                                               {ControlKind::CaptionButton, 1005, "", WS_TABSTOP, 483, 0, 18, 14},
                                               {ControlKind::CaptionButton, 1007, "", WS_TABSTOP, 501, 0, 18, 14},
                                           }};
        // The returned controls are looked up by id, so the edit is fetched as id 1100 from the
        // template above.
        const TemplateControls controls = createPage(dialog, wizard::kPageChrome);
        m_edit = controls.get<QLineEdit>(1100);
        connect(m_btnNext, &QPushButton::clicked, this, [this] { openNextPage(m_pSaveFilesDlg); });
        finishPageStart(true);
    }
    QLineEdit* m_edit = nullptr;
    // A QPointer, so it reads as null once the save page it names is deleted; the Back test relies
    // on this to see that the old page is gone.
    QPointer<CKelvaroSaveFilesDlg> m_pSaveFilesDlg;
};

// Each test starts on the previous page with the recovery mode page hidden behind it, which is the
// state the wizard reaches just before the save page.
class SavePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wizard::installPictures();
        // Choosing several files on the main page before Next decides which next page the main
        // page opens, here the recovery mode page.
        main.m_radioMultipleFiles->click();
        main.show();
        main.m_btnNext->click();
        // The previous page is owned by the recovery mode page, which is owned by the main page,
        // so the save page's Home, three owners up, reaches the main page.
        previous = new PreviousPage(main.m_pRecoveryModeDlg.data());
        previous->show();
        // Hidden so that only the previous page is on screen, as after a real step forward.
        main.m_pRecoveryModeDlg->hide();
    }
    void TearDown() override
    {
        // An empty responder and an empty run factory drop the lambdas that capture locals or
        // this, which would dangle after the test.
        setFileDialogResponder({});
        CKelvaroSaveFilesDlg::setRecoveryRuns({});
        theApp.m_bProcessRunning = 0;
    }

    // Save runs the stand-in run; a source named "held.docm" waits after its unpack until
    // `release` is set.
    void useStandInRuns()
    {
        // The factory gets the mode when a save starts and returns the run for each source; every
        // run uses a plan that yields one image "word/media/image1.png" holding "png", so image
        // folders end up with image1.png.
        CKelvaroSaveFilesDlg::setRecoveryRuns([this](int mode) -> save::RecoveryRun {
            return [this, mode](const runs::RunContext& context) {
                savetest::StandInPlan plan = savetest::withImages({{"word/media/image1.png", "png"}});
                // The match is on the ending only, so any source whose name ends in "held.docm",
                // such as the long name in the elision test, is held too.
                if (context.sourcePackage.endsWith("held.docm")) {
                    // Runs on the worker thread after the unpack: it sets held for the GUI thread
                    // to see, then polls release every 2 ms. Both flags are atomic because the GUI
                    // thread reads the one and writes the other.
                    plan.afterUnpack = [this](const runs::RunContext&) {
                        held = true;
                        while (!release)
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    };
                }
                return savetest::standInRun(context, mode, plan);
            };
        });
    }

    // The application's work folder; the saving test checks that its "Save 1" subfolder is gone
    // after the save.
    QString workFolder() { return CQuorvaneApp::GetTempFolderPath(); }

    fs::path heldSource() const { return files.path() / "held.docm"; }

    // The save page opened from the preview page on the one source "held.docm" (holding
    // `bytes`) in `mode`, with `target` typed as the folder, and the stand-in runs in use.
    CKelvaroSaveFilesDlg& openOnHeldSource(int mode, const fs::path& target, const std::string& bytes = "PK")
    {
        useStandInRuns();
        testsupport::writeFile(heldSource(), bytes);
        theApp.m_nFileSelection = SELECT_SINGLE_FILE;
        theApp.m_nRecoveryMode = mode;
        theApp.m_strFilePath = QString::fromStdString(heldSource().string());
        CKelvaroSaveFilesDlg& page = openSavePage();
        page.m_editTargetFolder->setText(QString::fromStdString(target.string()));
        return page;
    }

    // Presses Save; true once the run of "held.docm" waits after its unpack.
    bool saveUntilHeld(CKelvaroSaveFilesDlg& page)
    {
        page.m_btnSave->click();
        return guitest::waitFor([&] { return held.load(); });
    }

    // Next on the previous page builds a fresh save page each time and the QPointer then names it.
    CKelvaroSaveFilesDlg& openSavePage()
    {
        previous->m_btnNext->click();
        return *previous->m_pSaveFilesDlg;
    }

    // A file written into the work folder; whether it still exists afterwards tells if an action
    // deleted that folder.
    fs::path markWorkFolder()
    {
        const fs::path marker = fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "left.txt";
        testsupport::writeFile(marker, "x");
        return marker;
    }

    // The browse button is reached through its object name because the page has no member for it.
    QPushButton* browseButton(CKelvaroSaveFilesDlg& page)
    {
        return page.findChild<QPushButton*>(QStringLiteral("ctl1001"));
    }

    // Members are built in declaration order, so the temp dirs and the application object exist
    // before the main page is built, and the main page is destroyed before them.
    testsupport::PrivateTmpDir tmp;
    testsupport::TempDir files;
    CQuorvaneApp theApp;
    guitest::MessageBoxRecorder boxes;
    guitest::ShellOpenRecorder shell;
    CQuorvaneDlg main;
    PreviousPage* previous = nullptr;
    // Shared with the worker's hold in useStandInRuns; a test that holds a save resets both before
    // holding another.
    std::atomic<bool> held{false}, release{false};
};

} // namespace

TEST_F(SavePageTest, OpensWithAnEmptyFolderImagesCheckedWorkControlsHiddenAndTheWorkFolderDeleted)
{
    // The marker and the busy flag are set before the page is built, so the checks below show that
    // construction itself deletes the work folder and clears the flag.
    const fs::path marker = markWorkFolder();
    theApp.m_bProcessRunning = 1;
    CKelvaroSaveFilesDlg& page = openSavePage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(theApp.m_bProcessRunning.load(), 0) << "constructing the page clears the busy flag";
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(page.isVisible());
    EXPECT_FALSE(previous->isVisible());
    EXPECT_EQ(page.size(), QSize(780, 488));
    EXPECT_EQ(page.windowTitle(), q(kApplicationTitle));

    EXPECT_TRUE(page.m_editTargetFolder->text().isEmpty());
    EXPECT_TRUE(page.m_chkSaveImages->isChecked());
    EXPECT_EQ(page.m_chkSaveImages->text(), "Save recovered images");
    EXPECT_TRUE(page.m_btnSave->isVisible());
    EXPECT_EQ(page.m_btnSave->text(), "Save");
    EXPECT_EQ(page.m_btnSave->toolTip(), "Click save button to save the repaired file.");
    EXPECT_FALSE(page.m_btnStop->isVisible());
    // Stop sits one dialog unit left of Save, in the same slot, and only one of the two is shown
    // at a time.
    EXPECT_EQ(page.m_btnStop->geometry(), duToPixels(399, 278, 55, 18)) << "Stop lies over Save";
    EXPECT_EQ(page.m_btnSave->geometry(), duToPixels(400, 278, 55, 18));
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{page.m_progressBar, page.m_progressBar2, page.m_staticProgressText,
                                         page.m_staticProgressText2, page.m_staticStatus})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    EXPECT_EQ(page.m_progressBar->value(), 0);
    EXPECT_EQ(page.m_progressBar2->value(), 0);
    EXPECT_EQ(page.m_staticStatus->text(), "Please wait while process is running....");
    EXPECT_EQ(browseButton(page)->text(), "....");
    EXPECT_EQ(page.findChild<QGroupBox*>()->title(), "Select path to save repaired file(s)");
    // The page has no Next button at all, Save stands in its slot.
    EXPECT_EQ(page.m_btnNext, nullptr) << "Save takes Next's place";
    for (QWidget* shown : std::initializer_list<QWidget*>{page.m_btnHelp, page.m_btnHome, page.m_btnBack,
                                                          page.m_btnClose, page.m_btnMinimize, page.m_btnCaptionClose})
        EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
    EXPECT_TRUE(page.m_editTargetFolder->hasFocus()) << "the first control with a tab stop";

    // The screenshot folder comes from a build-time macro; the shot is taken with a sample path
    // typed so the box is not empty in the picture.
    const QString shots = QStringLiteral(DOCM_GUI_SHOTS_DIR);
    ASSERT_TRUE(QDir().mkpath(shots));
    page.m_editTargetFolder->setText("/home/user/Repaired");
    EXPECT_TRUE(page.grab().save(shots + "/save_page.png"));
}

TEST_F(SavePageTest, BrowseKeepsTheBoxOnCancelAndTakesOnlyAnExistingFolderTrimmed)
{
    CKelvaroSaveFilesDlg& page = openSavePage();
    fs::create_directories(files.path() / "chosen folder");
    testsupport::writeFile(files.path() / "a file", "x");
    const QString folder = QString::fromStdString((files.path() / "chosen folder").string());
    page.m_editTargetFolder->setText("typed");

    std::vector<FileDialogRequest> asked;
    FileDialogAnswer answer;
    // One responder serves every case: it records each request and returns whatever answer the
    // current case has stored.
    setFileDialogResponder([&](const FileDialogRequest& request) {
        asked.push_back(request);
        return answer;
    });
    // Each case gives the dialog's answer and the box text expected after it; only an existing
    // folder is taken, so every other answer leaves "typed" in place.
    const struct {
        FileDialogAnswer answer;
        QString box;
        const char* what;
    } cases[] = {
        {{}, "typed", "cancelled: the box stays"},
        {{true, {QString::fromStdString((files.path() / "a file").string())}}, "typed", "a file is no folder"},
        {{true, {folder + "/gone"}}, "typed", "a folder that does not exist"},
        {{true, {"  \t"}}, "typed", "nothing but blanks"},
        {{true, {"  " + folder + " \t"}}, folder, "blanks around the path are trimmed"},
    };
    for (const auto& c : cases) {
        answer = c.answer;
        browseButton(page)->click();
        EXPECT_EQ(page.m_editTargetFolder->text(), c.box) << c.what;
    }
    // One request for each click, so a refused answer still counted as one dialog shown.
    ASSERT_EQ(asked.size(), std::size(cases));
    EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::Folder);
    EXPECT_EQ(asked[0].title, "Select path to save repaired file(s)");
    EXPECT_EQ(asked[0].owner, &page);
    // Refused answers are dropped silently, with no message box.
    EXPECT_TRUE(boxes.boxes.empty());
}

// The folder dialog opens in the folder in the box, else the folder last chosen or saved into
// (on this page or an earlier one), else the first source's folder, else the user's home.
TEST_F(SavePageTest, TheFolderDialogOpensInTheFolderLastUsedElseTheFirstSourcesElseHome)
{
    const QString in = QString::fromStdString((files.path() / "in").string());
    const QString chosen = QString::fromStdString((files.path() / "chosen").string());
    const QString savedInto = QString::fromStdString((files.path() / "saved into").string());
    testsupport::writeFile(files.path() / "in" / "source.docm", "PK");
    fs::create_directories(files.path() / "chosen");
    fs::create_directories(files.path() / "saved into");
    theApp.m_nFileSelection = SELECT_SINGLE_FILE;
    theApp.m_nRecoveryMode = MODE_ADVANCED;
    // The source's folder does not exist, so the first browse has nothing but the user's home to
    // open in.
    theApp.m_strFilePath = QString::fromStdString((files.path() / "gone" / "source.docm").string());
    QStringList opened;
    QString answer;
    setFileDialogResponder([&](const FileDialogRequest& request) {
        opened.append(request.folder);
        // An empty answer string stands for Cancel, which leaves the box as it was.
        return answer.isEmpty() ? FileDialogAnswer{} : FileDialogAnswer{true, {answer}};
    });
    // A pointer rather than a reference, since the page is replaced by a new one further on.
    CKelvaroSaveFilesDlg* page = &openSavePage();
    browseButton(*page)->click();
    theApp.m_strFilePath = in + "/source.docm";
    browseButton(*page)->click();
    answer = chosen;
    browseButton(*page)->click();
    answer.clear();
    page->m_editTargetFolder->clear();
    browseButton(*page)->click();
    EXPECT_EQ(opened, (QStringList{QDir::homePath(), in, in, chosen}))
        << "home for a source whose folder is gone, then the source's folder, then the folder chosen";

    // A new save page: the folder last chosen, then the one saved into, then a typed one.
    opened.clear();
    // Back and Next build a new page; its first browse opens in "chosen", so the last choice
    // outlives the page it was made on.
    page->m_btnBack->click();
    page = &openSavePage();
    browseButton(*page)->click();
    useStandInRuns();
    page->m_editTargetFolder->setText(savedInto);
    page->m_btnSave->click();
    // The end notice comes before the page stops being busy, so both are waited for before Back,
    // which is refused while busy.
    ASSERT_TRUE(guitest::waitFor([&] { return !boxes.boxes.empty() && !page->isBusy(); }));
    page->m_btnBack->click();
    page = &openSavePage();
    browseButton(*page)->click();
    page->m_editTargetFolder->setText(in);
    browseButton(*page)->click();
    // The folder saved into takes over from the one chosen, and a typed folder takes over from
    // both.
    EXPECT_EQ(opened, (QStringList{chosen, savedInto, in}));
}

TEST_F(SavePageTest, HomeShowsTheMainPageAndBackThePreviousPageAsItWasLeft)
{
    // Text left on the previous page proves that Back shows the same page again rather than a new
    // one.
    previous->m_edit->setText("as left");
    CKelvaroSaveFilesDlg& page = openSavePage();
    page.m_editTargetFolder->setText("/somewhere");
    const fs::path marker = markWorkFolder();
    page.m_btnBack->click();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(fs::exists(marker)) << "Back deletes the work folder";
    EXPECT_FALSE(page.isVisible());
    EXPECT_TRUE(previous->isVisible());
    EXPECT_EQ(previous->m_edit->text(), "as left");

    // Next again builds a new save page that starts afresh.
    QPointer<CKelvaroSaveFilesDlg> old = &page;
    CKelvaroSaveFilesDlg& again = openSavePage();
    EXPECT_FALSE(old);
    EXPECT_TRUE(again.m_editTargetFolder->text().isEmpty());

    // Writes the same path as marker again, so the same check serves for Home.
    markWorkFolder();
    again.m_btnHome->click();
    EXPECT_FALSE(fs::exists(marker)) << "Home deletes the work folder";
    EXPECT_FALSE(again.isVisible());
    // Home ends the page with result 1 before the main page is shown.
    EXPECT_EQ(again.result(), 1);
    EXPECT_TRUE(main.isVisible()) << "three owners up is the main page";
    EXPECT_FALSE(previous->isVisible());
    EXPECT_FALSE(main.m_pRecoveryModeDlg->isVisible());
}

TEST_F(SavePageTest, WhileBusyLeavingAndBrowsingAreRefusedAndStopAsks)
{
    CKelvaroSaveFilesDlg& page = openSavePage();
    std::vector<FileDialogRequest> asked;
    setFileDialogResponder([&](const FileDialogRequest& request) {
        asked.push_back(request);
        return FileDialogAnswer{};
    });
    const fs::path marker = markWorkFolder();
    // Only the flag is set, with no worker running, so the refusals below come from the flag
    // alone.
    theApp.m_bProcessRunning = 1;
    // Each of the four ways out and the browse button must show exactly one "please wait" box,
    // owned by the page, and do nothing else.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             page.m_btnBack, page.m_btnHome, page.m_btnClose, page.m_btnCaptionClose, browseButton(page)}) {
        boxes.boxes.clear();
        button->click();
        ASSERT_EQ(boxes.boxes.size(), 1u) << button->objectName().toStdString();
        EXPECT_EQ(boxes.boxes[0].text, kPleaseWait);
        EXPECT_EQ(boxes.boxes[0].style, MB_OK | MB_ICONINFORMATION);
        EXPECT_EQ(boxes.boxes[0].owner, &page);
    }
    EXPECT_TRUE(asked.empty()) << "no folder dialog while busy";
    EXPECT_TRUE(page.isVisible());
    EXPECT_TRUE(fs::exists(marker)) << "a refusal deletes nothing";
    EXPECT_TRUE(shell.opened.empty());

    boxes.boxes.clear();
    // The recorder hands out the queued answers in order: No to the first Stop question, Yes to
    // the second.
    boxes.answers = {IDNO, IDYES};
    page.m_btnStop->click();
    EXPECT_EQ(theApp.m_bProcessRunning.load(), 1) << "No changes nothing";
    page.m_btnStop->click();
    EXPECT_EQ(theApp.m_bProcessRunning.load(), 0);
    // Both Stop clicks asked; the second box is the question answered Yes.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, u"Do you want to stop the running process?");
    EXPECT_EQ(boxes.boxes[1].style, MB_YESNO | MB_ICONQUESTION);
    boxes.boxes.clear();
    page.m_btnStop->click();
    EXPECT_TRUE(boxes.boxes.empty()) << "Stop with nothing running asks nothing";

    // Close when idle asks; No keeps everything.
    page.m_btnClose->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Do you want to close the application?");
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(page.isVisible());
}

TEST_F(SavePageTest, SaveRefusesATargetThatCannotTakeTheResultsAndStartsNothing)
{
    CKelvaroSaveFilesDlg& page = openSavePage();
    theApp.m_nFileSelection = SELECT_SINGLE_FILE;
    theApp.m_nRecoveryMode = MODE_ADVANCED;
    // This source is never written, so the notices below can only come from the folder check that
    // Save makes before touching any source.
    theApp.m_strFilePath = QString::fromStdString((files.path() / "source.docm").string());
    testsupport::writeFile(files.path() / "a file", "x");
    const QString base = QString::fromStdString(files.path().string());
    const struct {
        QString typed;
        QString notice;
    } cases[] = {
        {"", "Please choose the folder to save the repaired file(s) in."},
        {"   ", "Please choose the folder to save the repaired file(s) in."},
        {base + "/missing", "The folder \"" + base + "/missing\" does not exist. Please choose an existing folder."},
        {base + "/a file",
         "\"" + base + "/a file\" is a file, not a folder. Please choose a folder to save the repaired file(s) in."},
    };
    // After every refusal the page must be as it was: Save shown, Stop and the bars hidden, the
    // flag clear and no worker.
    for (const auto& c : cases) {
        boxes.boxes.clear();
        page.m_editTargetFolder->setText(c.typed);
        page.m_btnSave->click();
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.typed.toStdString();
        EXPECT_EQ(q(boxes.boxes[0].text), c.notice);
        EXPECT_EQ(boxes.boxes[0].style, MB_OK | MB_ICONINFORMATION);
        EXPECT_TRUE(page.m_btnSave->isVisible());
        EXPECT_FALSE(page.m_btnStop->isVisible());
        EXPECT_FALSE(page.m_progressBar->isVisible());
        EXPECT_EQ(theApp.m_bProcessRunning.load(), 0);
        EXPECT_FALSE(page.isBusy());
    }
}

TEST_F(SavePageTest, ProgressMessagesDriveTheFirstBar)
{
    CKelvaroSaveFilesDlg& page = openSavePage();
    // The range message takes the minimum in the first parameter and the maximum in the second;
    // each handled message returns 1.
    EXPECT_EQ(sendMessage(page.progressWindow(), WM_PROGRESS_SETRANGE, 0, 1000), 1);
    EXPECT_EQ(page.m_progressBar->minimum(), 0);
    EXPECT_EQ(page.m_progressBar->maximum(), 1000);
    EXPECT_EQ(sendMessage(page.progressWindow(), WM_PROGRESS_SETPOS, 400, 0), 1);
    EXPECT_EQ(page.m_progressBar->value(), 400);
    EXPECT_EQ(sendMessage(page.progressWindow(), WM_PROGRESS_SETPOS, 0, 0), 1);
    // A position of 0 leaves the bar where it was rather than moving it back.
    EXPECT_EQ(page.m_progressBar->value(), 400) << "a position of 0 is ignored";
    sendMessage(page.progressWindow(), WM_PROGRESS_SETRANGE, 0, 50);
    EXPECT_EQ(page.m_progressBar->value(), 0) << "a new range starts the bar at 0";
    EXPECT_EQ(page.m_progressBar->maximum(), 50);
    // Progress messages only move the first bar; the second one stays at 0.
    EXPECT_EQ(page.m_progressBar2->value(), 0) << "the second bar is the save's own";
}

TEST_F(SavePageTest, SaveWorksOnAWorkerShowsItsProgressRefusesToLeaveAndEndsWithTheNotice)
{
    const fs::path out = files.path() / "out";
    fs::create_directories(out);
    CKelvaroSaveFilesDlg& page = openOnHeldSource(MODE_ADVANCED, out, "PK bytes");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The browse button below must be refused by its box; if a folder dialog were shown anyway,
    // this responder would only cancel it.
    setFileDialogResponder([](const FileDialogRequest&) { return FileDialogAnswer{}; });

    ASSERT_TRUE(saveUntilHeld(page));
    // The progress text is updated from the worker's reports, so it is waited for rather than read
    // at once.
    ASSERT_TRUE(guitest::waitFor([&] { return page.m_staticProgressText->text().contains("Recovering"); }));
    EXPECT_EQ(theApp.m_bProcessRunning.load(), 1);
    EXPECT_FALSE(page.m_btnSave->isVisible());
    EXPECT_TRUE(page.m_btnStop->isVisible());
    for (QWidget* shown :
         std::initializer_list<QWidget*>{page.m_progressBar, page.m_progressBar2, page.m_staticProgressText,
                                         page.m_staticProgressText2, page.m_staticStatus})
        EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
    EXPECT_EQ(page.m_staticProgressText->text(), "Recovering \"held.docm\"");
    EXPECT_EQ(page.m_staticStatus->text(), "Analyzing corrupt file....");
    // The run has set a range on the first bar by the time it is held.
    EXPECT_GT(page.m_progressBar->maximum(), 0);
    EXPECT_TRUE(page.grab().save(QStringLiteral(DOCM_GUI_SHOTS_DIR) + "/save_page_saving.png"));

    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             page.m_btnBack, page.m_btnHome, page.m_btnClose, page.m_btnCaptionClose, browseButton(page)}) {
        boxes.boxes.clear();
        button->click();
        ASSERT_EQ(boxes.boxes.size(), 1u) << button->objectName().toStdString();
        EXPECT_EQ(boxes.boxes[0].text, kPleaseWait);
    }
    boxes.boxes.clear();
    release = true;
    // Letting the run go on brings the end notice; it is waited for before any checks of the
    // outcome.
    ASSERT_TRUE(guitest::waitFor([&] { return !boxes.boxes.empty(); }));
    const QString target = QString::fromStdString(out.string());
    EXPECT_EQ(q(boxes.boxes[0].text), "The repaired file was saved as \"" + target +
                                          "/held (repaired).docm\".\nIts images were saved in the folder \"" + target +
                                          "/held images\".");
    EXPECT_EQ(boxes.boxes[0].style, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(boxes.boxes[0].owner, &page);
    // The page stops being busy only after the notice, so this is a separate wait.
    ASSERT_TRUE(guitest::waitFor([&] { return !page.isBusy(); }));
    EXPECT_EQ(theApp.m_bProcessRunning.load(), 0);
    EXPECT_TRUE(page.m_btnSave->isVisible());
    EXPECT_FALSE(page.m_btnStop->isVisible());
    EXPECT_EQ(page.m_staticStatus->text(), "Saving completed.");
    EXPECT_EQ(page.m_staticProgressText->text(), "Files saved: 1 of 1.");
    EXPECT_EQ(page.m_progressBar->value(), page.m_progressBar->maximum());
    EXPECT_EQ(testsupport::readFile(out / "held (repaired).docm"), "repaired:PK bytes");
    EXPECT_EQ(testsupport::readFile(out / "held images" / "image1.png"), "png");
    EXPECT_FALSE(fs::exists(workFolder().toStdString() + "Save 1")) << "the work folder was deleted";
    EXPECT_TRUE(page.grab().save(QStringLiteral(DOCM_GUI_SHOTS_DIR) + "/save_page_saved.png"));

    // The page can leave now.
    boxes.boxes.clear();
    page.m_btnBack->click();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(previous->isVisible());
}

TEST_F(SavePageTest, StopAnsweredYesEndsTheSaveButThePageStaysBusyUntilTheWorkerHasEnded)
{
    CKelvaroSaveFilesDlg& page = openOnHeldSource(MODE_STANDARD, files.path());
    // Waits for the window to be active, since the focus checks below only hold on an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.m_btnSave->setFocus();
    ASSERT_TRUE(saveUntilHeld(page));
    // Focus was put on Save before it was pressed; when Save is hidden and Stop shown in its
    // place, the focus moves to Stop.
    EXPECT_TRUE(page.m_btnStop->hasFocus()) << "the focus goes with Save to Stop in its place";

    boxes.answers = {IDYES};
    page.m_btnStop->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Do you want to stop the running process?");
    // Yes clears the flag at once, but the page keeps counting as busy while the worker is still
    // held.
    EXPECT_EQ(theApp.m_bProcessRunning.load(), 0);
    EXPECT_TRUE(page.isBusy()) << "the worker still runs";
    boxes.boxes.clear();
    // Home is still refused though the flag is clear, so the refusal goes by the running worker
    // too.
    page.m_btnHome->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, kPleaseWait);
    EXPECT_TRUE(page.isVisible());

    boxes.boxes.clear();
    release = true;
    ASSERT_TRUE(guitest::waitFor([&] { return !boxes.boxes.empty(); }));
    // The held file had not been written when Stop was answered, so the end notice names it as not
    // saved.
    EXPECT_EQ(q(boxes.boxes[0].text), "The file \"" + QString::fromStdString(heldSource().string()) +
                                          "\" was not saved: the save was stopped before this file was saved.");
    ASSERT_TRUE(guitest::waitFor([&] { return !page.isBusy(); }));
    EXPECT_EQ(page.m_staticStatus->text(), "Saving stopped.");
    EXPECT_TRUE(page.m_btnSave->hasFocus()) << "and back with Stop to Save";
    // Nothing of the stopped file reaches the target: no "(recovered).html" output and no image
    // folder.
    EXPECT_FALSE(fs::exists(files.path() / "held (recovered).html"));
    EXPECT_FALSE(fs::exists(files.path() / "held images"));
}

TEST_F(SavePageTest, ALongFileNameLosesItsMiddleToFitTheProgressLine)
{
    CKelvaroSaveFilesDlg& page = openOnHeldSource(MODE_STANDARD, files.path());
    const std::string name = std::string(60, 'a') + "-a-very-long-document-name-" + std::string(60, 'z') + "-held.docm";
    testsupport::writeFile(files.path() / name, "PK");
    // Set after the page is open; the save takes the source path from the application object when
    // Save is pressed.
    theApp.m_strFilePath = QString::fromStdString((files.path() / name).string());
    ASSERT_TRUE(saveUntilHeld(page));
    QLabel* line = page.m_staticProgressText;
    ASSERT_TRUE(guitest::waitFor([&] { return line->text().startsWith("Recovering"); }));
    // The shown text fits the label's width, and its end is kept, so the middle is what was
    // dropped.
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
    EXPECT_TRUE(line->text().endsWith("-held.docm\"")) << line->text().toStdString();
    // The tooltip keeps the whole line that was shortened.
    EXPECT_EQ(line->toolTip(), "Recovering \"" + QString::fromStdString(name) + "\"");
    release = true;
    ASSERT_TRUE(guitest::waitFor([&] { return !page.isBusy(); }));
    EXPECT_EQ(line->text(), "Files saved: 1 of 1.");
    // The end text fits, so no tooltip is left behind.
    EXPECT_TRUE(line->toolTip().isEmpty());
}

// The save ends while its Stop question is open: the end notice waits for the answer and
// comes right after it, never over the question.
TEST_F(SavePageTest, TheEndNoticeWaitsUntilAnOpenStopQuestionIsAnswered)
{
    CKelvaroSaveFilesDlg& page = openOnHeldSource(MODE_ADVANCED, files.path());
    ASSERT_TRUE(saveUntilHeld(page));

    // First No, then Yes: either way the save ends while the question is open and its notice comes
    // after the question.
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        if (answer == IDYES) {
            // A second save, held as the first was.
            held = false;
            release = false;
            ASSERT_TRUE(guitest::waitFor([&] { return !page.isBusy(); }));
            ASSERT_TRUE(saveUntilHeld(page));
        }
        boxes.boxes.clear();
        boxes.answers = {answer};
        std::size_t boxesWhenTheSaveEnded = 0;
        bool questionOpen = true;
        // While the question is open, the save runs to its end.
        boxes.onBox = [&] {
            if (!std::exchange(questionOpen, false))
                return;
            release = true;
            EXPECT_TRUE(guitest::waitFor([&] { return !page.workerRecord().alive(); }));
            // Counting the boxes at this point shows whether the end notice was shown over the
            // open question; only the question should have been recorded.
            boxesWhenTheSaveEnded = boxes.boxes.size();
            EXPECT_TRUE(page.m_btnSave->isVisible()) << "the page shows the end behind the question";
        };
        // Returns only once the question is answered and the delayed end notice has been shown.
        page.m_btnStop->click();
        boxes.onBox = nullptr;
        EXPECT_EQ(boxesWhenTheSaveEnded, 1u) << "no notice while the question is open";
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].text, u"Do you want to stop the running process?");
        // The run had ended before the answer, so even after Yes the notice reports a saved file.
        EXPECT_TRUE(q(boxes.boxes[1].text).startsWith("The repaired file was saved as"))
            << q(boxes.boxes[1].text).toStdString();
        EXPECT_EQ(theApp.m_bProcessRunning.load(), 0);
        EXPECT_FALSE(page.isBusy());
    }
}

TEST_F(SavePageTest, SeveralFilesAreTheOnesListedOnTheFileListPage)
{
    useStandInRuns();
    // A model and tree view stand in for the file-list page; the page reads the sources from the
    // rows of the list that the application object points to.
    QStandardItemModel model;
    QTreeView list;
    list.setModel(&model);
    for (const char* name : {"one.docm", "missing.docm", "two.docm"}) {
        const fs::path path = files.path() / "in" / name;
        // "missing.docm" is listed but never written, so one of the three sources must fail.
        if (std::string(name) != "missing.docm")
            testsupport::writeFile(path, name);
        model.appendRow(new QStandardItem(QString::fromStdString(path.string())));
    }
    theApp.m_pFileList = &list;
    theApp.m_nFileSelection = SELECT_MULTIPLE_FILES;
    theApp.m_nRecoveryMode = MODE_STANDARD;
    theApp.m_strFilePath.clear();
    CKelvaroSaveFilesDlg& page = openSavePage();
    // Clicking clears the box that starts checked, so no image folders should be made.
    page.m_chkSaveImages->click();
    EXPECT_FALSE(page.m_chkSaveImages->isChecked());
    // A pasted path with blanks around it names the folder without them.
    page.m_editTargetFolder->setText("  " + QString::fromStdString(files.path().string()) + " \t");
    page.m_btnSave->click();
    ASSERT_TRUE(guitest::waitFor([&] { return !boxes.boxes.empty(); }));
    const QString in = QString::fromStdString((files.path() / "in").string());
    EXPECT_EQ(q(boxes.boxes[0].text), "Files saved: 2 of 3, in the folder \"" +
                                          QString::fromStdString(files.path().string()) + "\".\n\nNot saved:\n" + in +
                                          "/missing.docm: the file does not exist.");
    EXPECT_EQ(testsupport::readFile(files.path() / "one (recovered).html"), "<html>one.docm");
    EXPECT_EQ(testsupport::readFile(files.path() / "two (recovered).html"), "<html>two.docm");
    EXPECT_FALSE(fs::exists(files.path() / "one images")) << "images were not asked for";
    ASSERT_TRUE(guitest::waitFor([&] { return !page.isBusy(); }));
    // One of the three files failed, so the status says the save ended with errors.
    EXPECT_EQ(page.m_staticStatus->text(), "Saving completed with errors.") << "not every file was saved";
    // Cleared before the next part and at the end, since the application object outlives the local
    // list and would otherwise point at a destroyed view.
    theApp.m_pFileList = nullptr;

    // An empty list: nothing to save.
    model.clear();
    theApp.m_pFileList = &list;
    boxes.boxes.clear();
    page.m_btnSave->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(q(boxes.boxes[0].text), "There is no file to save. Please go back and choose the damaged file(s).");
    // An empty list is refused before any work starts, so the page never turns busy.
    EXPECT_FALSE(page.isBusy());
    theApp.m_pFileList = nullptr;
}
