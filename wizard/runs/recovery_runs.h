// The two recoveries of one damaged package, run on a worker thread and shown through
// PageOperations (page_operations.h): Standard (images as thumbnails, the text and tables as an
// HTML preview) and Advanced (a new repaired package "Rec_Docm/RepFile.docm" in the work folder).
// Neither touches a widget, so tests drive whole runs with a recording page.
//
// A run never throws and never ends the program: an error of the file layer (a full disk, a
// failed read) takes the run's failure end, which still hides Stop, shows Next, deletes the work
// folder and clears the busy flag. So does an unpack that the output budget or the free-space
// floor cut short: data of the package would be missing from what the run makes of it.
#pragma once

#include "wizard/runs/page_operations.h"
#include "wizard/runs/raster_picture.h"

#include <QImage>
#include <QString>

#include <optional>

namespace runs {

// How a run ended.
enum class RunEnd {
    Completed,       // the normal end, with its result (also after Stop, unless Stop ends the run)
    SourceMissing,   // the package does not exist: the notice, nothing else
    NothingUnpacked, // the package's folder is missing after the unpack
    Failed,          // the failure end; RunOutcome::fault says in which step and why
    Stopped,         // Stop ended the run before its result (RunContext::stopEndsRun)
};

// What a run returns beside what it showed its page.
struct RunOutcome {
    RunEnd end = RunEnd::Failed;
    // Set on RunEnd::Failed.
    RunFault fault;
    // On RunEnd::Completed: the preview file (Standard) or the repaired package (Advanced), in the
    // work folder until the run's end deletes it.
    QString result;
    // On RunEnd::Completed: the document part holds text, but none of it was recovered, as the
    // block scan found none of its paragraphs (their start tags are of another form than the
    // scan's "<w:p w:rsidR", such as "<w:p w14:paraId" or "<w:p>"): the preview or the package
    // holds no text of the part.
    bool noParagraphs = false;
};

// The Standard run. Completed after its normal end with the preview written; NothingUnpacked,
// also a normal end on the page, when the package's folder is missing after the unpack;
// SourceMissing, Failed (the unpack was cut short, the document part cannot be opened, an error
// of the file layer) or Stopped otherwise.
RunOutcome StandardRecovery(const RunContext& context);

// The Advanced run. Completed after its normal end with the repaired package written;
// NothingUnpacked ("No data to recover,..."), SourceMissing, Failed (the unpack was cut short, the
// document part cannot be opened, the rebuild or the package failed, an error of the file layer)
// or Stopped otherwise.
RunOutcome AdvancedRecovery(const RunContext& context);

// The thread procedures of the two runs, with the results their page expects. Standard: 1 after
// its normal end (also after Stop, and when nothing could be unpacked); 0 when the package does
// not exist, its unpack was cut short, or its document part cannot be opened.
unsigned StandardRecoveryThread(const RunContext& context);

// Advanced: 1 after its normal end (also after Stop); 0 when the package does not exist, nothing
// could be unpacked, its unpack was cut short, the document part cannot be opened, or the
// repaired package could not be written.
unsigned AdvancedRecoveryThread(const RunContext& context);

// The unpack step of both runs: the damaged package into `sourceFolder`, then the template
// package into `templateFolder`, progress to `progressTarget`, each package's writing capped by
// `limits`. Always 1: the later steps find whatever the extractor managed to write. When
// `cutShort` is set it receives what cut the writing of either package short, so that entries
// were left shorter than their data: WriteStop::OutputBudget or WriteStop::FreeSpace, else
// WriteStop::None (the decoder's allowance for damaged data is no cut: what it decoded is all
// that the damaged data give).
int UnpackSourceAndTemplate(platform::HWND progressTarget, QString sourcePackage, QString templatePackage,
                            QString sourceFolder, QString templateFolder, const container::ExtractLimits& limits = {},
                            container::WriteStop* cutShort = nullptr);

// The folder a run unpacks `sourcePackage` into: `workFolder` (ending with '/') followed by the
// package's file name and '/', or `workFolder` itself when the path holds no '/' or ends with
// one. A file name equal (without regard to case) to a name the run itself makes in the work
// folder ("temp.mht", "Sample.Docm", "Sample docm", "Rec_Docm", "output.html"), or "." or
// "..", gets a '_' appended, so the package still has a folder of its own inside the work
// folder. A byte of the file name that is no UTF-8 is U+FFFD in the folder's name. The Standard
// run's preview is "output.html" in this folder.
QString SourceFolderPath(const QString& workFolder, const QString& sourcePackage);

// The 200 x 200 thumbnail of one image file: stretched, a 1-pixel opaque black frame, over
// white. The file's first bytes choose the decoder (PNG, JPEG, GIF, BMP, TIFF where a reader for
// it is installed, WMF, EMF); nothing is read but the file's own bytes. Nothing when the file is
// not a regular file, is of another kind, cannot be read as a picture, would take too much
// memory, or when `stopped` fires. Any thread may call it.
std::optional<QImage> MakeThumbnail(const QString& imageFile, const StopTest& stopped = {});

} // namespace runs
