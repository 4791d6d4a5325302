// The file-list page: template, set-up, the list buttons, Next, and the page's busy rules.
#include "wizard/pages/file_list_page.h"

#include "wizard/app/file_names.h"
#include "wizard/app/quorvane_app.h"
#include "wizard/pages/pictures.h"

#include "platform/ui/user_dialogs_qt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>

using namespace platform;

namespace {
constexpr char16_t kNothingToRemove[] = u"No file(s) is present in the list to remove.";
constexpr char16_t kNothingSelected[] = u"No file(s) selected to remove.";
constexpr char16_t kNothingToRemoveAll[] = u"No file is present in the list to remove";
constexpr char16_t kAddFilesFirst[] = u"Please add file(s) to continue the recovery process.";
const QString kSearchFolderTitle = QStringLiteral("Select folder to search file(s)");

// The wait cursor for the life of a handler, restored on every way out.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
// The template's places were made for a narrower font. A list button whose text would be cut
// draws it narrower (down to three quarters of its width); a static line whose text would be
// cut grows to the right into the free space beside it.
// One font for a row of buttons: narrowed (down to three quarters) as far as the longest text
// needs, so that every text fits beside its picture and the row reads in one size.
void fitButtonTexts(std::initializer_list<QPushButton*> buttons)
{
    QFont font = (*buttons.begin())->font();
    for (int stretch = 100; stretch >= 75; stretch -= 5) {
        font.setStretch(stretch);
        const QFontMetrics metrics(font);
        const bool allFit = std::all_of(buttons.begin(), buttons.end(), [&](const QPushButton* button) {
            const int room = button->width() - button->iconSize().width() - 18; // frame, padding, gap
            return metrics.horizontalAdvance(button->text()) <= room;
        });
        if (allFit)
            break;
    }
    for (QPushButton* button : buttons)
        button->setFont(font);
}

void fitStaticText(QLabel* label)
{
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

} // namespace

const DialogTemplate& CKelvaroAddMultipleFilesDlg::dialogTemplate()
{
    static const DialogTemplate dialog{
        130,
        520,
        300,
        {
            {ControlKind::Bitmap, -1, "172", 0, 0, 0, 520, 49},
            {ControlKind::ImageButton, 1025, "Add files", WS_TABSTOP, 10, 55, 65, 18},
            {ControlKind::ImageButton, 1022, "Search files", WS_TABSTOP, 80, 55, 65, 18},
            {ControlKind::ImageButton, 1023, "Remove files", WS_TABSTOP, 150, 55, 65, 18},
            {ControlKind::ImageButton, 1009, "Remove All", WS_TABSTOP, 220, 55, 65, 18},
            {ControlKind::ListReport, 1021, "", WS_BORDER | WS_TABSTOP, 7, 76, 505, 168},
            {ControlKind::Static, 1030, "", 0, 10, 249, 499, 12},
            // The caption of the count beside it.
            {ControlKind::Static, 1028, "Total files:", 0, 11, 252, 66, 10},
            {ControlKind::Static, 1029, "", 0, 90, 252, 72, 11},
            {ControlKind::ProgressBar, 1027, "", WS_BORDER, 6, 266, 506, 10},
            {ControlKind::MenuButton, 1004, "Help", WS_TABSTOP, 5, 278, 55, 18},
            {ControlKind::ImageButton, 1031, "Home", WS_TABSTOP, 65, 278, 55, 18},
            {ControlKind::Static, 1032, "Please wait while process is running.....", 0, 166, 285, 128, 8},
            {ControlKind::ImageButton, 1010, "Back", WS_TABSTOP, 340, 278, 55, 18},
            {ControlKind::ImageButton, 1033, "Stop", WS_TABSTOP, 400, 278, 55, 18},
            {ControlKind::ImageButton, 1008, "Next", WS_TABSTOP, 400, 278, 55, 18},
            {ControlKind::ImageButton, 2, "Close", WS_TABSTOP, 460, 278, 55, 18},
            {ControlKind::CaptionButton, 1005, "", WS_TABSTOP, 484, 0, 18, 14},
            {ControlKind::CaptionButton, 1007, "", WS_TABSTOP, 501, 0, 18, 14},
        }};
    return dialog;
}

CKelvaroAddMultipleFilesDlg::CKelvaroAddMultipleFilesDlg(QWidget* parent) : PageFrame(parent)
{
    setObjectName(QStringLiteral("CKelvaroAddMultipleFilesDlg"));
    OnInitDialog();
}

// The frame refuses to leave while a worker lives, so none is left to touch this page; the
// list goes with it and the application's guarded m_pFileList becomes null by itself.
CKelvaroAddMultipleFilesDlg::~CKelvaroAddMultipleFilesDlg() = default;

bool CKelvaroAddMultipleFilesDlg::OnInitDialog()
{
    const TemplateControls controls = createPage(dialogTemplate(), wizard::kPageChrome);
    m_listFiles = bindControl<ListControl>(controls, 1021, "m_listFiles");
    m_btnSearchFiles = bindControl<ImageButton>(controls, 1022, "m_btnSearchFiles");
    m_btnRemoveAll = bindControl<ImageButton>(controls, 1009, "m_btnRemoveAll");
    m_btnRemoveFiles = bindControl<ImageButton>(controls, 1023, "m_btnRemoveFiles");
    m_btnAddFiles = bindControl<ImageButton>(controls, 1025, "m_btnAddFiles");
    m_staticCurrentPath = bindControl<QLabel>(controls, 1030, "m_staticCurrentPath");
    m_staticStatus = bindControl<QLabel>(controls, 1032, "m_staticStatus");
    m_progressBar = bindControl<ProgressBar>(controls, 1027, "m_progressBar");
    m_staticCountCaption = bindControl<QLabel>(controls, 1028, "m_staticCountCaption");
    m_staticCount = bindControl<QLabel>(controls, 1029, "m_staticCount");

    m_listFiles->insertColumn(0, QStringLiteral("File Name"), 700, Qt::AlignLeft);
    m_listFiles->setExtendedStyle(m_listFiles->extendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT |
                                  LVS_EX_INFOTIP);
    // The list picture is drawn on black, the colour that is made transparent.
    m_imageListFiles.addMasked(wizard::picture(wizard::IDB_LIST_FILE), Qt::black);
    m_listFiles->setImageList(&m_imageListFiles);

    wizard::setUpImageButton(m_btnAddFiles, wizard::IDP_ADD_FILES, wizard::IDP_ADD_FILES_HOT,
                             QStringLiteral("Add Docm file(s) in the list."));
    wizard::setUpImageButton(m_btnRemoveFiles, wizard::IDP_REMOVE_FILES, wizard::IDP_REMOVE_FILES_HOT,
                             QStringLiteral("Remove selected Docm file(s) from the list"));
    wizard::setUpImageButton(m_btnRemoveAll, wizard::IDP_REMOVE_ALL, wizard::IDP_REMOVE_ALL_HOT,
                             QStringLiteral("Remove all Docm file(s) from the list"));
    wizard::setUpImageButton(m_btnSearchFiles, wizard::IDP_SEARCH_FILES, wizard::IDP_SEARCH_FILES_HOT,
                             QStringLiteral("Search Docm file(s) in selected folder"));
    fitButtonTexts({m_btnAddFiles, m_btnSearchFiles, m_btnRemoveFiles, m_btnRemoveAll});
    fitStaticText(m_staticStatus);
    connect(m_btnAddFiles, &QPushButton::clicked, this, &CKelvaroAddMultipleFilesDlg::OnBnClickedAddFiles);
    connect(m_btnSearchFiles, &QPushButton::clicked, this, &CKelvaroAddMultipleFilesDlg::OnBnClickedSearchFiles);
    connect(m_btnRemoveFiles, &QPushButton::clicked, this, &CKelvaroAddMultipleFilesDlg::OnBnClickedRemoveFiles);
    connect(m_btnRemoveAll, &QPushButton::clicked, this, &CKelvaroAddMultipleFilesDlg::OnBnClickedRemoveAll);
    connect(m_btnNext, &QPushButton::clicked, this, &CKelvaroAddMultipleFilesDlg::OnBnClickedNext);

    for (QWidget* hidden : {static_cast<QWidget*>(m_staticCountCaption), static_cast<QWidget*>(m_staticCount),
                            static_cast<QWidget*>(m_staticCurrentPath), static_cast<QWidget*>(m_staticStatus),
                            static_cast<QWidget*>(m_progressBar), static_cast<QWidget*>(m_btnStop)})
        hidden->hide();
    m_btnHome->show();
    finishPageStart(true);
    app().m_pFileList = m_listFiles->itemView();
    return true;
}

void CKelvaroAddMultipleFilesDlg::showRunningState()
{
    showInPlaceOf(m_btnStop, m_btnNext);
    m_staticStatus->show();
    m_staticCurrentPath->show();
    m_progressBar->show();
    m_staticCountCaption->hide();
    m_staticCount->hide();
}

void CKelvaroAddMultipleFilesDlg::showIdleState()
{
    m_progressBar->hide();
    showInPlaceOf(m_btnNext, m_btnStop);
    m_staticStatus->hide();
    m_staticCurrentPath->hide();
    const int count = m_listFiles->itemCount();
    if (count > 0) {
        m_staticCountCaption->show();
        m_staticCount->show();
        m_staticCount->setText(QString::number(count));
    } else {
        m_staticCountCaption->hide();
        m_staticCount->setText(QString());
    }
}

void CKelvaroAddMultipleFilesDlg::updateCountLine()
{
    const int count = m_listFiles->itemCount();
    if (count > 0) {
        m_staticCount->setText(QString::number(count));
    } else {
        m_staticCount->hide();
        m_staticCount->setText(QString());
        m_staticCountCaption->hide();
    }
}

void CKelvaroAddMultipleFilesDlg::ensureVisibleSoon(int index)
{
    const bool scheduled = m_pendingVisible >= 0;
    m_pendingVisible = index;
    if (scheduled)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_pendingVisible < m_listFiles->itemCount())
                m_listFiles->ensureVisible(m_pendingVisible);
            m_pendingVisible = -1;
        },
        Qt::QueuedConnection);
}

