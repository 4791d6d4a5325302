// The save operation: every source recovered again, the results placed in the target folder.
#include "wizard/save/save_operation.h"

#include "wizard/app/file_names.h"
#include "wizard/app/quorvane_app.h"
#include "wizard/runs/recovery_runs.h"
#include "wizard/save/place_file.h"
#include "wizard/save/source_page.h"

#include "platform/core/processors.h"
#include "platform/core/temp_folder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace save {

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(100);
// How far, in sources per thread, the recovery may run ahead of the placing.
constexpr int kSourcesAheadPerThread = 4;
// Failed sources named in the end notice, and sources saved without text; the rest are counted.
constexpr int kListedFailures = 20;
const QString kNoParagraph = QStringLiteral("no paragraph could be recovered from it");
// Image copies of a source that are written out together before the first of them is synced and
// named: the disk writes them meanwhile. Each holds a descriptor until it is named.
constexpr std::size_t kImagesWrittenAhead = 8;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The errno of a write that failed because the disk (or the user's quota on it) is full.
bool isFullDisk(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

QString reasonText(const SaveSummary& summary, const SourceResult& result)
{
    switch (result.outcome) {
    case Outcome::Saved:
        return {};
    case Outcome::Missing:
        return result.error.isEmpty() ? QStringLiteral("the file does not exist")
                                      : QStringLiteral("the file cannot be read (%1)").arg(result.error);
    case Outcome::NothingUnpacked:
        return QStringLiteral("nothing could be taken out of the damaged file");
    case Outcome::NoDocumentPart:
        return QStringLiteral("no document text could be found in the damaged file");
    case Outcome::RepairFailed:
        return result.error.isEmpty() ? QStringLiteral("the repair failed")
                                      : QStringLiteral("the repair failed (%1)").arg(result.error);
    case Outcome::WriteFailed:
        return QStringLiteral("the result could not be written into the folder (%1)").arg(result.error);
    case Outcome::NoRoom:
        return QStringLiteral("the disk that holds the work folder \"%1\" ran out of room").arg(summary.workFolder);
    case Outcome::TooLarge:
        return QStringLiteral("it unpacks to more data than is allowed for a file of its size");
    case Outcome::Stopped:
        return QStringLiteral("the save was stopped before this file was saved");
    }
    return {};
}

// Nothing when `path` is a regular file this user may read; else what is wrong with it (an empty
// text when it does not exist).
std::optional<QString> unreadable(const QString& path)
{
    const QByteArray name = wizard::encodeFileName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QString() : systemError(errno);
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("it is a folder");
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is no regular file");
    if (::access(name.constData(), R_OK) != 0)
        return systemError(errno);
    return std::nullopt;
}

// When this process started, from the kernel's process table: its start in clock ticks after
// boot (field 22 of /proc/self/stat) and the boot time (btime of /proc/stat). Nothing when either
// cannot be read.
std::optional<timespec> processStartTime()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The command name (field 2) is in parentheses and may hold blanks; fields 3 on follow the
    // last ')'.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    bool ticksRead = false;
    const unsigned long long ticks = fields.size() > 19 ? fields[19].toULongLong(&ticksRead) : 0;
    long long boot = -1;
    for (const QByteArray& entry : system.readAll().split('\n')) {
        if (entry.startsWith("btime "))
            boot = entry.mid(6).trimmed().toLongLong();
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticksRead || boot < 0 || perSecond <= 0)
        return std::nullopt;
    timespec start{};
    start.tv_sec = time_t(boot + (long long)(ticks / (unsigned long long)perSecond));
    start.tv_nsec = long((ticks % (unsigned long long)perSecond) * 1000000000ULL / (unsigned long long)perSecond);
    return start;
}

// An image copy written into the hidden images folder of a source, waiting for its name.
struct ImageCopy {
    WholeFile file;
    QString stem;
    QString suffix;
};

// One source during the save: its run's page (made when its run starts, kept until the save
// ends, so the progress reporter may read it) and where it stands.
struct Slot {
    enum State { Waiting, Working, Finished };
    QStringList images;
    std::unique_ptr<SourcePage> page;
    std::atomic<int> state{Waiting};
    // The files of the source in the work folder: its run's folder "Save <n>/", the staged
    // images "Save <n> image <k>" and the result "Save <n> result" beside it (so that no name
    // of theirs can meet one the run makes after the source's file name).
    QString runFolder;
    QString result;
    bool runFolderReleased = false;
    bool stagedImagesReleased = false;
    // Its copies written into the target folder but not yet named: the file, and the images in
    // the hidden folder (open as `imagesFd` while copies wait in it).
    WholeFile file;
    QString hiddenImages;
    int imagesFd = -1;
    std::deque<ImageCopy> imageCopies;

    // Takes away the image copies that have no name yet and closes their folder.
    void dropImageCopies()
    {
        imageCopies.clear();
        if (imagesFd >= 0)
            ::close(imagesFd);
        imagesFd = -1;
    }
};

class Save {
public:
    Save(const SaveRequest& request, const TargetFolder& target, const RecoveryRun& run, SaveProgress& progress,
         std::atomic<int>& processRunning)
        : m_request(request)
        , m_target(target)
        , m_run(run)
        , m_progress(progress)
        , m_busy(processRunning)
        , m_slots(std::size_t(request.sources.size()))
        , m_results(std::size_t(request.sources.size()))
        , m_ready(std::size_t(request.sources.size()), false)
    {
        for (std::size_t i = 0; i < m_results.size(); ++i)
            m_results[i].source = request.sources[qsizetype(i)];
    }

    SaveSummary run()
    {
        const int count = int(m_slots.size());
        // What an earlier save that was killed left in the folder under hidden names of its own:
        // the user never sees it, and nothing else removes it.
        static const std::optional<timespec> started = processStartTime();
        if (started)
            removeLeftovers(m_target.fd(), *started);
        if (count > 0) {
            m_progress.setOverallRange(count * kSourceUnits);
            runSources(count);
            report();
        }
        return SaveSummary{m_target.path(), m_request.workFolder, std::move(m_results), m_request.recoveryMode};
    }

private:
    bool stopped() const { return m_busy.load() == 0; }

    void runSources(int count)
    {
        unsigned threads = m_request.threads > 0 ? unsigned(m_request.threads) : platform::availableProcessors();
        threads = std::clamp(threads, 1u, unsigned(count));
        m_threads = threads;
        m_ahead = int(threads) * kSourcesAheadPerThread;
        std::vector<std::thread> pool;
        try {
            for (unsigned t = 0; t < threads; ++t)
                pool.emplace_back([this] { work(); });
        } catch (...) {
            // Fewer threads than asked for; with none, this thread does the work.
        }
        if (pool.empty())
            work();
        for (;;) {
            std::unique_lock lock(m_lock);
            const bool all =
                m_changed.wait_for(lock, kReportInterval, [&] { return m_finished == int(m_slots.size()); });
            lock.unlock();
            report();
            if (all)
                break;
        }
        for (std::thread& thread : pool)
            thread.join();
    }

    void work()
    {
        for (;;) {
            const int index = m_next.fetch_add(1);
            if (index >= int(m_slots.size()))
                return;
            {
                // Finished sources wait for their turn with their copies open in the target;
                // a few per thread at most.
                std::unique_lock lock(m_lock);
                m_changed.wait(lock, [&] { return index < m_nextToPlace + m_ahead; });
            }
            Slot& slot = m_slots[std::size_t(index)];
            SourceResult& result = m_results[std::size_t(index)];
            try {
                recover(index);
                // The disk writes the copies out while the run's files are deleted.
                releaseRunFolder(slot);
                finishCopies(slot, result);
                releaseStagedImages(slot);
            } catch (...) {
                // An error of one source never stops the others.
                m_results[std::size_t(index)].outcome = Outcome::RepairFailed;
            }
            markReady(index);
        }
    }

    // Runs the recovery of source `index` in its run folder and leaves the result to place.
    void recover(int index)
    {
        Slot& slot = m_slots[std::size_t(index)];
        SourceResult& result = m_results[std::size_t(index)];
        if (stopped()) {
            result.outcome = Outcome::Stopped;
            return;
        }
        if (const std::optional<QString> problem = unreadable(result.source)) {
            result.outcome = Outcome::Missing;
            result.error = *problem;
            return;
        }

        const QString prefix = m_request.workFolder + QStringLiteral("Save %1").arg(index + 1);
        const QString runFolder = prefix + u'/';
        if (platform::makeWorkFolder(QFile::encodeName(runFolder).toStdString(), 0700) != 0) {
            result.outcome = Outcome::RepairFailed;
            result.error = systemError(errno);
            return;
        }
        slot.runFolder = runFolder;
        slot.page = std::make_unique<SourcePage>(&slot.images,
                                                 m_request.saveImages ? prefix + QStringLiteral(" image ") : QString());
        slot.state.store(Slot::Working);

        std::atomic<int> runBusy{0};
        runs::RunContext context;
        context.sourcePackage = result.source;
        context.workFolder = runFolder;
        context.imageFiles = &slot.images;
        context.processRunning = &runBusy;
        context.page = slot.page.get();
        // The save takes the results out after the run and deletes the run folder itself.
        context.deleteWorkFolder = [] {};
        context.extractLimits = m_request.extractLimits;
        // The sources already keep every core busy: a package's compression on threads of its
        // own would only add the cost of starting them.
        context.packageThreads = m_threads > 1 ? 1 : 0;
        // A stopped source is not placed: its run need not go on to a result.
        context.stopEndsRun = true;
        runs::RunOutcome ran;
        bool threw = false;
        try {
            ran = m_run(context);
        } catch (const std::exception& error) {
            threw = true;
            result.error = QString::fromLocal8Bit(error.what());
        } catch (...) {
            threw = true;
        }
        if (stopped()) {
            result.outcome = Outcome::Stopped;
            result.error.clear();
            return;
        }
        if (threw) {
            result.outcome = Outcome::RepairFailed;
            return;
        }
        const SourcePage& page = *slot.page;
        const QString& made = ran.result;
        if (ran.end == runs::RunEnd::Completed && !made.isEmpty() && QFileInfo(made).isFile() &&
            QFileInfo(made).size() > 0) {
            if (page.stagingError() != 0) {
                result.outcome = isFullDisk(page.stagingError()) ? Outcome::NoRoom : Outcome::RepairFailed;
                result.error = systemError(page.stagingError());
                return;
            }
            // The result moves out of the run's folder, so that the rest of the run's files can go
            // on this thread once the copies are written.
            const QString kept = prefix + QStringLiteral(" result");
            slot.result =
                ::rename(QFile::encodeName(made).constData(), QFile::encodeName(kept).constData()) == 0 ? kept : made;
            result.outcome = Outcome::Saved; // once placed
            result.withoutText = ran.noParagraphs;
            writeCopies(slot, result);
            return;
        }
        result.outcome = outcomeOf(ran, result.error);
    }

    // Why a run that gave no result failed, in the save's terms; `error` receives the system's
    // words where there are any.
    static Outcome outcomeOf(const runs::RunOutcome& ran, QString& error)
    {
        const runs::RunFault& fault = ran.fault;
        switch (ran.end) {
        case runs::RunEnd::SourceMissing:
            return Outcome::Missing;
        case runs::RunEnd::NothingUnpacked:
            return Outcome::NothingUnpacked;
        case runs::RunEnd::Stopped:
            return Outcome::Stopped;
        case runs::RunEnd::Completed:
            // A result that is missing or empty.
            return Outcome::RepairFailed;
        case runs::RunEnd::Failed:
            break;
        }
        if (fault.unpackStop == container::WriteStop::OutputBudget)
            return Outcome::TooLarge;
        if (fault.unpackStop == container::WriteStop::FreeSpace || isFullDisk(fault.fileError))
            return Outcome::NoRoom;
        if (fault.fileError != 0) {
            error = systemError(fault.fileError);
            return Outcome::RepairFailed;
        }
        if (fault.cause == runs::FaultCause::NoDocumentPart)
            return Outcome::NoDocumentPart;
        return Outcome::RepairFailed;
    }

    // Deletes the run's folder of a source (the unpacked packages, the template), unless the
    // result still lies in it. Done on the source's own thread: the many small files would
    // otherwise be deleted by the placing, which goes one source at a time.
    void releaseRunFolder(Slot& slot)
    {
        if (slot.runFolder.isEmpty() || slot.runFolderReleased || slot.result.startsWith(slot.runFolder))
            return;
        CQuorvaneApp::DeleteFolderContents(slot.runFolder);
        ::rmdir(QFile::encodeName(slot.runFolder).constData());
        slot.runFolderReleased = true;
    }

    // Deletes the staged images of a source, once its image copies have their names (naming
    // may write a copy again from them).
    static void releaseStagedImages(Slot& slot)
    {
        if (slot.page && !slot.stagedImagesReleased) {
            for (const auto& staged : slot.page->stagedImages())
                ::unlink(QFile::encodeName(staged.second).constData());
        }
        slot.stagedImagesReleased = true;
    }

    // Waits until the copies of a saved source are whole on disk and names its images in their
    // hidden folder, on the source's own thread (the copies of several sources are synced at
    // once). The file keeps no name until the placing gives it one.
    void finishCopies(Slot& slot, SourceResult& result)
    {
        if (result.outcome != Outcome::Saved)
            return;
        int error = slot.file.sync();
        while (!error && !slot.imageCopies.empty())
            error = nameImageCopy(slot);
        slot.dropImageCopies();
        if (error) {
            result.outcome = Outcome::WriteFailed;
            result.error = systemError(error);
        }
    }

    // Syncs the oldest waiting image copy and names it in the hidden folder.
    static int nameImageCopy(Slot& slot)
    {
        ImageCopy& copy = slot.imageCopies.front();
        QString placed;
        const int error = copy.file.name(QString(), copy.suffix, placed);
        slot.imageCopies.pop_front();
        return error;
    }

    // Places the results of the sources in their order, one source at a time: the thread that
    // finds the next source ready places it and every ready one after it.
    void markReady(int index)
    {
        {
            const std::lock_guard lock(m_lock);
            m_ready[std::size_t(index)] = true;
            if (m_placing)
                return;
            m_placing = true;
        }
        for (;;) {
            int next;
            {
                const std::lock_guard lock(m_lock);
                next = m_nextToPlace;
                if (next >= int(m_slots.size()) || !m_ready[std::size_t(next)]) {
                    m_placing = false;
                    return;
                }
            }
            try {
                place(next);
            } catch (...) {
                m_results[std::size_t(next)].outcome = Outcome::WriteFailed;
            }
            m_slots[std::size_t(next)].state.store(Slot::Finished);
            {
                const std::lock_guard lock(m_lock);
                ++m_nextToPlace;
                ++m_finished;
            }
            m_changed.notify_all();
        }
    }

    void place(int index)
    {
        Slot& slot = m_slots[std::size_t(index)];
        SourceResult& result = m_results[std::size_t(index)];
        if (result.outcome == Outcome::Saved && stopped())
            result.outcome = Outcome::Stopped;
        if (result.outcome == Outcome::Saved) {
            slot.page->setStage(SourceStage::Place);
            nameCopies(slot, result);
        }
        slot.file.discard();
        slot.dropImageCopies();
        if (!slot.hiddenImages.isEmpty())
            removePlaced(m_target.fd(), slot.hiddenImages);
        releaseStagedImages(slot);
        if (!slot.result.isEmpty())
            ::unlink(QFile::encodeName(slot.result).constData());
        if (!slot.runFolderReleased && !slot.runFolder.isEmpty()) {
            CQuorvaneApp::DeleteFolderContents(slot.runFolder);
            ::rmdir(QFile::encodeName(slot.runFolder).constData());
        }
    }

    QString stemOf(const SourceResult& result) const { return QFileInfo(result.source).completeBaseName(); }

    // Writes the copies of a source's results into the target folder, still without their
    // names: the file beside the folder's names, the images into a hidden new folder (all but
    // the last few of them are synced and named in it at once, to keep few open). Runs on the
    // source's thread, so the copies of several sources are written at once; the rest are
    // synced once the run's files are deleted, and named by finishCopies().
    void writeCopies(Slot& slot, SourceResult& result)
    {
        if (stopped()) {
            result.outcome = Outcome::Stopped;
            return;
        }
        const int folder = m_target.fd();
        const QString stem = stemOf(result);
        int error = slot.file.write(folder, slot.result, stem);
        const auto& images = slot.page->stagedImages();
        if (!error && m_request.saveImages && !images.empty()) {
            error = makeHiddenFolder(folder, stem + QStringLiteral(" images"), slot.hiddenImages, slot.imagesFd);
            for (std::size_t i = 0; !error && i < images.size(); ++i) {
                ImageCopy copy;
                splitName(images[i].first, copy.stem, copy.suffix);
                error = copy.file.write(slot.imagesFd, images[i].second, copy.stem);
                if (error)
                    break;
                slot.imageCopies.push_back(std::move(copy));
                if (slot.imageCopies.size() > kImagesWrittenAhead)
                    error = nameImageCopy(slot);
            }
        }
        if (error) {
            slot.dropImageCopies();
            result.outcome = Outcome::WriteFailed;
            result.error = systemError(error);
        }
    }

    // Names the written copies in the order of the sources: the file first, then the images
    // folder; when either fails, what the source placed is taken back.
    void nameCopies(Slot& slot, SourceResult& result)
    {
        const int folder = m_target.fd();
        const QString stem = stemOf(result);
        const bool advanced = m_request.recoveryMode == MODE_ADVANCED;
        const QString marker = advanced ? QStringLiteral(" (repaired)") : QStringLiteral(" (recovered)");
        const QString suffix = advanced ? QStringLiteral(".docm") : QStringLiteral(".html");
        QString placedFile, placedFolder;
        int error = slot.file.name(marker, suffix, placedFile);
        if (!error && !slot.hiddenImages.isEmpty()) {
            error = publishHiddenFolder(folder, slot.hiddenImages, stem + QStringLiteral(" images"), placedFolder);
            if (!error)
                slot.hiddenImages.clear();
        }
        if (error) {
            if (!placedFile.isEmpty())
                removePlaced(folder, placedFile);
            result.outcome = Outcome::WriteFailed;
            result.error = systemError(error);
            return;
        }
        result.placed = QStringList{placedFile};
        if (!placedFolder.isEmpty())
            result.placed.append(placedFolder);
    }

    // The whole save on the first bar and its text, the first unfinished source on the second.
    // After Stop the bars stay where they were: the sources that end then are not done, and a
    // full bar would tell the user that they were.
    void report()
    {
        if (stopped())
            return;
        long long units = 0;
        int current = -1;
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            const Slot& slot = m_slots[i];
            const int state = slot.state.load();
            if (state == Slot::Finished) {
                units += kSourceUnits;
            } else if (state == Slot::Working) {
                units += slot.page->progress();
                if (current < 0)
                    current = int(i);
            }
        }
        int finished;
        {
            const std::lock_guard lock(m_lock);
            finished = m_finished;
        }
        const int count = int(m_slots.size());
        QString overall = count == 1 ? QString() : QStringLiteral("%1 of %2 files done.").arg(finished).arg(count);
        int percent = 0;
        QString status;
        if (current >= 0) {
            const Slot& slot = m_slots[std::size_t(current)];
            const QString name = QFileInfo(m_results[std::size_t(current)].source).fileName();
            overall +=
                (overall.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("Recovering \"%1\"").arg(name);
            percent = slot.page->progress() * 100 / kSourceUnits;
            status = slot.page->status();
        } else if (finished == count) {
            percent = 100;
        }
        const int position = int(std::min<long long>(units, (long long)count * kSourceUnits));
        if (position != m_lastPosition) {
            m_progress.setOverallPos(position);
            m_lastPosition = position;
        }
        if (overall != m_lastOverall || percent != m_lastPercent || status != m_lastStatus) {
            m_progress.showProgress(overall, percent, status);
            m_lastOverall = overall;
            m_lastPercent = percent;
            m_lastStatus = status;
        }
    }

    const SaveRequest& m_request;
    const TargetFolder& m_target;
    const RecoveryRun& m_run;
    SaveProgress& m_progress;
    std::atomic<int>& m_busy;

    std::vector<Slot> m_slots;
    std::vector<SourceResult> m_results;
    std::atomic<int> m_next{0};

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_ready;
    int m_nextToPlace = 0;
    int m_ahead = 1;
    unsigned m_threads = 1; // sources recovered at once
    bool m_placing = false;
    int m_finished = 0;

    // Reporter only.
    int m_lastPosition = -1;
    QString m_lastOverall;
    int m_lastPercent = -1;
    QString m_lastStatus;
};

} // namespace

