// The application object of the repair wizard and the single-instance guard.
//
// CQuorvaneApp is the meeting point of the wizard: it holds what one page hands to the next and
// what the recovery workers read (selection kind, chosen file, recovery mode, the image files of
// the current run, the busy flag), and offers the services several pages call: help, about box,
// the work folder "sRecDocmTmp" and its deletion, the two embedded resources (busy page and
// template package), and the collection of image files of an unpacked package.
//
// Start-up (main.cpp): the guard, then the application object, then InitInstance (common set-up;
// the second-instance notice or the main page's modal run), then ExitInstance.
//
// Paths are QString with '/' as separator; a folder path handed out by this object ends with '/'.
#pragma once

#include "platform/core/application.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QAbstractItemView;

// What the user chose on the main page (`m_nFileSelection`).
constexpr int SELECT_SINGLE_FILE = 1;
constexpr int SELECT_MULTIPLE_FILES = 2;

// The recovery mode chosen on the recovery-mode page (`m_nRecoveryMode`).
constexpr int MODE_STANDARD = 1; // text, tables and images with an HTML preview
constexpr int MODE_ADVANCED = 2; // a new repaired package, no preview

// Ids of the embedded resources (the Qt resource ":/rcdata/<id>").
constexpr int IDR_BUSY_PAGE = 177;
constexpr int IDR_TEMPLATE_PACKAGE = 181;

// Caption of every message box of the wizard, and the window text of every page.
inline constexpr char16_t kApplicationTitle[] = u"Brenvoly Docm Repair";

// Marks the running instance: constructed first in main() and kept for the life of the process.
// The lock is the flock of platform/core on a lock file named after the mutex
// "Global\{BRENVOLYDOCMRECOVERYV2.0_EXE_RUNNING}"; an instance of any user counts.
class CSingleInstanceGuard {
public:
    // The error code kept when the lock was already held by another process.
    static constexpr unsigned long kErrorAlreadyExists = 183;

    // `lockName` names the lock; tests pass a name of their own. The first guard constructed in a
    // process becomes the process's guard, which InitInstance consults.
    explicit CSingleInstanceGuard(const char* lockName = "Global\\{BRENVOLYDOCMRECOVERYV2.0_EXE_RUNNING}");
    ~CSingleInstanceGuard();
    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    // True when `m_dwLastError` is 183: another instance holds the lock. Any other failure (the
    // lock file cannot be opened or locked) counts as not running, and the program starts.
    bool IsAlreadyRunning() const { return m_dwLastError == kErrorAlreadyExists; }

    // The process's guard, or null when none was constructed.
    static const CSingleInstanceGuard* processGuard();

    unsigned long m_dwLastError = 0; // 0, 183, or the errno of a failed open or lock
    int m_hMutex = -1;               // the lock file's descriptor, held open; -1 when none
};

class CQuorvaneApp : public platform::Application {
public:
    // Registers the object as the process's application (the core reads the busy flag through
    // it) and unregisters it on destruction. One object per process.
    CQuorvaneApp();
    ~CQuorvaneApp() override;
    CQuorvaneApp(const CQuorvaneApp&) = delete;
    CQuorvaneApp& operator=(const CQuorvaneApp&) = delete;

    // The registered application object, or null.
    static CQuorvaneApp* current();

    std::atomic<int>& processRunningFlag() override { return m_bProcessRunning; }

    // Runs the common set-up, then either tells the user that another instance already runs
    // (no owner, caption kApplicationTitle, OK with the information icon) or runs the main page
    // modally. Always 0: when it returns the program goes on to ExitInstance and ends.
    int InitInstance();
    // The end of the program's life; returns the exit code 0.
    int ExitInstance();

    // Opens "Brenvoly Docm Repair.chm" of the program's own folder with the desktop's default
    // handler (platform::shellOpen, result ignored), or, when no such file exists, shows
    // "Brenvoly Docm Recovery help file not found, please re-install the software." with no owner.
    // When the desktop has no program for CHM files (no desktop entry for its type), a notice
    // says that a help viewer is needed and that the package xchm gives one.
    void OpenHelpFile();
    // Runs the about box modally (the runner installed with setAboutBoxRunner; nothing without).
    void ShowAboutBox();

    // The address of the product web page that a confirmed Close opens: the build setting
    // DOCM_PRODUCT_PAGE, an address with a scheme taken as it is, or a file name of the
    // program's own folder (default "Brenvoly Docm Repair.html").
    static QString ProductPageAddress();

    // --- work folder and embedded resources; they use none of the object's fields and may be
    // called from any thread (one recovery run at a time) ---