void CKelvaroAddMultipleFilesDlg::OnBnClickedAddFiles()
{
    if (refuseWhileBusy())
        return;
    // The page counts as busy while its dialog is open, so no second dialog or worker can
    // start and the page cannot be left under it.
    const WorkerRecord::Ticket asking = workerRecord().enter();
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::OpenFiles;
    request.owner = this;
    request.filter = QStringLiteral("Docm File(s) (*.Docm)|*.Docm||");
    request.defaultSuffix = QStringLiteral("Docm");
    const FileDialogAnswer answer = runFileDialog(request);
    if (!answer.accepted) {
        // A cancelled dialog still ends as a run does: the page idle, its count line refreshed.
        showIdleState();
        return;
    }
    m_arrChosenFiles = answer.paths;
    m_bSearchRunning = 1;
    showRunningState();
    startWorker(workerRecord(), [this] { AddFilesThread(this); });
}

void CKelvaroAddMultipleFilesDlg::OnBnClickedSearchFiles()
{
    if (refuseWhileBusy())
        return;
    const WorkerRecord::Ticket asking = workerRecord().enter();
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Folder;
    request.owner = this;
    request.title = kSearchFolderTitle;
    const FileDialogAnswer answer = runFileDialog(request);
    if (!answer.accepted || answer.paths.isEmpty())
        return;
    const QString folder = answer.paths.first().trimmed();
    struct stat st {};
    // Not an existing folder: the search ends without a word and the page stays as it was.
    if (folder.isEmpty() || stat(wizard::encodeFileName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    m_strSearchFolder = folder;
    m_bSearchRunning = 1;
    showRunningState();
    m_arrFoundFiles.clear();
    m_progressBar->setPos(0);
    startWorker(workerRecord(), [this] { SearchFilesThread(this); });
}

void CKelvaroAddMultipleFilesDlg::OnBnClickedRemoveFiles()
{
    if (refuseWhileBusy())
        return;
    const WaitCursor wait;
    if (m_listFiles->itemCount() == 0) {
        notice(kNothingToRemove);
        return;
    }
    const std::vector<int> selected = m_listFiles->selectedItems();
    if (selected.empty()) {
        notice(kNothingSelected);
        return;
    }
    m_listFiles->deleteItems(selected);
    // The same rows leave the list of identities; the set is made anew from what stays.
    size_t kept = 0;
    size_t next = 0;
    for (size_t row = 0; row < m_listedKeys.size(); ++row) {
        if (next < selected.size() && size_t(selected[next]) == row) {
            ++next;
            continue;
        }
        m_listedKeys[kept++] = m_listedKeys[row];
    }
    m_listedKeys.resize(kept);
    m_listedSet = QSet<wizard::FileIdentity>(m_listedKeys.begin(), m_listedKeys.end());
    updateCountLine();
}

void CKelvaroAddMultipleFilesDlg::OnBnClickedRemoveAll()
{
    if (refuseWhileBusy())
        return;
    if (m_listFiles->itemCount() < 1) {
        notice(kNothingToRemoveAll);
        return;
    }
    m_listFiles->deleteAllItems();
    m_listedKeys.clear();
    m_listedSet.clear();
    m_arrFoundFiles.clear();
    m_staticCount->hide();
    m_staticCount->setText(QString());
    m_staticCountCaption->hide();
}

void CKelvaroAddMultipleFilesDlg::OnBnClickedNext()
{
    if (m_listFiles->itemCount() == 0) {
        notice(kAddFilesFirst);
        return;
    }
    try {
        openSaveFilesPage();
    } catch (...) {
        // The page stays as it was.
    }
}

void CKelvaroAddMultipleFilesDlg::openSaveFilesPage()
{
    openNextPage(m_pSaveFilesDlg);
}
