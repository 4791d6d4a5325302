// The preview page in both modes, driven by a scripted run that stands in for the recovery
// runs: the controls of each state (opened, running, ended), the refusals while the worker
// lives (also after Stop), Stop answered No and Yes, the progress messages and thumbnails on
// the page, the work folder kept until the browser view has loaded the preview, and a preview
// whose text holds a refresh still shown after it.
#include "tests/gui/gui_helpers.h"

#include "tests/support/temp_dir.h"
#include "tests/wizard/private_tmpdir.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/main_page.h"
#include "wizard/pages/pages.h"
#include "wizard/pages/pictures.h"
#include "wizard/pages/preview_page.h"
#include "wizard/pages/recovery_mode_page.h"

#include "container/zip_writer.h"
#include "platform/ui/browser_view.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

using namespace platform;
using guitest::q;
namespace fs = std::filesystem;

namespace {

// A run that goes through the steps of a recovery on the page and waits at `gate` (after its
// start step, with its busy flag set) until the test opens it or Stop clears the flag and the
// test opens it; then it ends as a run does.
struct ScriptedRun {
    // Set by the test, or by TearDown, to let the run leave its wait; the run polls it every 2 ms,
    // so a run whose gate is never opened keeps its worker alive.
    std::atomic<bool> gate{false};
    // Raised only after every progress message, status line, thumbnail and log line has been sent,
    // so a test that sees it can check the running page knowing nothing more is on the way.
    std::atomic<bool> atGate{false};
    std::atomic<int> started{0};
    // Holds 100000 once the whole first range of positions has gone out.
    std::atomic<int> positionsSent{0};
    // Left empty, the run writes no file and navigates nowhere, as the Advanced rows need.
    QString previewFile; // Standard: written into the work folder and shown at the end

    // One object serves both modes through the lambdas set up in SetUp, so gate and atGate carry
    // over between loop rounds and each round resets them; the run returns 1 whatever happens.
    unsigned operator()(const runs::RunContext& context)
    {
        ++started;
        runs::PageOperations& page = *context.page;
        // Status and Stop are shown and Next hidden before the busy flag is raised, which is the
        // running state expectVisible checks.
        page.showStatus(true);
        page.showNext(false);
        page.showStop(true);
        // The busy flag that Stop answered Yes drops to 0; the run itself clears it only as its
        // very last step.
        context.processRunning->store(1);
        page.setStatus("Analyzing corrupt file....");
        page.showBar(true);
        // Progress goes to the page as window messages on this target, the way a recovery run
        // reports it, and the page turns them into its bar's range and value.
        HWND progress = page.progressTarget();
        // A first range of 100000 with one message per position makes the page take a long burst
        // from the worker; only the later range and position must remain.
        sendMessage(progress, WM_PROGRESS_SETRANGE, 0, 100000);
        for (WPARAM position = 1; position <= 100000; ++position)
            sendMessage(progress, WM_PROGRESS_SETPOS, position, 0);
        positionsSent = 100000;
        // Range 0 to 40, then 25 between two zeros: zeros are dropped, so the bar ends at 25 of 40
        // rather than 0.
        sendMessage(progress, WM_PROGRESS_SETRANGE, 0, 40);
        sendMessage(progress, WM_PROGRESS_SETPOS, 0, 0); // ignored
        sendMessage(progress, WM_PROGRESS_SETPOS, 25, 0);
        sendMessage(progress, WM_PROGRESS_SETPOS, 0, 0); // ignored
        page.setStatus("Please wait while images are extracting..");
        // 200 by 200, the size of the page's thumbnail image list.
        QImage thumbnail(200, 200, QImage::Format_ARGB32);
        for (int i = 0; i < 3; ++i) {
            // Red goes 0, 40, 80 over the three rounds, so each thumbnail is a different picture.
            thumbnail.fill(QColor(40 * i, 100, 200));
            // addThumbnail returns the new item's name, Image1 to Image3 here, so the third log
            // line reads "Image3 recovered...".
            const QString item = page.addThumbnail(thumbnail);
            page.appendLog(item + " recovered...");
        }
        // Raised only after all updates above, and before the wait.
        atGate = true;
        while (!gate.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // workFolder is joined with no separator, so it has to end with one for the file to land
        // inside it.
        if (!previewFile.isEmpty()) {
            const QString path = context.workFolder + "Sample docm/output.html";
            // QFile does not create folders, so the subfolder is made first.
            QDir().mkpath(context.workFolder + "Sample docm");
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("<html><body><p>Recovered text</p></body></html>");
            file.close();
            // Navigation is asked for before the work folder is deleted below; the page has to
            // keep the file until the browser view has loaded it.
            page.navigate(path);
        }
        // The ended state: final status, Stop hidden, Next shown.
        page.setStatus("Repairing process completed successfully.");
        page.showStop(false);
        page.showNext(true);
        // Called while the browser view may still be loading the preview from this folder.
        context.deleteWorkFolder();
        context.processRunning->store(0);
        return 1;
    }
};

// Each test gets private temp folders, a fresh app object, recorders for message boxes and shell
// opens, and the scripted run in both modes; TearDown puts the runs that were there before back.
class PreviewPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pictures are installed before any page is built.
        wizard::installPictures();
        // The main page takes the path of this two-byte file; the scripted run never reads it.
        testsupport::writeFile(files.path() / "damaged.docm", "PK");
        theApp.m_strFilePath = QString::fromStdString((files.path() / "damaged.docm").string());
        theApp.m_nFileSelection = SELECT_SINGLE_FILE;
        // The runs returned are kept both for TearDown and for the tests that use the program's
        // own runs; each lambda records its mode in ranMode before the shared run starts.
        previousRuns = CKelvaroFilePreviewDlg::setRecoveryRuns({[this](const runs::RunContext& c) {
                                                                    ranMode = MODE_STANDARD;
                                                                    return run(c);
                                                                },
                                                                [this](const runs::RunContext& c) {
                                                                    ranMode = MODE_ADVANCED;
                                                                    return run(c);
                                                                }});
    }
    void TearDown() override
    {
        // Opening the gate first lets a run still waiting leave its loop; otherwise its worker
        // would never end.
        run.gate = true;
        // Leaves no busy flag behind for the next test.
        theApp.m_bProcessRunning = 0;
        CKelvaroFilePreviewDlg::setRecoveryRuns(previousRuns);
    }

