// Whole Standard and Advanced runs on small packages, checked as the exact sequence of what
// they do to their page.
#include "tests/runs/run_harness.h"

#include "container/archive_io.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using runstest::Entries;
using runstest::RunHarness;
using Lines = std::vector<std::string>;

namespace {

const std::string kNotValid = "notice Selected file is not valid.Please select another file to recover.";

Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A package with a document part of two paragraphs and `images` PNG pictures in word/media.
fs::path packageWithImages(RunHarness& harness, int images, const std::string& name = "damaged.docm")
{
    Entries entries = runstest::basicParts();
    entries.push_back({"word/document.xml", runstest::documentPart({"First paragraph", "Second paragraph"})});
    for (int i = 1; i <= images; ++i)
        entries.push_back({"word/media/image" + std::to_string(i) + ".png", runstest::pngBytes(40 + i, 30, 0xFF3366CC)});
    const fs::path package = harness.inputFolder() / name;
    runstest::writePackage(package, entries);
    return package;
}

// The Standard run's lines from its start up to the images' status.
Lines standardStart()
{
    return {"status+", "next-", "stop+", "status Please wait while process is running....", "navigate temp.mht", "bar+",
            "status Analyzing corrupt file....", "progress", "status Please wait while images are extracting.."};
}

// The image step of both runs for n thumbnails made (Advanced adds log lines after each).
Lines imageStep(int n, bool logLines)
{
    Lines lines = {"pos 0", "range 0 " + std::to_string(n)};
    for (int i = 0; i < n; ++i) {
        const std::string item = "Image" + std::to_string(i + 1);
        lines.push_back("thumb " + item);
        if (logLines)
            lines.push_back("log " + item + " recovered...");
        lines.push_back("pos " + std::to_string(i));
    }
    lines.push_back("pos " + std::to_string(n));
    lines.push_back("status Image extraction done..");
    return lines;
}

// The Standard run's parser steps up to its normal end, the preview in `sourceFolder`.
Lines standardParserSteps(const std::string& sourceFolder)
{
    return {"status Scanning....(1/6)",
            "status Analyzing....(2/6)",
            "progress",
            "status Preparing....(3/6)",
            "progress",
            "status Extracting....(4/6)",
            "progress",
            "status Writing data ....(5/6)",
            "status Verifying data ....(6/6)",
            "progress",
            "navigate " + sourceFolder + "output.html",
            "status Repairing process completed successfully.",
            "stop-",
            "next+",
            "pos 0",
            "bar-",
            "delete"};
}

Lines advancedStart()
{
    return {"status+", "next-", "stop+", "log Recovery process starts...", "bar+", "status Analyzing corrupt file....",
            "progress", "log Recovering images from file...", "status Please wait while images are extracting.."};
}

Lines advancedParserSteps()
{
    return {"status Scanning....(1/6)",
            "status Analyzing....(2/6)",
            "progress",
            "status Preparing....(3/6)",
            "progress",
            "status Extracting....(4/6)",
            "status Writing data ....(5/6)",
            "status Verifying data ....(6/6)",
            "status Repairing process completed successfully.",
            "log Repairing process completed successfully.",
            "stop-",
            "next+",
            "delete"};
}

const Lines kStandardFailureEnd = {"stop-", "next+", "bar-", "delete", "status Repairing process aborted."};
const Lines kAdvancedFailureEnd = {"stop-", "next+", "bar-", "status Repairing process aborted.", "delete"};

} // namespace

TEST(RecoveryRuns, MissingPackageGivesOnlyTheNotice)
{
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        const fs::path missing = harness.inputFolder() / "gone.docm";
        EXPECT_EQ(advanced ? harness.advanced(missing) : harness.standard(missing), 0u);
        EXPECT_EQ(harness.lines(), Lines{kNotValid});
        EXPECT_EQ(harness.flag().load(), 0);
        EXPECT_EQ(harness.deletions(), 0);
        EXPECT_TRUE(fs::is_empty(harness.workFolderPath())) << "nothing is created";
    }
}

TEST(RecoveryRuns, StandardThreeImages)
{
    RunHarness harness;
    const fs::path package = packageWithImages(harness, 3);
    EXPECT_EQ(harness.standard(package), 1u);
    EXPECT_EQ(harness.lines(),
              standardStart() + imageStep(3, false) + standardParserSteps("damaged.docm/"));
    EXPECT_EQ(harness.flag().load(), 0);
    EXPECT_EQ(harness.deletions(), 1);
    EXPECT_FALSE(fs::exists(harness.workFolderPath()));
    ASSERT_EQ(harness.images().size(), 3);
    for (const QString& image : harness.images())
        EXPECT_TRUE(image.startsWith(harness.workFolder() + "damaged.docm/word/media/image")) << image.toStdString();
    const std::string preview = harness.results().at("damaged.docm/output.html");
    EXPECT_NE(preview.find("First paragraph"), std::string::npos);
    EXPECT_NE(preview.find("Second paragraph"), std::string::npos);
}

TEST(RecoveryRuns, StandardWithoutImages)
{
    RunHarness harness;
    const fs::path package = packageWithImages(harness, 0);
    EXPECT_EQ(harness.standard(package), 1u);
    EXPECT_EQ(harness.lines(),
              standardStart() + Lines{"status Image extraction done.."} + standardParserSteps("damaged.docm/"));
    EXPECT_TRUE(harness.page().thumbnails().empty());
}

TEST(RecoveryRuns, AdvancedThreeImages)
{
    RunHarness harness;
    const fs::path package = packageWithImages(harness, 3);
    EXPECT_EQ(harness.advanced(package), 1u);
    EXPECT_EQ(harness.lines(), advancedStart() + imageStep(3, true) + Lines{"bar-"} + advancedParserSteps());
    EXPECT_EQ(harness.flag().load(), 0);
    EXPECT_FALSE(fs::exists(harness.workFolderPath()));
    ASSERT_EQ(harness.results().count("Rec_Docm/RepFile.docm"), 1u);
    EXPECT_GT(harness.results().at("Rec_Docm/RepFile.docm").size(), 100u);
}

TEST(RecoveryRuns, AdvancedWithoutImages)
{
    RunHarness harness;
    const fs::path package = packageWithImages(harness, 0);
    EXPECT_EQ(harness.advanced(package), 1u);
    EXPECT_EQ(harness.lines(), advancedStart() + advancedParserSteps());
}

TEST(RecoveryRuns, NoDocumentPartTakesTheFailureEnd)
{
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        Entries entries = runstest::basicParts();
        entries.push_back({"word/media/image1.png", runstest::pngBytes(10, 10, 0xFF00FF00)});
        const fs::path package = harness.inputFolder() / "nodoc.docm";
        runstest::writePackage(package, entries);
        EXPECT_EQ(advanced ? harness.advanced(package) : harness.standard(package), 0u);
        const Lines expected =
            advanced ? advancedStart() + imageStep(1, true) + Lines{"bar-", "status Scanning....(1/6)"} + kAdvancedFailureEnd
                     : standardStart() + imageStep(1, false) + Lines{"status Scanning....(1/6)"} + kStandardFailureEnd;
        EXPECT_EQ(harness.lines(), expected) << (advanced ? "Advanced" : "Standard");
        EXPECT_EQ(harness.flag().load(), 0);
        EXPECT_FALSE(fs::exists(harness.workFolderPath()));
    }
}
