// Whole Standard and Advanced runs on small packages, checked as the exact sequence of what
// they do to their page.
#include "tests/runs/hostile_pictures.h"
#include "tests/runs/run_harness.h"

#include "container/archive_io.h"
#include "container/zip_extractor.h"
#include "document/memory_budget.h"
#include "platform/core/message_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
        entries.push_back(
            {"word/media/image" + std::to_string(i) + ".png", runstest::pngBytes(40 + i, 30, 0xFF3366CC)});
    const fs::path package = harness.inputFolder() / name;
    runstest::writePackage(package, entries);
    return package;
}

// The Standard run's lines from its start up to the images' status.
Lines standardStart()
{
    return {"status+",
            "next-",
            "stop+",
            "status Please wait while process is running....",
            "navigate temp.mht",
            "bar+",
            "status Analyzing corrupt file....",
            "progress",
            "status Please wait while images are extracting.."};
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
    return {"status+",
            "next-",
            "stop+",
            "log Recovery process starts...",
            "bar+",
            "status Analyzing corrupt file....",
            "progress",
            "log Recovering images from file...",
            "status Please wait while images are extracting.."};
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

// The run on a thread of its own, as the page starts it, its thumbnails made on `threads`
// threads (0: one per core); the test's thread presses Stop when the run has recorded `stopAt`,
// while the run waits for it.
unsigned runStoppedAt(RunHarness& harness, const fs::path& package, bool advanced, const std::string& stopAt,
                      unsigned threads = 0)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool pressed = false;
    harness.page().setHook([&](const std::string& line) {
        if (line != stopAt)
            return;
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return pressed; });
    });
    unsigned result = 2;
    std::thread run([&] {
        runs::RunContext context = harness.context(package);
        context.packageThreads = threads;
        result = advanced ? runs::AdvancedRecoveryThread(context) : runs::StandardRecoveryThread(context);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reached; });
        harness.flag().store(0); // Stop, answered Yes
        pressed = true;
        changed.notify_all();
    }
    run.join();
    return result;
}

// The damaged package is only read, and nothing is left or made beside it.
void expectInputUntouched(RunHarness& harness, const fs::path& package, const std::string& bytes)
{
    EXPECT_EQ(testsupport::readFile(package), bytes);
    std::vector<std::string> beside;
    for (const fs::directory_entry& entry : fs::directory_iterator(harness.inputFolder()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{package.filename().string()});
    EXPECT_FALSE(fs::exists(harness.workFolderPath())) << "the work folder is deleted at the end";
}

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
    EXPECT_EQ(harness.lines(), standardStart() + imageStep(3, false) + standardParserSteps("damaged.docm/"));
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
            advanced
                ? advancedStart() + imageStep(1, true) + Lines{"bar-", "status Scanning....(1/6)"} + kAdvancedFailureEnd
                : standardStart() + imageStep(1, false) + Lines{"status Scanning....(1/6)"} + kStandardFailureEnd;
        EXPECT_EQ(harness.lines(), expected) << (advanced ? "Advanced" : "Standard");
        EXPECT_EQ(harness.flag().load(), 0);
        EXPECT_FALSE(fs::exists(harness.workFolderPath()));
    }
}

TEST(RecoveryRuns, APartTooLargeForTheMemoryLeftTakesTheFailureEnd)
{
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        const fs::path package = packageWithImages(harness, 0);
        document::setAvailableMemoryForTesting(64);
        const unsigned result = advanced ? harness.advanced(package) : harness.standard(package);
        document::setAvailableMemoryForTesting(std::nullopt);
        EXPECT_EQ(result, 0u);
        const Lines tail = Lines{"status Scanning....(1/6)"} + (advanced ? kAdvancedFailureEnd : kStandardFailureEnd);
        const Lines lines = harness.lines();
        ASSERT_GE(lines.size(), tail.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail)
            << (advanced ? "Advanced" : "Standard");
        EXPECT_EQ(harness.flag().load(), 0);
        EXPECT_FALSE(fs::exists(harness.workFolderPath()));
    }
}