    // Writes sub/left.txt in the temp folder, making the folders it needs, so a test can later see
    // whether that folder was deleted.
    fs::path markWorkFolder()
    {
        const fs::path marker = fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "sub" / "left.txt";
        testsupport::writeFile(marker, "x");
        return marker;
    }

    // The main page, the recovery-mode page with `mode`, Next: the preview page of one file.
    CKelvaroFilePreviewDlg* openPreview(CQuorvaneDlg& main, int mode)
    {
        // The main page's Next acts on the path in its edit box, so the box is filled first.
        main.m_editFilePath->setText(theApp.m_strFilePath);
        main.m_btnNext->click();
        CKelvaroRecoveryModeDlg* modePage = main.m_pRecoveryModeDlg;
        (mode == MODE_ADVANCED ? modePage->m_radioAdvancedMode : modePage->m_radioStandardMode)->click();
        modePage->m_btnNext->click();
        // The mode page hides once the preview page takes its place.
        EXPECT_FALSE(modePage->isVisible());
        // May be null if the preview page was not built; callers assert on it.
        return modePage->m_pPreviewDlg;
    }

    // Members are destroyed in reverse order, so tmp and files outlive theApp, the recorders and
    // the run.
    testsupport::PrivateTmpDir tmp;
    testsupport::TempDir files;
    CQuorvaneApp theApp;
    guitest::MessageBoxRecorder boxes;
    guitest::ShellOpenRecorder shell;
    ScriptedRun run;
    // Atomic because the run writes it on the worker thread while the test reads it.
    std::atomic<int> ranMode{0};
    CKelvaroFilePreviewDlg::RecoveryRuns previousRuns;
};

// Expected visibility of five controls, in the order of the brace lists: {true, true, false, true,
// true} is running, with status, bar, Stop and Home shown and Next hidden.
struct Visible {
    bool status, bar, next, stop, home;
};

// Checks each control on its own and labels every failure with the state and the control.
void expectVisible(CKelvaroFilePreviewDlg& page, Visible want, const char* state)
{
    EXPECT_EQ(page.m_staticStatus->isVisible(), want.status) << state << ": status line";
    EXPECT_EQ(page.m_progressBar->isVisible(), want.bar) << state << ": bar";
    EXPECT_EQ(page.m_btnNext->isVisible(), want.next) << state << ": Next";
    EXPECT_EQ(page.m_btnStop->isVisible(), want.stop) << state << ": Stop";
    EXPECT_EQ(page.m_btnHome->isVisible(), want.home) << state << ": Home";
}

} // namespace

