// The Standard run on the generated ~100 MB package (a 48 MB document part, 200 pictures),
// once driven by the real preview page (offscreen, with its web view and the progress messages
// carried to the bar) and once on its own (the same run with a page that does nothing and no
// progress target: the core steps plus the thumbnails), in alternating fresh processes. Prints
// the best time of each and their ratio; for each round the longest time the user-interface
// thread was kept from its events in each phase (the page's opening, the run, the preview's load
// with the work folder's deletion) with the thread's own processor time in it, the time until
// the preview had loaded, and the peak resident memory of each process (the web view's render
// process not counted). Chromium starts before the page, as in the program. The page-driven
// time runs from the worker's start (the end of the page's construction) to the worker's end.
// With PREVIEW_BENCH_STACKS set, a page process prints the stacks of its longer stops.
//
// Then the same package with real pictures in place of the random bytes (JPEG photographs and
// PNG screenshots, which the run decodes into thumbnails), run on its own twice: with the
// thumbnails, and with a page that shows none (the run without pictures: the same unpack, no
// decoding). Their ratio is the cost of the thumbnails, decoded on every core.
//
//   preview_page_bench [work folder] [rounds]
#include "bench/bench_support.h"
#include "bench/package_tree.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/pages/pages.h"
#include "wizard/pages/pictures.h"
#include "wizard/pages/preview_page.h"
#include "wizard/runs/recovery_runs.h"

#include "platform/ui/browser_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

    bool showsThumbnails() const override { return m_thumbnails; }

    bool m_thumbnails = true;

private:
    int m_count = 0;
};

// Real pictures in place of the random bytes of the tree's pictures: a JPEG photograph of
// 1200 x 900 to 2400 x 1800 (a gradient, shapes and the noise of a camera) for every ".jpeg",
// a PNG screenshot of 640 x 480 to 1280 x 960 (flat areas and shapes) for every ".png". The
// vector pictures stay as they are. The same seed always gives the same pictures.
void putRealPictures(const fs::path& tree)
{
    std::mt19937 rng(20261213);
    const auto colour = [&] { return QColor(int(rng() % 256), int(rng() % 256), int(rng() % 256)); };
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree / "word" / "media"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string kind = file.extension().string();
        if (kind != ".jpeg" && kind != ".png")
            continue;
        const bool photo = kind == ".jpeg";
        const int width = photo ? 1200 + int(rng() % 1201) : 640 + int(rng() % 641);
        const int height = width * 3 / 4;
        QImage image(width, height, QImage::Format_RGB32);
        {
            QPainter painter(&image);
            QLinearGradient gradient(0, 0, width, height);
            gradient.setColorAt(0, colour());
            gradient.setColorAt(1, colour());
            painter.fillRect(image.rect(), photo ? QBrush(gradient) : QBrush(colour()));
            painter.setRenderHint(QPainter::Antialiasing, photo);
            for (int k = 0; k < 40; ++k) {
                painter.setBrush(colour());
                const QRect shape(int(rng() % unsigned(width)), int(rng() % unsigned(height)),
                                  int(rng() % unsigned(width / 3)), int(rng() % unsigned(height / 3)));
                photo ? painter.drawEllipse(shape) : painter.drawRect(shape);
            }
        }
        if (photo) {
            for (int y = 0; y < height; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    const int noise = int(rng() % 13) - 6;
                    const auto channel = [&](int v) { return std::clamp(v + noise, 0, 255); };
                    line[x] = qRgb(channel(qRed(line[x])), channel(qGreen(line[x])), channel(qBlue(line[x])));
                }
            }
        }
        image.save(QString::fromStdString(file.string()), photo ? "JPEG" : "PNG", photo ? 85 : -1);
    }
}

double secondsSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// The processor time the calling thread has used, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Where the user-interface thread spends its longest stops: a watcher thread that, while the
// thread's 2 ms tick is late by more than 20 ms, takes the stack of the user-interface thread
// every 5 ms (a signal whose handler records the return addresses). Printed with --stacks.
class StallSampler {
public:
    static constexpr int kDepth = 48;
    static constexpr int kSamples = 4096;
    struct Sample {
        qint64 stallStartNs = 0;
        int depth = 0;
        std::array<void*, kDepth> frames{};
    };

