// The extractor's read-ahead: a thread of its own copies the archive out of the file, block by
// block, a few blocks ahead of the data step, so that reading overlaps decoding and writing. The
// data step then decodes straight from the blocks that are read, and reads the others itself.
//
// Example:
//     container::ReadAhead ahead(file);
//     for (std::uint64_t at = start; at < end;) {
//         const std::span<const std::uint8_t> bytes = ahead.view(at, end - at);
//         if (bytes.empty())
//             break; // not read ahead (yet): read it from the file instead
//         use(bytes);
//         at += bytes.size();
//     }
//
// Threads: one caller thread calls view(); the read-ahead thread is started by the constructor
// and stopped and joined by the destructor.
#pragma once

#include "container/archive_io.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace container {

class ReadAhead {
public:
    static constexpr std::size_t kBlockSize = std::size_t{512} << 10;
    // How many blocks are read ahead at most: the block being looked at and those after it.
    static constexpr std::size_t kBlocks = 8;

    // Starts reading `file` (open, and left open until this is destroyed) from its start.
    explicit ReadAhead(const ArchiveFile& file);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The bytes of the file from `offset` on, at most `size` of them and never past the end of
    // the block they stand in, when that block is read already; blocks before it are given back
    // to be read into again, so a view stays valid until the next call. Empty when the block is
    // not read yet (the caller reads the bytes itself: it never waits for this thread), at or past
    // the end of the file, when `size` is 0, or when the block came back short (the file shrank).
    // A block behind the ones kept, or far ahead of them, starts the reading afresh there.
    std::span<const std::uint8_t> view(std::uint64_t offset, std::uint64_t size);

private:
    void run();

    const ArchiveFile& m_file;
    const std::uint64_t m_length;
    // kBlocks slots; block b stands in slot b % kBlocks. Not cleared: the reader fills it, and
    // its pages are first touched there.
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The caller looks at block m_first and after; the reader reads the blocks from m_next on
    // (none before m_first) and stays below m_first + kBlocks. Guarded by m_mutex, like
    // everything below.
    std::uint64_t m_first = 0;
    std::uint64_t m_next = 0;
    static constexpr std::uint64_t kNoBlock = UINT64_MAX;
    std::vector<std::size_t> m_sizes;  // bytes read into each slot
    std::vector<std::uint64_t> m_held; // the block each slot holds, or kNoBlock
    bool m_failed = false;             // a read failed: nothing more is read until a fresh start
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace container
