// The main page.
#include "wizard/pages/main_page.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/pictures.h"
#include "wizard/pages/recovery_mode_page.h"

#include "platform/ui/user_dialogs_qt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>

#include <unistd.h>

using namespace platform;

namespace {
// Shown by OnBnClickedNext when the single-file path fails its name or existence test; nothing is
// stored in that case.
constexpr char16_t kInvalidPath[] = u"Please select valid file path to continue the recovery process.";
}

const DialogTemplate& CQuorvaneDlg::dialogTemplate()
{
    // Built once on first call and shared. The second field of each control is the id that code
    // looks up: 1000, 1001, 1004 and 1009 are bound by OnInitDialog, and 1005, 1008, 2, 1007 and
    // 1010 by the chrome ids of kMainPageChrome; -1 marks controls nothing binds.
    static const DialogTemplate dialog{
        102,
        520,
        300,
        {
            {ControlKind::Bitmap, -1, "172", 0, 0, 0, 520, 49},
            {ControlKind::GroupBox, -1, "", 0, 37, 122, 445, 55},
            {ControlKind::Radio, 1000, "Select single file", WS_GROUP, 43, 130, 67, 10},
            {ControlKind::Edit, 1004, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 52, 146, 388, 16},
            {ControlKind::ImageButton, 1009, "....", WS_TABSTOP, 445, 145, 31, 18},
            {ControlKind::GroupBox, -1, "", 0, 38, 179, 445, 37},
            {ControlKind::Radio, 1001, "Select multiple files", WS_GROUP, 43, 194, 76, 10},
            {ControlKind::MenuButton, 1005, "Help", WS_TABSTOP, 5, 278, 55, 18},
            {ControlKind::ImageButton, 1008, "Next", WS_TABSTOP, 400, 278, 55, 18},
            {ControlKind::ImageButton, 2, "Close", WS_TABSTOP, 460, 278, 55, 18},
            {ControlKind::CaptionButton, 1007, "", WS_TABSTOP, 483, 0, 18, 14},
            {ControlKind::CaptionButton, 1010, "", WS_TABSTOP, 501, 0, 18, 14},
        }};
    return dialog;
}

CQuorvaneDlg::CQuorvaneDlg(QWidget* parent) : PageFrame(parent), m_hIcon(wizard::programIcon())
{
    setObjectName(QStringLiteral("CQuorvaneDlg"));
    // The page is built at construction, so its controls exist as soon as the object does. The
    // frame's constructor has already reset the busy flag.
    OnInitDialog();
}

CQuorvaneDlg::~CQuorvaneDlg() = default;

bool CQuorvaneDlg::OnInitDialog()
{
    // kMainPageChrome gives -1 for Home, Back and Stop, so those chrome members stay null on this
    // page.
    const TemplateControls controls = createPage(dialogTemplate(), wizard::kMainPageChrome);
    setWindowIcon(m_hIcon);
    m_radioSingleFile = controls.get<QRadioButton>(1000);
    m_radioMultipleFiles = controls.get<QRadioButton>(1001);
    m_editFilePath = controls.get<QLineEdit>(1004);
    m_btnBrowse = controls.get<ImageButton>(1009);
    m_radioSingleFile->setObjectName(QStringLiteral("m_radioSingleFile"));
    m_radioMultipleFiles->setObjectName(QStringLiteral("m_radioMultipleFiles"));
    m_editFilePath->setObjectName(QStringLiteral("m_editFilePath"));
    m_btnBrowse->setObjectName(QStringLiteral("m_btnBrowse"));
    connect(m_radioSingleFile, &QRadioButton::clicked, this, &CQuorvaneDlg::OnBnClickedSingleFile);
    connect(m_radioMultipleFiles, &QRadioButton::clicked, this, &CQuorvaneDlg::OnBnClickedMultipleFiles);
    connect(m_btnBrowse, &QPushButton::clicked, this, &CQuorvaneDlg::OnBnClickedBrowse);
    // The frame binds Next with no handler, so each page connects its own. m_btnNext is only set
    // by createPage, so this must come after it.
    connect(m_btnNext, &QPushButton::clicked, this, &CQuorvaneDlg::OnBnClickedNext);

    m_btnBrowse->setToolTip(QStringLiteral("Browse Docm file for recovery."));
    m_radioSingleFile->setChecked(true);
    m_editFilePath->setEnabled(true);
    m_btnBrowse->setEnabled(true);
    m_radioMultipleFiles->setChecked(false);
    // false leaves the work folder alone; only the window title is set.
    finishPageStart(false);
    return true;
}

