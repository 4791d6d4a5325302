// The preview page and the page operations its run works through.
#include "wizard/pages/preview_page.h"

#include "wizard/app/quorvane_app.h"
#include "wizard/runs/recovery_runs.h"

#include "platform/ui/browser_view.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/handover_order.h"
#include "platform/ui/user_dialogs_qt.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QHeaderView>
#include <QHideEvent>
#include <QTreeView>

using namespace platform;

namespace {

// The busy page that a Standard run shows while it works (CQuorvaneApp::ExtractPreviewPage).
constexpr char kBusyPageName[] = "temp.mht";

CKelvaroFilePreviewDlg::RecoveryRuns& installedRuns()
{
    static CKelvaroFilePreviewDlg::RecoveryRuns runs{&runs::StandardRecoveryThread, &runs::AdvancedRecoveryThread};
    return runs;
}

} // namespace

// The page's side of a run: every operation is carried out on the user-interface thread, in
// the order the run calls them; the worker waits for all but the bar's positions and the
// thumbnails. Held by the worker (a shared pointer in its work) and gone with it; it
// reaches the page through a guarded pointer, so an operation that would find the page gone is
// dropped (a page is not deleted while its worker lives; this is the second line).
class CKelvaroFilePreviewDlg::Operations : public runs::PageOperations {
public:
    explicit Operations(CKelvaroFilePreviewDlg* page)
        : m_page(page), m_progress(page, [page](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_PROGRESS_SETRANGE)
                return page->OnProgressSetRange(wParam, lParam);
            if (message == WM_PROGRESS_SETPOS)
                return page->OnProgressSetPos(wParam);
            return 0;
        })
    {
    }

    void showStatus(bool show) override
    {
        onPage([show](CKelvaroFilePreviewDlg& page) { page.m_staticStatus->setVisible(show); });
    }
    void setStatus(const QString& text) override
    {
        onPage([&text](CKelvaroFilePreviewDlg& page) { page.m_staticStatus->setText(text); });
    }
    void showNext(bool show) override
    {
        onPage([this, show](CKelvaroFilePreviewDlg& page) { showInPlace(page.m_btnNext, show); });
    }
    void showStop(bool show) override
    {
        onPage([this, show](CKelvaroFilePreviewDlg& page) { showInPlace(page.m_btnStop, show); });
    }
    void showBar(bool show) override
    {
        onPage([show](CKelvaroFilePreviewDlg& page) { page.m_progressBar->setVisible(show); });
    }
    // The bar's own operations move its position: the extractor's or the parser's next position
    // is carried over even when it repeats the last one they sent.
    void setBarRange(int lower, int upper) override
    {
        m_progress.forgetPosition();
        onPage([=](CKelvaroFilePreviewDlg& page) {
            page.m_progressBar->setPos(0);
            page.m_progressBar->setRange32(lower, upper);
        });
    }
    // Posted without waiting, like a thumbnail: the image loop sets the bar once for each
    // picture, and waiting there would also wait until the thumbnail before it was added.
    void setBarPos(int position) override
    {
        m_progress.forgetPosition();
        post([position](CKelvaroFilePreviewDlg* page) {
            if (page)
                page->m_progressBar->setPos(position);
        });
    }
    // Posted without waiting: the run goes on to its next picture while the page adds this one
    // (a run adds one for each of up to hundreds of pictures). The operations called after it
    // are carried out after it. At most kThumbnailsOnTheWay wait at once; a further one waits
    // until those have been added. The page's list starts empty and only its run adds to it, so
    // the run's own count names the item.
    QString addThumbnail(const QImage& thumbnail) override
    {
        QString text = QStringLiteral("Image%1").arg(++m_thumbnails);
        CKelvaroFilePreviewDlg* page = m_page.data();
        if (!page)
            return text;
        if (m_thumbnailsOnTheWay->load() >= kThumbnailsOnTheWay)
            onPage([](CKelvaroFilePreviewDlg&) {});
        ++*m_thumbnailsOnTheWay;
        post([onTheWay = m_thumbnailsOnTheWay, thumbnail, text](CKelvaroFilePreviewDlg* page) {
            --*onTheWay;
            if (page)
                page->addThumbnailItem(thumbnail, text);
        });
        return text;
    }
    void navigate(const QString& path) override
    {
        onPage([&path](CKelvaroFilePreviewDlg& page) {
            if (!page.m_browser)
                return;
            page.m_loadingUrl = QUrl::fromLocalFile(path);
            page.m_showingBusyPage = QFileInfo(path).fileName() == QLatin1String(kBusyPageName);
            page.m_browser->navigate(path);
        });
    }
    void appendLog(const QString& line) override
    {
        onPage([&line](CKelvaroFilePreviewDlg& page) {
            // The log follows its last line, so the end of the run is in sight without scrolling.
            const int item = page.m_listLog->insertItem(page.m_listLog->itemCount(), line);
            page.m_listLog->ensureVisible(item);
        });
    }
    void notice(const QString& text) override
    {
        onPage([&text](CKelvaroFilePreviewDlg& page) {
            messageBox(ownerWindow(&page), text.toStdU16String(), kApplicationTitle, MB_OK | MB_ICONINFORMATION);
        });
    }
    HWND progressTarget() override { return &m_progress; }

    // The run has returned (or thrown): posted, its worker does not wait.
    void runEnded()
    {
        post([](CKelvaroFilePreviewDlg* page) {
            if (page)
                page->onRunEnded();
        });
    }

    // Deletes the work folder on the worker's thread, unless the page holds the deletion back
    // for a load of its browser view.
    void deleteWorkFolder()
    {
        bool held = false;
        onPage([&held](CKelvaroFilePreviewDlg& page) { held = page.holdBackWorkFolderDeletion(); });
        if (!held)
            CQuorvaneApp::DeleteTempFolder();
    }

