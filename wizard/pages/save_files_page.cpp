// The save page.
#include "wizard/pages/save_files_page.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/pictures.h"
#include "wizard/save/target_folder.h"

#include "platform/ui/gui_thread.h"
#include "platform/ui/user_dialogs_qt.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <memory>
#include <utility>

using namespace platform;

namespace {
// The ids of the save page's chrome: Save takes Next's place, so the page has no Next.
constexpr wizard::ChromeIds kSavePageChrome{1004, 1031, 1010, -1, 1033, 2, 1005, 1007};
// This is also the caption of the template's group box around the target folder.
const QString kFolderDialogTitle = QStringLiteral("Select path to save repaired file(s)");
// The status line starts every Save with this text, because finishSave replaces it at the end of
// the previous save.
const QString kStatusText = QStringLiteral("Please wait while process is running....");

// A line that is wider than its label loses its middle to "…" (a long file name keeps its
// start and its end in sight); the whole line is then the label's tooltip.
void setFittedText(QLabel* label, const QString& text)
{
    // The elision uses the label's current width. When the text fits, fitted equals text and the
    // tooltip is cleared, so an earlier long line does not leave a stale tooltip behind.
    const QString fitted = label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width());
    label->setText(fitted);
    label->setToolTip(fitted == text ? QString() : text);
}

// Where the folder dialog opens: the folder in the box, else the folder last chosen or saved
// into, else the folder of the first file to save, else the user's home; only a folder that
// exists.
QString dialogFolder(const QString& typed, const QString& lastUsed, const QStringList& sources)
{
    // The isEmpty test rejects an empty path before QFileInfo is asked about it at all.
    const auto existing = [](const QString& folder) { return !folder.isEmpty() && QFileInfo(folder).isDir(); };
    // A relative typed path is made absolute against the process's current directory. For example,
    // "out" becomes "<cwd>/out" if that folder exists.
    if (existing(typed.trimmed()))
        return QFileInfo(typed.trimmed()).absoluteFilePath();
    // lastUsed is returned unchanged. Browse stores it as an absolute path, and Save stores it
    // from TargetFolder::path().
    if (existing(lastUsed))
        return lastUsed;
    // Only the first source's folder is tried, even when several files are listed.
    if (!sources.isEmpty() && existing(QFileInfo(sources.first()).absolutePath()))
        return QFileInfo(sources.first()).absolutePath();
    return QDir::homePath();
}

// This single choice is shared by every save page. It starts empty, so Save falls back to
// save::RecoveryRunFor until setRecoveryRuns installs something.
CKelvaroSaveFilesDlg::RunChoice& runChoice()
{
    static CKelvaroSaveFilesDlg::RunChoice choice;
    return choice;
}
} // namespace

// What the save shows, carried out on the page's controls on the user-interface thread: the
// first bar through the page's own progress messages, the texts and the second bar directly.
class CKelvaroSaveFilesDlg::Progress : public save::SaveProgress {
public:
    // One Progress object is built on the worker's stack for each save and keeps only the page
    // pointer.
    explicit Progress(CKelvaroSaveFilesDlg* page) : m_page(page) {}
    // The lower bound always goes as 0 in wParam and the upper bound in lParam. OnProgressSetRange
    // then resets the bar to 0 before applying the range.
    void setOverallRange(int upper) override { sendMessage(m_page->progressWindow(), WM_PROGRESS_SETRANGE, 0, upper); }
    void setOverallPos(int position) override
    {
        // The position travels in WPARAM. Since OnProgressSetPos ignores 0, setOverallPos(0)
        // leaves the bar where it is.
        sendMessage(m_page->progressWindow(), WM_PROGRESS_SETPOS, WPARAM(position), 0);
    }
    void showProgress(const QString& overall, int filePercent, const QString& fileStatus) override
    {
        // filePercent drives both the second bar and its text; for 42 the bar goes to 42 and the
        // text reads "42%". An empty fileStatus keeps the last status text instead of blanking it.
        runOnGuiThread(
            [&] {
                setFittedText(m_page->m_staticProgressText, overall);
                m_page->m_progressBar2->setPos(filePercent);
                m_page->m_staticProgressText2->setText(QStringLiteral("%1%").arg(filePercent));
                if (!fileStatus.isEmpty())
                    m_page->m_staticStatus->setText(fileStatus);
            },
            m_page);
    }

private:
    CKelvaroSaveFilesDlg* m_page;
};

// The old choice is moved out before the new one is moved in, so a caller can hand the returned
// value back later to restore it.
CKelvaroSaveFilesDlg::RunChoice CKelvaroSaveFilesDlg::setRecoveryRuns(RunChoice choice)
{
    RunChoice previous = std::move(runChoice());
    runChoice() = std::move(choice);
    return previous;
}

