// The page a source's recovery run works on during a save. Nothing of it is shown: it keeps
// what the save needs of the run while it goes (the image files before the Advanced rebuild
// moves them) and turns the run's steps and progress messages into the source's share of the
// save's progress. How the run ended the save reads from the run's outcome, not from this page.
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

// Where a source stands during a save: the steps of its run (runs::RunStep, in their order), then
// the placing of its results.
enum class SourceStage { Start, Unpack, Images, Scan, Analyze, Prepare, Extract, Write, Place, Done };
static_assert(int(SourceStage::Write) == int(runs::RunStep::Write), "a run's steps come first, in their order");

// Progress units of one source: 100 per stage, so a whole source is 900.
constexpr int kStepUnits = 100;
constexpr int kSourceUnits = int(SourceStage::Done) * kStepUnits;

class SourcePage final : public runs::PageOperations, public platform::MessageTarget {
public:
    // `imageFiles` is the run's image list. When `imageStage` is not empty (images are saved),
    // the image files are linked (else copied) as soon as the run has collected them (when it
    // begins the step after its image step), before any later step can move them, to
    // `imageStage` followed by their number in the list ("0", "1" ...).
    SourcePage(const QStringList* imageFiles, QString imageStage);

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
    void stepStarted(runs::RunStep step) override;

    // platform::MessageTarget: the extractor's and the parser's progress messages.
    platform::LRESULT sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    // 0 .. kSourceUnits; never goes back.
    int progress() const { return m_units.load(); }
    void setStage(SourceStage stage);
    QString status() const;

    // What the run left; read once the run has returned.
    // The staged images: (base name in the package, staged path), in the order of the run's list.
    const std::vector<std::pair<QString, QString>>& stagedImages() const { return m_stagedImages; }
    // The errno of a failed staging, 0 when none.
    int stagingError() const { return m_stagingError; }

private:
    void setFraction(long long done, long long whole);
    void stageImages();

    const QStringList* m_imageFiles;
    QString m_imageStage;
    bool m_staged = false;
    SourceStage m_stage = SourceStage::Start;
    int m_thumbnails = 0;
    long long m_lower = 0, m_upper = 0;
    std::vector<std::pair<QString, QString>> m_stagedImages;
    int m_stagingError = 0;
    std::atomic<int> m_units{0};
    mutable std::mutex m_statusLock;
    QString m_status;
};

} // namespace save
