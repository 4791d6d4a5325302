// What the runs return beside what they show: how each run ended, in which step a failure came
// and why, and the result it left; and Stop ending a run at its next step where the caller asks
// for it.
#include "tests/runs/run_harness.h"

#include "container/archive_io.h"
#include "tests/support/full_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>

namespace fs = std::filesystem;
using runs::FaultCause;
using runs::RunEnd;
using runs::RunStep;
using runstest::Entries;
using runstest::RunHarness;

namespace {

// A recording page that also records the steps the run tells it of.
class StepPage : public runstest::RecordingPage {
public:
    using RecordingPage::RecordingPage;
    void stepStarted(RunStep step) override { record("step " + std::to_string(int(step))); }
};

fs::path intactPackage(RunHarness& harness)
{
    Entries entries = runstest::basicParts();
    entries.push_back({"word/document.xml", runstest::documentPart({"First paragraph"})});
    entries.push_back({"word/media/image1.png", runstest::pngBytes(10, 10, 0xFF00FF00)});
    const fs::path package = harness.inputFolder() / "damaged.docm";
    runstest::writePackage(package, entries);
    return package;
}

// Replaces `path` in the work folder by a file, so that the step that writes there fails.
void blockWith(RunHarness& harness, const char* path)
{
    const fs::path target = harness.workFolderPath() / path;
    fs::remove_all(target);
    testsupport::writeFile(target, "in the way");
}

} // namespace

TEST(RunOutcome, EachEndNamesItsStepAndCause)
{
    const struct Case {
        const char* name;
        bool advanced;
        // Prepares the harness and the context; returns the package to run.
        std::function<fs::path(RunHarness&, runs::RunContext&)> setUp;
        RunEnd end;
        RunStep step;
        FaultCause cause;
        int fileError;
        const char* result; // relative to the work folder; "" for none
    } cases[] = {
        {"Standard intact", false, [](RunHarness& h, runs::RunContext&) { return intactPackage(h); }, RunEnd::Completed,
         RunStep::Start, FaultCause::None, 0, "damaged.docm/output.html"},
        {"Advanced intact", true, [](RunHarness& h, runs::RunContext&) { return intactPackage(h); }, RunEnd::Completed,
         RunStep::Start, FaultCause::None, 0, "Rec_Docm/RepFile.docm"},
        {"missing package", true, [](RunHarness& h, runs::RunContext&) { return h.inputFolder() / "gone.docm"; },
         RunEnd::SourceMissing, RunStep::Start, FaultCause::None, 0, ""},
        {"no folder for the package", false,
         [](RunHarness& h, runs::RunContext&) {
             // A file where the package's folder would be made.
             testsupport::writeFile(h.workFolderPath() / "damaged.docm", "in the way");
             return intactPackage(h);
         },
         RunEnd::NothingUnpacked, RunStep::Start, FaultCause::None, 0, ""},
        {"no document part", false,
         [](RunHarness& h, runs::RunContext&) {
             const fs::path package = h.inputFolder() / "nodoc.docm";
             runstest::writePackage(package, runstest::basicParts());
             return package;
         },
         RunEnd::Failed, RunStep::Scan, FaultCause::NoDocumentPart, 0, ""},
        {"unpack over its budget", true,
         [](RunHarness& h, runs::RunContext& context) {
             context.extractLimits.archiveSizeFactor = 0;
             context.extractLimits.minOutputBudget = 64;
             return intactPackage(h);
         },
         RunEnd::Failed, RunStep::Unpack, FaultCause::UnpackCutShort, 0, ""},
        {"full disk during the unpack", false,
         [](RunHarness& h, runs::RunContext&) {
             h.page().setProgressHook(
                 [](const testsupport::RecordedMessage&) { throw container::FileError("full", ENOSPC); });
             return intactPackage(h);
         },
         RunEnd::Failed, RunStep::Unpack, FaultCause::FileError, ENOSPC, ""},
        {"memory exhausted during the images", true,
         [](RunHarness& h, runs::RunContext&) {
             h.page().setHook([](const std::string& line) {
                 if (line == "thumb Image1")
                     throw std::bad_alloc();
             });
             return intactPackage(h);
         },
         RunEnd::Failed, RunStep::Images, FaultCause::OutOfMemory, 0, ""},
        {"rebuild blocked", true,
         [](RunHarness& h, runs::RunContext&) {
             h.page().setHook([&h](const std::string& line) {
                 if (line == "status Extracting....(4/6)")
                     blockWith(h, "Sample docm/word");
             });
             return intactPackage(h);
         },
         RunEnd::Failed, RunStep::Extract, FaultCause::RebuildFailed, 0, ""},
        {"package blocked", true,
         [](RunHarness& h, runs::RunContext&) {
             h.page().setHook([&h](const std::string& line) {
                 if (line == "status Writing data ....(5/6)")
                     blockWith(h, "Rec_Docm");
             });
             return intactPackage(h);
         },
         RunEnd::Failed, RunStep::Write, FaultCause::PackageNotWritten, ENOTDIR, ""},
    };
    for (const Case& c : cases) {
        RunHarness harness;
        runs::RunContext context = harness.context(harness.inputFolder() / "unused");
        const fs::path package = c.setUp(harness, context);
        context.sourcePackage = QString::fromStdString(package.string());
        const runs::RunOutcome outcome = c.advanced ? runs::AdvancedRecovery(context) : runs::StandardRecovery(context);
        EXPECT_EQ(outcome.end, c.end) << c.name;
        EXPECT_EQ(outcome.fault.step, c.step) << c.name;
        EXPECT_EQ(outcome.fault.cause, c.cause) << c.name;
        EXPECT_EQ(outcome.fault.fileError, c.fileError) << c.name;
        const QString expected = *c.result ? harness.workFolder() + c.result : QString();
        EXPECT_EQ(outcome.result.toStdString(), expected.toStdString()) << c.name;
        if (*c.result) {
            EXPECT_EQ(harness.results().count(c.result), 1u) << c.name << ": the result was written";
        }
        EXPECT_EQ(harness.flag().load(), 0) << c.name;
    }
}