// Save (1000) and Stop (1033) sit on almost the same spot. showInPlaceOf swaps them, so only one
// is visible at a time. kSavePageChrome names Stop and has no Next.
const DialogTemplate& CKelvaroSaveFilesDlg::dialogTemplate()
{
    static const DialogTemplate dialog{
        129,
        520,
        300,
        {
            {ControlKind::Bitmap, -1, "172", 0, 0, 0, 520, 49},
            {ControlKind::GroupBox, -1, "Select path to save repaired file(s)", 0, 34, 106, 449, 57},
            {ControlKind::Edit, 1003, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 43, 123, 394, 16},
            {ControlKind::PushButton, 1001, "....", WS_TABSTOP, 443, 123, 33, 18},
            {ControlKind::CheckBox, 1011, "Save recovered images", WS_TABSTOP, 46, 146, 91, 10},
            {ControlKind::ProgressBar, 1027, "", WS_BORDER, 35, 197, 450, 11},
            {ControlKind::Static, 1013, "", WS_GROUP, 38, 171, 450, 20},
            {ControlKind::ProgressBar, 1012, "", WS_BORDER, 147, 283, 23, 11},
            {ControlKind::Static, 1014, "Static", WS_GROUP, 201, 280, 23, 14},
            {ControlKind::MenuButton, 1004, "Help", WS_TABSTOP, 5, 278, 55, 18},
            {ControlKind::ImageButton, 1031, "Home", WS_TABSTOP, 65, 278, 55, 18},
            {ControlKind::Static, 1032, "Please wait while process is running....", WS_GROUP, 39, 212, 222, 15},
            {ControlKind::ImageButton, 1010, "Back", WS_TABSTOP, 340, 278, 55, 18},
            {ControlKind::ImageButton, 1033, "Stop", WS_TABSTOP, 399, 278, 55, 18},
            {ControlKind::ImageButton, 1000, "Save", WS_TABSTOP, 400, 278, 55, 18},
            {ControlKind::ImageButton, 2, "Close", WS_TABSTOP, 460, 278, 55, 18},
            {ControlKind::CaptionButton, 1005, "", WS_TABSTOP, 483, 0, 18, 14},
            {ControlKind::CaptionButton, 1007, "", WS_TABSTOP, 501, 0, 18, 14},
        }};
    return dialog;
}

CKelvaroSaveFilesDlg::CKelvaroSaveFilesDlg(QWidget* parent) : PageFrame(parent)
{
    setObjectName(QStringLiteral("CKelvaroSaveFilesDlg"));
    // The target is created before OnInitDialog binds m_progressBar, which its handlers use.
    // Progress messages are only sent while a save runs, by which point the bar exists. Any
    // message other than the two progress messages gets 0.
    m_progressWindow = std::make_unique<GuiMessageTarget>(this, [this](UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_PROGRESS_SETRANGE)
            return OnProgressSetRange(wParam, lParam);
        if (message == WM_PROGRESS_SETPOS)
            return OnProgressSetPos(wParam, lParam);
        return LRESULT(0);
    });
    OnInitDialog();
}

CKelvaroSaveFilesDlg::~CKelvaroSaveFilesDlg() = default;

// Save sets this application-wide flag to 1 and hands it to SaveRecoveredFiles, so anything
// PageFrame does through busyFlag() reaches the running save.
std::atomic<int>* CKelvaroSaveFilesDlg::busyFlag()
{
    return &app().m_bProcessRunning;
}

bool CKelvaroSaveFilesDlg::OnInitDialog()
{
    // The -1 in kSavePageChrome's Next slot leaves the page without a Next; the template's Save
    // button takes that place.
    const TemplateControls controls = createPage(dialogTemplate(), kSavePageChrome);
    m_btnSave = bindControl<ImageButton>(controls, 1000, "m_btnSave");
    m_chkSaveImages = bindControl<QCheckBox>(controls, 1011, "m_chkSaveImages");
    m_progressBar = bindControl<ProgressBar>(controls, 1027, "m_progressBar");
    m_progressBar2 = bindControl<ProgressBar>(controls, 1012, "m_progressBar2");
    m_staticProgressText = bindControl<QLabel>(controls, 1013, "m_staticProgressText");
    m_staticProgressText2 = bindControl<QLabel>(controls, 1014, "m_staticProgressText2");
    m_staticStatus = bindControl<QLabel>(controls, 1032, "m_staticStatus");
    m_editTargetFolder = bindControl<QLineEdit>(controls, 1003, "m_editTargetFolder");
    // The browse button is needed only for its connection, so it is not kept as a member.
    QPushButton* browse = controls.get<QPushButton>(1001);
    connect(m_btnSave, &QPushButton::clicked, this, &CKelvaroSaveFilesDlg::OnBnClickedSave);
    connect(browse, &QPushButton::clicked, this, &CKelvaroSaveFilesDlg::OnBnClickedBrowse);
    wizard::setUpImageButton(m_btnSave, wizard::IDP_SAVE, wizard::IDP_SAVE_HOT,
                             QStringLiteral("Click save button to save the repaired file."));

    // The bars, texts and status line stay hidden until a save starts, and each is reset to 0 or
    // empty first.
    m_progressBar->hide();
    m_progressBar->setPos(0);
    m_staticProgressText->hide();
    m_progressBar2->hide();
    m_progressBar2->setPos(0);
    m_staticProgressText2->hide();
    m_staticStatus->hide();
    m_chkSaveImages->setChecked(true);
    finishPageStart(true);
    return true;
}

