// The Standard and the Advanced recovery run of one damaged package, and the unpack step they
// share. Each run is one straight sequence of page operations and calls into the extractor and
// the document parser; every end after the start step goes through one end function, which
// runs whatever happened before it (an error of the file layer, memory exhaustion) and still
// hides Stop, shows Next, deletes the work folder and clears the busy flag. How the run ended
// (RunOutcome) is kept as it goes, apart from the texts shown.
#include "wizard/runs/recovery_runs.h"

#include "container/zip_extractor.h"
#include "document/document_xml_parser.h"
#include "platform/core/application.h"
#include "platform/core/temp_folder.h"
#include "wizard/app/file_names.h"
#include "wizard/app/quorvane_app.h"
#include "wizard/runs/thumbnail_queue.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace runs {

namespace {

const QString kNotValidFile = QStringLiteral("Selected file is not valid.Please select another file to recover.");
const QString kCompleted = QStringLiteral("Repairing process completed successfully.");
const QString kAborted = QStringLiteral("Repairing process aborted.");

std::u16string wide(const QString& text)
{
    return text.toStdU16String();
}

// Creates one folder, no parents; an existing one is the normal case and a failure is found
// out later by the test for the folder.
void makeFolder(const QString& path)
{
    platform::makeWorkFolder(wizard::encodeFileName(path).toStdString(), 0700);
}

QString withSlash(const QString& path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

// Runs one end step; an error in it must not keep the next steps from running.
template <typename Step> void endStep(Step&& step) noexcept
{
    try {
        step();
    } catch (...) {
    }
}

bool stopped(const RunContext& context)
{
    return context.processRunning->load() == 0 || !platform::isProcessRunning();
}

// Begins `step`: the page learns it, and a failure from here on is recorded in it. False when
// Stop is to end the run here.
[[nodiscard]] bool beginStep(const RunContext& context, RunOutcome& outcome, RunStep step)
{
    outcome.fault.step = step;
    context.page->stepStarted(step);
    return !(context.stopEndsRun && stopped(context));
}

// Records why the run fails; returns the failure end.
RunEnd failed(RunOutcome& outcome, FaultCause cause)
{
    outcome.fault.cause = cause;
    return RunEnd::Failed;
}

// Records that a step of the parser could not write its file, with the errno of the call that
// failed (a full disk: ENOSPC); returns the failure end.
RunEnd writeFailed(RunOutcome& outcome, FaultCause cause, const CDocumentXmlParser& parser)
{
    outcome.fault.fileError = parser.m_writeError;
    return failed(outcome, cause);
}

// The paths of one run inside its work folder.
struct RunPaths {
    QString templatePackage; // "Sample.Docm", or "" when it could not be written
    QString sourceFolder;
    QString templateFolder; // "Sample docm/"

    QString documentPart() const { return sourceFolder + QStringLiteral("word/document.xml"); }
};

// Builds the source and template folder paths and creates both folders.
void makeRunFolders(const RunContext& context, RunPaths& paths)
{
    paths.sourceFolder = SourceFolderPath(context.workFolder, context.sourcePackage);
    makeFolder(paths.sourceFolder);
    const QString templateFolder = context.workFolder + QStringLiteral("Sample docm");
    makeFolder(templateFolder);
    paths.templateFolder = withSlash(templateFolder);
}

bool isFolder(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path.endsWith(u'/') && path.size() > 1 ? path.chopped(1) : path).constData(), &st) ==
               0 &&
           S_ISDIR(st.st_mode);
}

// The unpack step of a run. False when a limit cut the writing short (the run then fails, as
// entries of the package would be missing or empty); the cause goes to the run's fault record.
bool unpack(const RunContext& context, const RunPaths& paths, RunOutcome& outcome)
{
    container::WriteStop cut = container::WriteStop::None;
    UnpackSourceAndTemplate(context.page->progressTarget(), context.sourcePackage, paths.templatePackage,
                            paths.sourceFolder, paths.templateFolder, context.extractLimits, &cut);
    if (cut == container::WriteStop::None)
        return true;
    outcome.fault.unpackStop = cut;
    return false;
}

