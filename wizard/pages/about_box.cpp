// The about box.
#include "wizard/pages/about_box.h"

#include "wizard/pages/pictures.h"

using namespace platform;

const DialogTemplate& CKelvaroAboutDlg::dialogTemplate()
{
    // Built once on first call and shared afterwards: the picture fills the whole 220 by 124 box,
    // and the OK button carries id 1, which OnInitDialog looks up.
    static const DialogTemplate dialog{134,
                                       220,
                                       124,
                                       {
                                           {ControlKind::Bitmap, -1, "135", 0, 0, 0, 220, 124},
                                           {ControlKind::ImageButton, 1, "OK", WS_TABSTOP, 94, 97, 50, 14},
                                       }};
    return dialog;
}

CKelvaroAboutDlg::CKelvaroAboutDlg(QWidget* parent) : Dialog(parent, Kind::Box)
{
    setObjectName(QStringLiteral("CKelvaroAboutDlg"));
    // Runs in the constructor, so the controls exist before the caller shows the box.
    OnInitDialog();
}

CKelvaroAboutDlg::~CKelvaroAboutDlg() = default;

bool CKelvaroAboutDlg::OnInitDialog()
{
    const TemplateControls controls = createFromTemplate(dialogTemplate());
    // Id 1 must match the OK entry of dialogTemplate; changing one needs the other.
    m_btnOK = controls.get<ImageButton>(1);
    m_btnOK->setObjectName(QStringLiteral("m_btnOK"));
    m_btnOK->setIconSize(wizard::pictureSize(wizard::IDP_OK));
    m_btnOK->setPictures(wizard::picture(wizard::IDP_OK), QPixmap());
    m_btnOK->setToolTip(QStringLiteral("OK"));
    // Clicking OK accepts, which closes the box.
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    return true;
}
