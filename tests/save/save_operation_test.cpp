// The save operation with a stand-in run: where the results go and under which names, what is
// never touched (the source, existing names, links), several sources at once against one by
// one, failures of single sources, Stop, and a target that runs out of room.
#include "tests/save/save_helpers.h"

#include "wizard/save/place_file.h"
#include "wizard/save/source_page.h"

#include "platform/core/application.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <ostream>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// PrintTo is placed in Qt's namespace so googletest's argument-dependent lookup finds it for
// QString and prints failing QString comparisons as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace savetest;
using save::Outcome;

namespace {

class SaveOperationTest : public ::testing::Test {
protected:
    // Each test starts with the work folder and the "out" target in place and the flag at 1, so
    // the runs' steps proceed.
    SaveOperationTest()
    {
        fs::create_directories(work.path() / "sRecDocmTmp");
        fs::create_directories(targetDir());
        app.m_bProcessRunning = 1;
    }

    // Results go into "out" rather than the temporary folder itself, so tests can replace "out"
    // with a link or a mount and still list target.path().
    fs::path targetDir() const { return target.path() / "out"; }

    // With the default bytes, the Advanced result is "repaired:PK damaged".
    fs::path source(const std::string& name, const std::string& bytes = "PK damaged")
    {
        const fs::path path = sources.path() / name;
        testsupport::writeFile(path, bytes);
        return path;
    }

    // Plans are keyed by the source's file name, so same-named sources from different folders
    // share one plan. A source without a plan gets a default StandInPlan: no images, and a
    // document part present.
    save::SaveSummary runSave(const std::vector<fs::path>& paths, int mode,
                              std::map<std::string, StandInPlan> plans = {}, int threads = 0, bool images = true)
    {
        save::SaveRequest request;
        for (const fs::path& path : paths)
            request.sources.append(q(path));
        request.recoveryMode = mode;
        request.saveImages = images;
        request.workFolder = q(work.path() / "sRecDocmTmp") + u'/';
        request.threads = threads;
        const save::TargetFolder folder = save::TargetFolder::open(q(targetDir()), request.workFolder);
        // EXPECT instead of ASSERT because ASSERT can only be used in a function returning void,
        // and this one returns the summary.
        EXPECT_TRUE(folder.isOpen()) << folder.problem().toStdString();
        // Cleared per save so the set holds only the last save's values. Runs may insert from
        // several threads, hence the lock.
        packageThreads.clear();
        // The lambda captures plans by value, so every run reads its own copy whichever thread it
        // runs on.
        const save::RecoveryRun run = [this, mode, plans](const runs::RunContext& context) {
            {
                const std::lock_guard lock(packageThreadsLock);
                packageThreads.insert(context.packageThreads);
            }
            const auto found = plans.find(QFileInfo(context.sourcePackage).fileName().toStdString());
            return standInRun(context, mode, found == plans.end() ? StandInPlan{} : found->second);
        };
        return save::SaveRecoveredFiles(request, folder, run, progress, app.m_bProcessRunning);
    }

    // Nothing of the work is left in the work folder.
    void expectWorkFolderEmpty() { EXPECT_TRUE(fs::is_empty(work.path() / "sRecDocmTmp")); }

    platform::PlainApplication app;
    testsupport::TempDir work, sources, target;
    RecordingProgress progress;
    // The compression threads each run of the last save was given for its package.
    std::set<unsigned> packageThreads;
    std::mutex packageThreadsLock;
};

// One image lies under word/media, which the Advanced run moves away during the rebuild, and one
// under docProps, which stays where it is.
const StandInPlan kTwoImages =
    withImages({{"word/media/image1.png", "png one"}, {"docProps/thumbnail.jpeg", "jpeg thumb"}});

} // namespace