// The part holds text, but the Standard run's model took none of it: no paragraph (nor table
// cell paragraph) was found around it. Not after Stop, which ends the scan early.
bool noTextRecovered(const RunContext& context, const CDocumentXmlParser& parser)
{
    if (stopped(context) || parser.textEndTagCount() == 0)
        return false;
    for (std::size_t i = 0; i < parser.m_runs.size(); ++i) {
        if (!parser.m_runs.view(i).paragraphEnd)
            return false;
    }
    return true;
}

// The part holds text, but the block scan found no paragraph or table for the rebuild to copy.
bool noBlockFound(const RunContext& context, const CDocumentXmlParser& parser)
{
    if (stopped(context) || parser.textEndTagCount() == 0)
        return false;
    return std::none_of(parser.m_blockBoundaries.begin(), parser.m_blockBoundaries.end(), [](const BlockBoundary& b) {
        return b.kind == BlockKindName::Code::ParaStart || b.kind == BlockKindName::Code::TableStart;
    });
}

// The new parser of a run, replacing one left over (the page keeps none between runs).
std::unique_ptr<CDocumentXmlParser> makeParser(const RunContext& context)
{
    auto parser = std::make_unique<CDocumentXmlParser>();
    parser->m_hProgressWnd = context.page->progressTarget();
    parser->m_packageThreads = context.packageThreads;
    return parser;
}

// ---- Standard ----

RunEnd standardSteps(const RunContext& context, std::unique_ptr<CDocumentXmlParser>& parser, RunOutcome& outcome)
{
    PageOperations& page = *context.page;
    RunPaths paths;

    QString busyPage;
    if (CQuorvaneApp::ExtractPreviewPage(context.workFolder, busyPage) == 1 && QFileInfo::exists(busyPage))
        page.navigate(busyPage);
    CQuorvaneApp::ExtractTemplatePackage(context.workFolder, paths.templatePackage);
    makeRunFolders(context, paths);

    page.showBar(true);
    if (!beginStep(context, outcome, RunStep::Unpack))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Analyzing corrupt file...."));
    if (!unpack(context, paths, outcome))
        return failed(outcome, FaultCause::UnpackCutShort);
    if (!isFolder(paths.sourceFolder))
        return RunEnd::NothingUnpacked;

    context.imageFiles->clear();
    if (!beginStep(context, outcome, RunStep::Images))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Please wait while images are extracting.."));
    if (CQuorvaneApp::CollectImageFiles(paths.sourceFolder, *context.imageFiles) == 1) {
        const int n = static_cast<int>(context.imageFiles->size());
        if (n >= 1) {
            page.setBarPos(0);
            page.setBarRange(0, n);
            // The step goes through every picture whatever the busy flag says; a Stop only ends
            // the decoding, so the pictures not yet decoded get no thumbnail.
            ThumbnailQueue queue(page.showsThumbnails() ? *context.imageFiles : QStringList(), context.packageThreads,
                                 [&context] { return stopped(context); });
            for (int i = 0; i < n; ++i) {
                if (std::optional<QImage> thumbnail = queue.take(i))
                    page.addThumbnail(*thumbnail);
                page.setBarPos(i);
            }
            page.setBarPos(n);
        }
        page.setStatus(QStringLiteral("Image extraction done.."));
    }

    parser = makeParser(context);
    if (!beginStep(context, outcome, RunStep::Scan))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Scanning....(1/6)"));
    if (parser->OpenDocumentXml(wide(paths.documentPart())) != 1)
        return failed(outcome, FaultCause::NoDocumentPart);
    if (!beginStep(context, outcome, RunStep::Analyze))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Analyzing....(2/6)"));
    parser->ScanBlockBoundaries();
    if (!beginStep(context, outcome, RunStep::Prepare))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Preparing....(3/6)"));
    parser->CollapseTableBoundaries();
    if (!beginStep(context, outcome, RunStep::Extract))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Extracting....(4/6)"));
    parser->ExtractDocument();
    outcome.noParagraphs = noTextRecovered(context, *parser);

    if (!beginStep(context, outcome, RunStep::Write))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Writing data ....(5/6)"));
    page.setStatus(QStringLiteral("Verifying data ....(6/6)"));
    const QString previewFile = paths.sourceFolder + QStringLiteral("output.html");
    // A preview cut short (a full disk) would show as the whole document.
    if (parser->WriteHtmlPreview(wide(previewFile)) != 1)
        return writeFailed(outcome, FaultCause::PreviewNotWritten, *parser);
    page.navigate(previewFile);
    page.setStatus(kCompleted);
    outcome.result = previewFile;

    parser->ReleaseParseData();
    parser->m_file.close();
    parser.reset();
    return RunEnd::Completed;
}

