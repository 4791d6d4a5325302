// The main page: one damaged file (typed or browsed) or several, then Next to the recovery-mode
// page. It runs for the whole life of the program and is the home that Home returns to.
#pragma once

#include "wizard/pages/page_frame.h"

#include <QIcon>

class QLineEdit;
class QRadioButton;
class CKelvaroRecoveryModeDlg;

class CQuorvaneDlg : public wizard::PageFrame {
    Q_OBJECT
public:
    explicit CQuorvaneDlg(QWidget* parent = nullptr);
    ~CQuorvaneDlg() override;

    static const platform::DialogTemplate& dialogTemplate(); // template 102

    // Radios "Select single file" and "Select multiple files" keep each other exclusive.
    void OnBnClickedSingleFile();
    void OnBnClickedMultipleFiles();
    // Asks for one .docm file; the chosen path replaces the path box's text, Cancel keeps it.
    void OnBnClickedBrowse();
    // One file: the path must contain ".docm" (any case) and exist, else "Please select valid
    // file path to continue the recovery process." and nothing is stored. Then stores the
    // selection and the path as typed (or "" for several files) and opens a new recovery-mode
    // page. Exceptions end it silently.
    void OnBnClickedNext();

    QIcon m_hIcon;
    QRadioButton* m_radioMultipleFiles = nullptr;
    QRadioButton* m_radioSingleFile = nullptr;
    QLineEdit* m_editFilePath = nullptr;
    platform::ImageButton* m_btnBrowse = nullptr;
    QPointer<CKelvaroRecoveryModeDlg> m_pRecoveryModeDlg;

private:
    bool OnInitDialog();
};