// Stop during the Standard run's images ends the decoding: the pictures not yet decoded get no
// thumbnail, whatever they are, but the step still goes through every position of the bar.
TEST(RecoveryRuns, StopDuringTheImagesOfTheStandardRunEndsTheDecoding)
{
    RunHarness harness;
    const int n = 40;
    const fs::path package = packageWithImages(harness, n);
    // One thread decodes, at most two pictures ahead of the one the run takes.
    EXPECT_EQ(runStoppedAt(harness, package, false, "thumb Image1", 1), 1u);
    Lines positions = {"pos 0", "range 0 " + std::to_string(n)};
    for (int i = 0; i <= n; ++i)
        positions.push_back("pos " + std::to_string(i));
    positions.push_back("status Image extraction done..");
    Lines lines = harness.lines();
    Lines thumbs;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(thumbs),
                 [](const std::string& line) { return line.rfind("thumb ", 0) == 0; });
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("thumb ", 0) == 0; }),
                lines.end());
    // The parser's steps end at once: no text, but the run ends as usual.
    EXPECT_EQ(lines, standardStart() + positions + standardParserSteps("damaged.docm/"));
    EXPECT_GE(thumbs.size(), 1u);
    EXPECT_LE(thumbs.size(), 3u) << "the pictures after Stop are not decoded";
    EXPECT_EQ(harness.flag().load(), 0);
    EXPECT_EQ(harness.results().at("damaged.docm/output.html").find("First paragraph"), std::string::npos);
}

TEST(RecoveryRuns, StopDuringTheImagesOfTheAdvancedRunEndsTheImageLoop)
{
    RunHarness harness;
    const fs::path package = packageWithImages(harness, 3);
    EXPECT_EQ(runStoppedAt(harness, package, true, "thumb Image1"), 1u);
    const Lines images = {"pos 0",
                          "range 0 3",
                          "thumb Image1",
                          "log Image1 recovered...",
                          "pos 0",
                          "pos 3",
                          "status Image extraction done..",
                          "bar-"};
    // The package is still written, from what the stopped scan found: the success text stays.
    EXPECT_EQ(harness.lines(), advancedStart() + images + advancedParserSteps());
    EXPECT_EQ(harness.page().thumbnails().size(), 1u);
    EXPECT_EQ(harness.results().count("Rec_Docm/RepFile.docm"), 1u);
}

// Stop while the damaged package is unpacked: pressed at the progress message before its second
// entry, which the extractor still begins (it tests the flag before the message) but cuts short;
// the third entry and the template package are not unpacked.
TEST(RecoveryRuns, StopDuringTheUnpack)
{
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        const fs::path package = harness.inputFolder() / "damaged.docm";
        runstest::writePackage(package, {{"word/document.xml", runstest::documentPart({"First paragraph"})},
                                         {"word/media/image1.png", runstest::pngBytes(10, 10, 0xFF00FF00)},
                                         {"word/media/image2.png", runstest::pngBytes(10, 10, 0xFF00FF00)}});
        const std::string bytes = testsupport::readFile(package);
        int zeros = 0;
        harness.page().setProgressHook([&](const testsupport::RecordedMessage& m) {
            // Positions: 0 before the entries, then k * 1000 / 3 before entry k.
            if (m.message != platform::WM_PROGRESS_SETPOS)
                return;
            if (m.wParam == 0)
                ++zeros;
            else if (zeros >= 2)
                harness.flag().store(0);
        });
        const unsigned result = advanced ? harness.advanced(package) : harness.standard(package);
        if (advanced) {
            // The image loop tests the flag before its first image; with no template unpacked
            // there is nothing to rebuild over, and no package is written.
            EXPECT_EQ(result, 0u);
            const Lines rest = {"pos 0",
                                "range 0 1",
                                "pos 1",
                                "status Image extraction done..",
                                "bar-",
                                "status Scanning....(1/6)",
                                "status Analyzing....(2/6)",
                                "progress",
                                "status Preparing....(3/6)",
                                "progress",
                                "status Extracting....(4/6)"};
            EXPECT_EQ(harness.lines(), advancedStart() + rest + kAdvancedFailureEnd);
        } else {
            // The Standard run's image step does not look at the flag; the cut picture gives no
            // thumbnail; the parser's steps end at once, and the run ends as usual.
            EXPECT_EQ(result, 1u);
            const Lines images = {"pos 0", "range 0 1", "pos 0", "pos 1", "status Image extraction done.."};
            EXPECT_EQ(harness.lines(), standardStart() + images + standardParserSteps("damaged.docm/"));
            EXPECT_EQ(harness.results().count("damaged.docm/output.html"), 1u);
        }
        EXPECT_EQ(harness.images().size(), 1);
        EXPECT_EQ(harness.flag().load(), 0);
        expectInputUntouched(harness, package, bytes);
    }
}

