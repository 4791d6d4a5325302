// The about box: the about picture and an OK button; modal, moved by any point of its picture;
// Enter and Escape do nothing in it.
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

class CKelvaroAboutDlg : public platform::Dialog {
    Q_OBJECT
public:
    explicit CKelvaroAboutDlg(QWidget* parent = nullptr);
    ~CKelvaroAboutDlg() override;

    static const platform::DialogTemplate& dialogTemplate(); // template 134

    platform::ImageButton* m_btnOK = nullptr;

private:
    bool OnInitDialog();
};
