// The wizard's start-up: how long after launch the main page is first painted, and how long
// after launch the first preview has loaded when the user goes on at once (one file, Standard
// mode, Next and Next pressed as soon as the main page shows and the program takes clicks).
//
// Each round starts two fresh processes of this program, one after the other, with the same
// build of the wizard: "page-first" starts it as the program does (the main page painted, then
// Chromium started), "engine-first" starts Chromium before the main page is built, as the
// program did before. A child is the program's own start (main.cpp) with a lock of its own, so
// that a running instance of the program does not refuse it. Run it on the display the program
// would use (for instance under xvfb-run with a window manager); it never passes or fails.
//
//   startup_bench [rounds] [package.docm]
#include "bench/bench_support.h"

#include "platform/ui/browser_view.h"
#include "wizard/app/quorvane_app.h"
#include "wizard/pages/main_page.h"
#include "wizard/pages/pages.h"
#include "wizard/pages/preview_page.h"
#include "wizard/pages/recovery_mode_page.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Watches the application's events for the main page's first paint, then drives the wizard to
// the preview of `package` and reports both times after `launchNs`.
class Prober : public QObject {
public:
    Prober(long long launchNs, QString package) : m_launchNs(launchNs), m_package(std::move(package)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_paintMs < 0) {
            if (auto* page = qobject_cast<CQuorvaneDlg*>(watched)) {
                m_paintMs = double(nowNs() - m_launchNs) / 1e6;
                // The user's clicks are handled once the user-interface thread is free: after
                // what the program itself does on the paint's next turn (it starts Chromium).
                QTimer::singleShot(0, this,
                                   [this, page] { QTimer::singleShot(0, this, [this, page] { goOn(page); }); });
            }
        }
        return false;
    }

private:
    void goOn(CQuorvaneDlg* page)
    {
        page->m_editFilePath->setText(m_package);
        page->OnBnClickedNext();
        CKelvaroRecoveryModeDlg* mode = page->m_pRecoveryModeDlg;
        if (!mode)
            return finish(-1);
        mode->OnBnClickedNext(); // Standard Mode is chosen
        CKelvaroFilePreviewDlg* preview = mode->m_pPreviewDlg;
        auto* view = preview ? preview->findChild<platform::BrowserView*>() : nullptr;
        if (!view)
            return finish(-1);
        connect(view, &platform::BrowserView::loadEnded, this, [this](const QUrl& url, bool ok) {
            if (url.path().endsWith(QLatin1String("/output.html")))
                finish(ok ? double(nowNs() - m_launchNs) / 1e6 : -1);
        });
    }

    void finish(double previewMs)
    {
        std::printf("result %.1f %.1f\n", m_paintMs, previewMs);
        std::fflush(stdout);
        // The run has ended (its work folder deleted) by the time its preview has loaded.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }

    long long m_launchNs;
    QString m_package;
    double m_paintMs = -1;
};

int child(bool engineFirst, const char* package, int argc, char** argv)
{
    const long long launchNs = std::atoll(std::getenv("STARTUP_BENCH_LAUNCH_NS"));
    // As main.cpp does.
    std::signal(SIGXFSZ, SIG_IGN);
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const std::string lockName = "startup bench " + std::to_string(getpid());
    CSingleInstanceGuard guard(lockName.c_str());
    CQuorvaneApp app;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qtApp(argc, argv);
    wizard::installPages();
    if (engineFirst) {
        // The earlier order: Chromium started before the main page is built.
        CQuorvaneApp::setMainPageRunner([](CQuorvaneApp&) {
            platform::BrowserView::startEngine();
            CQuorvaneDlg page;
            page.runModalLoop();
        });
    }
    Prober prober(launchNs, QString::fromLocal8Bit(package));
    qtApp.installEventFilter(&prober);
    app.InitInstance();
    return app.ExitInstance();
}

struct Times {
    double paintMs = -1;
    double previewMs = -1;
};

Times runChild(const char* self, const char* mode, const fs::path& package, const fs::path& tmp)
{
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    // The launch is counted from just before the shell that starts the child.
    const std::string command = "TMPDIR='" + tmp.string() + "' STARTUP_BENCH_LAUNCH_NS=" + std::to_string(nowNs()) +
                                " '" + self + "' --child " + mode + " '" + package.string() + "' 2>/dev/null";
    Times times;
    FILE* out = popen(command.c_str(), "r");
    char line[256];
    while (out && std::fgets(line, sizeof line, out)) {
        if (std::sscanf(line, "result %lf %lf", &times.paintMs, &times.previewMs) == 2)
            break;
    }
    if (out)
        pclose(out);
    fs::remove_all(tmp);
    return times;
}

// "min / median / max" of `values`.
std::string spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.0f / %.0f / %.0f ms", values.front(), values[values.size() / 2], values.back());
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--child")
        return child(std::string(argv[2]) == "engine-first", argv[3], argc, argv);

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path work = fs::temp_directory_path() / ("startup_bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path package = argc > 2 ? fs::path(argv[2]) : fs::path();
    if (package.empty()) {
        // A real document with pictures and tables, named as the main page wants it.
        const fs::path corpus = fs::path(DOCM_CORPUS_DIR) / "open-xml-sdk" / "416_complex0.docx";
        if (!fs::exists(corpus)) {
            std::fprintf(stderr, "no package given and %s is absent\n", corpus.c_str());
            return 1;
        }
        package = work / "package.docm";
        fs::copy_file(corpus, package, fs::copy_options::overwrite_existing);
    }
    std::printf("%d rounds, package %s\n", rounds, package.c_str());
    std::vector<double> paint[2], preview[2];
    const char* modes[2] = {"page-first", "engine-first"};
    for (int round = 0; round < rounds; ++round) {
        double load[1] = {0};
        getloadavg(load, 1);
        std::printf("round %d (load %.1f):", round + 1, load[0]);
        for (int m = 0; m < 2; ++m) {
            // The two orders take turns at going first.
            const int which = (round % 2 == 0) ? m : 1 - m;
            const Times t = runChild(argv[0], modes[which], package, work / "tmp");
            std::printf(" %s: main page painted %.0f ms, preview loaded %.0f ms;", modes[which], t.paintMs,
                        t.previewMs);
            paint[which].push_back(t.paintMs);
            preview[which].push_back(t.previewMs);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    for (int m = 0; m < 2; ++m) {
        std::printf("%s: main page painted after launch %s (min / median / max); first preview loaded %s\n", modes[m],
                    spread(paint[m]).c_str(), spread(preview[m]).c_str());
    }
    fs::remove_all(work);
    return 0;
}