// The page learns each step as the run begins it, before the step's status.
TEST(RunOutcome, ThePageLearnsEveryStepBeforeItsStatus)
{
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        const fs::path package = intactPackage(harness);
        StepPage page(harness.workFolder());
        runs::RunContext context = harness.context(package);
        context.page = &page;
        ASSERT_EQ((advanced ? runs::AdvancedRecovery(context) : runs::StandardRecovery(context)).end,
                  RunEnd::Completed);
        std::vector<std::string> seen;
        const std::vector<std::string> lines = page.lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("step ", 0) != 0)
                continue;
            seen.push_back(lines[i]);
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("status ", 0), 0u) << lines[i] << " is followed by " << lines[i + 1];
        }
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"step 1", "step 2", "step 3", "step 4", "step 5", "step 6", "step 7"}))
            << (advanced ? "Advanced" : "Standard");
    }
}

// Where the caller asks for it, Stop ends the run where its next step would begin, through the
// failure end, and leaves no result; without it the run goes on to its normal end.
TEST(RunOutcome, StopEndsTheRunAtItsNextStepWhereAsked)
{
    for (const bool advanced : {false, true}) {
        for (const bool stopEndsRun : {true, false}) {
            RunHarness harness;
            const fs::path package = intactPackage(harness);
            harness.page().setHook([&](const std::string& line) {
                if (line == "status Please wait while images are extracting..")
                    harness.flag().store(0);
            });
            runs::RunContext context = harness.context(package);
            context.stopEndsRun = stopEndsRun;
            const runs::RunOutcome outcome =
                advanced ? runs::AdvancedRecovery(context) : runs::StandardRecovery(context);
            const std::string name = std::string(advanced ? "Advanced" : "Standard") + (stopEndsRun ? " ends" : "");
            const std::vector<std::string> lines = harness.lines();
            const bool scanned = std::find(lines.begin(), lines.end(), "status Scanning....(1/6)") != lines.end();
            if (stopEndsRun) {
                EXPECT_EQ(outcome.end, RunEnd::Stopped) << name;
                EXPECT_TRUE(outcome.result.isEmpty()) << name;
                EXPECT_FALSE(scanned) << name;
                EXPECT_EQ(lines.back(), advanced ? "delete" : "status Repairing process aborted.") << name;
            } else {
                EXPECT_EQ(outcome.end, RunEnd::Completed) << name;
                EXPECT_TRUE(scanned) << name;
            }
            EXPECT_EQ(harness.flag().load(), 0) << name;
        }
    }
}

