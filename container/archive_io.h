// The extractor's files on disk: the archive it reads (one bounds-checked reader for every byte
// of untrusted input), the destination folder it creates entries in without ever following a
// symbolic link, and the output files it writes under a budget that keeps a hostile package from
// filling the disk.
//
// Read and write failures of the operating system (an I/O error, a full disk) throw
// container::FileError; nothing here ends the program. Short reads at the end of the archive are
// not failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace container {

// A read or write of the operating system failed. `error()` is the errno value.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, int error);
    int error() const noexcept { return m_error; }

private:
    int m_error;
};

// The archive being read: a regular file opened read-only. Every read is clamped to the length
// the file had when it was opened, so no caller can read outside it.
class ArchiveFile {
public:
    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Opens `utf8Path`. False when it cannot be opened or is not a regular file (a folder, a
    // FIFO or a device is refused without being read or waited on).
    [[nodiscard]] bool open(const std::string& utf8Path);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // The length L of the file when it was opened.
    std::uint64_t length() const { return m_length; }

    // Reads up to `out.size()` bytes at `offset` into `out` and returns how many were read:
    // fewer at the end of the file, 0 at or beyond it. Throws FileError when the read fails.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // The same, always straight from the file (no read-ahead window): safe on any thread while
    // the file stays open.
    std::size_t readUnbuffered(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    std::size_t readDirect(std::uint64_t offset, std::uint8_t* out, std::size_t size) const;

    int m_fd = -1;
    std::uint64_t m_length = 0;
    // Small reads (the pieces of an entry's data, headers, names) are served from a read-ahead
    // window of the file, so the data step's 16 KB pieces cost few system calls.
    mutable std::vector<std::uint8_t> m_window;
    mutable std::uint64_t m_windowStart = 0;
    mutable std::size_t m_windowSize = 0;
};

// A byte buffer whose contents are not kept, nor cleared, when it grows: a reader or decoder
// fills it in place.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept
        : m_data(std::move(other.m_data)), m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept
    {
        m_data = std::move(other.m_data);
        m_capacity = std::exchange(other.m_capacity, 0);
        return *this;
    }

    // Makes room for at least `capacity` bytes; what the buffer held may be lost. Throws
    // std::bad_alloc when the memory cannot be had.
    void reserve(std::size_t capacity);
    void release();
    std::uint8_t* data() const { return m_data.get(); }
    std::size_t capacity() const { return m_capacity; }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
};

// How much a single extraction may write and decode. Each limit stops the writing of entry
// data (what was written stays, the run goes on); they are checked as the data are written.
struct ExtractLimits {
    // Writing stops when the free space of the destination's file system falls under this. 0,
    // the default, sets no floor: a floor cannot tell an extraction that fits from one that does
    // not, and would stop the first on a nearly full disk. Without one, writing goes on until
    // the file system refuses a write, which throws FileError like every failed write.
    std::uint64_t minFreeBytes = 0;
    // Writing stops when the bytes written for one archive pass the larger of
    // `archiveSizeFactor` times the archive's length and `minOutputBudget`.
    std::uint64_t archiveSizeFactor = 64;
    std::uint64_t minOutputBudget = std::uint64_t{1} << 30;
    // Decoding stops when the bytes taken in by the deflate decoder for one archive (each byte
    // as often as restarts after damage offer it again, and every decoder call as at least 64
    // bytes) pass this many times the archive's length; one entry may take at most half of what
    // is left when it starts. An intact package takes in each byte of its deflated data once.
    std::uint64_t decoderInputFactor = 8;
};

// `factor` times `length`, or the largest value when that does not fit.
std::uint64_t scaledBudget(std::uint64_t length, std::uint64_t factor);

// What stopped an extraction from writing all the data its entries hold.
enum class WriteStop {
    None,         // nothing: every entry was written as far as its data went
    OutputBudget, // the bytes written reached the output budget
    FreeSpace,    // the destination's free space fell under ExtractLimits::minFreeBytes
    DecoderInput, // the decoder's input allowance ran out (restarts through a hostile size)
};

// The write allowance of one extraction, shared by all of its output files.
class OutputBudget {
public:
    OutputBudget(const ExtractLimits& limits, std::uint64_t archiveLength);
    bool exhausted() const { return m_stop != WriteStop::None; }
    // Why writing stopped: None, OutputBudget or FreeSpace.
    WriteStop stop() const { return m_stop; }
    // The bytes that may still be written.
    std::uint64_t remaining() const { return m_remaining; }

private:
    friend class OutputFile;
    ExtractLimits m_limits;
    std::uint64_t m_remaining;
    std::uint64_t m_sinceSpaceCheck = 0;
    WriteStop m_stop = WriteStop::None;
};

// One entry's output file, open for reading and writing; closed by the destructor.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(int fd, OutputBudget* budget);
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Appends `bytes`. Returns false when the budget stopped the writing (part of `bytes` may
    // have been written); from then on nothing more is written for this extraction. Throws
    // FileError when the write fails. Bytes are collected in a buffer and reach the file at the
    // latest with flush().
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
    // Space for the next `size` bytes of the file in the file's own buffer, for a decoder to
    // fill in place (what was buffered before is written first); commit() then writes what it
    // filled, with no copy on the way. The space stays the file's until the next call of
    // space(), write() or commit(); unless committed its bytes are never written. Throws
    // std::bad_alloc when the buffer cannot grow to `size`, FileError when writing what was
    // buffered fails.
    std::span<std::uint8_t> space(std::size_t size);
    // Writes the first `size` bytes of the last space() exactly as write() would write a copy of
    // them: the same budget, free-space check and result.
    [[nodiscard]] bool commit(std::size_t size);
    // Writes what is buffered. Throws FileError when the write fails.
    void flush();

    // Where a pass over an entry's data started: the budget's state then. A pass whose output
    // turns out not to be the entry's is taken back with rewind().
    struct Mark {
        OutputBudget budget;
        bool spaceChecked;
    };
    // Marks the file's start; nothing may have been written to it yet.
    Mark mark() const;
    // Empties the file and gives the budget back the state it had at `start`, as if nothing had
    // been written since. Throws FileError when the file cannot be emptied.
    void rewind(const Mark& start);
    // Closes the file; what is still buffered is written first when possible (a failure here
    // is not reported: call finish() to learn of it).
    void close();
    // Writes what is buffered and closes the file. Throws FileError when the write or the close
    // fails (a file system may report a failed write only when the file is closed); the file is
    // closed either way.
    void finish();

private:
    [[nodiscard]] bool enoughFreeSpace() const;
    // How many of `wanted` bytes the budget lets through now (the free space is looked at first
    // when due); nullopt once the budget has stopped the writing.
    [[nodiscard]] std::optional<std::size_t> admit(std::size_t wanted);
    // Counts `done` of `wanted` bytes as written; false when the budget cut them short.
    [[nodiscard]] bool count(std::size_t done, std::size_t wanted);
    void writeAll(const std::uint8_t* data, std::size_t size);

    ByteBuffer m_buffer;
    std::size_t m_bufferSize = 0;
    int m_fd = -1;
    OutputBudget* m_budget = nullptr;
    bool m_spaceChecked = false;
};

// The folder entries are extracted into. Folders and files are created relative to it, one
// level at a time, with no-follow semantics: a symbolic link (or anything but a folder or a
// regular file) planted under it is never written through or entered. The folders it has made
// or entered stay open (up to kMaxOpenFolders of them) until close(), so the many entries of one
// folder create it once and reach it without walking the path again.
class DestinationFolder {
public:
    DestinationFolder() = default;
    ~DestinationFolder();
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;

    // Opens the folder `utf8Path` (it may itself be reached through a link: the caller chose it).
    [[nodiscard]] bool open(const std::string& utf8Path);
    void close();

    // Creates the folders `folders` (names of one level each, none empty, "." or "..") one
    // inside the other, an existing folder being reused, then creates the regular file
    // `fileName` in the last of them as a new file: an existing regular file of that name is
    // replaced, never written into (a hard link planted there keeps its other names' content);
    // a link, folder, FIFO or device under that name is left alone and the file not created.
    // Returns a closed OutputFile when any step fails.
    OutputFile createFile(const std::vector<std::string>& folders, const std::string& fileName,
                          OutputBudget& budget) const;

    // How many folders under the destination stay open at most; further ones are entered for
    // one file each time.
    static constexpr std::size_t kMaxOpenFolders = 32;

private:
    int m_fd = -1;
    // The folders made or entered so far: their path under the destination (the names of their
    // levels joined by '/', which no name holds) and their descriptor, opened without following
    // a link. Kept while the destination is open; an extraction runs on one thread.
    mutable std::vector<std::pair<std::string, int>> m_openFolders;
};

} // namespace container