TEST(RecoveryRuns, FailedRebuildOrZipTakesTheFailureEnd)
{
    const struct {
        const char* name;
        std::string at;   // the line after which the test damages the work folder
        std::string path; // what it replaces by a file that cannot serve
        Lines lastSteps;
    } cases[] = {
        {"rebuild", "status Extracting....(4/6)", "Sample docm/word", {"status Extracting....(4/6)"}},
        {"zip",
         "status Writing data ....(5/6)",
         "Rec_Docm",
         {"status Extracting....(4/6)", "status Writing data ....(5/6)", "status Verifying data ....(6/6)"}},
    };
    for (const auto& c : cases) {
        RunHarness harness;
        const fs::path package = packageWithImages(harness, 0);
        harness.page().setHook([&](const std::string& line) {
            if (line != c.at)
                return;
            const fs::path target = harness.workFolderPath() / c.path;
            fs::remove_all(target);
            testsupport::writeFile(target, "in the way");
        });
        EXPECT_EQ(harness.advanced(package), 0u) << c.name;
        const Lines steps = {"status Scanning....(1/6)", "status Analyzing....(2/6)", "progress",
                             "status Preparing....(3/6)", "progress"};
        EXPECT_EQ(harness.lines(), advancedStart() + steps + c.lastSteps + kAdvancedFailureEnd) << c.name;
        EXPECT_EQ(harness.results().count("Rec_Docm/RepFile.docm"), 0u) << c.name;
        EXPECT_EQ(harness.flag().load(), 0);
    }
}

// Whatever the file layer or the memory throws inside a run, the run takes its failure end.
TEST(RecoveryRuns, ErrorThrownMidRunTakesTheFailureEnd)
{
    const struct {
        const char* name;
        std::function<void()> thrower;
    } errors[] = {
        {"FileError", [] { throw container::FileError("write failed", 28); }},
        {"bad_alloc", [] { throw std::bad_alloc(); }},
        {"anything", [] { throw 42; }},
    };
    for (const auto& error : errors) {
        for (const bool advanced : {false, true}) {
            // Thrown into the extractor by the first progress message of the unpack.
            RunHarness harness;
            const fs::path package = packageWithImages(harness, 1);
            harness.page().setProgressHook([&](const testsupport::RecordedMessage&) { error.thrower(); });
            EXPECT_EQ(advanced ? harness.advanced(package) : harness.standard(package), 0u) << error.name;
            Lines expected = advanced ? advancedStart() : standardStart();
            // Nothing after the unpack's start: the throwing message is not recorded.
            expected.resize(expected.size() - (advanced ? 3 : 2));
            expected = expected + (advanced ? kAdvancedFailureEnd : kStandardFailureEnd);
            EXPECT_EQ(harness.lines(), expected) << error.name << (advanced ? " Advanced" : " Standard");
            EXPECT_EQ(harness.flag().load(), 0);
            EXPECT_EQ(harness.deletions(), 1);
        }
    }
    // Thrown by the page while the thumbnails are added: the thumbnails made so far stay.
    RunHarness harness;
    const fs::path package = packageWithImages(harness, 2);
    harness.page().setHook([](const std::string& line) {
        if (line == "thumb Image2")
            throw container::FileError("read failed", 5);
    });
    EXPECT_EQ(harness.advanced(package), 0u);
    const Lines images = {"pos 0", "range 0 2", "thumb Image1", "log Image1 recovered...", "pos 0", "thumb Image2"};
    EXPECT_EQ(harness.lines(), advancedStart() + images + kAdvancedFailureEnd);
}