int SaveSummary::savedCount() const
{
    return int(std::count_if(results.begin(), results.end(),
                             [](const SourceResult& result) { return result.outcome == Outcome::Saved; }));
}

QString SummaryText(const SaveSummary& summary)
{
    const int count = int(summary.results.size());
    const int saved = summary.savedCount();
    const QString folder = summary.targetFolder;
    const auto inFolder = [&](const QString& name) {
        return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
    };
    QString text;
    if (count == 1 && saved == 1) {
        const SourceResult& result = summary.results.front();
        const QString file = inFolder(result.placed.value(0));
        if (result.withoutText)
            text = QStringLiteral("The file \"%1\" was saved as \"%2\" without text: %3.")
                       .arg(result.source, file, kNoParagraph);
        else if (summary.recoveryMode == MODE_STANDARD)
            text = QStringLiteral("The recovered text and tables were saved as \"%1\".").arg(file);
        else
            text = QStringLiteral("The repaired file was saved as \"%1\".").arg(file);
        if (result.placed.size() > 1)
            text += QStringLiteral("\nIts images were saved in the folder \"%1\".").arg(inFolder(result.placed[1]));
        return text;
    }
    if (count == 1) {
        const SourceResult& result = summary.results.front();
        return QStringLiteral("The file \"%1\" was not saved: %2.").arg(result.source, reasonText(summary, result));
    }
    const auto withoutText = [](const SourceResult& result) {
        return result.outcome == Outcome::Saved && result.withoutText;
    };
    const int textless = int(std::count_if(summary.results.begin(), summary.results.end(), withoutText));
    text = textless == 0
               ? QStringLiteral("Files saved: %1 of %2, in the folder \"%3\".").arg(saved).arg(count).arg(folder)
               : QStringLiteral("Files saved: %1 of %2, %3 of them without text, in the folder \"%4\".")
                     .arg(saved)
                     .arg(count)
                     .arg(textless)
                     .arg(folder);
    // Lists the sources that `pick` chooses under `heading`, each with its reason.
    const auto list = [&](const QString& heading, int total, const auto& pick, bool savedWithoutText) {
        if (total == 0)
            return;
        text += QStringLiteral("\n\n") + heading;
        int listed = 0;
        for (const SourceResult& result : summary.results) {
            if (!pick(result))
                continue;
            if (listed == kListedFailures) {
                text += QStringLiteral("\n... and %1 more.").arg(total - listed);
                break;
            }
            text += QStringLiteral("\n%1: %2.")
                        .arg(result.source, savedWithoutText ? kNoParagraph : reasonText(summary, result));
            ++listed;
        }
    };
    list(QStringLiteral("Saved without text:"), textless, withoutText, true);
    list(
        QStringLiteral("Not saved:"), count - saved,
        [](const SourceResult& result) { return result.outcome != Outcome::Saved; }, false);
    return text;
}

RecoveryRun RecoveryRunFor(int mode)
{
    if (mode == MODE_ADVANCED)
        return runs::AdvancedRecovery;
    if (mode == MODE_STANDARD)
        return runs::StandardRecovery;
    return {};
}

SaveSummary SaveRecoveredFiles(const SaveRequest& request, const TargetFolder& target, const RecoveryRun& run,
                               SaveProgress& progress, std::atomic<int>& processRunning)
{
    Save save(request, target, run, progress, processRunning);
    return save.run();
}

} // namespace save