void CQuorvaneDlg::OnBnClickedSingleFile()
{
    // Both radios are set by hand, so exactly one is checked whichever was clicked. The path box
    // and Browse are enabled because only the single-file choice uses them.
    m_radioSingleFile->setChecked(true);
    m_editFilePath->setEnabled(true);
    m_btnBrowse->setEnabled(true);
    m_radioMultipleFiles->setChecked(false);
}

void CQuorvaneDlg::OnBnClickedMultipleFiles()
{
    m_radioSingleFile->setChecked(false);
    // The typed text stays in the disabled box, but Next ignores it and clears the stored path.
    m_editFilePath->setEnabled(false);
    m_btnBrowse->setEnabled(false);
    m_radioMultipleFiles->setChecked(true);
}

namespace {

// Where Browse opens: the folder of the path already typed (the path itself when it names a
// folder) where that folder exists, else the user's home.
QString browseFolder(const QString& typed)
{
    // Text that is only whitespace counts as empty and goes to the home folder.
    if (!typed.trimmed().isEmpty()) {
        const QFileInfo info(typed);
        if (info.isDir())
            return info.absoluteFilePath();
        // The named file need not exist, only its folder. For example, "/docs/new.docm" with an
        // existing "/docs" gives "/docs". Relative text is resolved against the current directory.
        if (QFileInfo(info.absolutePath()).isDir())
            return info.absolutePath();
    }
    return QDir::homePath();
}

} // namespace

void CQuorvaneDlg::OnBnClickedBrowse()
{
    FileDialogRequest request;
    request.folder = browseFolder(m_editFilePath->text());
    request.kind = FileDialogRequest::Kind::OpenFile;
    request.owner = this;
    request.filter = QStringLiteral(".Docm Files (*.docm)|*docm||");
    request.defaultSuffix = QStringLiteral("docm");
    const FileDialogAnswer answer = runFileDialog(request);
    if (answer.accepted && !answer.paths.isEmpty())
        m_editFilePath->setText(answer.paths.first());
}

void CQuorvaneDlg::OnBnClickedNext()
{
    try {
        // Fetched before any test, so a missing application object fails here, before anything is
        // stored.
        CQuorvaneApp& theApp = app();
        if (m_radioSingleFile->isChecked()) {
            const QString path = m_editFilePath->text();
            // This is a substring test in lower case, so "Report.DOCM" passes, and so does
            // "a.docm.txt".
            const bool named = path.toLower().contains(QLatin1String(".docm"));
            // Files and folders both pass the existence test.
            const bool exists = !path.isEmpty() && access(QFile::encodeName(path).constData(), F_OK) == 0;
            if (!named || !exists) {
                notice(kInvalidPath);
                return;
            }
            theApp.m_nFileSelection = SELECT_SINGLE_FILE;
            // The path is stored exactly as typed: not trimmed and not made absolute.
            theApp.m_strFilePath = path;
        }
        if (m_radioMultipleFiles->isChecked()) {
            theApp.m_nFileSelection = SELECT_MULTIPLE_FILES;
            theApp.m_strFilePath.clear();
        }
        // Any recovery-mode page left from an earlier Next then Back is deleted with the pages it
        // owns, and a fresh one is made.
        openNextPage(m_pRecoveryModeDlg);
    } catch (...) {
        // Next ends silently; what it had done stays.
    }
}