// A file-size limit (a full disk) while the extractor writes: the write fails with an error,
// not the signal that would end the program, and the run aborts.
TEST(RecoveryRunsDeathTest, FileSizeLimitDuringTheUnpackAbortsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunHarness harness;
    Entries entries = runstest::basicParts();
    entries.push_back({"word/document.xml", runstest::documentPart(std::vector<std::string>(4000, "Some text"))});
    const fs::path package = harness.inputFolder() / "large.docm";
    runstest::writePackage(package, entries);
    const auto runUnderTheLimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const unsigned result = harness.standard(package);
        const Lines lines = harness.lines();
        const bool aborted = result == 0 && !lines.empty() && lines.back() == "status Repairing process aborted.";
        std::exit(aborted && harness.flag().load() == 0 ? 0 : 1);
    };
    EXPECT_EXIT(runUnderTheLimit(), testing::ExitedWithCode(0), "");
}

TEST(RecoveryRuns, PackageNamedLikeAFileOfTheRunIsStillRecovered)
{
    for (const char* name : {"temp.mht", "Sample.Docm", "Sample docm", "Rec_Docm", "output.html", "SAMPLE DOCM"}) {
        for (const bool advanced : {false, true}) {
            RunHarness harness;
            const fs::path package = packageWithImages(harness, 1, name);
            const std::string bytes = testsupport::readFile(package);
            EXPECT_EQ(advanced ? harness.advanced(package) : harness.standard(package), 1u) << name;
            EXPECT_EQ(harness.page().thumbnails().size(), 1u) << name;
            if (advanced) {
                ASSERT_EQ(harness.results().count("Rec_Docm/RepFile.docm"), 1u) << name;
            } else {
                const std::string preview = harness.results().at(std::string(name) + "_/output.html");
                EXPECT_NE(preview.find("First paragraph"), std::string::npos) << name;
            }
            expectInputUntouched(harness, package, bytes);
        }
    }
}

