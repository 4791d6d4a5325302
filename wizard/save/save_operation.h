// The save operation behind the save page's Save: the chosen mode's recovery runs again for every
// source, each in a private subfolder of the work folder, and the results go into the target
// folder.
//
// For each source, in the order given:
//   Advanced: the repaired package as "<name> (repaired).docm";
//   Standard: the HTML preview as "<name> (recovered).html";
//   both, when images are saved: the package's image files into a new folder "<name> images",
//   under their own base names (a clash inside it numbers the later one " (2)").
// <name> is the source's file name without its extension. Nothing in the target is ever replaced
// or reached through a link: a taken name is numbered " (2)", " (3)" ... (place_file.h), and a
// result appears only whole. The source is only ever read. A source whose results cannot all be
// placed leaves nothing behind.
//
// Several sources are recovered at once, one per processor core, each with its own subfolder,
// image list, busy flag and page (the runs share nothing else), and their results are placed one
// source at a time in the order given, so the names and the summary are those of a save one by
// one. An error of one source (missing, damaged beyond use, a failed write) never stops the others.
//
// Stop: the application's busy flag read 0. The runs' loops end at their next poll and the runs
// themselves at their next step (runs::RunContext::stopEndsRun); no result is placed after that,
// so the source being recovered leaves nothing in the target, and the sources not yet placed
// count as stopped.
#pragma once

#include "wizard/runs/recovery_runs.h"
#include "wizard/save/target_folder.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

namespace save {

// What Save hands over; read on the user-interface thread when Save is pressed.
struct SaveRequest {
    QStringList sources;    // full paths of the damaged packages
    int recoveryMode = 0;   // MODE_STANDARD or MODE_ADVANCED
    bool saveImages = true; // "Save recovered images"
    QString workFolder;     // the application's work folder, ending with '/'; it exists
    int threads = 0;        // sources recovered at once; 0: one per processor this process may use
    // What each source's unpack may write; the extractor's defaults unless set.
    container::ExtractLimits extractLimits;
};

enum class Outcome {
    Saved,
    Missing,         // the source is no readable file
    NothingUnpacked, // nothing could be taken out of the package
    NoDocumentPart,  // the package gave no document part to recover
    RepairFailed,    // the run failed after reading the document part (rebuild, preview, package)
    WriteFailed,     // a result could not be written into the target folder
    NoRoom,          // the disk of the work folder ran full while the package was recovered
    TooLarge,        // the package unpacks to more data than the budget for its size allows
    Stopped,         // Stop came before the source's results were placed
};

struct SourceResult {
    QString source;
    Outcome outcome = Outcome::Stopped;
    QString error;      // the system's words for a failed write or run, when there are any
    QStringList placed; // the names placed in the target: the file, then the images folder
    // Saved, but without text: the source's document part holds text in paragraphs that the
    // recovery cannot find (runs::RunOutcome::noParagraphs).
    bool withoutText = false;
};

struct SaveSummary {
    QString targetFolder;
    QString workFolder;                // where the sources were recovered
    std::vector<SourceResult> results; // in the order of the sources
    int recoveryMode = 0;              // MODE_STANDARD or MODE_ADVANCED
    int savedCount() const;
};

// The notice at the end of a save: how many files were saved where (for one file, what was saved
// as what), each source saved without text apart, and for each source that was not saved, its
// path and why.
QString SummaryText(const SaveSummary& summary);

// What the save shows while it works: the whole save on the first bar (a range from 0, then
// positions, as WM_PROGRESS_SETRANGE and WM_PROGRESS_SETPOS give them), and a line of text on it,
// the file being recovered on the second bar (in percent) with its run's status. Called from one
// thread at a time, about ten times a second at most.
class SaveProgress {
public:
    virtual ~SaveProgress() = default;
    virtual void setOverallRange(int upper) = 0;
    virtual void setOverallPos(int position) = 0;
    virtual void showProgress(const QString& overall, int filePercent, const QString& fileStatus) = 0;
};

// A recovery run over a run context, returning its outcome: runs::AdvancedRecovery or
// runs::StandardRecovery.
using RecoveryRun = std::function<runs::RunOutcome(const runs::RunContext& context)>;

// The run of a mode: runs::AdvancedRecovery for MODE_ADVANCED, runs::StandardRecovery for
// MODE_STANDARD; empty for any other value.
RecoveryRun RecoveryRunFor(int mode);

// Runs the save on the calling thread (a worker) and returns when every source is done and
// every thread it started has ended. `target` is open; `processRunning` is the application's busy
// flag, which the caller has set to 1 and which Stop clears. Each source's subfolder is deleted
// when its results are placed; the caller deletes the work folder afterwards.
SaveSummary SaveRecoveredFiles(const SaveRequest& request, const TargetFolder& target, const RecoveryRun& run,
                               SaveProgress& progress, std::atomic<int>& processRunning);

} // namespace save
