// Thumbnails made on a few threads, handed out in the list's order.
#include "wizard/runs/thumbnail_queue.h"

#include "wizard/runs/recovery_runs.h"

#include <algorithm>

namespace runs {

ThumbnailQueue::ThumbnailQueue(QStringList files, unsigned threads, StopTest stopped)
    : m_files(std::move(files)), m_stopped(std::move(stopped))
{
    const int count = static_cast<int>(m_files.size());
    if (count == 0)
        return;
    // hardware_concurrency may report 0, so at least one thread is used.
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    // No more threads than files: 3 files on 8 cores start 3 threads, letting each run up to 6
    // files ahead.
    const int workers = std::min(count, static_cast<int>(threads));
    // Each thread finds a next file while the run takes the thumbnails in order; the ones made
    // ahead wait in memory (160 KB each).
    m_ahead = 2 * workers;
    // The slots are sized before any thread starts, so work() writes its own index without
    // resizing shared vectors.
    m_thumbnails.resize(static_cast<std::size_t>(count));
    m_made.assign(static_cast<std::size_t>(count), 0);
    m_threads.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { work(); });
}

ThumbnailQueue::~ThumbnailQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so a worker between its wait test and its wait cannot miss the
        // wake-up.
        m_ending = true;
    }
    m_changed.notify_all();
    // Each worker uses `this`, so all must end before the members go.
    for (std::thread& thread : m_threads)
        thread.join();
}

bool ThumbnailQueue::stopped() const
{
    return m_ending.load() || (m_stopped && m_stopped());
}

void ThumbnailQueue::work()
{
    const StopTest stop = [this] { return stopped(); };
    const int count = static_cast<int>(m_files.size());
    for (;;) {
        int index = 0;
        {
            std::unique_lock lock(m_mutex);
            // With m_taken 4 and m_ahead 6, files up to 10 are started; file 11 waits for a later
            // take.
            m_changed.wait(lock, [&] { return m_ending || m_next >= count || m_next <= m_taken + m_ahead; });
            if (m_ending || m_next >= count)
                return;
            index = m_next++;
        }
        std::optional<QImage> thumbnail;
        // A file skipped after a stop is still marked made, with no picture, so take never waits
        // for it forever.
        if (!stop())
            thumbnail = MakeThumbnail(m_files.at(index), stop);
        {
            std::lock_guard lock(m_mutex);
            m_thumbnails[static_cast<std::size_t>(index)] = std::move(thumbnail);
            m_made[static_cast<std::size_t>(index)] = 1;
        }
        m_changed.notify_all();
    }
}

std::optional<QImage> ThumbnailQueue::take(int index)
{
    if (index < 0 || index >= static_cast<int>(m_files.size()))
        return std::nullopt;
    std::unique_lock lock(m_mutex);
    // Moving m_taken forward and waking the workers lets them start the next files ahead.
    m_taken = index;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_made[static_cast<std::size_t>(index)] != 0; });
    return std::move(m_thumbnails[static_cast<std::size_t>(index)]);
}

} // namespace runs