TEST(RecoveryRuns, SourceFolderPath)
{
    const QString work = "/w/";
    const struct {
        const char* package;
        const char* folder;
    } cases[] = {
        {"/in/damaged.docm", "/w/damaged.docm/"},
        {"/in/temp.mht", "/w/temp.mht_/"},
        {"/in/sample docm", "/w/sample docm_/"},
        {"/in/..", "/w/.._/"}, // never the folder above the work folder
        {"/in/.", "/w/._/"},
        {"damaged.docm", "/w/"}, // no '/': the work folder itself
        {"/in/folder/", "/w/"},
        {"/in/Rec_Docm.docm", "/w/Rec_Docm.docm/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runs::SourceFolderPath(work, c.package), QString(c.folder)) << c.package;
}

// A limit that cuts the unpack short (data of the package would be missing) takes the failure
// end at once and says why in the fault record; the decoder's allowance for damaged data does
// not: the run goes on with what was decoded.
TEST(RecoveryRuns, AnUnpackCutShortByALimitTakesTheFailureEnd)
{
    container::ExtractLimits budget;
    budget.archiveSizeFactor = 0;
    budget.minOutputBudget = 64;
    container::ExtractLimits floor;
    floor.minFreeBytes = ~std::uint64_t{0};
    const struct {
        const char* name;
        container::ExtractLimits limits;
        container::WriteStop stop;
    } cases[] = {
        {"output budget", budget, container::WriteStop::OutputBudget},
        {"free-space floor", floor, container::WriteStop::FreeSpace},
    };
    for (const auto& c : cases) {
        for (const bool advanced : {false, true}) {
            RunHarness harness;
            const fs::path package = packageWithImages(harness, 1);
            runs::RunContext context = harness.context(package);
            runs::RunFault fault;
            context.extractLimits = c.limits;
            context.fault = &fault;
            const unsigned result =
                advanced ? runs::AdvancedRecoveryThread(context) : runs::StandardRecoveryThread(context);
            EXPECT_EQ(result, 0u) << c.name;
            Lines expected = advanced ? advancedStart() : standardStart();
            expected.resize(expected.size() - (advanced ? 2 : 1)); // up to the unpack's progress
            expected = expected + (advanced ? kAdvancedFailureEnd : kStandardFailureEnd);
            EXPECT_EQ(harness.lines(), expected) << c.name << (advanced ? " Advanced" : " Standard");
            EXPECT_EQ(fault.unpackStop, c.stop) << c.name;
            EXPECT_EQ(fault.fileError, 0) << c.name;
            EXPECT_EQ(harness.flag().load(), 0);
            EXPECT_FALSE(fs::exists(harness.workFolderPath()));
        }
    }
}

namespace {

// A local header whose sizes (compressed 0xFFFFFFF0, uncompressed 0xFFFFFFF1, method 8) send
// the decoder's restarts through the rest of the file until its allowance ends.
std::string hostileLocalHeader(const std::string& name)
{
    const auto u16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    const auto u32 = [&](unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    return "PK\x03\x04" + u16(20) + u16(0) + u16(8) + u16(0) + u16(0) + u32(1) + u32(0xFFFFFFF0) + u32(0xFFFFFFF1) +
           u16(unsigned(name.size())) + u16(0) + name;
}

} // namespace

TEST(RecoveryRuns, TheDecodersAllowanceForDamagedDataIsNoFailure)
{
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        const fs::path intact = packageWithImages(harness, 0, "intact.docm");
        const fs::path package = harness.inputFolder() / "damaged.docm";
        testsupport::writeFile(package, hostileLocalHeader("hostile.bin") + std::string(64 * 1024, '\xFF') +
                                            testsupport::readFile(intact));
        fs::remove(intact);
        {
            // The extractor does stop the hostile entry's decoding.
            harness.flag().store(1);
            Zip zip;
            testsupport::TempDir out;
            ASSERT_EQ(zip.ExtractArchive(package.u16string(), out.path().u16string()), 1);
            ASSERT_EQ(zip.writeStop(), container::WriteStop::DecoderInput);
            harness.flag().store(0);
        }
        runs::RunContext context = harness.context(package);
        runs::RunFault fault;
        context.fault = &fault;
        EXPECT_EQ(advanced ? runs::AdvancedRecoveryThread(context) : runs::StandardRecoveryThread(context), 1u);
        EXPECT_EQ(fault.unpackStop, container::WriteStop::None);
        const Lines expected =
            advanced ? advancedStart() + advancedParserSteps()
                     : standardStart() + Lines{"status Image extraction done.."} + standardParserSteps("damaged.docm/");
        EXPECT_EQ(harness.lines(), expected) << (advanced ? "Advanced" : "Standard");
    }
}

// A read or write error of the file layer reaches the fault record with its errno.
TEST(RecoveryRuns, AFileErrorIsRecordedInTheFault)
{
    RunHarness harness;
    const fs::path package = packageWithImages(harness, 1);
    harness.page().setProgressHook(
        [](const testsupport::RecordedMessage&) { throw container::FileError("full", ENOSPC); });
    runs::RunContext context = harness.context(package);
    runs::RunFault fault;
    context.fault = &fault;
    EXPECT_EQ(runs::AdvancedRecoveryThread(context), 0u);
    EXPECT_EQ(fault.fileError, ENOSPC);
    EXPECT_EQ(fault.unpackStop, container::WriteStop::None);
}

// A page that shows no thumbnails gets none made: the image step keeps its bar positions and
// the run's image list, but decodes no picture and logs no "recovered" line.
TEST(RecoveryRuns, APageWithoutThumbnailsGetsTheImageStepWithoutThem)
{
    class Unseen : public runstest::RecordingPage {
    public:
        using RecordingPage::RecordingPage;
        bool showsThumbnails() const override { return false; }
    };
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        const fs::path package = packageWithImages(harness, 3);
        Unseen page(harness.workFolder());
        runs::RunContext context = harness.context(package);
        context.page = &page;
        EXPECT_EQ(advanced ? runs::AdvancedRecoveryThread(context) : runs::StandardRecoveryThread(context), 1u);
        const Lines images = {
            "pos 0", "range 0 3", "pos 0", "pos 1", "pos 2", "pos 3", "status Image extraction done.."};
        Lines expected = advanced ? advancedStart() + images + Lines{"bar-"} + advancedParserSteps()
                                  : standardStart() + images + standardParserSteps("damaged.docm/");
        // This page records no deletion of the work folder (the harness records it on its own page).
        expected.erase(std::find(expected.begin(), expected.end(), "delete"));
        EXPECT_EQ(page.lines(), expected) << (advanced ? "Advanced" : "Standard");
        EXPECT_TRUE(page.thumbnails().empty());
        EXPECT_EQ(harness.images().size(), 3);
    }
}

namespace {

// The image step for the run's image list, where only the files named in `decodable` give a
// thumbnail (Advanced adds a log line after each).
Lines imageStepFor(const QStringList& files, const std::set<std::string>& decodable, bool logLines)
{
    Lines lines = {"pos 0", "range 0 " + std::to_string(files.size())};
    int made = 0;
    for (int i = 0; i < files.size(); ++i) {
        if (decodable.count(fs::path(files[i].toStdString()).filename().string())) {
            const std::string item = "Image" + std::to_string(++made);
            lines.push_back("thumb " + item);
            if (logLines)
                lines.push_back("log " + item + " recovered...");
        }
        lines.push_back("pos " + std::to_string(i));
    }
    lines.push_back("pos " + std::to_string(files.size()));
    lines.push_back("status Image extraction done..");
    if (logLines)
        lines.push_back("bar-");
    return lines;
}

} // namespace

// Pictures that name a FIFO as a nested image, or carry a document that does, are refused: no
// reader ever opens another file. Before, the reader chosen by the picture's content (SVG)
// opened the FIFO and waited for a writer for ever, and Stop could not end the run. The wait
// for the run is a watchdog only; should it expire, a writer opens the FIFO to free the run.
TEST(RecoveryRuns, PicturesNamingAFifoNeverHangTheRun)
{
    testsupport::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string svg = runstest::svgWithImage(fifo.string());
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        Entries entries = runstest::basicParts();
        entries.push_back({"word/document.xml", runstest::documentPart({"First paragraph"})});
        entries.push_back({"word/media/image1.png", svg}); // an SVG document under a picture's name
        entries.push_back({"word/media/image2.emf", runstest::emfWithPictures({{svg, {0, 0, 100, 100}}})});
        entries.push_back({"word/media/image3.png", runstest::pngBytes(40, 30, 0xFF3366CC)});
        const fs::path package = harness.inputFolder() / "damaged.docm";
        runstest::writePackage(package, entries);
        std::future<unsigned> run = std::async(
            std::launch::async, [&] { return advanced ? harness.advanced(package) : harness.standard(package); });
        const bool ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                close(writer);
        }
        ASSERT_TRUE(ended) << (advanced ? "Advanced" : "Standard") << " run hung on a picture";
        EXPECT_EQ(run.get(), 1u);
        // The metafile is drawn without its nested document.
        const Lines images = imageStepFor(harness.images(), {"image2.emf", "image3.png"}, advanced);
        EXPECT_EQ(harness.lines(), advanced ? advancedStart() + images + advancedParserSteps()
                                            : standardStart() + images + standardParserSteps("damaged.docm/"));
    }
}

