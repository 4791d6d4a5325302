// The stand-in run of the save tests.
#include "tests/save/save_helpers.h"

#include "platform/core/message_target.h"

#include <stdexcept>

namespace savetest {

unsigned standInRun(const runs::RunContext& context, int mode, const StandInPlan& plan)
{
    runs::PageOperations& page = *context.page;
    const fs::path source = context.sourcePackage.toStdString();
    if (!fs::is_regular_file(source)) {
        page.notice("Selected file is not valid.Please select another file to recover.");
        return 0;
    }
    const auto end = [&](unsigned result) {
        page.showStop(false);
        page.showNext(true);
        context.deleteWorkFolder();
        context.processRunning->store(0);
        return result;
    };
    page.showStatus(true);
    page.showNext(false);
    page.showStop(true);
    context.processRunning->store(1);
    page.setStatus("Please wait while process is running....");
    const fs::path work = context.workFolder.toStdString();
    const fs::path unpacked = work / source.filename();
    fs::create_directories(unpacked);
    fs::create_directories(work / "Sample docm");
    page.showBar(true);
    page.setStatus("Analyzing corrupt file....");
    platform::sendMessage(page.progressTarget(), platform::WM_PROGRESS_SETRANGE, 0, 10);
    for (const auto& [name, bytes] : plan.images)
        testsupport::writeFile(unpacked / name, bytes);
    platform::sendMessage(page.progressTarget(), platform::WM_PROGRESS_SETPOS, 10, 0);
    if (plan.throwAfterUnpack)
        throw std::runtime_error("Input/output error");
    if (plan.afterUnpack)
        plan.afterUnpack(context);

    context.imageFiles->clear();
    page.setStatus("Please wait while images are extracting..");
    for (const auto& image : plan.images)
        context.imageFiles->append(QString::fromStdString((unpacked / image.first).string()));
    if (!context.imageFiles->isEmpty()) {
        page.setBarPos(0);
        page.setBarRange(0, int(context.imageFiles->size()));
        for (int i = 0; i < context.imageFiles->size(); ++i) {
            page.addThumbnail(QImage());
            page.setBarPos(i);
        }
        page.setBarPos(int(context.imageFiles->size()));
        page.setStatus("Image extraction done..");
    }
    page.setStatus("Scanning....(1/6)");
    if (!plan.documentPart) {
        page.showBar(false);
        page.setStatus("Repairing process aborted.");
        return end(0);
    }
    page.setStatus("Analyzing....(2/6)");
    page.setStatus("Preparing....(3/6)");
    page.setStatus("Extracting....(4/6)");
    const std::string bytes = testsupport::readFile(source);
    if (mode == MODE_ADVANCED) {
        // The rebuild moves the package's media over the template's.
        if (fs::exists(unpacked / "word" / "media")) {
            fs::create_directories(work / "Sample docm" / "word");
            fs::rename(unpacked / "word" / "media", work / "Sample docm" / "word" / "media");
        }
        page.setStatus("Writing data ....(5/6)");
        page.setStatus("Verifying data ....(6/6)");
        testsupport::writeFile(work / "Rec_Docm" / "RepFile.docm", "repaired:" + bytes);
    } else {
        page.setStatus("Writing data ....(5/6)");
        page.setStatus("Verifying data ....(6/6)");
        testsupport::writeFile(unpacked / "output.html", "<html>" + bytes);
        page.navigate(QString::fromStdString((unpacked / "output.html").string()));
    }
    if (plan.afterResult)
        plan.afterResult();
    page.setStatus("Repairing process completed successfully.");
    return end(1);
}

} // namespace savetest
