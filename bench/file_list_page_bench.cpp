// The file-list page offscreen, as the user drives it: (a) 10,000 new files chosen in one file
// dialog, (b) the search of a generated tree of 100,000 entries holding 10,000 packages, against
// `find DIR -iname '*.docm'` on the same tree in the same run, (c) Remove files with all 10,000
// selected, (d) the search of one folder holding 100,000 packages, against
// `find DIR -name '*.docm'` on it in the same run. Prints the best of the rounds (page cache
// warm) and the memory the list takes.
//
//   file_list_page_bench [work folder] [rounds] [files chosen in (a) and removed in (c)]
#include "bench/bench_support.h"
#include "wizard/app/quorvane_app.h"
#include "wizard/pages/file_list_page.h"
#include "wizard/pages/pictures.h"

#include "platform/core/user_dialogs.h"
#include "platform/ui/look.h"
#include "platform/ui/user_dialogs_qt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using bench::secondsOf;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPackages = 10000;      // in the searched tree
constexpr int kFlatPackages = 100000; // in the one searched folder of (d)

void touch(const fs::path& path)
{
    std::ofstream(path).put('P');
}

// The resident set of this process in KiB.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Clicks `button` and runs the event loop, sleeping while it has nothing to do as the
// program's does, until the page's worker has ended.
void clickAndWait(CKelvaroAddMultipleFilesDlg& page, QAbstractButton* button)
{
    button->click();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!page.isBusy())
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

// 100 folders of 10 folders, each of the 1,000 holding 90 other files and 10 packages whose
// extensions are written in three ways: 101,100 entries, 10,000 of them packages.
void makeTree(const fs::path& root)
{
    const char* others[] = {".txt", ".docx", ".docm.bak", ".xml", ".png", "", ".DOC", ".dat", ".log"};
    const char* packages[] = {".docm", ".DOCM", ".Docm"};
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 10; ++b) {
            const fs::path folder = root / ("d" + std::to_string(a)) / ("e" + std::to_string(b));
            fs::create_directories(folder);
            for (int i = 0; i < 90; ++i)
                touch(folder / ("f" + std::to_string(i) + others[i % 9]));
            for (int i = 0; i < 10; ++i)
                touch(folder / ("p" + std::to_string(i) + packages[i % 3]));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApp(argc, argv);
    platform::applyLook(qtApp);
    wizard::installPictures();
    int notices = 0;
    platform::setMessageBoxHandler([&](const platform::MessageBoxRequest&) {
        ++notices;
        return platform::MessageBoxAnswer{platform::IDOK, false};
    });
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "file_list_bench";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int fileCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10000;
    setenv("TMPDIR", work.c_str(), 1);
    fs::remove_all(work);
    const fs::path flat = work / "flat";
    const fs::path tree = work / "tree";
    fs::create_directories(flat);
    QStringList chosen;
    for (int i = 0; i < fileCount; ++i) {
        const fs::path path = flat / ("Damaged report " + std::to_string(i) + ".docm");
        touch(path);
        chosen << QString::fromStdString(path.string());
    }
    makeTree(tree);
    const fs::path crowded = work / "crowded";
    fs::create_directories(crowded);
    for (int i = 0; i < kFlatPackages; ++i)
        touch(crowded / ("Damaged report " + std::to_string(i) + ".docm"));

    CQuorvaneApp app;
    auto* page = new CKelvaroAddMultipleFilesDlg(nullptr);
    page->show();
    QApplication::processEvents();
    const long before = residentKiB();

    double add = 1e9, removeAll = 1e9, search = 1e9, find = 1e9, walk = 1e9, crowdedSearch = 1e9, crowdedFind = 1e9;
    long listKiB = 0;
    for (int r = 0; r < rounds; ++r) {
        platform::setFileDialogResponder([&](const platform::FileDialogRequest&) {
            return platform::FileDialogAnswer{true, chosen};
        });
        add = std::min(add, secondsOf([&] { clickAndWait(*page, page->m_btnAddFiles); }));
        if (page->m_listFiles->itemCount() != fileCount)
            std::fprintf(stderr, "(a) listed %d\n", page->m_listFiles->itemCount());
        listKiB = std::max(listKiB, residentKiB() - before);
        page->m_listFiles->itemView()->selectAll();
        removeAll = std::min(removeAll, secondsOf([&] { page->m_btnRemoveFiles->click(); }));
        if (page->m_listFiles->itemCount() != 0)
            std::fprintf(stderr, "(c) left %d\n", page->m_listFiles->itemCount());

        platform::setFileDialogResponder([&](const platform::FileDialogRequest&) {
            return platform::FileDialogAnswer{true, {QString::fromStdString(tree.string())}};
        });
        search = std::min(search, secondsOf([&] { clickAndWait(*page, page->m_btnSearchFiles); }));
        if (page->m_listFiles->itemCount() != kPackages)
            std::fprintf(stderr, "(b) listed %d\n", page->m_listFiles->itemCount());
        page->m_btnRemoveAll->click();
        const std::string command = "/usr/bin/find '" + tree.string() + "' -iname '*.docm' > /dev/null";
        find = std::min(find, secondsOf([&] {
                            if (std::system(command.c_str()) != 0)
                                std::exit(1);
                        }));
        page->m_bSearchRunning = 1;
        walk = std::min(walk, secondsOf([&] {
                            page->m_arrFoundFiles.clear();
                            page->SearchFolder(QString::fromStdString(tree.string()), QStringLiteral("Docm"));
                        }));
        page->m_bSearchRunning = 0;

        platform::setFileDialogResponder([&](const platform::FileDialogRequest&) {
            return platform::FileDialogAnswer{true, {QString::fromStdString(crowded.string())}};
        });
        crowdedSearch = std::min(crowdedSearch, secondsOf([&] { clickAndWait(*page, page->m_btnSearchFiles); }));
        if (page->m_listFiles->itemCount() != kFlatPackages)
            std::fprintf(stderr, "(d) listed %d\n", page->m_listFiles->itemCount());
        page->m_btnRemoveAll->click();
        const std::string crowdedCommand = "/usr/bin/find '" + crowded.string() + "' -name '*.docm' > /dev/null";
        crowdedFind = std::min(crowdedFind, secondsOf([&] {
                                   if (std::system(crowdedCommand.c_str()) != 0)
                                       std::exit(1);
                               }));
    }
    std::printf("best of %d rounds, %d files\n", rounds, fileCount);
    std::printf("(a) add %d files from one dialog        %8.3f s  (%.1f us per file)\n", fileCount, add,
                add * 1e6 / fileCount);
    std::printf("    memory of the listed files           %8ld KiB (%.0f bytes per file)\n", listKiB,
                listKiB * 1024.0 / fileCount);
    std::printf("(b) search of 101,100 entries, %d found  %8.3f s\n", kPackages, search);
    std::printf("    of which the folder walk              %8.3f s\n", walk);
    std::printf("    find -iname '*.docm'                  %8.3f s   search / find %.2f\n", find, search / find);
    std::printf("(c) Remove files, all %d selected     %8.3f s\n", fileCount, removeAll);
    std::printf("(d) search of one folder of %d packages %8.3f s\n", kFlatPackages, crowdedSearch);
    std::printf("    find -name '*.docm'                   %8.3f s   search / find %.2f\n", crowdedFind,
                crowdedSearch / crowdedFind);
    std::printf("notices shown: %d\n", notices);
    delete page;
    fs::remove_all(work);
    return 0;
}
