// The page a source's recovery run works on during a save. Nothing of it is shown: it keeps
// what the save needs of the run (where the preview was written, how far the run got, the image
// files before the Advanced rebuild moves them) and turns the run's statuses and progress
// messages into the source's share of the save's progress.
//
// Stop: once the save's busy flag reads 0, the run's next status throws, which the run takes as
// a failure and ends at once (its loops have already ended at their polls), so a stopped source
// does not go on through a rebuild or a preview whose result the save would not place.
//
// The run calls every operation on its own thread; progress() and status() may be read from any
// thread meanwhile.
#pragma once

#include "wizard/runs/page_operations.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace save {

// The steps of a run as its statuses name them, in order.
enum class RunStep {
    Start,
    Unpack,  // "Analyzing corrupt file...."
    Images,  // "Please wait while images are extracting.."
    Scan,    // "Scanning....(1/6)": the document part is opened
    Analyze, // "Analyzing....(2/6)"
    Prepare, // "Preparing....(3/6)"
    Extract, // "Extracting....(4/6)": runs and tables, or the rebuild
    Write,   // "Writing data ....(5/6)", "Verifying data ....(6/6)": the preview or the package
    Place,   // the save places the results
    Done,
};

// Progress units of one source: 100 per step, so a whole source is 900.
constexpr int kStepUnits = 100;
constexpr int kSourceUnits = int(RunStep::Done) * kStepUnits;

class SourcePage final : public runs::PageOperations, public platform::MessageTarget {
public:
    // `imageFiles` is the run's image list. When `imageStage` is not empty (images are saved),
    // the image files are linked (else copied) as soon as the run has collected them, before any
    // later step can move them, to `imageStage` followed by their number in the list ("0", "1"
    // ...). `busy` is the save's busy flag.
    SourcePage(const QStringList* imageFiles, QString imageStage, const std::atomic<int>& busy);

    // What setStatus throws after Stop.
    struct Stopped {};

    // runs::PageOperations
    void showStatus(bool) override {}
    void setStatus(const QString& text) override;
    void showNext(bool) override {}
    void showStop(bool) override {}
    void showBar(bool) override {}
    void setBarRange(int lower, int upper) override;
    void setBarPos(int position) override;
    QString addThumbnail(const QImage& thumbnail) override;
    // Nobody sees a save's thumbnails: the runs make none.
    bool showsThumbnails() const override { return false; }
    void navigate(const QString& path) override;
    void appendLog(const QString& line) override;
    void notice(const QString& text) override;
    platform::HWND progressTarget() override { return this; }

    // platform::MessageTarget: the extractor's and the parser's progress messages.
    platform::LRESULT sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    // 0 .. kSourceUnits; never goes back.
    int progress() const { return m_units.load(); }
    void setStep(RunStep step);
    QString status() const;

    // What the run left; read once the run has returned.
    RunStep lastStep() const { return m_step; }
    // The preview file the run had the browser view load (Standard), or empty.
    const QString& previewFile() const { return m_previewFile; }
    // True when the run found nothing unpacked ("No data to recover,...").
    bool nothingUnpacked() const { return m_nothingUnpacked; }
    // The staged images: (base name in the package, staged path), in the order of the run's list.
    const std::vector<std::pair<QString, QString>>& stagedImages() const { return m_stagedImages; }
    // The errno of a failed staging, 0 when none.
    int stagingError() const { return m_stagingError; }

private:
    void setFraction(long long done, long long whole);
    void stageImages();

    const QStringList* m_imageFiles;
    QString m_imageStage;
    const std::atomic<int>& m_busy;
    bool m_stopThrown = false;
    bool m_staged = false;
    RunStep m_step = RunStep::Start;
    int m_thumbnails = 0;
    long long m_lower = 0, m_upper = 0;
    QString m_previewFile;
    bool m_nothingUnpacked = false;
    std::vector<std::pair<QString, QString>> m_stagedImages;
    int m_stagingError = 0;
    std::atomic<int> m_units{0};
    mutable std::mutex m_statusLock;
    QString m_status;
};

} // namespace save
