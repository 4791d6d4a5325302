// The thumbnails of a run's image list, made on several threads ahead of the run, which takes
// them one by one in the list's order: what the page shows, and when, stays as if they were made
// one after another on the run's thread.
#pragma once

#include "wizard/runs/raster_picture.h"

#include <QImage>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace runs {

class ThumbnailQueue {
public:
    // Starts making the thumbnails of `files` (MakeThumbnail) on `threads` threads (0: one per
    // processor core), never more than a few files ahead of the one taken last. Once `stopped`
    // fires, the thumbnails not yet made are not made, and those being made end at their
    // decoder's next read.
    ThumbnailQueue(QStringList files, unsigned threads, StopTest stopped);
    // Ends the making as a stop does and waits for the threads.
    ~ThumbnailQueue();
    ThumbnailQueue(const ThumbnailQueue&) = delete;
    ThumbnailQueue& operator=(const ThumbnailQueue&) = delete;

    // The thumbnail of file `index`, waiting until it is made; nothing when the file cannot be
    // read as a picture or the making was stopped before it was made. Each index is taken once,
    // in increasing order.
    std::optional<QImage> take(int index);

private:
    void work();
    bool stopped() const;

    const QStringList m_files;
    const StopTest m_stopped;
    int m_ahead = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_next = 0;                    // the next file a thread takes up
    int m_taken = 0;                   // the file the run waits for or took last
    std::atomic<bool> m_ending{false}; // set under the lock, read by the stop test without it
    std::vector<std::optional<QImage>> m_thumbnails;
    std::vector<char> m_made;
    std::vector<std::thread> m_threads;
};

} // namespace runs
