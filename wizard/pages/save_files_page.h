// The save page, the last page of the wizard: the folder that receives the repaired file or
// files, "Save recovered images", and Save, which recovers every chosen file again and puts the
// results into that folder (wizard/save). The preview page's Next opens it for one file, the
// file-list page's Next for several.
#pragma once

#include "wizard/pages/page_frame.h"

#include "wizard/save/save_operation.h"

#include "platform/core/message_target.h"

#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;

class CKelvaroSaveFilesDlg : public wizard::PageFrame {
    Q_OBJECT
public:
    // Created by the Next of the preview page or of the file-list page with that page as owner.
    // Opens with the target folder empty, "Save recovered images" checked, Stop, both bars,
    // both progress texts and the status line hidden, and the work folder deleted.
    explicit CKelvaroSaveFilesDlg(QWidget* parent);
    ~CKelvaroSaveFilesDlg() override;

    static const platform::DialogTemplate& dialogTemplate(); // template 129

    // Refused while busy; asks for a folder ("Select path to save repaired file(s)"). The chosen
    // path, trimmed of white space, replaces the target folder's text only when it names an
    // existing folder; Cancel or anything else keeps the text.
    void OnBnClickedBrowse();
    // Tests the target folder (a notice and nothing else when it cannot take the results), then
    // starts the save operation on a worker: Stop in Save's place, the bars, texts and status
    // line shown, the busy flag 1. At the end a notice tells how many files were saved where
    // and why any file was not.
    void OnBnClickedSave();

    // Stop as on every page. The save may end while its question is open: the end notice then
    // waits until the question is answered, and comes right after it.
    void OnBnClickedStop() override;

    // WM_PROGRESS_SETRANGE: the bar to 0, then its range to (lower, upper). Returns 1.
    platform::LRESULT OnProgressSetRange(platform::WPARAM lower, platform::LPARAM upper);
    // WM_PROGRESS_SETPOS: the bar to `position` unless it is 0. Returns 1.
    platform::LRESULT OnProgressSetPos(platform::WPARAM position, platform::LPARAM unused);

    // The page's own message target: progress messages sent to it are handled on the
    // user-interface thread while the sender waits.
    platform::HWND progressWindow() { return m_progressWindow.get(); }

    // The recovery run Save uses for a mode; tests put stand-ins here, an empty choice restores
    // save::RecoveryRunFor (runs::StandardRecovery or runs::AdvancedRecovery).
    // Returns the previous choice.
    using RunChoice = std::function<save::RecoveryRun(int mode)>;
    static RunChoice setRecoveryRuns(RunChoice choice);

    platform::ImageButton* m_btnSave = nullptr;
    QCheckBox* m_chkSaveImages = nullptr;
    platform::ProgressBar* m_progressBar = nullptr;  // the whole save
    platform::ProgressBar* m_progressBar2 = nullptr; // the file being recovered
    QLabel* m_staticProgressText = nullptr;          // above m_progressBar
    QLabel* m_staticProgressText2 = nullptr;         // beside m_progressBar2
    QLabel* m_staticStatus = nullptr;
    QLineEdit* m_editTargetFolder = nullptr;

protected:
    std::atomic<int>* busyFlag() override;

private:
    class Progress;

    bool OnInitDialog();
    // The paths Save works on: the chosen file, or every file listed on the file-list page.
    QStringList sourcesToSave() const;
    // Save's end on the user-interface thread: Save back in Stop's place, the last figures, the
    // busy flag 0.
    void finishSave(const save::SaveSummary& summary);
    void tell(const QString& text);
    // The end notice: at once, or after the open Stop question.
    void tellEnd(const QString& text);

    std::unique_ptr<platform::MessageTarget> m_progressWindow;
    bool m_stopQuestionOpen = false;
    QString m_pendingEndNotice; // the end notice held back while the Stop question is open
};