TEST_F(SaveOperationTest, OneSourceInEachModeGivesItsFileAndTheImagesAndLeavesTheSourceAlone)
{
    // The stem itself has a dot: only ".docm" is dropped, so the results keep "Quarterly
    // report.v2".
    const fs::path report = source("Quarterly report.v2.docm", "PK damaged bytes");
    // The modification time shows later that the source was never rewritten.
    const auto before = fs::last_write_time(report);
    for (const int mode : {MODE_ADVANCED, MODE_STANDARD}) {
        // The target is emptied between modes so the listing shows only this mode's output.
        fs::remove_all(targetDir());
        fs::create_directories(targetDir());
        const save::SaveSummary summary = runSave({report}, mode, {{"Quarterly report.v2.docm", kTwoImages}});
        const bool advanced = mode == MODE_ADVANCED;
        const std::string file =
            advanced ? "Quarterly report.v2 (repaired).docm" : "Quarterly report.v2 (recovered).html";
        // Images lose their package folders: image1.png and thumbnail.jpeg sit side by side in the
        // images folder.
        EXPECT_EQ(listing(targetDir()), (std::map<std::string, std::string>{
                                            {file, advanced ? "repaired:PK damaged bytes" : "<html>PK damaged bytes"},
                                            {"Quarterly report.v2 images/", ""},
                                            {"Quarterly report.v2 images/image1.png", "png one"},
                                            {"Quarterly report.v2 images/thumbnail.jpeg", "jpeg thumb"},
                                        }))
            << "mode " << mode << ": the images are taken before the rebuild moves them";
        ASSERT_EQ(summary.results.size(), 1u);
        EXPECT_EQ(summary.results[0].outcome, Outcome::Saved);
        EXPECT_EQ(summary.savedCount(), 1);
        const QString folder = q(targetDir());
        // The notice says what was saved: the repaired package, or the recovered text and tables.
        EXPECT_EQ(
            save::SummaryText(summary),
            QString(advanced ? "The repaired file was saved as \"" : "The recovered text and tables were saved as \"") +
                folder + "/" + QString::fromStdString(file) + "\".\nIts images were saved in the folder \"" + folder +
                "/Quarterly report.v2 images\".");
        expectWorkFolderEmpty();
    }
    EXPECT_EQ(testsupport::readFile(report), "PK damaged bytes");
    EXPECT_EQ(fs::last_write_time(report), before);

    // Without "Save recovered images" only the file.
    fs::remove_all(targetDir());
    fs::create_directories(targetDir());
    // saveImages is false.
    runSave({report}, MODE_ADVANCED, {{"Quarterly report.v2.docm", kTwoImages}}, 0, false);
    // One entry means no images folder was made.
    EXPECT_EQ(listing(targetDir()).size(), 1u);
    EXPECT_TRUE(fs::exists(targetDir() / "Quarterly report.v2 (repaired).docm"));
}

TEST_F(SaveOperationTest, TakenNamesAreNumberedAndNothingInTheTargetIsReplacedOrFollowed)
{
    // Links in the target point here; the test checks that nothing was created in it.
    testsupport::TempDir elsewhere;
    const fs::path a = source("a.docm", "first");
    const fs::path sameName = sources.path() / "other" / "a.docm";
    testsupport::writeFile(sameName, "second");
    testsupport::writeFile(targetDir() / "a (repaired).docm", "the user's own");
    // A dangling link counts as a taken name just like the regular file, so the first result skips
    // both and gets "(3)". The link named "a images" pushes the images folders to "(2)" and "(3)".
    fs::create_symlink(elsewhere.path() / "planted.docm", targetDir() / "a (repaired) (2).docm");
    fs::create_symlink(elsewhere.path(), targetDir() / "a images");
    // Three images with the same file name in different package folders are numbered x, x (2) and
    // x (3) in plan order. Both sources are named a.docm, so both get this plan.
    const StandInPlan clashingImages = withImages(
        {{"word/media/x.png", "media x"}, {"word/embeddings/x.png", "embedded x"}, {"docProps/x.png", "props x"}});

    const save::SaveSummary summary = runSave({a, sameName}, MODE_ADVANCED, {{"a.docm", clashingImages}});
    EXPECT_EQ(summary.savedCount(), 2);
    EXPECT_EQ(listing(targetDir()), (std::map<std::string, std::string>{
                                        {"a (repaired).docm", "the user's own"},
                                        {"a (repaired) (2).docm", "@" + (elsewhere.path() / "planted.docm").string()},
                                        {"a images", "@" + elsewhere.path().string()},
                                        {"a (repaired) (3).docm", "repaired:first"},
                                        {"a images (2)/", ""},
                                        {"a images (2)/x.png", "media x"},
                                        {"a images (2)/x (2).png", "embedded x"},
                                        {"a images (2)/x (3).png", "props x"},
                                        {"a (repaired) (4).docm", "repaired:second"},
                                        {"a images (3)/", ""},
                                        {"a images (3)/x.png", "media x"},
                                        {"a images (3)/x (2).png", "embedded x"},
                                        {"a images (3)/x (3).png", "props x"},
                                    }));
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing was written through a link";
    ASSERT_EQ(summary.results.size(), 2u);
    // Names are relative to the target: the file first, then the images folder.
    EXPECT_EQ(summary.results[0].placed, (QStringList{"a (repaired) (3).docm", "a images (2)"}));
    EXPECT_EQ(summary.results[1].placed, (QStringList{"a (repaired) (4).docm", "a images (3)"}));
}

