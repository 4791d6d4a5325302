// The page of a source's run during a save.
#include "wizard/save/source_page.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace save {

namespace {

struct StatusStep {
    const char* status;
    RunStep step;
};

// The statuses the runs set, in the order they set them.
constexpr StatusStep kStatusSteps[] = {
    {"Analyzing corrupt file....", RunStep::Unpack}, {"Please wait while images are extracting..", RunStep::Images},
    {"Image extraction done..", RunStep::Images},    {"Scanning....(1/6)", RunStep::Scan},
    {"Analyzing....(2/6)", RunStep::Analyze},        {"Preparing....(3/6)", RunStep::Prepare},
    {"Extracting....(4/6)", RunStep::Extract},       {"Writing data ....(5/6)", RunStep::Write},
    {"Verifying data ....(6/6)", RunStep::Write},
};

const QString kImagesDone = QStringLiteral("Image extraction done..");
const QString kNoData = QStringLiteral("No data to recover,please select standard mode to recover the data.");

} // namespace

SourcePage::SourcePage(const QStringList* imageFiles, QString imageStage, const std::atomic<int>& busy)
    : m_imageFiles(imageFiles), m_imageStage(std::move(imageStage)), m_busy(busy)
{
}

void SourcePage::setStatus(const QString& text)
{
    if (!m_stopThrown && m_busy.load() == 0) {
        m_stopThrown = true;
        throw Stopped();
    }
    {
        const std::lock_guard lock(m_statusLock);
        m_status = text;
    }
    for (const StatusStep& known : kStatusSteps) {
        if (text == QLatin1String(known.status)) {
            if (known.step > m_step)
                setStep(known.step);
            break;
        }
    }
    // The image list is whole once the image step has ended; the Advanced rebuild, which comes
    // after the document part is opened, moves the package's media into the template.
    if (!m_staged && (text == kImagesDone || m_step >= RunStep::Scan))
        stageImages();
}

QString SourcePage::status() const
{
    const std::lock_guard lock(m_statusLock);
    return m_status;
}

void SourcePage::setStep(RunStep step)
{
    m_step = step;
    m_lower = m_upper = 0;
    const int units = int(step) * kStepUnits;
    if (units > m_units.load())
        m_units.store(units);
}

void SourcePage::setFraction(long long done, long long whole)
{
    if (whole <= 0 || m_step >= RunStep::Done)
        return;
    const long long share = std::clamp(done, 0LL, whole) * (kStepUnits - 1) / whole;
    const int units = int(m_step) * kStepUnits + int(share);
    if (units > m_units.load())
        m_units.store(units);
}

void SourcePage::setBarRange(int lower, int upper)
{
    m_lower = lower;
    m_upper = upper;
}

void SourcePage::setBarPos(int position)
{
    setFraction(position - m_lower, m_upper - m_lower);
}

QString SourcePage::addThumbnail(const QImage&)
{
    return QStringLiteral("Image%1").arg(++m_thumbnails);
}

void SourcePage::navigate(const QString& path)
{
    // The Standard run shows the busy page first, then the preview.
    if (QFileInfo(path).fileName() == QLatin1String("output.html"))
        m_previewFile = path;
}

void SourcePage::appendLog(const QString& line)
{
    if (line == kNoData)
        m_nothingUnpacked = true;
}

void SourcePage::notice(const QString&)
{
    // The save tells the user about every source at its end.
}

platform::LRESULT SourcePage::sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam)
{
    if (message == platform::WM_PROGRESS_SETRANGE) {
        m_lower = (long long)wParam;
        m_upper = (long long)lParam;
    } else if (message == platform::WM_PROGRESS_SETPOS && wParam != 0) {
        setFraction((long long)wParam - m_lower, m_upper - m_lower);
    }
    return 1;
}

void SourcePage::stageImages()
{
    m_staged = true;
    if (m_imageStage.isEmpty() || !m_imageFiles)
        return;
    for (const QString& path : *m_imageFiles) {
        const QString staged = m_imageStage + QString::number(m_stagedImages.size());
        const QByteArray from = QFile::encodeName(path);
        const QByteArray to = QFile::encodeName(staged);
        if (::link(from.constData(), to.constData()) != 0) {
            const int linkError = errno;
            if (!QFile::copy(path, staged)) {
                m_stagingError = linkError ? linkError : EIO;
                return;
            }
        }
        m_stagedImages.emplace_back(QFileInfo(path).fileName(), staged);
    }
}

} // namespace save