    StallSampler() : m_gui(pthread_self())
    {
        instance = this;
        pthread_getcpuclockid(m_gui, &m_guiCpuClock);
        struct sigaction action {};
        action.sa_handler = &onSignal;
        action.sa_flags = SA_RESTART;
        sigaction(SIGPROF, &action, nullptr);
        void* warm[1];
        backtrace(warm, 1); // loads the unwinder before the first signal
        m_clock.start();
        tick();
        m_watcher = std::thread([this] { watch(); });
    }
    ~StallSampler()
    {
        m_stop = true;
        m_watcher.join();
        instance = nullptr;
    }
    void tick()
    {
        m_lastTickCpuNs = guiCpuNs();
        m_lastTickNs = m_clock.nsecsElapsed();
    }

    // Every stop over 20 ms in which the thread worked more than 10 ms itself (its start after
    // the sampler's, its length and the thread's own processor time in it), each with the stacks
    // taken during it; the other stops only counted.
    void print(FILE* out) const
    {
        int waits = 0;
        for (const Stall& stall : m_stalls) {
            if (stall.cpu < 10'000'000) {
                ++waits;
                continue;
            }
            const qint64 start = stall.start;
            std::fprintf(out, "== stop at %.1f ms: %.1f ms, %.1f ms of it the thread's own work\n", double(start) / 1e6,
                         double(stall.length) / 1e6, double(stall.cpu) / 1e6);
            for (int i = 0; i < m_count.load() && i < kSamples; ++i) {
                const Sample& s = m_samples[size_t(i)];
                if (s.stallStartNs != start)
                    continue;
                std::fprintf(out, "-- sample\n");
                std::fflush(out);
                backtrace_symbols_fd(s.frames.data(), s.depth, fileno(out));
            }
        }
        std::fprintf(out, "%d more stops over 20 ms were waits (the thread's own work under 10 ms)\n", waits);
    }

private:
    static void onSignal(int)
    {
        StallSampler* self = instance;
        if (!self)
            return;
        const int i = self->m_count.load();
        if (i >= kSamples)
            return;
        Sample& s = self->m_samples[size_t(i)];
        s.stallStartNs = self->m_signalStallStart;
        s.depth = backtrace(s.frames.data(), kDepth);
        self->m_count.store(i + 1);
    }

