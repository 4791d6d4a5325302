// The Standard and the Advanced recovery run of one damaged package, and the unpack step they
// share. Each run is one straight sequence of page operations and calls into the extractor and
// the document parser; every end after the start step goes through one end function, which
// runs whatever happened before it (an error of the file layer, memory exhaustion) and still
// hides Stop, shows Next, deletes the work folder and clears the busy flag.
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

#include <functional>
#include <memory>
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
bool unpack(const RunContext& context, const RunPaths& paths)
{
    container::WriteStop cut = container::WriteStop::None;
    UnpackSourceAndTemplate(context.page->progressTarget(), context.sourcePackage, paths.templatePackage,
                            paths.sourceFolder, paths.templateFolder, context.extractLimits, &cut);
    if (cut == container::WriteStop::None)
        return true;
    if (context.fault)
        context.fault->unpackStop = cut;
    return false;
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

enum class StandardEnd { Normal, Failure };

StandardEnd standardSteps(const RunContext& context, std::unique_ptr<CDocumentXmlParser>& parser)
{
    PageOperations& page = *context.page;
    RunPaths paths;

    QString busyPage;
    if (CQuorvaneApp::ExtractPreviewPage(context.workFolder, busyPage) == 1 && QFileInfo::exists(busyPage))
        page.navigate(busyPage);
    CQuorvaneApp::ExtractTemplatePackage(context.workFolder, paths.templatePackage);
    makeRunFolders(context, paths);

    page.showBar(true);
    page.setStatus(QStringLiteral("Analyzing corrupt file...."));
    if (!unpack(context, paths))
        return StandardEnd::Failure;
    if (!isFolder(paths.sourceFolder))
        return StandardEnd::Normal;

    context.imageFiles->clear();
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
    page.setStatus(QStringLiteral("Scanning....(1/6)"));
    if (parser->OpenDocumentXml(wide(paths.documentPart())) != 1)
        return StandardEnd::Failure;
    page.setStatus(QStringLiteral("Analyzing....(2/6)"));
    parser->ScanBlockBoundaries();
    page.setStatus(QStringLiteral("Preparing....(3/6)"));
    parser->CollapseTableBoundaries();
    page.setStatus(QStringLiteral("Extracting....(4/6)"));
    parser->ExtractDocument();

    page.setStatus(QStringLiteral("Writing data ....(5/6)"));
    page.setStatus(QStringLiteral("Verifying data ....(6/6)"));
    const QString previewFile = paths.sourceFolder + QStringLiteral("output.html");
    parser->WriteHtmlPreview(wide(previewFile));
    page.navigate(previewFile);
    page.setStatus(kCompleted);

    parser->ReleaseParseData();
    parser->m_file.close();
    parser.reset();
    return StandardEnd::Normal;
}

unsigned standardEnd(const RunContext& context, StandardEnd end, std::unique_ptr<CDocumentXmlParser>& parser) noexcept
{
    PageOperations& page = *context.page;
    endStep([&] { parser.reset(); });
    endStep([&] { page.showStop(false); });
    endStep([&] { page.showNext(true); });
    if (end == StandardEnd::Normal)
        endStep([&] { page.setBarPos(0); });
    endStep([&] { page.showBar(false); });
    endStep([&] { context.deleteWorkFolder(); });
    if (end == StandardEnd::Failure)
        endStep([&] { page.setStatus(kAborted); });
    context.processRunning->store(0);
    return end == StandardEnd::Normal ? 1 : 0;
}

// ---- Advanced ----

enum class AdvancedEnd { Normal, NoData, Failure };

// The repaired package exists and holds something.
bool packageWritten(const QString& package)
{
    struct stat st {};
    return lstat(QFile::encodeName(package).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

AdvancedEnd advancedSteps(const RunContext& context, std::unique_ptr<CDocumentXmlParser>& parser)
{
    PageOperations& page = *context.page;
    RunPaths paths;

    CQuorvaneApp::ExtractTemplatePackage(context.workFolder, paths.templatePackage);
    makeRunFolders(context, paths);

    page.showBar(true);
    page.setStatus(QStringLiteral("Analyzing corrupt file...."));
    if (!unpack(context, paths))
        return AdvancedEnd::Failure;
    page.appendLog(QStringLiteral("Recovering images from file..."));
    if (!isFolder(paths.sourceFolder))
        return AdvancedEnd::NoData;

    context.imageFiles->clear();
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
    page.setStatus(QStringLiteral("Scanning....(1/6)"));
    if (parser->OpenDocumentXml(wide(paths.documentPart())) != 1)
        return AdvancedEnd::Failure;
    page.setStatus(QStringLiteral("Analyzing....(2/6)"));
    parser->ScanBlockBoundaries();
    page.setStatus(QStringLiteral("Preparing....(3/6)"));
    parser->CollapseTableBoundaries();
    page.setStatus(QStringLiteral("Extracting....(4/6)"));
    const int rebuilt = parser->RebuildDocumentXml(wide(paths.sourceFolder), wide(paths.templateFolder));
    parser->m_file.close();
    // A template left with its own document part would be "repaired" without the damaged
    // package's text.
    if (rebuilt != 1)
        return AdvancedEnd::Failure;

    const QString packageFolder = context.workFolder + QStringLiteral("Rec_Docm");
    makeFolder(packageFolder);
    const QString repairedPackage = withSlash(packageFolder) + QStringLiteral("RepFile.docm");

    page.setStatus(QStringLiteral("Writing data ....(5/6)"));
    page.setStatus(QStringLiteral("Verifying data ....(6/6)"));
    const int zipped = parser->ZipFolderToPackage(wide(repairedPackage), wide(paths.templateFolder));
    parser.reset();
    if (zipped != 1 || !packageWritten(repairedPackage))
        return AdvancedEnd::Failure;
    return AdvancedEnd::Normal;
}

unsigned advancedEnd(const RunContext& context, AdvancedEnd end, std::unique_ptr<CDocumentXmlParser>& parser) noexcept
{
    PageOperations& page = *context.page;
    endStep([&] { parser.reset(); });
    switch (end) {
    case AdvancedEnd::Normal:
        endStep([&] { page.setStatus(kCompleted); });
        endStep([&] { page.appendLog(kCompleted); });
        endStep([&] { page.showStop(false); });
        endStep([&] { page.showNext(true); });
        break;
    case AdvancedEnd::NoData:
        endStep([&] { page.showStatus(false); });
        endStep([&] { page.showStop(false); });
        endStep([&] { page.showNext(true); });
        endStep([&] {
            page.appendLog(QStringLiteral("No data to recover,please select standard mode to recover the data."));
        });
        break;
    case AdvancedEnd::Failure:
        endStep([&] { page.showStop(false); });
        endStep([&] { page.showNext(true); });
        endStep([&] { page.showBar(false); });
        endStep([&] { page.setStatus(kAborted); });
        break;
    }
    endStep([&] { context.deleteWorkFolder(); });
    context.processRunning->store(0);
    return end == AdvancedEnd::Normal ? 1 : 0;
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
// first line is given, then the run's own steps. Any error takes the failure end.
template <typename End, typename Steps>
End runSteps(const RunContext& context, End failure, const std::function<void(PageOperations&)>& firstLine, Steps steps)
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
        if (context.fault)
            context.fault->fileError = error.error();
        return failure;
    } catch (...) {
        return failure;
    }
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

unsigned StandardRecoveryThread(const RunContext& context)
{
    if (!sourceExists(context))
        return 0;
    std::unique_ptr<CDocumentXmlParser> parser;
    const StandardEnd end = runSteps(
        context, StandardEnd::Failure,
        [](PageOperations& page) { page.setStatus(QStringLiteral("Please wait while process is running....")); },
        [&] { return standardSteps(context, parser); });
    return standardEnd(context, end, parser);
}

unsigned AdvancedRecoveryThread(const RunContext& context)
{
    if (!sourceExists(context))
        return 0;
    std::unique_ptr<CDocumentXmlParser> parser;
    const AdvancedEnd end = runSteps(
        context, AdvancedEnd::Failure,
        [](PageOperations& page) { page.appendLog(QStringLiteral("Recovery process starts...")); },
        [&] { return advancedSteps(context, parser); });
    return advancedEnd(context, end, parser);
}

} // namespace runs
