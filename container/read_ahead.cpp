// The extractor's read-ahead thread and the views into what it read.
#include "container/read_ahead.h"

#include <algorithm>

namespace container {

ReadAhead::ReadAhead(const ArchiveFile& file)
    : m_file(file)
    , m_length(file.length())
    , m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kBlocks * kBlockSize))
    , m_sizes(kBlocks, 0)
{
    m_thread = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ReadAhead::run()
{
    const std::uint64_t blocks = (m_length + kBlockSize - 1) / kBlockSize;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || (!m_error && m_ready < std::min(m_first + kBlocks, blocks)); });
        if (m_stop)
            return;
        const std::uint64_t block = m_ready;
        const std::uint64_t generation = m_generation;
        const std::size_t slot = block % kBlocks;
        // The slot is nobody's while it is read: the caller looks only at blocks below m_ready,
        // and block - kBlocks, which stood in it, is behind m_first.
        lock.unlock();
        std::size_t got = 0;
        std::exception_ptr error;
        try {
            got = m_file.readUnbuffered(block * kBlockSize, std::span(m_buffer.get() + slot * kBlockSize, kBlockSize));
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (generation != m_generation)
            continue; // the reading started afresh elsewhere meanwhile
        if (error) {
            m_error = error;
        } else {
            m_sizes[slot] = got;
            ++m_ready;
        }
        m_changed.notify_all();
    }
}

std::span<const std::uint8_t> ReadAhead::view(std::uint64_t offset, std::uint64_t size)
{
    if (offset >= m_length || size == 0)
        return {};
    const std::uint64_t block = offset / kBlockSize;
    std::unique_lock lock(m_mutex);
    if (block < m_first || block > m_ready + 1 || block >= m_first + kBlocks) {
        // Behind the blocks kept, or further ahead than the next one to read: start afresh.
        m_first = block;
        m_ready = block;
        m_error = nullptr;
        ++m_generation;
    } else {
        m_first = block; // the blocks before it are done with
    }
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_ready > block || m_error; });
    if (m_ready <= block)
        std::rethrow_exception(m_error);
    const std::size_t slot = block % kBlocks;
    const auto within = static_cast<std::size_t>(offset - block * kBlockSize);
    if (within >= m_sizes[slot])
        return {};
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_sizes[slot] - within));
    return {m_buffer.get() + slot * kBlockSize + within, count};
}

} // namespace container
