// The preview page: the page on which the recovery of one file runs. It opens, deletes the
// work folder and starts the run of the chosen mode on a worker thread; while the run works it
// shows a status line, a progress bar, the 200 x 200 thumbnails of the package's images and
// either the browser view (Standard: the busy page, then the HTML preview) or the log list
// (Advanced). Next (once the run has ended) goes on to the save page.
//
// States as the user sees them: opened (status line and bar hidden, Next and Home shown, Stop
// hidden) -> running (from the run's start: status line, bar and Stop shown, Next hidden) ->
// ended (Next shown, Stop hidden; status, thumbnails and log stay).
//
// Threads: the page lives on the user-interface thread. The run calls the page's operations
// (runs::PageOperations) from its worker; each is carried out on the user-interface thread
// while the run waits, in the order called, except the progress positions that the extractor
// and the parser send, which are coalesced (platform::GuiMessageTarget), and the thumbnails,
// which are posted in their turn without waiting (a few at most on their way). The page counts as busy
// from the start of its worker until the worker has ended, also after Stop: Back, Home, Close
// and the close caption button refuse with "Please wait while process is running." and Next
// does not act. The page's owner never deletes it before then (it could only do so from its own
// Next, which the user reaches through this page's Back).
#pragma once

#include "wizard/pages/page_frame.h"
#include "wizard/pages/save_files_page.h"
#include "wizard/runs/page_operations.h"

#include "platform/ui/controls.h"

#include <QLabel>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class CDocumentXmlParser;

namespace platform {
class BrowserView;
}

class CKelvaroFilePreviewDlg : public wizard::PageFrame {
    Q_OBJECT
public:
    // Created by the recovery-mode page's Next with that page as owner; the page starts at
    // once: the work folder is deleted and the run of the application's m_nRecoveryMode starts.
    explicit CKelvaroFilePreviewDlg(QWidget* parent);
    // Deletes neither the save page (its owner is this page's window) nor a parser.
    ~CKelvaroFilePreviewDlg() override;

    static const platform::DialogTemplate& dialogTemplate(); // template 131

    // The control id and pixel rectangle of the browser view (Standard mode only).
    static constexpr int kBrowserId = 32772;
    static QRect browserRect() { return QRect(8, 100, 502, 320); }

    // The run a page starts: Standard or Advanced (wizard/runs). Tests put runs of their own in
    // their place; the previous pair is returned.
    using RecoveryRun = std::function<unsigned(const runs::RunContext&)>;
    struct RecoveryRuns {
        RecoveryRun standard;
        RecoveryRun advanced;
    };
    static RecoveryRuns setRecoveryRuns(RecoveryRuns runs);

    // WM_PROGRESS_SETRANGE: the bar goes to 0, then takes the range lower..upper; 1.
    platform::LRESULT OnProgressSetRange(platform::WPARAM lower, platform::LPARAM upper);
    // WM_PROGRESS_SETPOS: the bar takes the position unless it is 0; 1.
    platform::LRESULT OnProgressSetPos(platform::WPARAM position);

    // Next: nothing while the worker lives; else the save page is opened in this page's place.
    void OnBnClickedNext();

    // Controls and state, in the order of the page's declaration (chrome in wizard::PageFrame).
    QPointer<CKelvaroSaveFilesDlg> m_pSaveFilesDlg;    // the save page Next created; owned
    platform::BrowserView* m_browser = nullptr;        // id 32772; Standard mode only
    platform::ListControl* m_listThumbnails = nullptr; // 1002, icon view
    platform::ImageList m_imageListThumbnails{QSize(200, 200)};
    platform::ProgressBar* m_progressBar = nullptr; // 1027
    QLabel* m_staticStatus = nullptr;               // 1032
    CDocumentXmlParser* m_pParser = nullptr;        // a run keeps its parser itself: stays null
    platform::ListControl* m_listLog = nullptr;     // 1015, report view

protected:
    std::atomic<int>* busyFlag() override;
    void hideEvent(QHideEvent* event) override;

private:
    class Operations;

    bool OnInitDialog();
    void startRecoveryWorker();
    // Next's target: opens a new save page into m_pSaveFilesDlg in this page's place.
    void openSaveFilesPage();

    // The work folder's deletion at the end of a run, held back while the browser view still
    // loads a page (the preview lies in the work folder): the deletion then runs when that load
    // ends or when the page is left, whichever comes first.
    bool holdBackWorkFolderDeletion();
    void deleteHeldBackWorkFolder();
    void onBrowserLoadEnded(const QUrl& url);
    // Appends a thumbnail of the run as the item `text`.
    void addThumbnailItem(const QImage& thumbnail, const QString& text);
    // The run's worker has ended. A run that ended without a preview leaves the busy page in
    // the browser view, its animation still turning: the view is emptied, so that nothing on
    // the page looks busy any more.
    void onRunEnded();

    QUrl m_loadingUrl; // the browser view's latest navigation, until its load ends
    bool m_workFolderDeletionHeld = false;
    bool m_showingBusyPage = false; // the browser view's latest navigation was the busy page
};