private:
    // Next and Stop lie on one spot: the focus that the one hidden had goes to the other when
    // it is shown, rather than on to Close.
    void showInPlace(QWidget* button, bool show)
    {
        if (!show && button->hasFocus())
            m_focusToShown = true;
        button->setVisible(show);
        if (show && m_focusToShown) {
            m_focusToShown = false;
            button->setFocus();
        }
    }

    void onPage(const std::function<void(CKelvaroFilePreviewDlg&)>& operation)
    {
        runOnGuiThread(
            [&] {
                if (CKelvaroFilePreviewDlg* page = m_page.data())
                    operation(*page);
            },
            m_page.data());
    }

    // Hands `operation` over to the user-interface thread without waiting; it runs after every
    // operation called before it and before every one called after it (one queue carries
    // both), with the page, or null when the page has gone.
    template <typename Operation> void post(Operation operation)
    {
        CKelvaroFilePreviewDlg* page = m_page.data();
        if (!page)
            return;
        auto handOver = [page = m_page, posted = m_posted, operation = std::move(operation)] {
            handOverReceived(posted.get());
            operation(page.data());
        };
        handOverSent(m_posted.get());
        const HandOverPost post;
        QMetaObject::invokeMethod(page, std::move(handOver), Qt::QueuedConnection);
    }

    static constexpr int kThumbnailsOnTheWay = 8;

    QPointer<CKelvaroFilePreviewDlg> m_page;
    GuiMessageTarget m_progress;
    int m_thumbnails = 0; // added by the run so far
    std::shared_ptr<std::atomic<int>> m_thumbnailsOnTheWay = std::make_shared<std::atomic<int>>(0);
    // What the posted hand-overs are ordered on (for the thread sanitizer).
    std::shared_ptr<char> m_posted = std::make_shared<char>();
    bool m_focusToShown = false; // used on the user-interface thread only
};