// The thumbnails are decoded on other threads ahead of the run: while the run waits in the page
// with its first thumbnail, later pictures are opened. The page still gets every thumbnail, text
// and bar position in the list's order, pictures that cannot be decoded included.
TEST(RecoveryRuns, ThumbnailsAreMadeAheadOnOtherThreadsInTheListsOrder)
{
    const unsigned colours[] = {0xFFCC0000, 0xFF00AA00, 0xFF0000CC, 0xFF886600, 0xFF008888, 0xFF880088};
    for (const bool advanced : {false, true}) {
        RunHarness harness;
        Entries entries = runstest::basicParts();
        entries.push_back({"word/document.xml", runstest::documentPart({"First paragraph"})});
        std::map<std::string, unsigned> colourOf;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "image" + std::to_string(i + 1) + ".png";
            if (i == 2 || i == 5) {
                entries.push_back({"word/media/" + name, "not a picture"});
                continue;
            }
            const unsigned colour = colours[colourOf.size()];
            colourOf[name] = colour;
            // Sizes that differ, so the pictures take different times.
            entries.push_back(
                {"word/media/" + name, runstest::pngBytes(40 + 300 * (i % 3), 30 + 200 * (i % 2), colour)});
        }
        const fs::path package = harness.inputFolder() / "damaged.docm";
        runstest::writePackage(package, entries);

        const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(inotify, 0);
        const fs::path media = harness.workFolderPath() / "damaged.docm" / "word" / "media";
        std::set<std::string> opened;
        bool ahead = false;
        harness.page().setHook([&](const std::string& line) {
            if (line == "range 0 8")
                inotify_add_watch(inotify, media.c_str(), IN_OPEN);
            if (line != "thumb Image1")
                return;
            // Waits for events; the deadline is a watchdog only.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (opened.size() < 3 && std::chrono::steady_clock::now() < deadline) {
                pollfd ready{inotify, POLLIN, 0};
                if (poll(&ready, 1, 1000) <= 0)
                    continue;
                alignas(inotify_event) char buffer[4096];
                const ssize_t length = read(inotify, buffer, sizeof buffer);
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len > 0)
                        opened.insert(event->name);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            ahead = opened.size() >= 3;
        });
        runs::RunContext context = harness.context(package);
        context.packageThreads = 4;
        EXPECT_EQ(advanced ? runs::AdvancedRecoveryThread(context) : runs::StandardRecoveryThread(context), 1u);
        close(inotify);
        const char* const run = advanced ? "Advanced" : "Standard";
        EXPECT_TRUE(ahead) << run << ": pictures opened while the run waited: " << opened.size();
        std::set<std::string> decodable;
        for (const auto& [name, colour] : colourOf)
            decodable.insert(name);
        const Lines images = imageStepFor(harness.images(), decodable, advanced);
        EXPECT_EQ(harness.lines(), advanced ? advancedStart() + images + advancedParserSteps()
                                            : standardStart() + images + standardParserSteps("damaged.docm/"))
            << run;
        std::vector<unsigned> expected;
        for (const QString& file : harness.images()) {
            const std::string name = fs::path(file.toStdString()).filename().string();
            if (colourOf.count(name))
                expected.push_back(colourOf[name]);
        }
        const std::vector<QImage> thumbnails = harness.page().thumbnails();
        ASSERT_EQ(thumbnails.size(), expected.size()) << run;
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(thumbnails[k].pixel(100, 100), expected[k]) << run << " thumbnail " << k + 1;
    }
}