// The page is built directly with no parent, and each control is checked against its id and its
// place in dialog units, turned into pixels by duToPixels.
TEST_F(PreviewPageTest, TemplateControlsAndTheirPlaces)
{
    // The mode is set before the page is built.
    theApp.m_nRecoveryMode = MODE_ADVANCED;
    CKelvaroFilePreviewDlg page(nullptr);
    const struct {
        QWidget* control;
        int id;
        QRect du;
    } rows[] = {
        {page.m_listLog, 1015, {7, 60, 334, 200}},     {page.m_listThumbnails, 1002, {344, 60, 170, 200}},
        {page.m_progressBar, 1027, {7, 264, 506, 11}}, {page.m_btnHelp, 1004, {5, 278, 55, 18}},
        {page.m_btnHome, 1031, {65, 278, 55, 18}},     {page.m_staticStatus, 1032, {149, 280, 186, 12}},
        {page.m_btnBack, 1010, {339, 278, 55, 18}},    {page.m_btnStop, 1033, {400, 278, 55, 18}},
        {page.m_btnNext, 1008, {399, 278, 55, 18}},    {page.m_btnClose, 2, {460, 278, 55, 18}},
        {page.m_btnMinimize, 1005, {483, 0, 18, 14}},  {page.m_btnCaptionClose, 1007, {501, 0, 18, 14}},
    };
    for (const auto& row : rows) {
        // Stops before the geometry of a null control is read.
        ASSERT_TRUE(row.control) << row.id;
        EXPECT_EQ(row.control->geometry(), duToPixels(row.du.x(), row.du.y(), row.du.width(), row.du.height()))
            << row.id;
    }
    EXPECT_EQ(page.size(), QSize(780, 488));
    EXPECT_EQ(page.m_staticStatus->text(), "Please wait while process is running....");
    EXPECT_EQ(page.m_btnStop->toolTip(), "Stop the running process.");
    EXPECT_EQ(page.m_imageListThumbnails.size(), QSize(200, 200));
    EXPECT_EQ(page.windowTitle(), q(kApplicationTitle));
    // Building the page started a worker that waits at the gate; opening it and waiting for the
    // worker to end keeps the worker from outliving the page at the end of scope.
    run.gate = true;
    EXPECT_TRUE(guitest::waitFor([&] { return !page.workerRecord().alive(); }));
}