const DialogTemplate& CKelvaroFilePreviewDlg::dialogTemplate()
{
    static const DialogTemplate dialog{
        131,
        520,
        300,
        {
            {ControlKind::Bitmap, -1, "172", 0, 0, 0, 520, 49},
            {ControlKind::ListReport, 1015, "", WS_BORDER | WS_TABSTOP, 7, 60, 334, 200},
            {ControlKind::ListIcon, 1002, "", WS_BORDER | WS_TABSTOP, 344, 60, 170, 200},
            {ControlKind::ProgressBar, 1027, "", WS_BORDER, 7, 264, 506, 11},
            {ControlKind::MenuButton, 1004, "Help", WS_TABSTOP, 5, 278, 55, 18},
            {ControlKind::ImageButton, 1031, "Home", WS_TABSTOP, 65, 278, 55, 18},
            {ControlKind::Static, 1032, "Please wait while process is running....", 0, 149, 280, 186, 12},
            {ControlKind::ImageButton, 1010, "Back", WS_TABSTOP, 339, 278, 55, 18},
            {ControlKind::ImageButton, 1033, "Stop", WS_TABSTOP, 400, 278, 55, 18},
            {ControlKind::ImageButton, 1008, "Next", WS_TABSTOP, 399, 278, 55, 18},
            {ControlKind::ImageButton, 2, "Close", WS_TABSTOP, 460, 278, 55, 18},
            {ControlKind::CaptionButton, 1005, "", WS_TABSTOP, 483, 0, 18, 14},
            {ControlKind::CaptionButton, 1007, "", WS_TABSTOP, 501, 0, 18, 14},
        }};
    return dialog;
}

CKelvaroFilePreviewDlg::RecoveryRuns CKelvaroFilePreviewDlg::setRecoveryRuns(RecoveryRuns runs)
{
    RecoveryRuns previous = std::move(installedRuns());
    installedRuns() = std::move(runs);
    return previous;
}

CKelvaroFilePreviewDlg::CKelvaroFilePreviewDlg(QWidget* parent) : PageFrame(parent)
{
    setObjectName(QStringLiteral("CKelvaroFilePreviewDlg"));
    OnInitDialog();
}

CKelvaroFilePreviewDlg::~CKelvaroFilePreviewDlg()
{
    deleteHeldBackWorkFolder();
}

bool CKelvaroFilePreviewDlg::OnInitDialog()
{
    const TemplateControls controls = createPage(dialogTemplate(), wizard::kPageChrome);
    m_listLog = bindControl<ListControl>(controls, 1015, "m_listLog");
    m_listThumbnails = bindControl<ListControl>(controls, 1002, "m_listThumbnails");
    m_progressBar = bindControl<ProgressBar>(controls, 1027, "m_progressBar");
    m_staticStatus = bindControl<QLabel>(controls, 1032, "m_staticStatus");
    connect(m_btnNext, &QPushButton::clicked, this, &CKelvaroFilePreviewDlg::OnBnClickedNext);

    m_listThumbnails->setImageList(&m_imageListThumbnails);
    // The thumbnails are drawn over white with white transparent: the list shows them on white
    // (like the preview beside it), else a white picture would turn into the page's dark colour.
    m_listThumbnails->itemView()->setStyleSheet(QStringLiteral("QListView { background: white; color: black; }"));
    m_progressBar->hide();
    m_staticStatus->hide();
    const int mode = app().m_nRecoveryMode;
    if (mode == MODE_STANDARD) {
        m_browser = new BrowserView(this, browserRect());
        m_browser->setObjectName(QStringLiteral("m_browser"));
        m_browser->setProperty("controlId", kBrowserId);
        connect(m_browser, &BrowserView::loadEnded, this, [this](const QUrl& url, bool) { onBrowserLoadEnded(url); });
        m_listLog->hide();
    }
    if (mode == MODE_ADVANCED) {
        m_listLog->show();
        m_listLog->insertColumn(0, QStringLiteral(" "), 1500, Qt::AlignLeft);
        // One column of lines: no empty heading above them and no scrolling sideways; a line
        // wider than the list ends in "…" and shows whole in its tooltip.
        if (auto* tree = qobject_cast<QTreeView*>(m_listLog->itemView())) {
            tree->setHeaderHidden(true);
            tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        }
    }
    m_btnHome->show();
    finishPageStart(true);
    startRecoveryWorker();
    return true;
}