TEST_F(SaveOperationTest, SeveralSourcesAtOnceGiveTheSameFilesAndSummaryAsOneByOne)
{
    std::vector<fs::path> paths;
    std::map<std::string, StandInPlan> plans;
    // 24 sources, where each i with i % 4 == 3 reuses the name of i - 1: i = 3 gives file2.docm
    // and i = 7 gives file6.docm. Adding "gone.docm" at position 7 makes 25, and file5, gone and
    // file9 fail, leaving 22 saved.
    for (int i = 0; i < 24; ++i) {
        // Every fourth source has the same name as the one before it, from another folder.
        const std::string name = "file" + std::to_string(i - (i % 4 == 3 ? 1 : 0)) + ".docm";
        const fs::path path = sources.path() / std::to_string(i) / name;
        testsupport::writeFile(path, "bytes " + std::to_string(i));
        paths.push_back(path);
        plans[name] = withImages({{"word/media/image1.png", "image of " + name}});
    }
    plans["file5.docm"].documentPart = false;
    plans["file9.docm"].throwAfterUnpack = true;
    paths.insert(paths.begin() + 7, sources.path() / "gone.docm");

    // Four threads here would be one source at a time; threads = 1 means one at a time, and its
    // listing is the reference.
    const save::SaveSummary alone = runSave(paths, MODE_ADVANCED, plans, 1);
    const auto oneByOne = listing(targetDir());
    fs::remove_all(targetDir());
    fs::create_directories(targetDir());
    EXPECT_EQ(packageThreads, std::set<unsigned>{0}) << "one at a time, a package compresses on every core";
    const save::SaveSummary together = runSave(paths, MODE_ADVANCED, plans, 8);
    EXPECT_EQ(packageThreads, std::set<unsigned>{1}) << "with a source per core, a package compresses on its own";
    // Same listing and text with eight runs at once: names are numbered in source order, not in
    // the order the runs finish.
    EXPECT_EQ(listing(targetDir()), oneByOne);
    EXPECT_EQ(save::SummaryText(together), save::SummaryText(alone));
    EXPECT_EQ(together.savedCount(), 22);
    EXPECT_EQ(oneByOne.count("file2 (repaired) (2).docm"), 1u) << "the later source of a name gets (2)";
    // The earlier source, i = 2, keeps the plain name; i = 3 gets "(2)".
    EXPECT_EQ(oneByOne.at("file2 (repaired).docm"), "repaired:bytes 2");
    EXPECT_EQ(oneByOne.at("file2 (repaired) (2).docm"), "repaired:bytes 3");
    expectWorkFolderEmpty();

    const QString base = q(sources.path());
    // Only failures are listed, in source order, each under its full source path.
    EXPECT_EQ(save::SummaryText(together), "Files saved: 22 of 25, in the folder \"" + q(targetDir()) +
                                               "\".\n\nNot saved:\n" + base +
                                               "/5/file5.docm: no document text could be found in the damaged file.\n" +
                                               base + "/gone.docm: the file does not exist.\n" + base +
                                               "/9/file9.docm: the repair failed (Input/output error).");

    // The first bar: the whole range first, positions that never go back, the end at the top.
    ASSERT_FALSE(progress.ranges.empty());
    // Each source counts kSourceUnits, failed ones included, so both the final range and the final
    // position are 25 × kSourceUnits.
    EXPECT_EQ(progress.ranges.back(), 25 * save::kSourceUnits);
    EXPECT_EQ(progress.positions.back(), 25 * save::kSourceUnits);
}