TEST_F(PreviewPageTest, EachModeRunsThroughOpenedRunningAndEndedWithItsOwnView)
{
    // Each round uses a fresh main page, and the run's flags and the recorded boxes are reset
    // first.
    for (const int mode : {MODE_STANDARD, MODE_ADVANCED}) {
        SCOPED_TRACE(mode == MODE_STANDARD ? "Standard" : "Advanced");
        run.gate = false;
        run.atGate = false;
        boxes.boxes.clear();
        CQuorvaneDlg main;
        main.show();
        // Marked before the page opens, so its absence shows the opening deleted the folder.
        const fs::path marker = markWorkFolder();
        CKelvaroFilePreviewDlg* page = openPreview(main, mode);
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->isVisible());
        EXPECT_FALSE(fs::exists(marker)) << "the page deletes the work folder when it opens";
        // Standard shows the browser view at a fixed place and hides the log; Advanced has no
        // browser view and a log of one column with a blank header.
        if (mode == MODE_STANDARD) {
            ASSERT_TRUE(page->m_browser);
            EXPECT_EQ(page->m_browser->geometry(), QRect(8, 100, 502, 320));
            EXPECT_TRUE(page->m_browser->isVisible());
            EXPECT_FALSE(page->m_listLog->isVisible());
        } else {
            EXPECT_FALSE(page->m_browser);
            EXPECT_TRUE(page->m_listLog->isVisible());
            ASSERT_EQ(page->m_listLog->itemView()->model()->columnCount(), 1);
            EXPECT_EQ(page->m_listLog->itemView()->model()->headerData(0, Qt::Horizontal).toString(), " ");
        }

        // Once the run waits at its gate, everything it sent is already on the way.
        ASSERT_TRUE(guitest::waitFor([&] { return run.atGate.load(); }));
        EXPECT_EQ(ranMode.load(), mode);
        // Handles pending events so the widgets show what the run sent before they are read.
        QApplication::processEvents();
        expectVisible(*page, {true, true, false, true, true}, "running");
        EXPECT_EQ(page->m_progressBar->minimum(), 0);
        EXPECT_EQ(page->m_progressBar->maximum(), 40) << "the second range replaced the first";
        EXPECT_EQ(page->m_progressBar->value(), 25) << "positions of 0 were ignored";
        // Three thumbnails, named in order Image1, Image2, Image3.
        ASSERT_EQ(page->m_listThumbnails->itemCount(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(page->m_listThumbnails->itemText(i), QStringLiteral("Image%1").arg(i + 1));
        EXPECT_EQ(page->m_imageListThumbnails.count(), 3);
        EXPECT_EQ(page->m_listLog->itemCount(), 3);
        EXPECT_EQ(page->m_listLog->itemText(2), "Image3 recovered...");

        // Back, Home, Close and the close caption button refuse while the worker lives, and
        // Next does not act; Stop answered No changes nothing.
        const fs::path during = markWorkFolder();
        // The queued answer goes to the first box, Stop's question.
        boxes.answers = {IDNO};
        page->m_btnStop->click();
        EXPECT_EQ(theApp.m_bProcessRunning.load(), 1) << "No keeps the run going";
        for (ImageButton* b : {page->m_btnBack, page->m_btnHome, page->m_btnClose})
            b->click();
        page->m_btnCaptionClose->click();
        // Called directly because Next is hidden while the run works.
        page->OnBnClickedNext();
        // Five boxes: the Stop question, then one notice each for Back, Home, Close and the
        // caption close; Next shows none.
        ASSERT_EQ(boxes.boxes.size(), 5u);
        EXPECT_EQ(boxes.boxes[0].text, u"Do you want to stop the running process?");
        EXPECT_EQ(boxes.boxes[0].style, MB_YESNO | MB_ICONQUESTION);
        for (size_t i = 1; i < 5; ++i) {
            EXPECT_EQ(boxes.boxes[i].text, u"Please wait while process is running.");
            EXPECT_EQ(boxes.boxes[i].style, MB_OK | MB_ICONINFORMATION);
            EXPECT_EQ(boxes.boxes[i].owner, page);
        }
        EXPECT_TRUE(page->isVisible());
        // The main page stays hidden because Home was refused.
        EXPECT_FALSE(main.isVisible());
        EXPECT_TRUE(fs::exists(during)) << "a refused Back or Home deletes nothing";

        // Stop answered Yes: the flag drops at once; the page keeps refusing while the worker
        // finishes, and Stop stays shown until the run hides it.
        boxes.boxes.clear();
        boxes.answers = {IDYES};
        page->m_btnStop->click();
        // The flag drops as soon as Yes is given, even though the worker still waits at the gate.
        EXPECT_EQ(theApp.m_bProcessRunning.load(), 0);
        EXPECT_TRUE(page->m_btnStop->isVisible());
        EXPECT_FALSE(page->m_btnNext->isVisible());
        page->m_btnBack->click();
        page->m_btnClose->click();
        // Three boxes: the Stop question, then one notice each for Back and Close.
        ASSERT_EQ(boxes.boxes.size(), 3u);
        EXPECT_EQ(boxes.boxes[1].text, u"Please wait while process is running.");
        EXPECT_EQ(boxes.boxes[2].text, u"Please wait while process is running.");
        EXPECT_TRUE(page->isVisible());

        // Only now does the run go on to its end.
        run.gate = true;
        ASSERT_TRUE(guitest::waitFor([&] { return !page->workerRecord().alive(); }));
        expectVisible(*page, {true, true, true, false, true}, "ended");
        EXPECT_EQ(page->m_staticStatus->text(), "Repairing process completed successfully.");
        boxes.boxes.clear();
        // click() acts on a hidden button too, so this reaches Stop's handler with no run working.
        page->m_btnStop->click();
        EXPECT_TRUE(boxes.boxes.empty()) << "Stop when no run works asks nothing";
        // Next opens the save page; its Back then shows this page again.
        page->m_btnNext->click();
        ASSERT_TRUE(page->m_pSaveFilesDlg);
        EXPECT_TRUE(page->m_pSaveFilesDlg->isVisible()) << "Next opens the save page in this page's place";
        EXPECT_FALSE(page->isVisible());
        page->m_pSaveFilesDlg->m_btnBack->click();
        EXPECT_TRUE(page->isVisible()) << "the save page's Back shows this page as it was left";
        EXPECT_EQ(page->m_staticStatus->text(), "Repairing process completed successfully.");
        // With the run ended, Back goes to the mode page and asks nothing.
        page->m_btnBack->click();
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_FALSE(page->isVisible());
        EXPECT_TRUE(main.m_pRecoveryModeDlg->isVisible());
    }
}

TEST_F(PreviewPageTest, TheModesListTakesTheFocusAndThumbnailsShowOnWhite)
{
    // A thumbnail's white is transparent: the list shows it on white, so a white picture stays
    // white on the page's dark look. The first list of the mode (the log is hidden in Standard)
    // has the focus when the page opens.
    CKelvaroFilePreviewDlg::setRecoveryRuns({[](const runs::RunContext& c) {
                                                 QImage white(200, 200, QImage::Format_ARGB32);
                                                 white.fill(Qt::white);
                                                 c.page->addThumbnail(white);
                                                 return 1u;
                                             },
                                             [](const runs::RunContext&) { return 1u; }});
    for (const int mode : {MODE_STANDARD, MODE_ADVANCED}) {
        SCOPED_TRACE(mode == MODE_STANDARD ? "Standard" : "Advanced");
        CQuorvaneDlg main;
        main.show();
        CKelvaroFilePreviewDlg* page = openPreview(main, mode);
        ASSERT_TRUE(page);
        // Focus can be checked only once the page's window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page));
        ListControl* first = mode == MODE_STANDARD ? page->m_listThumbnails : page->m_listLog;
        EXPECT_EQ(QApplication::focusWidget(), first->itemView());
        // Advanced adds no thumbnail, so the pixel check is for Standard only.
        if (mode == MODE_ADVANCED)
            continue;
        ASSERT_TRUE(guitest::waitFor([&] { return page->m_listThumbnails->itemCount() == 1; }));
        QAbstractItemView* view = page->m_listThumbnails->itemView();
        // The sample is taken at the item's centre column, 100 pixels below its top, inside the
        // 200-pixel picture.
        const QRect icon = view->visualRect(view->model()->index(0, 0));
        const QImage shown = view->viewport()->grab().toImage();
        EXPECT_EQ(shown.pixelColor(icon.center().x(), icon.top() + 100), QColor(Qt::white));
    }
}

TEST_F(PreviewPageTest, TheLogFollowsItsLastLineAndTheFocusGoesFromStopToNext)
{
    // More log lines than the list shows; the user pressed Stop, whose focus Next takes at the
    // end rather than Close beside it.
    std::atomic<bool> gate{false}, atGate{false};
    // Only the Advanced run is given, since the test opens Advanced only; it writes 60 log lines
    // and then waits.
    CKelvaroFilePreviewDlg::setRecoveryRuns({{}, [&](const runs::RunContext& c) {
                                                 c.page->showNext(false);
                                                 c.page->showStop(true);
                                                 for (int i = 1; i <= 60; ++i)
                                                     c.page->appendLog(QStringLiteral("Image%1 recovered...").arg(i));
                                                 atGate = true;
                                                 while (!gate.load())
                                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                                 c.page->showStop(false);
                                                 c.page->showNext(true);
                                                 return 1u;
                                             }});
    CQuorvaneDlg main;
    main.show();
    CKelvaroFilePreviewDlg* page = openPreview(main, MODE_ADVANCED);
    ASSERT_TRUE(page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(page));
    ASSERT_TRUE(guitest::waitFor([&] { return atGate.load(); }));
    QApplication::processEvents();
    QAbstractItemView* view = page->m_listLog->itemView();
    // Row 59 is the 60th and last line.
    const QRect last = view->visualRect(view->model()->index(59, 0));
    EXPECT_GE(last.top(), 0) << "the last line is in sight";
    EXPECT_LE(last.bottom(), view->viewport()->height());
    // Focus is put on Stop before the run ends; when the run hides Stop, the focus has to land on
    // Next.
    page->m_btnStop->setFocus();
    gate = true;
    ASSERT_TRUE(guitest::waitFor([&] { return !page->workerRecord().alive(); }));
    EXPECT_TRUE(page->m_btnNext->hasFocus());
}

TEST_F(PreviewPageTest, AMissingFileLeavesThePageOpenedAndFreeAtOnce)
{
    // The run that finds no file tells the user and returns at its first step.
    CKelvaroFilePreviewDlg::setRecoveryRuns(
        {[](const runs::RunContext& c) {
             // Shows the notice and returns 0 without touching the busy flag or any control.
             c.page->notice("Selected file is not valid.Please select another file to recover.");
             return 0u;
         },
         {}});
    theApp.m_nRecoveryMode = MODE_STANDARD;
    CQuorvaneDlg main;
    // The mode page is built here with the main page as parent; the main page itself is never
    // shown.
    main.m_btnNext->setEnabled(true);
    CKelvaroRecoveryModeDlg modePage(&main);
    modePage.show();
    modePage.m_btnNext->click();
    CKelvaroFilePreviewDlg* page = modePage.m_pPreviewDlg;
    ASSERT_TRUE(page);
    ASSERT_TRUE(guitest::waitFor([&] { return !page->workerRecord().alive(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Selected file is not valid.Please select another file to recover.");
    EXPECT_EQ(boxes.boxes[0].owner, page);
    // Opened state: status and bar hidden, Next and Home shown.
    expectVisible(*page, {false, false, true, false, true}, "opened");
    page->m_btnHome->click();
    // The worker had already ended, so Home shows no box.
    EXPECT_EQ(boxes.boxes.size(), 1u) << "Home works at once";
    EXPECT_FALSE(page->isVisible());
    // Home shows the main page even though it was never shown before.
    EXPECT_TRUE(main.isVisible());
}

TEST_F(PreviewPageTest, TheWorkFolderStaysUntilTheBrowserViewHasLoadedThePreview)
{
    // With the gate already open, the run writes the preview, navigates to it and deletes the work
    // folder without waiting.
    run.previewFile = "output.html";
    run.gate = true;
    CQuorvaneDlg main;
    main.show();
    CKelvaroFilePreviewDlg* page = openPreview(main, MODE_STANDARD);
    ASSERT_TRUE(page && page->m_browser);
    bool loaded = false;
    QObject::connect(page->m_browser, &BrowserView::loadEnded, page,
                     [&](const QUrl& url, bool ok) { loaded = ok && url.fileName() == "output.html"; });
    const fs::path preview = fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "Sample docm" / "output.html";
    // The first wait ends at whichever happens first; the two waits after it require both.
    ASSERT_TRUE(guitest::waitFor([&] { return loaded || !page->workerRecord().alive(); }));
    // Whichever came first, the preview was readable when its load ended.
    ASSERT_TRUE(guitest::waitFor([&] { return loaded; }));
    ASSERT_TRUE(guitest::waitFor([&] { return !page->workerRecord().alive(); }));
    // Once the worker has ended and the load has ended, the file is gone.
    EXPECT_FALSE(fs::exists(preview)) << "deleted once the load had ended";
    std::optional<QString> text;
    // toPlainText answers through a callback, so the optional is filled later and polled.
    page->m_browser->view()->page()->toPlainText([&](const QString& plain) { text = plain; });
    ASSERT_TRUE(guitest::waitFor([&] { return text.has_value(); }));
    EXPECT_EQ(text->trimmed(), "Recovered text");
}

TEST_F(PreviewPageTest, AfterAFailureEndNothingOnThePageLooksBusy)
{
    // A Standard run that shows the busy page and ends "Repairing process aborted." (an
    // unreadable source, a full work disk) with no preview.
    CKelvaroFilePreviewDlg::setRecoveryRuns({[](const runs::RunContext& c) {
                                                 runs::PageOperations& page = *c.page;
                                                 page.showStatus(true);
                                                 page.showNext(false);
                                                 page.showStop(true);
                                                 c.processRunning->store(1);
                                                 QString busyPage;
                                                 // ExtractPreviewPage fills busyPage with a path
                                                 // inside the work folder, which the run then
                                                 // navigates to.
                                                 CQuorvaneApp::ExtractPreviewPage(c.workFolder, busyPage);
                                                 page.navigate(busyPage);
                                                 page.showStop(false);
                                                 page.showNext(true);
                                                 page.showBar(false);
                                                 page.setStatus("Repairing process aborted.");
                                                 c.deleteWorkFolder();
                                                 c.processRunning->store(0);
                                                 return 0U;
                                             },
                                             {}});
    CQuorvaneDlg main;
    main.show();
    CKelvaroFilePreviewDlg* page = openPreview(main, MODE_STANDARD);
    ASSERT_TRUE(page && page->m_browser);
    ASSERT_TRUE(guitest::waitFor([&] { return !page->workerRecord().alive(); }));
    // After the failure end, the view is back at about:blank.
    EXPECT_TRUE(guitest::waitFor([&] { return page->m_browser->view()->url() == QUrl("about:blank"); }))
        << "the busy page is still shown: " << page->m_browser->view()->url().toString().toStdString();
    EXPECT_EQ(page->m_staticStatus->text(), "Repairing process aborted.");
    EXPECT_TRUE(page->m_btnNext->isVisible());
    // The busy page's hold on the work folder ended with it.
    EXPECT_TRUE(guitest::waitFor(
        [] { return !fs::exists(fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "temp.mht"); }));
}

// A crafted part whose run text holds a refresh of the page itself: the program's Standard run
// shows it as text, and the preview is still there once the page has had time to refresh.
TEST_F(PreviewPageTest, APreviewWhoseTextHoldsARefreshStaysShown)
{
    // Skipped when the program's own Standard run is not built in.
    if (!previousRuns.standard)
        GTEST_SKIP() << "the program's runs are not built in";
    CKelvaroFilePreviewDlg::setRecoveryRuns(previousRuns);
    // The text of one run holds a meta refresh tag, so the recovered text carries markup that
    // would reload the page.
    const std::string document =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        R"(<w:p w:rsidR="00A10001"><w:r><w:t>Before <meta http-equiv="refresh" content="0"> after</w:t></w:r></w:p>)"
        R"(</w:body></w:document>)";
    const fs::path package = files.path() / "refresh.docm";
    testsupport::writeFile(files.path() / "document.xml", document);
    // A package with a single entry, word/document.xml, and each writer step must return ZW_OK.
    ZipWriterHandle* zip = ZipWriterCreate(package.u16string());
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(ZipWriterAddFile(u"word/document.xml", (files.path() / "document.xml").u16string(), zip), ZW_OK);
    ASSERT_EQ(ZipWriterClose(zip), ZW_OK);
    theApp.m_strFilePath = QString::fromStdString(package.string());

    CQuorvaneDlg main;
    main.show();
    CKelvaroFilePreviewDlg* page = openPreview(main, MODE_STANDARD);
    ASSERT_TRUE(page && page->m_browser);
    int previewLoads = 0;
    // Counts only the loads of the preview file.
    QObject::connect(page->m_browser, &BrowserView::loadEnded, page, [&](const QUrl& url, bool) {
        if (url.fileName() == "output.html")
            ++previewLoads;
    });
    ASSERT_TRUE(guitest::waitFor([&] { return previewLoads > 0 && !page->workerRecord().alive(); }));
    // A refresh would come at once; the page is given two seconds for it.
    QTest::qWait(2000);
    EXPECT_EQ(previewLoads, 1) << "the preview was loaded once, never again";
    std::optional<QString> text;
    page->m_browser->view()->page()->toPlainText([&](const QString& plain) { text = plain; });
    ASSERT_TRUE(guitest::waitFor([&] { return text.has_value(); }));
    // The tag comes back as plain text, unchanged.
    EXPECT_EQ(text->trimmed(), R"(Before <meta http-equiv="refresh" content="0"> after)");
}

TEST_F(PreviewPageTest, BackAndHomeMoveTheWorkFolderAsideAndDeleteItOnAThreadOfItsOwn)
{
    // The deletion threads wait at a gate, so that what Back or Home left to them shows: the
    // work folder's path is free at once, its files lie moved aside until a thread deletes
    // them, and the next run in that path finds none of them.
    struct Gate {
        std::atomic<bool> open{false};
        std::atomic<int> waiting{0};
    };
    const auto gate = std::make_shared<Gate>();
    // The hook runs on each deletion thread and blocks there until the gate opens; waiting counts
    // the threads held at it, and previousHook is put back at the end.
    const auto previousHook = CQuorvaneApp::setBackgroundDeletionHook([gate](const QString&) {
        ++gate->waiting;
        while (!gate->open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --gate->waiting;
    });
    // The work folder whose path Back or Home has to free.
    const fs::path work = fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()).parent_path();
    // How many moved-aside folders beside the work folder hold `relative` of the old one.
    const auto movedAside = [&](const fs::path& relative) {
        int found = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(work.parent_path()))
            if (entry.path().filename().string().rfind("sRecDocmTmp-", 0) == 0)
                found += fs::exists(entry.path() / "old" / relative) ? 1 : 0;
        return found;
    };
    const struct {
        bool home; // else Back
        int mode;  // Standard: the web view has loaded or still loads the preview
    } rows[] = {{false, MODE_STANDARD}, {false, MODE_ADVANCED}, {true, MODE_STANDARD}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.home ? "Home" : "Back") + (row.mode == MODE_STANDARD ? " Standard" : " Advanced"));
        gate->open = false;
        // Standard writes and loads a preview; Advanced writes none.
        run.previewFile = row.mode == MODE_STANDARD ? "output.html" : "";
        run.gate = true;
        CQuorvaneDlg main;
        main.show();
        CKelvaroFilePreviewDlg* page = openPreview(main, row.mode);
        ASSERT_TRUE(page);
        // The run has ended before the folder is marked, so its own deletion cannot remove the
        // marker.
        ASSERT_TRUE(guitest::waitFor([&] { return !page->workerRecord().alive(); }));
        const fs::path marker = markWorkFolder();
        // The marker's place inside the work folder, used to find it again inside a moved-aside
        // folder.
        const fs::path relative = marker.lexically_relative(work);
        (row.home ? page->m_btnHome : page->m_btnBack)->click();
        EXPECT_FALSE(page->isVisible());
        // The deletion thread is still held at the gate, so the path can only be free because the
        // folder was moved.
        EXPECT_FALSE(fs::exists(work)) << "the work folder's path is free at once";
        EXPECT_EQ(movedAside(relative), 1) << "its files wait for the deletion thread";

        // Next again: the new run's folder holds nothing of the old one.
        CKelvaroFilePreviewDlg* again = nullptr;
        // Home leads back to the main page; Back leads to the mode page, whose Next starts a new
        // run.
        if (row.home) {
            EXPECT_TRUE(main.isVisible());
            again = openPreview(main, row.mode);
        } else {
            CKelvaroRecoveryModeDlg* modePage = main.m_pRecoveryModeDlg;
            ASSERT_TRUE(modePage->isVisible());
            modePage->m_btnNext->click();
            again = modePage->m_pPreviewDlg;
        }
        ASSERT_TRUE(again);
        // The new run reuses the path, and no file of the old folder is there.
        EXPECT_FALSE(fs::exists(marker)) << "the new run found a file of the old folder";
        ASSERT_TRUE(guitest::waitFor([&] { return !again->workerRecord().alive(); }));

        // Opening the gate lets the held threads finish; then no thread waits and no moved folder
        // remains.
        gate->open = true;
        EXPECT_TRUE(guitest::waitFor([&] { return gate->waiting.load() == 0 && movedAside(relative) == 0; }))
            << "the deletion thread deleted the moved folder";
        // Closes the second page before the next row.
        again->m_btnBack->click();
    }
    // Leaves the gate open before the hook is put back, so no deletion thread stays blocked.
    gate->open = true;
    CQuorvaneApp::setBackgroundDeletionHook(previousHook);
}

TEST_F(PreviewPageTest, TheRealRunsRecoverACorpusFileInBothModes)
{
    // The runs of the program on a real Word file with pictures and tables (copied to a .docm
    // name, as the main page takes only such paths); a picture of each mode's end is kept.
    const fs::path corpusFile = testsupport::corpusDir() / "open-xml-sdk" / "416_complex0.docx";
    // Skipped when the corpus file is not present.
    if (!fs::exists(corpusFile))
        GTEST_SKIP() << "corpus file absent: " << corpusFile;
    if (!previousRuns.standard || !previousRuns.advanced)
        GTEST_SKIP() << "the program's runs are not built in";
    CKelvaroFilePreviewDlg::setRecoveryRuns(previousRuns);
    // copy_file fails if the target exists; the files folder is fresh for each test.
    fs::copy_file(corpusFile, files.path() / "complex.docm");
    theApp.m_strFilePath = QString::fromStdString((files.path() / "complex.docm").string());
    for (const int mode : {MODE_STANDARD, MODE_ADVANCED}) {
        SCOPED_TRACE(mode == MODE_STANDARD ? "Standard" : "Advanced");
        CQuorvaneDlg main;
        main.show();
        CKelvaroFilePreviewDlg* page = openPreview(main, mode);
        ASSERT_TRUE(page);
        bool previewLoaded = false;
        if (page->m_browser)
            QObject::connect(page->m_browser, &BrowserView::loadEnded, page, [&](const QUrl& url, bool ok) {
                previewLoaded = previewLoaded || (ok && url.fileName() == "output.html");
            });
        ASSERT_TRUE(guitest::waitFor([&] { return !page->workerRecord().alive(); }));
        EXPECT_EQ(page->m_staticStatus->text(), "Repairing process completed successfully.");
        // Unlike the scripted run, the real runs end with the bar hidden.
        expectVisible(*page, {true, false, true, false, true}, "ended");
        EXPECT_GE(page->m_listThumbnails->itemCount(), 5);
        if (mode == MODE_ADVANCED) {
            ASSERT_GE(page->m_listLog->itemCount(), 3);
            EXPECT_EQ(page->m_listLog->itemText(0), "Recovery process starts...");
            EXPECT_EQ(page->m_listLog->itemText(page->m_listLog->itemCount() - 1),
                      "Repairing process completed successfully.");
        } else {
            EXPECT_TRUE(guitest::waitFor([&] { return previewLoaded; })) << "the preview was shown";
            EXPECT_EQ(page->m_browser->view()->url().fileName(), "output.html");
        }
        // The copy of the source in the temp folder has to go once the preview has loaded.
        EXPECT_TRUE(guitest::waitFor([] {
            return !fs::exists(fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "complex.docm");
        })) << "the work folder went once the preview had loaded";
        QApplication::processEvents();
        // A picture of each mode's ended page is saved to the shots folder.
        fs::create_directories(DOCM_GUI_SHOTS_DIR);
        page->grab().save(QString::fromUtf8(DOCM_GUI_SHOTS_DIR) +
                          (mode == MODE_STANDARD ? "/preview-standard.png" : "/preview-advanced.png"));
        EXPECT_TRUE(fs::exists(files.path() / "complex.docm")) << "the source is only read";
    }
}

// Listing the tests returns before any Qt object is made.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does it) needs no application, nor Chromium.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Offscreen and no sandbox are used only when the environment does not already set them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt WebEngine needs shared OpenGL contexts set before the QApplication is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The look is set on the application before any page is built.
    wizard::setUpLook();
    return RUN_ALL_TESTS();
}