void CKelvaroSaveFilesDlg::OnBnClickedBrowse()
{
    if (refuseWhileBusy())
        return;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Folder;
    request.owner = this;
    request.title = kFolderDialogTitle;
    // The typed text, the last folder and the first source are tried in that order to pick where
    // the dialog opens.
    request.folder = dialogFolder(m_editTargetFolder->text(), app().m_lastSaveFolder, sourcesToSave());
    const FileDialogAnswer answer = runFileDialog(request);
    if (!answer.accepted || answer.paths.isEmpty())
        return;
    const QString folder = answer.paths.first().trimmed();
    // The remembered folder is stored absolute, so dialogFolder can return it without resolving it
    // again.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        m_editTargetFolder->setText(folder);
        app().m_lastSaveFolder = QFileInfo(folder).absoluteFilePath();
    }
}

void CKelvaroSaveFilesDlg::OnBnClickedSave()
{
    // Save lies under Stop while work runs; a click that still reaches it starts nothing.
    if (isBusy())
        return;
    CQuorvaneApp& theApp = app();
    save::SaveRequest request;
    request.workFolder = CQuorvaneApp::GetTempFolderPath();
    // White space around a typed or pasted path is no part of it (as for a chosen folder),
    // unless a folder is named so.
    QString folder = m_editTargetFolder->text();
    // The text is trimmed only when the untrimmed text is not an existing folder. For example, "
    // D:/out " with no folder of that exact name becomes "D:/out".
    if (!QFileInfo(folder).isDir())
        folder = folder.trimmed();
    // The target is held by a shared_ptr because the worker lambda copies it, which keeps the
    // folder object alive until the save ends.
    auto target = std::make_shared<save::TargetFolder>(save::TargetFolder::open(folder, request.workFolder));
    if (!target->isOpen()) {
        tell(target->problem());
        return;
    }
    request.sources = sourcesToSave();
    // An empty list means no chosen file, or a file list whose rows are all empty.
    if (request.sources.isEmpty()) {
        tell(QStringLiteral("There is no file to save. Please go back and choose the damaged file(s)."));
        return;
    }
    // The folder is remembered as soon as both checks pass, even if the next lines end Save
    // without a run.
    theApp.m_lastSaveFolder = target->path();
    request.recoveryMode = theApp.m_nRecoveryMode;
    request.saveImages = m_chkSaveImages->isChecked();
    // When there is no run for the mode, Save ends here silently: no notice, and the busy flag
    // stays 0.
    save::RecoveryRun run =
        runChoice() ? runChoice()(request.recoveryMode) : save::RecoveryRunFor(request.recoveryMode);
    if (!run)
        return;

    // The controls are switched before the worker starts, so the first progress message finds the
    // bars visible and at 0.
    showInPlaceOf(m_btnStop, m_btnSave);
    m_staticProgressText->clear();
    m_staticProgressText->show();
    m_progressBar->setPos(0);
    m_progressBar->show();
    m_progressBar2->setPos(0);
    m_progressBar2->show();
    m_staticProgressText2->setText(QStringLiteral("0%"));
    m_staticProgressText2->show();
    m_staticStatus->setText(kStatusText);
    m_staticStatus->show();
    // The flag goes to 1 on the user-interface thread before the worker exists; only finishSave
    // puts it back to 0.
    theApp.m_bProcessRunning = 1;
    // The request, target and run are captured by value, so the worker does not depend on any
    // locals of this handler.
    startWorker(workerRecord(), [this, request, target, run] {
        Progress progress(this);
        const save::SaveSummary summary =
            save::SaveRecoveredFiles(request, *target, run, progress, app().m_bProcessRunning);
        // The work folder is deleted on the worker before the end is shown. Then finishSave runs
        // first, so the status line and bars are final before the end notice appears.
        CQuorvaneApp::DeleteTempFolder();
        runOnGuiThread([&] { finishSave(summary); }, this);
        runOnGuiThread([&] { tellEnd(save::SummaryText(summary)); }, this);
    });
}