// The work folder's disk runs full just before the run writes the rebuilt part, the preview or
// the package: the run takes its failure end with the errno of the failed write, in the step
// that wrote, and never shows a preview cut short as the document.
TEST(RunOutcome, AFullWorkDiskWhileTheRunWritesItsResultTakesTheFailureEnd)
{
    const struct {
        const char* name;
        bool advanced;
        std::string fillAt; // the line after which the disk is full
        RunStep step;
        FaultCause cause;
    } cases[] = {
        {"preview", false, "status Verifying data ....(6/6)", RunStep::Write, FaultCause::PreviewNotWritten},
        {"rebuilt part", true, "status Extracting....(4/6)", RunStep::Extract, FaultCause::RebuildFailed},
        {"package", true, "status Verifying data ....(6/6)", RunStep::Write, FaultCause::PackageNotWritten},
    };
    for (const auto& c : cases) {
        RunHarness harness;
        const fs::path package = intactPackage(harness);
        fs::create_directories(harness.workFolderPath());
        testsupport::FullDisk disk(harness.workFolderPath(), 4 << 20);
        harness.page().setHook([&](const std::string& line) {
            if (line == c.fillAt)
                disk.fill();
        });
        const runs::RunContext context = harness.context(package);
        const runs::RunOutcome outcome = c.advanced ? runs::AdvancedRecovery(context) : runs::StandardRecovery(context);
        harness.page().setHook({});
        EXPECT_EQ(outcome.end, RunEnd::Failed) << c.name;
        EXPECT_EQ(outcome.fault.step, c.step) << c.name;
        EXPECT_EQ(outcome.fault.cause, c.cause) << c.name;
        EXPECT_EQ(outcome.fault.fileError, disk.error()) << c.name;
        const std::vector<std::string> lines = harness.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "status Repairing process aborted."), 1) << c.name;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "navigate damaged.docm/output.html"), 0) << c.name;
        EXPECT_EQ(harness.flag().load(), 0) << c.name;
    }
}

// A part that holds text in paragraphs the block scan does not find (their start tags are not
// "<w:p w:rsidR") gives a result without its text: the outcome says so, apart from a part whose
// text was recovered, or that holds none.
TEST(RunOutcome, APartWhoseParagraphsTheScanCannotFindIsNamedAsGivingNoText)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                             "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w:body>";
    const std::string tail = "<w:sectPr/></w:body></w:document>";
    const std::string bareTable = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>In a cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    const struct {
        const char* name;
        std::string body;
        bool standardWithoutText; // the preview holds none of the part's text
        bool advancedWithoutText; // the rebuilt part holds none of it
    } cases[] = {
        {"paraId first", "<w:p w14:paraId=\"1A2B3C4D\" w:rsidR=\"00A1\"><w:r><w:t>Text</w:t></w:r></w:p>", true, true},
        {"bare paragraphs", "<w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>", true, true},
        {"table of bare paragraphs", bareTable, true, false},
        {"recovered", "<w:p w:rsidR=\"00A1\"><w:r><w:t>Text</w:t></w:r></w:p>", false, false},
        {"partly recovered",
         "<w:p w:rsidR=\"00A1\"><w:r><w:t>Found</w:t></w:r></w:p><w:p><w:r><w:t>Not found</w:t></w:r></w:p>", false,
         false},
        {"no text at all", "<w:p><w:r><w:br/></w:r></w:p>", false, false},
    };
    for (const auto& c : cases) {
        for (const bool advanced : {false, true}) {
            RunHarness harness;
            Entries entries = runstest::basicParts();
            entries.push_back({"word/document.xml", head + c.body + tail});
            const fs::path package = harness.inputFolder() / "document.docm";
            runstest::writePackage(package, entries);
            const runs::RunContext context = harness.context(package);
            const runs::RunOutcome outcome =
                advanced ? runs::AdvancedRecovery(context) : runs::StandardRecovery(context);
            const std::string name = std::string(c.name) + (advanced ? " Advanced" : " Standard");
            EXPECT_EQ(outcome.end, RunEnd::Completed) << name;
            EXPECT_EQ(outcome.noParagraphs, advanced ? c.advancedWithoutText : c.standardWithoutText) << name;
        }
    }
}
