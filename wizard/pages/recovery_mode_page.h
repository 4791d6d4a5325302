// The recovery-mode page: Standard (data and images with a preview) or Advanced (a new repaired
// package). Next stores the mode and opens, for one file, the preview page that runs the
// recovery or, for several, the file-list page.
#pragma once

#include "wizard/pages/page_frame.h"

class CKelvaroAddMultipleFilesDlg;
class CKelvaroFilePreviewDlg;
class QRadioButton;

class CKelvaroRecoveryModeDlg : public wizard::PageFrame {
    Q_OBJECT
public:
    // Created by the main page's Next with the main page as owner; starts with Standard and
    // deletes the work folder.
    explicit CKelvaroRecoveryModeDlg(QWidget* parent);
    ~CKelvaroRecoveryModeDlg() override;

    static const platform::DialogTemplate& dialogTemplate(); // template 132

    void OnBnClickedStandardMode();
    void OnBnClickedAdvancedMode();
    // The information buttons only carry their tooltips; a click changes nothing.
    void OnBnClickedStandardInfo();
    void OnBnClickedAdvancedInfo();
    void OnBnClickedNext();

    QRadioButton* m_radioStandardMode = nullptr;
    QRadioButton* m_radioAdvancedMode = nullptr;
    // The preview page and the file-list page this page's Next created last.
    QPointer<CKelvaroFilePreviewDlg> m_pPreviewDlg;
    QPointer<CKelvaroAddMultipleFilesDlg> m_pAddMultipleFilesDlg;
    platform::CaptionButton* m_btnStandardInfo = nullptr;
    platform::CaptionButton* m_btnAdvancedInfo = nullptr;

private:
    bool OnInitDialog();
};
