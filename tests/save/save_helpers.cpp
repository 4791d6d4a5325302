// The stand-in run of the save tests.
#include "tests/save/save_helpers.h"

#include "platform/core/application.h"
#include "platform/core/message_target.h"

#include <stdexcept>

namespace savetest {

// Goes through Unpack, Images, Scan, Analyze, Prepare, Extract and Write in that order, calling
// the page operations for each. The plan decides which images are written, whether the document
// part is missing, whether an exception follows the unpack, and which hooks run. Apart from the
// missing-source and throw paths, every exit goes through `end`.
runs::RunOutcome standInRun(const runs::RunContext& context, int mode, const StandInPlan& plan)
{
    runs::PageOperations& page = *context.page;
    runs::RunOutcome outcome;
    const fs::path source = context.sourcePackage.toStdString();
    // A missing source returns before any page state, work folder or processRunning is touched, so
    // none of `end`'s cleanup runs.
    if (!fs::is_regular_file(source)) {
        page.notice("Selected file is not valid.Please select another file to recover.");
        outcome.end = runs::RunEnd::SourceMissing;
        return outcome;
    }
    // Restores the buttons, deletes the work folder and resets processRunning to 0. For every end
    // except Completed it clears the result, so a stopped or failed run never reports a result
    // path.
    const auto end = [&](runs::RunEnd how) {
        page.showStop(false);
        page.showNext(true);
        context.deleteWorkFolder();
        context.processRunning->store(0);
        outcome.end = how;
        if (how != runs::RunEnd::Completed)
            outcome.result.clear();
        return outcome;
    };
    // Begins a step as the runs do: false when Stop ends the run there.
    const auto begin = [&](runs::RunStep step, const char* status) {
        // The step is recorded in fault.step before the Stop check, so a stopped or failed outcome
        // names the step that was reached. The status is set only when the step goes on.
        outcome.fault.step = step;
        page.stepStarted(step);
        // Stop is seen either as the context's flag at 0 or as platform::isProcessRunning()
        // returning false, and only when stopEndsRun is set.
        if (context.stopEndsRun && (context.processRunning->load() == 0 || !platform::isProcessRunning()))
            return false;
        page.setStatus(status);
        return true;
    };
    page.showStatus(true);
    page.showNext(false);
    page.showStop(true);
    // begin reads this flag from here on.
    context.processRunning->store(1);
    page.setStatus("Please wait while process is running....");
    const fs::path work = context.workFolder.toStdString();
    // The unpacked folder takes the source's file name, for example "<work>/a.docm". "Sample docm"
    // is the template folder that the Advanced branch moves media into.
    const fs::path unpacked = work / source.filename();
    fs::create_directories(unpacked);
    fs::create_directories(work / "Sample docm");
    page.showBar(true);
    if (!begin(runs::RunStep::Unpack, "Analyzing corrupt file...."))
        return end(runs::RunEnd::Stopped);
    platform::sendMessage(page.progressTarget(), platform::WM_PROGRESS_SETRANGE, 0, 10);
    for (const auto& [name, bytes] : plan.images)
        testsupport::writeFile(unpacked / name, bytes);
    platform::sendMessage(page.progressTarget(), platform::WM_PROGRESS_SETPOS, 10, 0);
    // The exception is thrown after the images are written and before the Images step, so it
    // leaves without `end` running. The save tests expect its message, "Input/output error", in
    // the summary.
    if (plan.throwAfterUnpack)
        throw std::runtime_error("Input/output error");
    if (plan.afterUnpack)
        plan.afterUnpack(context);

    // The list is refilled with absolute paths in plan order.
    context.imageFiles->clear();
    if (!begin(runs::RunStep::Images, "Please wait while images are extracting.."))
        return end(runs::RunEnd::Stopped);
    for (const auto& image : plan.images)
        context.imageFiles->append(QString::fromStdString((unpacked / image.first).string()));
    if (!context.imageFiles->isEmpty()) {
        page.setBarPos(0);
        page.setBarRange(0, int(context.imageFiles->size()));
        // One thumbnail per image. The bar goes to i before each one, then to the full count.
        for (int i = 0; i < context.imageFiles->size(); ++i) {
            page.addThumbnail(QImage());
            page.setBarPos(i);
        }
        page.setBarPos(int(context.imageFiles->size()));
        page.setStatus("Image extraction done..");
    }
    if (!begin(runs::RunStep::Scan, "Scanning....(1/6)"))
        return end(runs::RunEnd::Stopped);
    // A missing document part ends the run as Failed, with the cause recorded in the outcome.
    if (!plan.documentPart) {
        page.showBar(false);
        page.setStatus("Repairing process aborted.");
        outcome.fault.cause = runs::FaultCause::NoDocumentPart;
        return end(runs::RunEnd::Failed);
    }
    // The || chain short-circuits: the first step that sees Stop ends the run, and the steps after
    // it are never started.
    if (!begin(runs::RunStep::Analyze, "Analyzing....(2/6)") || !begin(runs::RunStep::Prepare, "Preparing....(3/6)") ||
        !begin(runs::RunStep::Extract, "Extracting....(4/6)"))
        return end(runs::RunEnd::Stopped);
    // The result is "repaired:" or "<html>" followed by the source's bytes, which the save tests
    // compare against the saved files.
    const std::string bytes = testsupport::readFile(source);
    if (mode == MODE_ADVANCED) {
        // The rebuild moves the package's media over the template's.
        if (fs::exists(unpacked / "word" / "media")) {
            fs::create_directories(work / "Sample docm" / "word");
            fs::rename(unpacked / "word" / "media", work / "Sample docm" / "word" / "media");
        }
        if (!begin(runs::RunStep::Write, "Writing data ....(5/6)"))
            return end(runs::RunEnd::Stopped);
        page.setStatus("Verifying data ....(6/6)");
        testsupport::writeFile(work / "Rec_Docm" / "RepFile.docm", "repaired:" + bytes);
        outcome.result = QString::fromStdString((work / "Rec_Docm" / "RepFile.docm").string());
    } else {
        if (!begin(runs::RunStep::Write, "Writing data ....(5/6)"))
            return end(runs::RunEnd::Stopped);
        page.setStatus("Verifying data ....(6/6)");
        testsupport::writeFile(unpacked / "output.html", "<html>" + bytes);
        page.navigate(QString::fromStdString((unpacked / "output.html").string()));
        outcome.result = QString::fromStdString((unpacked / "output.html").string());
    }
    // Called after the result is written but before `end`. The tests use it to record that the
    // result exists or to impose a file-size limit.
    if (plan.afterResult)
        plan.afterResult();
    page.setStatus("Repairing process completed successfully.");
    return end(runs::RunEnd::Completed);
}

} // namespace savetest
