// The Standard run on the generated ~100 MB package (a 48 MB document part, 200 pictures),
// once driven by the real preview page (offscreen, with its web view and the progress messages
// carried to the bar) and once on its own (the same run with a page that does nothing and no
// progress target: the core steps plus the thumbnails), in alternating fresh processes. Prints
// the best time of each and their ratio, the longest time the user-interface thread was kept
// from its events from the page's show until the preview had loaded, the time until then, and
// the peak resident memory of each process (the web view's render process not counted). The
// page-driven time runs from the worker's start (the end of the page's construction, which
// starts the web view) to the worker's end.
//
//   preview_page_bench [work folder] [rounds]
#include "bench/package_tree.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/pages.h"
#include "wizard/pages/pictures.h"
#include "wizard/pages/preview_page.h"
#include "wizard/runs/recovery_runs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class NoPage : public runs::PageOperations {
public:
    void showStatus(bool) override {}
    void setStatus(const QString&) override {}
    void showNext(bool) override {}
    void showStop(bool) override {}
    void showBar(bool) override {}
    void setBarRange(int, int) override {}
    void setBarPos(int) override {}
    QString addThumbnail(const QImage&) override { return QStringLiteral("Image%1").arg(++m_count); }
    void navigate(const QString&) override {}
    void appendLog(const QString&) override {}
    void notice(const QString&) override {}
    platform::HWND progressTarget() override { return nullptr; }

private:
    int m_count = 0;
};

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// One run in this process; prints "<what> seconds peak_kb [blocked_ms loaded_seconds open_ms]".
int child(const std::string& what, const QString& package, int argc, char** argv)
{
    CQuorvaneApp theApp;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qtApp(argc, argv);
    wizard::setUpLook();
    theApp.m_strFilePath = package;
    theApp.m_nRecoveryMode = MODE_STANDARD;
    CQuorvaneApp::DeleteTempFolder();
    if (what == "core") {
        NoPage page;
        runs::RunContext context;
        context.sourcePackage = package;
        context.workFolder = CQuorvaneApp::GetTempFolderPath();
        context.imageFiles = &theApp.m_arrImageFiles;
        context.processRunning = &theApp.m_bProcessRunning;
        context.page = &page;
        context.deleteWorkFolder = [] { CQuorvaneApp::DeleteTempFolder(); };
        QElapsedTimer clock;
        clock.start();
        runs::StandardRecoveryThread(context);
        std::printf("core %.3f %ld\n", secondsSince(clock), peakKilobytes());
        return 0;
    }
    // The page: its construction starts the web view (Chromium) and the run.
    QElapsedTimer clock;
    clock.start();
    auto* page = new CKelvaroFilePreviewDlg(nullptr);
    // The run starts at the end of the page's construction; what came before is the web
    // view's start.
    const double openMs = secondsSince(clock) * 1e3;
    page->show();
    // A tick every 2 ms; the longest gap between two ticks is the longest time the thread was
    // kept from its events.
    QElapsedTimer tick;
    tick.start();
    qint64 longestGapNs = 0;
    double longestGapAt = 0;
    QTimer timer;
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (tick.nsecsElapsed() > longestGapNs) {
            longestGapNs = tick.nsecsElapsed();
            longestGapAt = secondsSince(clock);
        }
        tick.restart();
    });
    timer.start();
    while (page->workerRecord().alive())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double runSeconds = secondsSince(clock) - openMs / 1e3;
    const fs::path sourceFolder = fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "package.docm";
    while (fs::exists(sourceFolder) && secondsSince(clock) < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double loadedSeconds = secondsSince(clock);
    timer.stop();
    std::fprintf(stderr, "longest gap ended at %.3f s after the page's construction began\n", longestGapAt);
    std::printf("page %.3f %ld %.1f %.3f %.1f\n", runSeconds, peakKilobytes(), double(longestGapNs) / 1e6 - 2.0,
                loadedSeconds, openMs);
    std::fflush(stdout);
    delete page;
    return 0;
}

struct Result {
    double seconds = 1e9;
    long peakKb = 0;
    double blockedMs = 0;
    double loadedSeconds = 0;
    double openMs = 0;
};

Result runChild(const char* self, const std::string& what, const fs::path& package, const fs::path& tmp)
{
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    const std::string command = "TMPDIR='" + tmp.string() +
                                "' QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 '" + self + "' --child " +
                                what + " '" + package.string() + "' 2>/dev/null";
    Result r;
    FILE* out = popen(command.c_str(), "r");
    char line[256];
    while (out && std::fgets(line, sizeof line, out)) {
        char name[16];
        if (std::sscanf(line, "%15s %lf %ld %lf %lf %lf", name, &r.seconds, &r.peakKb, &r.blockedMs, &r.loadedSeconds,
                        &r.openMs) >= 3 &&
            what == name)
            break;
    }
    if (out)
        pclose(out);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--child")
        return child(argv[2], QString::fromStdString(argv[3]), argc, argv);

    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "preview_page_bench";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path tree = work / "tree";
    const fs::path package = work / "package.docm";
    if (!fs::exists(package)) {
        fs::remove_all(tree);
        bench::makePackageTree(tree);
        const std::string zip = "cd '" + tree.string() + "' && zip -q -r '" + package.string() + "' .";
        if (std::system(zip.c_str()) != 0)
            return 1;
        fs::remove_all(tree);
    }
    std::printf("package: %.1f MB, %d rounds\n", double(fs::file_size(package)) / 1e6, rounds);
    Result core, page;
    for (int round = 0; round < rounds; ++round) {
        const Result c = runChild(argv[0], "core", package, work / "tmp-core");
        const Result p = runChild(argv[0], "page", package, work / "tmp-page");
        std::printf("round %d: core %.3f s (%ld MB), page %.3f s (%ld MB, GUI thread blocked at most %.1f ms, "
                    "preview loaded %.3f s after the page began, page with its web view built in %.0f ms)\n",
                    round + 1, c.seconds, c.peakKb / 1024, p.seconds, p.peakKb / 1024, p.blockedMs, p.loadedSeconds,
                    p.openMs);
        if (c.seconds < core.seconds)
            core = c;
        if (p.seconds < page.seconds)
            page = p;
    }
    std::printf("best: core steps + thumbnails %.3f s, page-driven run %.3f s, ratio %.2f (target <= 1.3)\n",
                core.seconds, page.seconds, page.seconds / core.seconds);
    std::printf("page-driven best round: GUI thread blocked at most %.1f ms (target <= 50), preview loaded at %.3f s\n",
                page.blockedMs, page.loadedSeconds);
    std::printf("peak RSS: core %ld MB, page %ld MB\n", core.peakKb / 1024, page.peakKb / 1024);
    return 0;
}