QStringList CKelvaroSaveFilesDlg::sourcesToSave() const
{
    // This uses CQuorvaneApp::current() because the method is const and only reads the
    // application.
    const CQuorvaneApp& theApp = *CQuorvaneApp::current();
    QStringList sources;
    // Any selection other than multiple files is treated as a single file, and an empty path
    // yields an empty list.
    if (theApp.m_nFileSelection != SELECT_MULTIPLE_FILES) {
        if (!theApp.m_strFilePath.isEmpty())
            sources.append(theApp.m_strFilePath);
        return sources;
    }
    const QAbstractItemView* list = theApp.m_pFileList;
    const QAbstractItemModel* model = list ? list->model() : nullptr;
    if (!model)
        return sources;
    // Each row's column 0 display data is taken as a path; rows with empty text are skipped.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString path = model->index(row, 0).data().toString();
        if (!path.isEmpty())
            sources.append(path);
    }
    return sources;
}

void CKelvaroSaveFilesDlg::finishSave(const save::SaveSummary& summary)
{
    // A single stopped source is enough to count the whole save as stopped.
    const bool stopped = std::any_of(summary.results.begin(), summary.results.end(),
                                     [](const save::SourceResult& r) { return r.outcome == save::Outcome::Stopped; });
    showInPlaceOf(m_btnSave, m_btnStop);
    const int saved = summary.savedCount();
    const int count = int(summary.results.size());
    setFittedText(m_staticProgressText, QStringLiteral("Files saved: %1 of %2.").arg(saved).arg(count));
    // For 0 of 3 saved and not stopped, the bars go back to 0 and the status reads "Saving
    // failed.". For 2 of 3, the second bar shows 100% and the status reads "Saving completed with
    // errors.". When stopped, both bars stay where the stop left them.
    if (saved == 0 && !stopped) {
        // Nothing was saved: full bars would say otherwise.
        m_progressBar->setPos(0);
        m_progressBar2->setPos(0);
        m_staticProgressText2->setText(QStringLiteral("0%"));
    } else if (!stopped) {
        m_progressBar2->setPos(100);
        m_staticProgressText2->setText(QStringLiteral("100%"));
    }
    // The status line tells a save that left files out from one that saved them all; the end
    // notice says which and why.
    QString status = QStringLiteral("Saving completed.");
    if (stopped)
        status = QStringLiteral("Saving stopped.");
    else if (saved == 0)
        status = QStringLiteral("Saving failed.");
    else if (saved < count)
        status = QStringLiteral("Saving completed with errors.");
    m_staticStatus->setText(status);
    // The flag is cleared last, after the controls show the end state.
    app().m_bProcessRunning = 0;
}

void CKelvaroSaveFilesDlg::tell(const QString& text)
{
    // The UTF-16 copy lives until notice returns, so the pointer stays valid during the call.
    const std::u16string wide = text.toStdU16String();
    notice(wide.c_str());
}

void CKelvaroSaveFilesDlg::tellEnd(const QString& text)
{
    // A notice over the open question would be answered first and leave the question asking
    // about a save that has ended; after it, the notice tells how the save ended whatever the
    // answer (Yes then changes nothing: the busy flag is already 0).
    if (m_stopQuestionOpen)
        m_pendingEndNotice = text;
    else
        tell(text);
}

void CKelvaroSaveFilesDlg::OnBnClickedStop()
{
    // The flag marks the span of the base Stop handling, which includes its question. An end
    // notice arriving in that span is held in m_pendingEndNotice.
    m_stopQuestionOpen = true;
    PageFrame::OnBnClickedStop();
    m_stopQuestionOpen = false;
    // std::exchange empties the held notice before it is shown, so a later Stop cannot show it a
    // second time.
    if (!m_pendingEndNotice.isEmpty())
        tell(std::exchange(m_pendingEndNotice, QString()));
}

LRESULT CKelvaroSaveFilesDlg::OnProgressSetRange(WPARAM lower, LPARAM upper)
{
    // The position is reset before the range changes, so the bar never shows an old position
    // against the new range.
    m_progressBar->setPos(0);
    m_progressBar->setRange32(int(lower), int(upper));
    return 1;
}

LRESULT CKelvaroSaveFilesDlg::OnProgressSetPos(WPARAM position, LPARAM)
{
    // A 0 position is ignored, so only positive updates move the overall bar after its range is
    // set.
    if (position != 0)
        m_progressBar->setPos(int(position));
    return 1;
}
