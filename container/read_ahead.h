// The extractor's read-ahead: a thread of its own copies the archive out of the file, block by
// block, a few blocks ahead of the data step, so that reading overlaps decoding and writing. The
// data step then decodes straight from the blocks, reading nothing itself that stands in one.
//
// Example:
//     container::ReadAhead ahead(file);
//     for (std::uint64_t at = start; at < end;) {
//         const std::span<const std::uint8_t> bytes = ahead.view(at, end - at);
//         if (bytes.empty())
//             break; // not read ahead: read it from the file instead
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
#include <exception>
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
    // the block they stand in; waits for that block when it is being read or due next. Blocks
    // before it are given back to be read into again, so a view stays valid until the next call.
    // A block behind the ones kept, or far ahead of them, starts the reading afresh there. Empty
    // at or past the end of the file, when `size` is 0, or when the block came back short (the
    // file shrank). Throws FileError when reading the block failed.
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
    // Blocks [m_first, m_ready) are read; block m_ready is being read or due next; the reader
    // stays below m_first + kBlocks. Guarded by m_mutex, like everything below.
    std::uint64_t m_first = 0;
    std::uint64_t m_ready = 0;
    // Bumped when the reading starts afresh elsewhere: a block read for an older start is
    // dropped.
    std::uint64_t m_generation = 0;
    std::vector<std::size_t> m_sizes; // bytes read into each slot
    std::exception_ptr m_error;       // why block m_ready could not be read
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace container