TEST_F(SaveOperationTest, ImageNamesFromThePackageNeverBecomePathsAndLongNamesAreCutToFit)
{
    // 250 n plus ".png" is 254 bytes, which fits the 255-byte limit and is kept whole. The second
    // such name, from "a/", clashes once its folder is dropped; " (2).png" takes 8 bytes, so its
    // stem is cut to 247.
    const std::string longName(250, 'n');
    const StandInPlan hostile = withImages({
        {"word/media/line\nbreak.png", "newline"},
        {"word/media/.png", "only an extension"},
        {"word/media/" + longName + ".png", "long"},
        {"a/" + longName + ".png", "long again"},
        {"b/-rf .jpeg", "dash"},
        {"c/..png", "dots"},
    });
    // The source's stem is 200 bytes, so "<stem> images" (207 bytes) fits without cutting.
    const fs::path crafted = source(longName.substr(0, 200) + ".docm");
    const save::SaveSummary summary = runSave({crafted}, MODE_STANDARD, {{crafted.filename().string(), hostile}});
    ASSERT_EQ(summary.savedCount(), 1) << save::SummaryText(summary).toStdString();
    const QString folderName = summary.results[0].placed.value(1);
    EXPECT_EQ(folderName.toStdString(), longName.substr(0, 200) + " images");
    const fs::path images = targetDir() / folderName.toStdString();
    const auto names = listing(images);
    const std::string cut = longName.substr(0, 255 - std::string(" (2).png").size());
    EXPECT_EQ(names, (std::map<std::string, std::string>{
                         {"line\nbreak.png", "newline"},
                         {".png", "only an extension"},
                         {longName + ".png", "long"},
                         {cut + " (2).png", "long again"},
                         {"-rf .jpeg", "dash"},
                         {"..png", "dots"},
                     }));
    // Only the target folder was written to.
    EXPECT_EQ(listing(target.path()).size(), 2 + names.size() + 1);
}

// Image copies are written ahead of their naming, a few at a time: with more images than that,
// a name shared by images far apart in the list is still numbered in the list's order.
TEST_F(SaveOperationTest, ManyImagesAreNamedInTheOrderOfTheList)
{
    std::vector<std::pair<std::string, std::string>> images;
    std::map<std::string, std::string> expected{{"many images/", ""}};
    for (int i = 0; i < 30; ++i) {
        const std::string bytes = "picture " + std::to_string(i);
        // i = 3, 13 and 23 share "same.png" from different folders and expect same.png, same
        // (2).png and same (3).png (i / 10 + 1 gives 2 and 3).
        if (i % 10 == 3) {
            images.emplace_back("word/media/" + std::to_string(i) + "/same.png", bytes);
            expected.emplace(
                i == 3 ? "many images/same.png" : "many images/same (" + std::to_string(i / 10 + 1) + ").png", bytes);
        } else {
            images.emplace_back("word/media/image" + std::to_string(i) + ".png", bytes);
            expected.emplace("many images/image" + std::to_string(i) + ".png", bytes);
        }
    }
    const fs::path many = source("many.docm");
    const save::SaveSummary summary = runSave({many}, MODE_ADVANCED, {{"many.docm", withImages(images)}});
    ASSERT_EQ(summary.savedCount(), 1) << save::SummaryText(summary).toStdString();
    auto saved = listing(targetDir());
    // erase returning 1 confirms the result file exists; the remaining entries must be exactly the
    // images.
    EXPECT_EQ(saved.erase("many (repaired).docm"), 1u);
    EXPECT_EQ(saved, expected);
    expectWorkFolderEmpty();
}