    void watch()
    {
        qint64 stallStart = -1, stallTick = -1;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 last = m_lastTickNs.load();
            if (now - last > 20'000'000) {
                if (stallTick != last) {
                    stallTick = last;
                    stallStart = last;
                    m_stalls.push_back({stallStart, 0, m_lastTickCpuNs.load(), 0});
                }
                m_stalls.back().length = now - last;
                m_stalls.back().cpu = guiCpuNs() - m_stalls.back().cpuStart;
                m_signalStallStart = stallStart;
                pthread_kill(m_gui, SIGPROF);
            } else if (stallTick >= 0 && last != stallTick && !m_stalls.empty()) {
                m_stalls.back().length = last - stallTick;
                m_stalls.back().cpu = m_lastTickCpuNs.load() - m_stalls.back().cpuStart;
                stallTick = -1;
            }
        }
    }

    static inline StallSampler* instance = nullptr;
    pthread_t m_gui;
    QElapsedTimer m_clock;
    std::atomic<qint64> m_lastTickNs{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::atomic<qint64> m_signalStallStart{0};
    struct Stall {
        qint64 start, length, cpuStart, cpu;
    };
    qint64 guiCpuNs() const
    {
        timespec now{};
        clock_gettime(m_guiCpuClock, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    clockid_t m_guiCpuClock{};
    std::atomic<qint64> m_lastTickCpuNs{0};
    std::vector<Stall> m_stalls;
    std::array<Sample, kSamples> m_samples{};
    std::thread m_watcher;
};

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
    if (what == "core" || what == "pictures" || what == "unseen") {
        NoPage page;
        page.m_thumbnails = what != "unseen";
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
        rusage used{};
        getrusage(RUSAGE_SELF, &used);
        const double processorSeconds = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                                        double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
        std::printf("%s %.3f %ld %.3f\n", what.c_str(), secondsSince(clock), bench::peakRssKiB(), processorSeconds);
        return 0;
    }
    // Chromium's start, which the program makes before its first page shows.
    QElapsedTimer engineClock;
    engineClock.start();
    platform::BrowserView::startEngine();
    const double engineMs = secondsSince(engineClock) * 1e3;
    std::unique_ptr<StallSampler> sampler;
    QTimer samplerTick;
    if (qEnvironmentVariableIsSet("PREVIEW_BENCH_STACKS")) {
        sampler = std::make_unique<StallSampler>();
        samplerTick.setInterval(2);
        QObject::connect(&samplerTick, &QTimer::timeout, [&] { sampler->tick(); });
        samplerTick.start();
    }
    // A tick every 2 ms from before the page's construction on; the longest gap between two
    // ticks is the longest time the thread was kept from its events, and the thread's own
    // processor time in that gap tells its work from the waits the machine's load adds. Gaps
    // count for the phase in which they end: the page's opening (its construction and first
    // show), the run, and the preview's load with the work folder's deletion.
    enum Phase { Opening, Running, Loading, kPhases };
    struct Gap {
        double ms = 0;
        double cpuMs = 0;
    };
    Gap longest[kPhases];
    Phase phase = Opening;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer tick;
    tick.start();
    double tickCpuMs = threadCpuMs();
    QTimer timer;
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double cpuMs = threadCpuMs();
        const double gapMs = double(tick.nsecsElapsed()) / 1e6 - 2.0;
        if (gapMs > longest[phase].ms)
            longest[phase] = {gapMs, cpuMs - tickCpuMs};
        tick.restart();
        tickCpuMs = cpuMs;
    });
    timer.start();
    // The page: its construction makes the web view and starts the run.
    auto* page = new CKelvaroFilePreviewDlg(nullptr);
    const double openMs = secondsSince(clock) * 1e3;
    page->show();
    QApplication::processEvents();
    phase = Running;
    while (page->workerRecord().alive())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double runSeconds = secondsSince(clock) - openMs / 1e3;
    phase = Loading;
    // The work folder goes once the preview has loaded; the ticks go on a little after that.
    const fs::path sourceFolder = fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "package.docm";
    while (fs::exists(sourceFolder) && secondsSince(clock) < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double loadedSeconds = secondsSince(clock);
    while (secondsSince(clock) < loadedSeconds + 0.3)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    timer.stop();
    if (sampler) {
        samplerTick.stop();
        sampler->print(stderr);
        sampler.reset();
    }
    std::printf("page %.3f %ld %.3f %.1f %.1f", runSeconds, bench::peakRssKiB(), loadedSeconds, openMs, engineMs);
    for (const Gap& gap : longest)
        std::printf(" %.1f %.1f", gap.ms, gap.cpuMs);
    std::printf("\n");
    std::fflush(stdout);
    delete page;
    return 0;
}

