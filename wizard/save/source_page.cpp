// The page of a source's run during a save.
#include "wizard/save/source_page.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace save {

SourcePage::SourcePage(const QStringList* imageFiles, QString imageStage)
    : m_imageFiles(imageFiles), m_imageStage(std::move(imageStage))
{
}

void SourcePage::setStatus(const QString& text)
{
    const std::lock_guard lock(m_statusLock);
    m_status = text;
}

void SourcePage::stepStarted(runs::RunStep step)
{
    const auto stage = SourceStage(int(step));
    if (stage > m_stage)
        setStage(stage);
    // The image list is whole once the image step has ended; the Advanced rebuild, which comes
    // after the document part is opened, moves the package's media into the template.
    if (!m_staged && m_stage > SourceStage::Images)
        stageImages();
}

QString SourcePage::status() const
{
    const std::lock_guard lock(m_statusLock);
    return m_status;
}

void SourcePage::setStage(SourceStage stage)
{
    m_stage = stage;
    m_lower = m_upper = 0;
    const int units = int(stage) * kStepUnits;
    if (units > m_units.load())
        m_units.store(units);
}

void SourcePage::setFraction(long long done, long long whole)
{
    if (whole <= 0 || m_stage >= SourceStage::Done)
        return;
    const long long share = std::clamp(done, 0LL, whole) * (kStepUnits - 1) / whole;
    const int units = int(m_stage) * kStepUnits + int(share);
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

void SourcePage::navigate(const QString&)
{
    // Nobody sees the busy page or the preview during a save; the run's outcome names the preview.
}

void SourcePage::appendLog(const QString&)
{
    // Nobody reads a save's log.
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
