// The file-list page: in multiple-files mode the user builds a list of damaged .docm files,
// picked several at a time in a file dialog (Add files) or found by searching a folder tree
// (Search files), removes some or all of them, and goes on to the save page with Next.
//
// The two workers (file_list_workers.cpp) run one at a time. Their dialogs are asked on the
// user-interface thread, modal to the page, before the worker starts; the worker then checks
// and appends the candidates and reaches the page's widgets only through batched operations
// carried out on the user-interface thread. The page counts as busy from the dialog until its
// worker has ended, so it never goes away under a worker.
//
// Duplicates are found by a hash set of the listed files' identities (device and inode) kept
// beside the list (one entry per row): a path with "." or ".." parts, a link, a hard link and a
// path through a bind mount all name the same file, while two names that differ only in case
// are two files unless the file system makes them one.
#pragma once

#include "wizard/pages/page_frame.h"
#include "wizard/pages/save_files_page.h"

#include <QHashFunctions>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

class QLabel;

namespace wizard {

// Which file a path names: the device and inode the system reports for it. Two paths name the
// same file exactly when their identities are equal.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline size_t qHash(const FileIdentity& identity, size_t seed = 0)
{
    return qHashMulti(seed, identity.device, identity.inode);
}

} // namespace wizard

class CKelvaroAddMultipleFilesDlg : public wizard::PageFrame {
    Q_OBJECT
public:
    // Created by the recovery-mode page's Next with that page as owner. Deletes the work folder
    // and makes its list the application's m_pFileList.
    explicit CKelvaroAddMultipleFilesDlg(QWidget* parent);
    ~CKelvaroAddMultipleFilesDlg() override;

    static const platform::DialogTemplate& dialogTemplate(); // template 130

    // Busy (a dialog of this page open or a worker alive): "Please wait while process is
    // running."; otherwise the file dialog or the folder dialog, then the worker.
    void OnBnClickedAddFiles();
    void OnBnClickedSearchFiles();
    // Busy: the same refusal. Otherwise the selected items, or every item, are removed.
    void OnBnClickedRemoveFiles();
    void OnBnClickedRemoveAll();
    // An empty list: "Please add file(s) to continue the recovery process."; otherwise the
    // save page in this page's place (this page stays behind it, list unchanged).
    void OnBnClickedNext();

    // TRUE when no listed file is the file `path` names (same device and inode; a path that
    // names no file is never listed), else FALSE.
    // Called by the running worker, or on the user-interface thread while none runs.
    int IsNotInList(const QString& path);
    // Appends to m_arrFoundFiles the full path of every regular file below `folder` whose
    // extension (the text after the last '.' of its name) equals `extension` without regard to
    // case, depth first in the order the file system lists each folder. Links are neither
    // followed nor listed; a folder met again (the same folder reached through a bind mount) is
    // not walked again; /proc, /sys and /dev are not entered; a folder that cannot be read is
    // passed over. Names keep their bytes (wizard::decodeFileName). Stops at the next entry
    // once m_bSearchRunning is 0.
    void SearchFolder(const QString& folder, const QString& extension);

    // The worker bodies, with the page as their only parameter; each returns 1.
    static unsigned AddFilesThread(CKelvaroAddMultipleFilesDlg* page);
    static unsigned SearchFilesThread(CKelvaroAddMultipleFilesDlg* page);

    platform::ImageList m_imageListFiles;
    platform::ListControl* m_listFiles = nullptr;
    platform::ImageButton* m_btnSearchFiles = nullptr;
    platform::ImageButton* m_btnRemoveAll = nullptr;
    platform::ImageButton* m_btnRemoveFiles = nullptr;
    platform::ImageButton* m_btnAddFiles = nullptr;
    QLabel* m_staticCurrentPath = nullptr;
    QLabel* m_staticStatus = nullptr;
    platform::ProgressBar* m_progressBar = nullptr;
    QLabel* m_staticCountCaption = nullptr;
    QLabel* m_staticCount = nullptr;
    // The save page this page's Next created last.
    QPointer<CKelvaroSaveFilesDlg> m_pSaveFilesDlg;
    // 1 from the confirmation of a worker's dialog until that worker ends; Stop sets 0.
    std::atomic<int> m_bSearchRunning{0};
    // The full paths found by the last folder search, in the order found.
    QStringList m_arrFoundFiles;

protected:
    std::atomic<int>* busyFlag() override { return &m_bSearchRunning; }
    // Next's target: opens the save page in this page's place.
    virtual void openSaveFilesPage();

private:
    friend class FileListRun;

    bool OnInitDialog();
    // The bottom area while a worker runs (Stop in Next's place, status, path line, bar).
    void showRunningState();
    // The bottom area when a worker has ended, and the count line.
    void showIdleState();
    void updateCountLine();
    // Brings item `index` into view once the batches already waiting have been appended: the
    // view lays out every row for it, so it is done once for a run of batches, not per batch.
    void ensureVisibleSoon(int index);
    // The files chosen in the last confirmed file dialog, and the folder chosen to search.
    QStringList m_arrChosenFiles;
    QString m_strSearchFolder;
    // The identity of the file of each row of the list, in row order, and the same identities
    // as a set. Written by the running worker, otherwise on the user-interface thread.
    std::vector<wizard::FileIdentity> m_listedKeys;
    QSet<wizard::FileIdentity> m_listedSet;
    int m_pendingVisible = -1; // the item ensureVisibleSoon brings into view; -1 when none
};
