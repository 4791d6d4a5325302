// The recovery-mode page.
#include "wizard/pages/recovery_mode_page.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/file_list_page.h"
#include "wizard/pages/pictures.h"
#include "wizard/pages/preview_page.h"

#include <QRadioButton>

using namespace platform;

namespace {
// The same text is set as the Standard info button's tooltip when the page starts and again on
// each click of that button.
const QString kStandardInfo =
    QStringLiteral("Select this option to extract data and images from corrupt Docm file(Preview is available).");
const QString kAdvancedInfo = QStringLiteral(
    "Select this option to scan corrupt Docm file and create new repaired Docm file(Preview is not available).");
} // namespace

// The template is built once, on the first call, and every instance of the page reuses it.
// OnInitDialog looks up ids 1011, 1012, 1026 and 1027 itself, so changing any of those ids here
// means changing the lookups as well.
const DialogTemplate& CKelvaroRecoveryModeDlg::dialogTemplate()
{
    static const DialogTemplate dialog{132,
                                       520,
                                       300,
                                       {
                                           {ControlKind::Bitmap, -1, "172", 0, 0, 0, 520, 49},
                                           {ControlKind::GroupBox, -1, "Select Recovery mode", 0, 79, 113, 374, 80},
                                           {ControlKind::Radio, 1011, "Standard Mode", WS_GROUP, 87, 129, 65, 10},
                                           {ControlKind::CaptionButton, 1026, "", WS_TABSTOP, 165, 127, 16, 16},
                                           {ControlKind::Radio, 1012, "Advanced Mode", WS_GROUP, 87, 151, 67, 10},
                                           {ControlKind::CaptionButton, 1027, "", WS_TABSTOP, 165, 148, 16, 16},
                                           {ControlKind::MenuButton, 1004, "Help", WS_TABSTOP, 5, 278, 55, 18},
                                           {ControlKind::ImageButton, 1010, "Back", WS_TABSTOP, 340, 278, 55, 18},
                                           {ControlKind::ImageButton, 1008, "Next", WS_TABSTOP, 400, 278, 55, 18},
                                           {ControlKind::ImageButton, 2, "Close", WS_TABSTOP, 460, 278, 55, 18},
                                           {ControlKind::CaptionButton, 1005, "", WS_TABSTOP, 483, 0, 18, 14},
                                           {ControlKind::CaptionButton, 1007, "", WS_TABSTOP, 501, 0, 18, 14},
                                       }};
    return dialog;
}

// Running OnInitDialog here means the radios and info buttons exist and are connected as soon as
// the constructor returns.
CKelvaroRecoveryModeDlg::CKelvaroRecoveryModeDlg(QWidget* parent) : PageFrame(parent)
{
    setObjectName(QStringLiteral("CKelvaroRecoveryModeDlg"));
    OnInitDialog();
}

CKelvaroRecoveryModeDlg::~CKelvaroRecoveryModeDlg() = default;

bool CKelvaroRecoveryModeDlg::OnInitDialog()
{
    // get<T>(id) finds the control that the template created with that id, so each id must match
    // the template entry of the matching kind.
    const TemplateControls controls = createPage(dialogTemplate(), wizard::kPageChrome);
    m_radioStandardMode = controls.get<QRadioButton>(1011);
    m_radioAdvancedMode = controls.get<QRadioButton>(1012);
    m_btnStandardInfo = controls.get<CaptionButton>(1026);
    m_btnAdvancedInfo = controls.get<CaptionButton>(1027);
    // Object names let code find these controls by name, for example with QObject::findChild.
    m_radioStandardMode->setObjectName(QStringLiteral("m_radioStandardMode"));
    m_radioAdvancedMode->setObjectName(QStringLiteral("m_radioAdvancedMode"));
    m_btnStandardInfo->setObjectName(QStringLiteral("m_btnStandardInfo"));
    m_btnAdvancedInfo->setObjectName(QStringLiteral("m_btnAdvancedInfo"));
    connect(m_radioStandardMode, &QRadioButton::clicked, this, &CKelvaroRecoveryModeDlg::OnBnClickedStandardMode);
    connect(m_radioAdvancedMode, &QRadioButton::clicked, this, &CKelvaroRecoveryModeDlg::OnBnClickedAdvancedMode);
    connect(m_btnStandardInfo, &QAbstractButton::clicked, this, &CKelvaroRecoveryModeDlg::OnBnClickedStandardInfo);
    connect(m_btnAdvancedInfo, &QAbstractButton::clicked, this, &CKelvaroRecoveryModeDlg::OnBnClickedAdvancedInfo);
    // m_btnNext is not declared in this class, so it comes from PageFrame. This connection adds
    // the page's own Next handling.
    connect(m_btnNext, &QPushButton::clicked, this, &CKelvaroRecoveryModeDlg::OnBnClickedNext);

    // The tooltips are set up front, so they show on hover before either info button is ever
    // clicked.
    wizard::setUpCaptionButton(m_btnStandardInfo, wizard::IDI_INFO, 0, kStandardInfo);
    wizard::setUpCaptionButton(m_btnAdvancedInfo, wizard::IDI_INFO, 0, kAdvancedInfo);
    // Standard is the default: a Next with no click on either radio stores MODE_STANDARD.
    m_radioStandardMode->setChecked(true);
    m_radioAdvancedMode->setChecked(false);
    finishPageStart(true);
    return true;
}

// Both radios carry WS_GROUP in the template. Setting both states here keeps exactly one checked,
// whatever grouping the controls end up with.
void CKelvaroRecoveryModeDlg::OnBnClickedStandardMode()
{
    m_radioStandardMode->setChecked(true);
    m_radioAdvancedMode->setChecked(false);
}

void CKelvaroRecoveryModeDlg::OnBnClickedAdvancedMode()
{
    m_radioStandardMode->setChecked(false);
    m_radioAdvancedMode->setChecked(true);
}

void CKelvaroRecoveryModeDlg::OnBnClickedStandardInfo()
{
    // This sets the same text again, so a click leaves the tooltip as it was.
    m_btnStandardInfo->setToolTip(kStandardInfo);
}

void CKelvaroRecoveryModeDlg::OnBnClickedAdvancedInfo()
{
    m_btnAdvancedInfo->setToolTip(kAdvancedInfo);
}

// Both radio tests run in turn. If neither is checked, m_nRecoveryMode keeps its earlier value. If
// both were checked, Advanced would win because it is assigned last.
void CKelvaroRecoveryModeDlg::OnBnClickedNext()
{
    try {
        CQuorvaneApp& theApp = app();
        if (m_radioStandardMode->isChecked())
            theApp.m_nRecoveryMode = MODE_STANDARD;
        if (m_radioAdvancedMode->isChecked())
            theApp.m_nRecoveryMode = MODE_ADVANCED;
        // Only SELECT_SINGLE_FILE and SELECT_MULTIPLE_FILES open a page. Any other value of
        // m_nFileSelection stores the mode and leaves the wizard on this page.
        if (theApp.m_nFileSelection == SELECT_SINGLE_FILE)
            openNextPage(m_pPreviewDlg);
        if (theApp.m_nFileSelection == SELECT_MULTIPLE_FILES)
            openNextPage(m_pAddMultipleFilesDlg);
    } catch (...) {
        // Next ends silently; what it had done stays.
    }
}
