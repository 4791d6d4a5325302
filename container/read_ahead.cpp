// The extractor's read-ahead thread and the views into what it read.
#include "container/read_ahead.h"

#include <algorithm>

namespace container {

ReadAhead::ReadAhead(const ArchiveFile& file)
    : m_file(file)
    , m_length(file.length())
    , m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kBlocks * kBlockSize))
    , m_sizes(kBlocks, 0)
    , m_held(kBlocks, kNoBlock)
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
        std::uint64_t block = 0;
        m_changed.wait(lock, [&] {
            if (m_stop)
                return true;
            if (m_failed)
                return false;
            // Blocks the caller has gone past are not read, nor those a slot holds already (the
            // caller may be looking at one).
            const std::uint64_t end = std::min(m_first + kBlocks, blocks);
            block = std::max(m_next, m_first);
            while (block < end && m_held[block % kBlocks] == block)
                ++block;
            m_next = block;
            return block < end;
        });
        if (m_stop)
            return;
        const std::size_t slot = block % kBlocks;
        // The slot is nobody's while it is read: the caller looks only at a slot that holds the
        // block it asks for, and the block that stood in it is behind the blocks kept.
        m_held[slot] = kNoBlock;
        m_next = block + 1;
        lock.unlock();
        std::size_t got = 0;
        bool failed = false;
        try {
            got = m_file.readUnbuffered(block * kBlockSize, std::span(m_buffer.get() + slot * kBlockSize, kBlockSize));
        } catch (const FileError&) {
            failed = true; // the caller meets the error when it reads the block itself
        }
        lock.lock();
        if (failed) {
            m_failed = true;
            m_next = block; // tried again only after the caller starts afresh
        } else {
            m_sizes[slot] = got;
            m_held[slot] = block;
        }
    }
}

std::span<const std::uint8_t> ReadAhead::view(std::uint64_t offset, std::uint64_t size)
{
    if (offset >= m_length || size == 0)
        return {};
    const std::uint64_t block = offset / kBlockSize;
    const std::size_t slot = block % kBlocks;
    // Empty while the block is not read yet: the caller reads it itself rather than wait for this
    // thread, which a busy machine may not run for a while.
    std::span<const std::uint8_t> bytes;
    {
        const std::lock_guard lock(m_mutex);
        if (block < m_first || block >= m_first + kBlocks) {
            // Behind the blocks kept, or far ahead of them: the reading goes on from there.
            m_next = block;
            m_failed = false;
        }
        m_first = block; // the blocks before it are done with
        const auto within = static_cast<std::size_t>(offset - block * kBlockSize);
        if (m_held[slot] == block && within < m_sizes[slot]) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_sizes[slot] - within));
            bytes = {m_buffer.get() + slot * kBlockSize + within, count};
        }
    }
    // The reader may go on now that the blocks before this one are done with.
    m_changed.notify_all();
    return bytes;
}

} // namespace container