TEST_F(SaveOperationTest, StopPlacesNothingMoreAndLeavesNoPartOfTheFileBeingRecovered)
{
    std::atomic<bool> secondStarted{false}, secondWroteItsResult{false};
    StandInPlan holdUntilStop;
    holdUntilStop.afterResult = [&] { secondWroteItsResult = true; };
    holdUntilStop.images = {{"word/media/image1.png", "png"}};
    // Holds two.docm's run after its unpack until the flag leaves 1. The next begin then sees
    // Stop, so afterResult never runs.
    holdUntilStop.afterUnpack = [&](const runs::RunContext&) {
        secondStarted = true;
        while (app.m_bProcessRunning.load() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::vector<fs::path> paths = {source("one.docm"), source("two.docm"), source("three.docm")};
    // Waits until the second source's run is held, then sets the flag to 0, the same change a Stop
    // makes.
    std::thread stopper([&] {
        while (!secondStarted)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app.m_bProcessRunning = 0;
    });
    // threads = 1 makes the runs go in order, so one.docm is saved and three.docm never starts.
    const save::SaveSummary summary = runSave(paths, MODE_ADVANCED, {{"two.docm", holdUntilStop}}, 1);
    stopper.join();
    EXPECT_FALSE(secondWroteItsResult) << "the run of the stopped source ended at its next step";
    EXPECT_EQ(listing(targetDir()),
              (std::map<std::string, std::string>{{"one (repaired).docm", "repaired:PK damaged"}}))
        << "no file, folder or hidden part of the stopped file";
    ASSERT_EQ(summary.results.size(), 3u);
    EXPECT_EQ(summary.results[0].outcome, Outcome::Saved);
    EXPECT_EQ(summary.results[1].outcome, Outcome::Stopped);
    EXPECT_EQ(summary.results[2].outcome, Outcome::Stopped);
    // The bars stop where Stop found them: the stopped files do not count as done.
    for (const int position : progress.positions)
        EXPECT_LT(position, 2 * save::kSourceUnits);
    for (const int percent : progress.percents)
        EXPECT_LT(percent, 100);
    EXPECT_TRUE(save::SummaryText(summary).endsWith("two.docm: the save was stopped before this file was saved.\n" +
                                                    q(sources.path()) +
                                                    "/three.docm: the save was stopped before this file was saved."));
    expectWorkFolderEmpty();
}

TEST_F(SaveOperationTest, ATargetThatRunsOutOfRoomGivesAClearLineAndNoPartialFile)
{
    // A file-size limit that the result passes: writes past it fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    StandInPlan limited = kTwoImages;
    // The limit is set only after the run has written its result of about 200 KiB into the work
    // folder, so only the save's copy into the target crosses 64 KiB. The hard limit stays
    // infinite so the saved limit can be restored.
    limited.afterResult = [] {
        rlimit small{64 * 1024, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &small);
    };
    const fs::path big = source("big.docm", std::string(200 * 1024, 'b'));
    const fs::path small = source("small.docm", "small");
    // small.docm is saved while the 64 KiB limit still holds; its result, "repaired:small", is far
    // below it.
    const save::SaveSummary summary = runSave({big, small}, MODE_ADVANCED, {{"big.docm", limited}}, 1);
    // Restored before the checks so later writes in this process are not limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_EQ(summary.results.size(), 2u);
    EXPECT_EQ(summary.results[0].outcome, Outcome::WriteFailed);
    EXPECT_EQ(summary.results[1].outcome, Outcome::Saved) << "one failed write stops no other source";
    EXPECT_EQ(listing(targetDir()), (std::map<std::string, std::string>{{"small (repaired).docm", "repaired:small"}}))
        << "neither the cut file nor the images of the failed source stay";
    EXPECT_TRUE(save::SummaryText(summary).contains(
        q(big) + ": the result could not be written into the folder (File too large)."));

    // A real full disk: a small file system as the target, where one may be mounted.
    const fs::path mounted = target.path() / "small disk";
    fs::create_directories(mounted);
    // Mounting needs the superuser, and a 128k tmpfs cannot hold the 200 KiB result. Skipping here
    // leaves the first half's checks in force.
    if (geteuid() != 0 || mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no small file system to fill";
    fs::remove_all(targetDir());
    // "out" becomes a link to the small file system; a link to a folder is accepted as a target.
    fs::create_directory_symlink(mounted, targetDir());
    const save::SaveSummary full = runSave({big}, MODE_ADVANCED, {{"big.docm", kTwoImages}});
    const auto left = listing(mounted);
    // Unmounted right after listing, before any check.
    umount(mounted.c_str());
    // googletest streams the message only on failure, when left is not empty, so begin() is never
    // dereferenced on an empty map.
    EXPECT_TRUE(left.empty()) << left.begin()->first;
    // With a single source, the summary is one sentence naming the file, not a list.
    EXPECT_EQ(save::SummaryText(full),
              "The file \"" + q(big) +
                  "\" was not saved: the result could not be written into the folder (No space "
                  "left on device).");
}

TEST_F(SaveOperationTest, TheTargetFolderIsTestedBeforeAnythingStarts)
{
    const fs::path base = target.path();
    testsupport::writeFile(base / "a file", "x");
    fs::create_directories(base / "real");
    fs::create_directory_symlink(base / "real", base / "link to folder");
    fs::create_symlink(base / "a file", base / "link to file");
    fs::create_symlink(base / "nowhere", base / "dangling");
    const QString workFolder = q(work.path() / "sRecDocmTmp") + u'/';
    fs::create_directories(work.path() / "sRecDocmTmp" / "inner");
    const QString b = q(base);
    // Each case pairs a path with the problem expected from open; accepted paths expect an empty
    // problem.
    const struct {
        QString path;
        QString problem; // empty: accepted
    } cases[] = {
        {"", "Please choose the folder to save the repaired file(s) in."},
        {" \t", "Please choose the folder to save the repaired file(s) in."},
        {b + "/missing", "The folder \"" + b + "/missing\" does not exist. Please choose an existing folder."},
        {b + "/dangling", "The folder \"" + b + "/dangling\" does not exist. Please choose an existing folder."},
        {b + "/a file",
         "\"" + b + "/a file\" is a file, not a folder. Please choose a folder to save the repaired file(s) in."},
        {b + "/link to file",
         "\"" + b + "/link to file\" is a file, not a folder. Please choose a folder to save the repaired file(s) in."},
        {workFolder + "inner", "The folder \"" + workFolder +
                                   "inner\" holds the program's work files, which are deleted after saving. Please "
                                   "choose another folder."},
        {b + "/real", ""},
        {b + "/link to folder", ""},
    };
    // A folder is open exactly when its problem is empty.
    for (const auto& c : cases) {
        const save::TargetFolder folder = save::TargetFolder::open(c.path, workFolder);
        EXPECT_EQ(folder.problem(), c.problem) << c.path.toStdString();
        EXPECT_EQ(folder.isOpen(), c.problem.isEmpty()) << c.path.toStdString();
    }

    // A relative path counts from the current folder and is named in full.
    const fs::path current = fs::current_path();
    // The current folder is restored before any check so other tests are not affected.
    fs::current_path(base);
    const save::TargetFolder relative = save::TargetFolder::open("real", workFolder);
    fs::current_path(current);
    EXPECT_TRUE(relative.isOpen());
    // path() gives the absolute path, resolved from the current folder at the moment of open.
    EXPECT_EQ(relative.path(), b + "/real");

    // A folder this user may not write to: read-only for an ordinary user, a read-only file
    // system for the superuser, who may write anywhere else.
    const fs::path readOnly = base / "read-only";
    fs::create_directories(readOnly);
    bool mounted = false;
    if (geteuid() == 0) {
        mounted = mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        if (!mounted)
            GTEST_SKIP() << "no read-only folder for the superuser";
    } else {
        // Without owner_write an ordinary user may not create entries here.
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const save::TargetFolder refused = save::TargetFolder::open(q(readOnly), workFolder);
    // Unmounted before the check so a failing comparison does not leave the mount in place.
    if (mounted)
        umount(readOnly.c_str());
    EXPECT_EQ(refused.problem(),
              "You may not save files in the folder \"" + q(readOnly) + "\". Please choose another folder.");
}

TEST_F(SaveOperationTest, TheOpenedFolderTakesTheResultsEvenWhenItsPathIsReplacedByALink)
{
    testsupport::TempDir elsewhere;
    const QString workFolder = q(work.path() / "sRecDocmTmp") + u'/';
    const save::TargetFolder folder = save::TargetFolder::open(q(targetDir()), workFolder);
    ASSERT_TRUE(folder.isOpen());
    // After open, the folder is moved and its old path now leads elsewhere; the result still lands
    // in the moved folder, so the save follows the folder it opened, not its path.
    fs::rename(targetDir(), target.path() / "moved");
    fs::create_directory_symlink(elsewhere.path(), targetDir());

    save::SaveRequest request;
    request.sources = {q(source("s.docm"))};
    request.recoveryMode = MODE_ADVANCED;
    request.workFolder = workFolder;
    const save::SaveSummary summary = save::SaveRecoveredFiles(
        request, folder, [](const runs::RunContext& c) { return standInRun(c, MODE_ADVANCED, {}); }, progress,
        app.m_bProcessRunning);
    EXPECT_EQ(summary.savedCount(), 1);
    EXPECT_TRUE(fs::exists(target.path() / "moved" / "s (repaired).docm"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(PlaceFile, NamesAreNumberedBeforeTheSuffixAndCutToTheFileSystemsLimit)
{
    // Number 1 adds nothing; other numbers go after the marker and before the suffix.
    EXPECT_EQ(save::numberedName("a", " (repaired)", ".docm", 1), "a (repaired).docm");
    EXPECT_EQ(save::numberedName("a", " (repaired)", ".docm", 3), "a (repaired) (3).docm");
    EXPECT_EQ(save::numberedName("a images", "", "", 2), "a images (2)");
    const QString longStem(300, u'n');
    // " (repaired) (12).docm" is 21 bytes, so a 300-character stem is cut to 234 for a total of
    // 255.
    EXPECT_EQ(save::numberedName(longStem, " (repaired)", ".docm", 12),
              QString(255 - 21, u'n') + " (repaired) (12).docm")
        << "the stem is cut, the marker and the number stay";
    // Cut at a character: a two-byte character is never split.
    const QString wide = QString(200, QChar(0x00E9));
    const QString cut = save::numberedName(wide, "", ".png", 2);
    EXPECT_LE(QFile::encodeName(cut).size(), 255);
    EXPECT_TRUE(cut.endsWith(" (2).png"));
    // In UTF-8 é takes two bytes. " (2).png" leaves 247 bytes, which holds 123 whole characters
    // (246 bytes), for 254 bytes in all.
    EXPECT_EQ(QFile::encodeName(cut).size(), 2 * 123 + 8);
    QString stem, suffix;
    // The split is at the last dot.
    save::splitName("photo.final.JPG", stem, suffix);
    EXPECT_EQ(stem, "photo.final");
    EXPECT_EQ(suffix, ".JPG");
    // A name whose only dot is the leading one is all stem, with no suffix.
    save::splitName(".png", stem, suffix);
    EXPECT_EQ(stem, ".png");
    EXPECT_TRUE(suffix.isEmpty());
}

// A save killed before it named its results leaves them under hidden names in the folder; the
// next save into that folder removes those of the save's own naming from before the program
// started, and nothing else.
TEST_F(SaveOperationTest, TheNextSaveRemovesWhatAKilledSaveLeftUnderItsHiddenNames)
{
    const fs::path t = targetDir();
    const auto old = [](const fs::path& path) {
        // UTIME_OMIT keeps the access time; the modification time is set one hour back.
        // AT_SYMLINK_NOFOLLOW changes a link's own time, not its target's.
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    // Only this old hidden folder and the old hidden file below match: a leading dot, ".part-" and
    // twelve lowercase hex digits, and older than the program's start.
    testsupport::writeFile(t / ".report images.part-0123456789ab" / "image1.png", "png");
    old(t / ".report images.part-0123456789ab");
    testsupport::writeFile(t / ".report.part-00ff00ff00ff", "cut short");
    old(t / ".report.part-00ff00ff00ff");
    const std::map<std::string, std::string> kept = {
        {".new.part-0123456789ab", "written since the program started"},
        {".upper.part-0123456789AB", "not our digits"},
        {".short.part-12345", "not our number of digits"},
        {"visible.part-0123456789ab", "not hidden"},
        {".users own", "not our naming"},
    };
    for (const auto& [name, bytes] : kept) {
        testsupport::writeFile(t / name, bytes);
        if (name != ".new.part-0123456789ab")
            old(t / name);
    }
    // An old link with a matching name is kept, and its target is neither followed nor removed.
    fs::create_symlink(sources.path(), t / ".link.part-0123456789ab");
    old(t / ".link.part-0123456789ab");

    // No images and one thread; the removal comes with a save into the folder.
    const save::SaveSummary summary = runSave({source("s.docm")}, MODE_ADVANCED, {}, 1, false);
    EXPECT_EQ(summary.savedCount(), 1);
    std::map<std::string, std::string> expected = kept;
    expected[".link.part-0123456789ab"] = "@" + sources.path().string();
    expected["s (repaired).docm"] = "repaired:PK damaged";
    EXPECT_EQ(listing(t), expected);
    EXPECT_TRUE(fs::exists(sources.path() / "s.docm")) << "nothing is followed through a link";
}