struct Result {
    double seconds = 1e9;
    long peakKb = 0;
    double processorSeconds = 0; // the whole process's, runs on their own only
    double loadedSeconds = 0;
    double openMs = 0;
    double engineMs = 0;
    double gapMs[3] = {0, 0, 0};    // longest gap: opening, run, preview load and deletion
    double gapCpuMs[3] = {0, 0, 0}; // the thread's own processor time in it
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
    char line[512];
    while (out && std::fgets(line, sizeof line, out)) {
        char name[16];
        if (what != "page" &&
            std::sscanf(line, "%15s %lf %ld %lf", name, &r.seconds, &r.peakKb, &r.processorSeconds) == 4 &&
            what == name)
            break;
        if (what == "page" &&
            std::sscanf(line, "%15s %lf %ld %lf %lf %lf %lf %lf %lf %lf %lf %lf", name, &r.seconds, &r.peakKb,
                        &r.loadedSeconds, &r.openMs, &r.engineMs, &r.gapMs[0], &r.gapCpuMs[0], &r.gapMs[1],
                        &r.gapCpuMs[1], &r.gapMs[2], &r.gapCpuMs[2]) >= 3 &&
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
    // The same package named alike in another folder: the run's folder is named after it.
    const fs::path picturesPackage = work / "pictures" / "package.docm";
    for (const fs::path& target : {package, picturesPackage}) {
        if (fs::exists(target))
            continue;
        fs::remove_all(tree);
        bench::makePackageTree(tree);
        if (target == picturesPackage)
            putRealPictures(tree); // shapes only: no text, so no application is needed
        fs::create_directories(target.parent_path());
        const std::string zip = "cd '" + tree.string() + "' && zip -q -r '" + target.string() + "' .";
        if (std::system(zip.c_str()) != 0)
            return 1;
        fs::remove_all(tree);
    }
    std::printf("package: %.1f MB, with real pictures %.1f MB, %d rounds\n", double(fs::file_size(package)) / 1e6,
                double(fs::file_size(picturesPackage)) / 1e6, rounds);
    Result pictures, unseen;
    Result core, page;
    std::vector<double> blocked[3];
    for (int round = 0; round < rounds; ++round) {
        double load[1] = {0};
        getloadavg(load, 1);
        const Result c = runChild(argv[0], "core", package, work / "tmp-core");
        const Result p = runChild(argv[0], "page", package, work / "tmp-page");
        std::printf("round %d (load %.1f): core %.3f s (%ld MB), page %.3f s (%ld MB); Chromium started before "
                    "the page in %.0f ms, page built in %.0f ms, preview loaded %.1f s after it began; GUI thread "
                    "kept from its events at most (its own work in that time): opening %.1f ms (%.1f), run %.1f ms "
                    "(%.1f), preview load and work folder deletion %.1f ms (%.1f)\n",
                    round + 1, load[0], c.seconds, c.peakKb / 1024, p.seconds, p.peakKb / 1024, p.engineMs, p.openMs,
                    p.loadedSeconds, p.gapMs[0], p.gapCpuMs[0], p.gapMs[1], p.gapCpuMs[1], p.gapMs[2], p.gapCpuMs[2]);
        std::fflush(stdout);
        for (int phase = 0; phase < 3; ++phase)
            blocked[phase].push_back(p.gapMs[phase]);
        if (c.seconds < core.seconds)
            core = c;
        if (p.seconds < page.seconds)
            page = p;
        const Result withPictures = runChild(argv[0], "pictures", picturesPackage, work / "tmp-pictures");
        const Result without = runChild(argv[0], "unseen", picturesPackage, work / "tmp-unseen");
        std::printf("round %d, real pictures: with thumbnails %.3f s (%ld MB, processor %.2f s), without %.3f s (%ld "
                    "MB, processor %.2f s)\n",
                    round + 1, withPictures.seconds, withPictures.peakKb / 1024, withPictures.processorSeconds,
                    without.seconds, without.peakKb / 1024, without.processorSeconds);
        std::fflush(stdout);
        if (withPictures.seconds < pictures.seconds)
            pictures = withPictures;
        if (without.seconds < unseen.seconds)
            unseen = without;
    }
    std::printf("best: core steps + thumbnails %.3f s, page-driven run %.3f s, ratio %.2f (target <= 1.3)\n",
                core.seconds, page.seconds, page.seconds / core.seconds);
    const char* phases[] = {"opening", "run", "preview load and deletion"};
    for (int phase = 0; phase < 3; ++phase) {
        std::vector<double>& b = blocked[phase];
        std::sort(b.begin(), b.end());
        std::printf("GUI thread kept from its events, %s: min %.1f, median %.1f, max %.1f ms (target <= 50)\n",
                    phases[phase], b.front(), b[b.size() / 2], b.back());
    }
    std::printf("peak RSS: core %ld MB, page %ld MB\n", core.peakKb / 1024, page.peakKb / 1024);
    std::printf("best with real pictures: thumbnails %.3f s, no thumbnails %.3f s, ratio %.2f (target <= 2 on 8 "
                "cores, %u here); peak RSS %ld MB and %ld MB\n",
                pictures.seconds, unseen.seconds, pictures.seconds / unseen.seconds,
                std::thread::hardware_concurrency(), pictures.peakKb / 1024, unseen.peakKb / 1024);
    return 0;
}
