// What a recovery run may do to the page that shows it, and what it runs on.
//
// The Standard and the Advanced run (recovery_runs.h) change their page only through
// PageOperations, in a fixed order. The preview page carries each operation out on its controls
// on the user-interface thread; the save operation gives every source a PageOperations of its
// own that keeps what it needs (the results) and shows the rest as its overall progress; tests
// record the calls and compare whole sequences. None of the operations is called on the
// user-interface thread: runs work on worker threads.
//
// What the page shows is for the user; how a run ended is its RunOutcome (recovery_runs.h), which
// the callers read instead of the page's texts.
#pragma once

#include "container/archive_io.h"
#include "platform/core/message_target.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace runs {

// The steps of a run, in the order both runs go through them (the Advanced run has no preview but
// the same step numbers). Each begins just before the status that names it.
enum class RunStep {
    Start,   // the check of the package, the busy page, the template package, the folders
    Unpack,  // "Analyzing corrupt file....": the package and the template are unpacked
    Images,  // "Please wait while images are extracting..": the image list and the thumbnails
    Scan,    // "Scanning....(1/6)": the document part is opened
    Analyze, // "Analyzing....(2/6)": the block scan
    Prepare, // "Preparing....(3/6)": the table interiors are collapsed
    Extract, // "Extracting....(4/6)": the runs and tables (Standard), the rebuild (Advanced)
    Write,   // "Writing data ....(5/6)", "Verifying data ....(6/6)": the preview or the package
};

class PageOperations {
public:
    virtual ~PageOperations() = default;

    // The status line and its text.
    virtual void showStatus(bool show) = 0;
    virtual void setStatus(const QString& text) = 0;
    // Next and Stop lie on the same spot; a run hides one and shows the other.
    virtual void showNext(bool show) = 0;
    virtual void showStop(bool show) = 0;
    // The progress bar: shown or hidden, its range (the position goes to 0 first) and position.
    virtual void showBar(bool show) = 0;
    virtual void setBarRange(int lower, int upper) = 0;
    virtual void setBarPos(int position) = 0;
    // Appends a 200 x 200 thumbnail to the thumbnail list as the item "Image<count + 1>" and
    // returns that item's text.
    virtual QString addThumbnail(const QImage& thumbnail) = 0;
    // Whether the page shows thumbnails. For a page that does not, a run makes none: it goes
    // through the image list with the same bar positions, but decodes no picture, adds no
    // thumbnail and writes no "Image<n> recovered..." line.
    virtual bool showsThumbnails() const { return true; }
    // Asks the browser view to load a local file; returns at once (Standard only).
    virtual void navigate(const QString& path) = 0;
    // Appends one line to the log list (Advanced only).
    virtual void appendLog(const QString& line) = 0;
    // Tells the user: a notice (information icon, OK) owned by the page.
    virtual void notice(const QString& text) = 0;
    // Where the extractor and the parser send their progress messages (WM_PROGRESS_SETRANGE,
    // WM_PROGRESS_SETPOS); null sends nothing.
    virtual platform::HWND progressTarget() = 0;
    // The run begins `step`, before the page operations of that step. Shows nothing: a page that
    // measures a run's progress by its steps reads it here, never from the status texts.
    virtual void stepStarted(RunStep step) { (void)step; }
};

// What ended a run at its failure end.
enum class FaultCause {
    None,              // no failure
    UnpackCutShort,    // a limit cut the unpack short (RunFault::unpackStop says which)
    NoDocumentPart,    // the document part cannot be opened (missing, unreadable, too large)
    RebuildFailed,     // the rebuild did not reach its moves: the template kept its own part
    PreviewNotWritten, // the preview could not be written whole
    PackageNotWritten, // the repaired package could not be written whole
    FileError,         // a read or write of the file layer failed (RunFault::fileError)
    OutOfMemory,       // memory ran out
    Error,             // any other error thrown inside the run
};

// Why a run took its failure end: the step it was in and the cause, as far as the file layer
// tells it. The page shows only the run's own texts; the save operation names the cause in its
// end notice.
struct RunFault {
    // The step the run was in when it failed.
    RunStep step = RunStep::Start;
    FaultCause cause = FaultCause::None;
    // What cut the unpack short: WriteStop::OutputBudget (the package unpacks to more than its
    // size allows) or WriteStop::FreeSpace (the work folder's disk fell under the floor);
    // None when nothing did.
    container::WriteStop unpackStop = container::WriteStop::None;
    // The errno of a read, write or close that failed in the file layer (container::FileError, or
    // the write of the rebuilt part, the preview or the package: a full disk, an I/O error); 0
    // when none did.
    int fileError = 0;
};

// Everything one run works on. The preview page passes the application's work folder, its
// image list `m_arrImageFiles` and its busy flag `m_bProcessRunning`; the save operation passes
// a private subfolder, a list and a flag of its own for each source, so several runs can go
// on at once without sharing a file name or a list.
struct RunContext {
    // The damaged package to recover; only ever read.
    QString sourcePackage;
    // The folder every file of the run goes into, ending with '/'. It exists when the run starts.
    QString workFolder;
    // Emptied and refilled with the full paths of the image files of the unpacked package.
    QStringList* imageFiles = nullptr;
    // The run's busy flag: set to 1 when its work starts and 0 at every end after that; the
    // image loop of the Advanced run stops when it reads 0 (or when the application's flag,
    // which the extractor's and the parser's loops poll, reads 0).
    std::atomic<int>* processRunning = nullptr;
    // The page the run shows its progress on.
    PageOperations* page = nullptr;
    // Deletes the work folder with its contents; every end of a run after its start calls it
    // once. The preview page holds the deletion back until its browser view has loaded the
    // preview; the save operation first takes the results out.
    std::function<void()> deleteWorkFolder;
    // What the unpack may write (the output budget, a free-space floor); the extractor's
    // defaults unless the caller sets others.
    container::ExtractLimits extractLimits;
    // When set, receives why the run took its failure end (left as it is on any other end); the
    // run's outcome carries the same.
    RunFault* fault = nullptr;
    // When set, Stop (the busy flag read 0) ends the run where its next step would begin, through
    // its failure end, with the outcome RunEnd::Stopped. When not set, the run goes on through its
    // steps with what was gathered, as the page shows it. The save sets it: it places nothing of
    // a stopped source.
    bool stopEndsRun = false;
    // The threads the Advanced run's package is compressed on and the thumbnails are decoded on:
    // 0, one per processor core; the save sets 1 while it runs several recoveries at once, one
    // per core already.
    unsigned packageThreads = 0;
};

} // namespace runs