    // The work folder "sRecDocmTmp" in the user's own temporary folder (platform::userTempFolder),
    // with a trailing '/'; created (mode 0700) on every call. When the user's temporary folder is
    // refused (another user's folder or a link stands under its name, or $TMPDIR is a folder
    // where others may rename entries) the work folder lies in a fresh private folder made under
    // $XDG_RUNTIME_DIR, $TMPDIR, /tmp or the user's cache folder (platform::userFallbackFolder)
    // that serves the rest of the process; when none can be made, a path under "/dev/null/",
    // where nothing can be created. Never a path relative to the current folder. Files below it
    // are opened with platform::openWorkFile.
    static QString GetTempFolderPath();
    // Deletes everything inside `folder`, depth first; the folder itself stays. Links are deleted
    // as links, never followed. What cannot be deleted stays, with every folder above it; nothing
    // is reported. A `folder` that is itself a link or no folder is left alone.
    static void DeleteFolderContents(const QString& folder);
    // Deletes the work folder with its contents (asking for its path first, so it is created
    // and removed again when it was missing).
    static void DeleteTempFolder();
    // The same for a caller that must not wait (the user-interface thread): the work folder is
    // moved at once into a fresh private folder beside it, so that its path is free as after
    // DeleteTempFolder, and that folder is deleted on a thread of its own; the program waits
    // for such deletions before it ends. When the move fails, DeleteTempFolder. An empty work
    // folder is simply removed.
    static void DeleteTempFolderInBackground();
    // Tests: a call that each deletion thread of DeleteTempFolderInBackground makes with the path
    // of the folder it is about to delete (the moved work folder lies in it). Returns the
    // previous one.
    using DeletionHook = std::function<void(const QString& folder)>;
    static DeletionHook setBackgroundDeletionHook(DeletionHook hook);
    // Write the busy page ("temp.mht", resource IDR_BUSY_PAGE) or the template package
    // ("Sample.Docm", resource IDR_TEMPLATE_PACKAGE) into the work folder, replacing a file of
    // that name. 1 with `path` the file's full path; 0 with `path` empty when the resource is
    // missing or the file cannot be written whole (a partly written file is removed).
    static int ExtractPreviewPage(QString& path);
    static int ExtractTemplatePackage(QString& path);
    // The same into `folder` (ending with '/'), for a run that works in a folder of its own.
    static int ExtractPreviewPage(const QString& folder, QString& path);
    static int ExtractTemplatePackage(const QString& folder, QString& path);
    // The text after the last '/' of `path`; empty when `path` holds no '/' or ends with one.
    static QString GetFileNameFromPath(const QString& path);

    // Walks `folder` depth first, in the order the directory listing returns its entries, and
    // appends to m_arrImageFiles the full path of every file whose extension (the text after the
    // last '.' of its name, letters compared without case) is jpg, bmp, png, gif, emf, jpeg or
    // wmf. Links are neither followed nor collected. Only appends: the caller empties the list.
    // 1 when the walk ended normally (a missing folder adds nothing and gives 1); 0 when an
    // exception cut the walk of `folder` short (what was appended stays). Does not poll the
    // busy flag. Runs on the recovery worker; nothing else touches m_arrImageFiles meanwhile.
    int CollectImageFiles(const QString& folder);
    // The same walk, appending to `images` (for a run with an image list of its own).
    static int CollectImageFiles(const QString& folder, QStringList& images);

    // --- seams filled by the page frame ---
    using Hook = std::function<void()>;
    using PageRunner = std::function<void(CQuorvaneApp&)>;
    // The common set-up of InitInstance (the look of the pages). Returns the previous one.
    static Hook setCommonSetUp(Hook hook);
    // Runs the main page modally and returns when it has ended. Returns the previous runner.
    static PageRunner setMainPageRunner(PageRunner runner);
    // Runs the about box modally with no parent. Returns the previous runner.
    static Hook setAboutBoxRunner(Hook runner);

    // --- shared state; written and read as the wizard's pages and runs say ---

    // 1 while a recovery run is in progress; 0 asks every loop that polls it to stop.
    std::atomic<int> m_bProcessRunning{0};
    // The file list of the file-list page that opened last (full path in column 0 of its model,
    // one row per file); null until a file-list page opens. Guarded: it becomes null by itself
    // when that page and its list are deleted. Read and written on the user-interface thread.
    QPointer<QAbstractItemView> m_pFileList;
    // SELECT_SINGLE_FILE or SELECT_MULTIPLE_FILES; 0 until the main page's Next has run.
    int m_nFileSelection = 0;
    // MODE_STANDARD or MODE_ADVANCED; 0 until the recovery-mode page's Next has run.
    int m_nRecoveryMode = 0;
    // Full path of the damaged package chosen in single-file mode; empty with several files.
    QString m_strFilePath;
    // Full paths of the image files found in the unpacked damaged package of the current run.
    QStringList m_arrImageFiles;
    // The folder last chosen on a save page's folder dialog or saved into; empty until then.
    // Read and written on the user-interface thread.
    QString m_lastSaveFolder;
};