// The Standard run's ends: the normal end (also when nothing was unpacked) and the failure end
// (also when Stop ended the run).
void standardEnd(const RunContext& context, RunEnd end, std::unique_ptr<CDocumentXmlParser>& parser) noexcept
{
    PageOperations& page = *context.page;
    const bool normal = end == RunEnd::Completed || end == RunEnd::NothingUnpacked;
    endStep([&] { parser.reset(); });
    endStep([&] { page.showStop(false); });
    endStep([&] { page.showNext(true); });
    if (normal)
        endStep([&] { page.setBarPos(0); });
    endStep([&] { page.showBar(false); });
    endStep([&] { context.deleteWorkFolder(); });
    if (!normal)
        endStep([&] { page.setStatus(kAborted); });
    context.processRunning->store(0);
}

// ---- Advanced ----

// The repaired package exists and holds something.
bool packageWritten(const QString& package)
{
    struct stat st {};
    return lstat(QFile::encodeName(package).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

RunEnd advancedSteps(const RunContext& context, std::unique_ptr<CDocumentXmlParser>& parser, RunOutcome& outcome)
{
    PageOperations& page = *context.page;
    RunPaths paths;

    CQuorvaneApp::ExtractTemplatePackage(context.workFolder, paths.templatePackage);
    makeRunFolders(context, paths);

    page.showBar(true);
    if (!beginStep(context, outcome, RunStep::Unpack))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Analyzing corrupt file...."));
    if (!unpack(context, paths, outcome))
        return failed(outcome, FaultCause::UnpackCutShort);
    page.appendLog(QStringLiteral("Recovering images from file..."));
    if (!isFolder(paths.sourceFolder))
        return RunEnd::NothingUnpacked;

    context.imageFiles->clear();
    if (!beginStep(context, outcome, RunStep::Images))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Please wait while images are extracting.."));
    const int collected = CQuorvaneApp::CollectImageFiles(paths.sourceFolder, *context.imageFiles);
    const int n = static_cast<int>(context.imageFiles->size());
    if (collected == 1 && n >= 1) {
        page.setBarPos(0);
        page.setBarRange(0, n);
        ThumbnailQueue queue(page.showsThumbnails() ? *context.imageFiles : QStringList(), context.packageThreads,
                             [&context] { return stopped(context); });
        for (int i = 0; i < n; ++i) {
            if (stopped(context))
                break;
            if (std::optional<QImage> thumbnail = queue.take(i))
                page.appendLog(page.addThumbnail(*thumbnail) + QStringLiteral(" recovered..."));
            page.setBarPos(i);
        }
        page.setBarPos(n);
        page.setStatus(QStringLiteral("Image extraction done.."));
        page.showBar(false);
    }

    parser = makeParser(context);
    if (!beginStep(context, outcome, RunStep::Scan))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Scanning....(1/6)"));
    if (parser->OpenDocumentXml(wide(paths.documentPart())) != 1)
        return failed(outcome, FaultCause::NoDocumentPart);
    if (!beginStep(context, outcome, RunStep::Analyze))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Analyzing....(2/6)"));
    parser->ScanBlockBoundaries();
    if (!beginStep(context, outcome, RunStep::Prepare))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Preparing....(3/6)"));
    parser->CollapseTableBoundaries();
    if (!beginStep(context, outcome, RunStep::Extract))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Extracting....(4/6)"));
    outcome.noParagraphs = noBlockFound(context, *parser);
    const int rebuilt = parser->RebuildDocumentXml(wide(paths.sourceFolder), wide(paths.templateFolder));
    parser->m_file.close();
    // A template left with its own document part would be "repaired" without the damaged
    // package's text.
    if (rebuilt != 1)
        return writeFailed(outcome, FaultCause::RebuildFailed, *parser);

    const QString packageFolder = context.workFolder + QStringLiteral("Rec_Docm");
    makeFolder(packageFolder);
    const QString repairedPackage = withSlash(packageFolder) + QStringLiteral("RepFile.docm");

    if (!beginStep(context, outcome, RunStep::Write))
        return RunEnd::Stopped;
    page.setStatus(QStringLiteral("Writing data ....(5/6)"));
    page.setStatus(QStringLiteral("Verifying data ....(6/6)"));
    const int zipped = parser->ZipFolderToPackage(wide(repairedPackage), wide(paths.templateFolder));
    const int writeError = parser->m_writeError;
    parser.reset();
    if (zipped != 1 || !packageWritten(repairedPackage)) {
        outcome.fault.fileError = writeError;
        return failed(outcome, FaultCause::PackageNotWritten);
    }
    outcome.result = repairedPackage;
    return RunEnd::Completed;
}

// The Advanced run's ends: the normal end, the end without data and the failure end (also when
// Stop ended the run).
void advancedEnd(const RunContext& context, RunEnd end, std::unique_ptr<CDocumentXmlParser>& parser) noexcept
{
    PageOperations& page = *context.page;
    endStep([&] { parser.reset(); });
    switch (end) {
    case RunEnd::Completed:
        endStep([&] { page.setStatus(kCompleted); });
        endStep([&] { page.appendLog(kCompleted); });
        endStep([&] { page.showStop(false); });
        endStep([&] { page.showNext(true); });
        break;
    case RunEnd::NothingUnpacked:
        endStep([&] { page.showStatus(false); });
        endStep([&] { page.showStop(false); });
        endStep([&] { page.showNext(true); });
        endStep([&] {
            page.appendLog(QStringLiteral("No data to recover,please select standard mode to recover the data."));
        });
        break;
    case RunEnd::SourceMissing:
    case RunEnd::Failed:
    case RunEnd::Stopped:
        endStep([&] { page.showStop(false); });
        endStep([&] { page.showNext(true); });
        endStep([&] { page.showBar(false); });
        endStep([&] { page.setStatus(kAborted); });
        break;
    }
    endStep([&] { context.deleteWorkFolder(); });
    context.processRunning->store(0);
}

// The check of step one: the package must exist. Nothing else changes when it does not.
bool sourceExists(const RunContext& context)
{
    struct stat st {};
    if (::stat(wizard::encodeFileName(context.sourcePackage).constData(), &st) == 0)
        return true;
    endStep([&] { context.page->notice(kNotValidFile); });
    return false;
}

// The steps both runs begin with: the page shows the running state, the run counts as busy, the
// first line is given, then the run's own steps. Any error takes the failure end, recorded in
// the outcome with the step it came from.
template <typename Steps>
RunEnd runSteps(const RunContext& context, RunOutcome& outcome, const std::function<void(PageOperations&)>& firstLine,
                Steps steps)
{
    try {
        PageOperations& page = *context.page;
        page.showStatus(true);
        page.showNext(false);
        page.showStop(true);
        context.processRunning->store(1);
        firstLine(page);
        return steps();
    } catch (const container::FileError& error) {
        outcome.fault.fileError = error.error();
        return failed(outcome, FaultCause::FileError);
    } catch (const std::bad_alloc&) {
        return failed(outcome, FaultCause::OutOfMemory);
    } catch (...) {
        return failed(outcome, FaultCause::Error);
    }
}

// The outcome of a run that took its end: the fault only with the failure end, also in the
// caller's fault record.
RunOutcome finished(const RunContext& context, RunOutcome outcome, RunEnd end)
{
    outcome.end = end;
    if (end != RunEnd::Failed) {
        outcome.fault = RunFault{};
    } else if (context.fault) {
        *context.fault = outcome.fault;
    }
    if (end != RunEnd::Completed) {
        outcome.result.clear();
        outcome.noParagraphs = false;
    }
    return outcome;
}

// The outcome of a run whose package does not exist, after the notice of step one.
RunOutcome sourceMissing()
{
    RunOutcome outcome;
    outcome.end = RunEnd::SourceMissing;
    return outcome;
}

} // namespace

QString SourceFolderPath(const QString& workFolder, const QString& sourcePackage)
{
    QString name = CQuorvaneApp::GetFileNameFromPath(sourcePackage);
    if (name.isEmpty())
        return withSlash(workFolder);
    // A byte of the name that is no UTF-8 (wizard::decodeFileName) is U+FFFD in the folder's
    // name, so that every path below the work folder is text that Qt's file functions open.
    for (QChar& c : name) {
        if (c.unicode() >= platform::kEscapedByteBase + 0x80 && c.unicode() <= platform::kEscapedByteBase + 0xFF)
            c = QChar::ReplacementCharacter;
    }
    // A package named like a file or folder the run itself makes in the work folder gets a
    // folder of another name, or it would not be unpacked (or be unpacked over the template);
    // "." and ".." would name the work folder or the folder above it.
    static const char* const kTaken[] = {"temp.mht",    "Sample.Docm", "Sample docm", "Rec_Docm",
                                         "output.html", ".",           ".."};
    for (const char* taken : kTaken) {
        if (name.compare(QLatin1String(taken), Qt::CaseInsensitive) == 0) {
            name += u'_';
            break;
        }
    }
    return withSlash(workFolder + name);
}

int UnpackSourceAndTemplate(platform::HWND progressTarget, QString sourcePackage, QString templatePackage,
                            QString sourceFolder, QString templateFolder, const container::ExtractLimits& limits,
                            container::WriteStop* cutShort)
{
    const auto cut = [](container::WriteStop stop) {
        return stop == container::WriteStop::OutputBudget || stop == container::WriteStop::FreeSpace;
    };
    Zip zip;
    zip.m_hProgressWnd = progressTarget;
    zip.m_limits = limits;
    zip.ExtractArchive(wide(sourcePackage), wide(sourceFolder));
    container::WriteStop stop = cut(zip.writeStop()) ? zip.writeStop() : container::WriteStop::None;
    zip.ExtractArchive(wide(templatePackage), wide(templateFolder));
    if (stop == container::WriteStop::None && cut(zip.writeStop()))
        stop = zip.writeStop();
    if (cutShort)
        *cutShort = stop;
    return 1;
}

RunOutcome StandardRecovery(const RunContext& context)
{
    if (!sourceExists(context))
        return sourceMissing();
    std::unique_ptr<CDocumentXmlParser> parser;
    RunOutcome outcome;
    const RunEnd end = runSteps(
        context, outcome,
        [](PageOperations& page) { page.setStatus(QStringLiteral("Please wait while process is running....")); },
        [&] { return standardSteps(context, parser, outcome); });
    standardEnd(context, end, parser);
    return finished(context, std::move(outcome), end);
}

RunOutcome AdvancedRecovery(const RunContext& context)
{
    if (!sourceExists(context))
        return sourceMissing();
    std::unique_ptr<CDocumentXmlParser> parser;
    RunOutcome outcome;
    const RunEnd end = runSteps(
        context, outcome, [](PageOperations& page) { page.appendLog(QStringLiteral("Recovery process starts...")); },
        [&] { return advancedSteps(context, parser, outcome); });
    advancedEnd(context, end, parser);
    return finished(context, std::move(outcome), end);
}

unsigned StandardRecoveryThread(const RunContext& context)
{
    const RunEnd end = StandardRecovery(context).end;
    return end == RunEnd::Completed || end == RunEnd::NothingUnpacked ? 1 : 0;
}

unsigned AdvancedRecoveryThread(const RunContext& context)
{
    return AdvancedRecovery(context).end == RunEnd::Completed ? 1 : 0;
}

} // namespace runs