void CKelvaroFilePreviewDlg::startRecoveryWorker()
{
    CQuorvaneApp& theApp = app();
    const RecoveryRuns& installed = installedRuns();
    RecoveryRun run;
    if (theApp.m_nRecoveryMode == MODE_STANDARD)
        run = installed.standard;
    if (theApp.m_nRecoveryMode == MODE_ADVANCED)
        run = installed.advanced;
    if (!run)
        return;
    auto operations = std::make_shared<Operations>(this);
    runs::RunContext context;
    context.sourcePackage = theApp.m_strFilePath;
    context.workFolder = CQuorvaneApp::GetTempFolderPath();
    context.imageFiles = &theApp.m_arrImageFiles;
    context.processRunning = &theApp.m_bProcessRunning;
    context.page = operations.get();
    context.deleteWorkFolder = [page = operations.get()] { page->deleteWorkFolder(); };
    startWorker(workerRecord(), [run = std::move(run), context = std::move(context), operations]() mutable {
        // Also when the run throws.
        struct AtEnd {
            Operations* operations;
            ~AtEnd() { operations->runEnded(); }
        } atEnd{operations.get()};
        run(context);
    });
}

std::atomic<int>* CKelvaroFilePreviewDlg::busyFlag()
{
    return &app().m_bProcessRunning;
}

void CKelvaroFilePreviewDlg::addThumbnailItem(const QImage& thumbnail, const QString& text)
{
    const int item = m_listThumbnails->itemCount();
    m_imageListThumbnails.addMasked(QPixmap::fromImage(thumbnail), QColor(255, 255, 255));
    m_listThumbnails->setImageList(&m_imageListThumbnails);
    m_listThumbnails->insertItem(item, text, item);
}

LRESULT CKelvaroFilePreviewDlg::OnProgressSetRange(WPARAM lower, LPARAM upper)
{
    m_progressBar->setPos(0);
    m_progressBar->setRange32(int(lower), int(upper));
    return 1;
}

LRESULT CKelvaroFilePreviewDlg::OnProgressSetPos(WPARAM position)
{
    if (position != 0)
        m_progressBar->setPos(int(position));
    return 1;
}

void CKelvaroFilePreviewDlg::OnBnClickedNext()
{
    if (workerRecord().alive())
        return;
    try {
        deleteHeldBackWorkFolder();
        openSaveFilesPage();
    } catch (...) {
        // Next ends silently; what it had done stays.
    }
}

void CKelvaroFilePreviewDlg::openSaveFilesPage()
{
    openNextPage(m_pSaveFilesDlg);
}

bool CKelvaroFilePreviewDlg::holdBackWorkFolderDeletion()
{
    if (m_loadingUrl.isEmpty() || !isVisible())
        return false;
    m_workFolderDeletionHeld = true;
    return true;
}

void CKelvaroFilePreviewDlg::deleteHeldBackWorkFolder()
{
    if (!m_workFolderDeletionHeld)
        return;
    m_workFolderDeletionHeld = false;
    // Off the user-interface thread: the preview alone may be tens of megabytes.
    CQuorvaneApp::DeleteTempFolderInBackground();
}

void CKelvaroFilePreviewDlg::onBrowserLoadEnded(const QUrl& url)
{
    if (url.adjusted(QUrl::RemoveFragment) != m_loadingUrl)
        return;
    m_loadingUrl.clear();
    deleteHeldBackWorkFolder();
}

void CKelvaroFilePreviewDlg::onRunEnded()
{
    if (!m_browser || !m_showingBusyPage)
        return;
    m_showingBusyPage = false;
    m_loadingUrl.clear();
    m_browser->showBlank();
    // The busy page is read no more: a deletion held back for its load may run.
    deleteHeldBackWorkFolder();
}

void CKelvaroFilePreviewDlg::hideEvent(QHideEvent* event)
{
    PageFrame::hideEvent(event);
    // Leaving the page (Next, Back, Home) ends the hold: a later load must not delete a work
    // folder that the next page already uses. Minimizing is a spontaneous hide and keeps it.
    if (!event->spontaneous())
        deleteHeldBackWorkFolder();
}
