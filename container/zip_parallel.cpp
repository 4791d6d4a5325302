// ZipWriterAddFiles: the files of a batch opened ahead and compressed ahead on several threads
// (whole, or a large file in pieces) while the entries before them are written in order.
#include "container/zip_writer_parts.h"

#include "platform/core/processors.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

using container::Deflater;
using namespace container::zipwriter;

namespace {

// A file of a batch: opened ahead, and compressed ahead by the compressing threads when it is
// to be deflated: whole, or in pieces when it is large.
struct BatchFile {
    OpenedFile file;
    DeflatedData deflated;
    std::vector<DeflatedPiece> pieces; // empty unless compressed in pieces
    size_t piecesQueued = 0;
    int piecesFd = -1; // the file the pieces are read from (the add takes over file.fd)
    bool queued = false;
    bool done = false;
};

// The compressing threads of one batch and the queue of work they take in order: whole files,
// and pieces of large files. Each thread keeps its encoder and buffers for all its work, and
// output buffers that the writer has emptied are handed out again.
class Compressors {
public:
    Compressors(unsigned count, uint32_t pieceSize) : m_pieceSize(pieceSize)
    {
        try {
            for (unsigned i = 0; i < count; ++i)
                m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: those started do the work.
        }
    }

    ~Compressors()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    [[nodiscard]] bool started() const { return !m_threads.empty(); }

    void queue(BatchFile& f)
    {
        {
            std::lock_guard lock(m_mutex);
            f.queued = true;
            m_queue.push_back({&f, kWholeFile});
        }
        m_wake.notify_one();
    }

    // Queues the next piece of `f`, the file being written: pieces go before the files queued.
    void queuePiece(BatchFile& f)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pieces.push_back({&f, f.piecesQueued++});
        }
        m_wake.notify_one();
    }

    void waitFor(const bool& done)
    {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [&] { return done; });
    }

    // Keeps the room of an output buffer the writer is done with for later work.
    void recycle(OutputBuffer& bytes)
    {
        OutputBuffer spare = std::move(bytes);
        bytes = OutputBuffer{};
        spare.size = 0;
        if (spare.capacity < CZipWriter::kBufferSize || spare.capacity > kMaxKeptBuffer)
            return;
        std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(spare));
    }

private:
    static constexpr size_t kWholeFile = static_cast<size_t>(-1);
    // Larger buffers are given back to the system once written.
    static constexpr size_t kMaxKeptBuffer = 8u << 20;

    struct Job {
        BatchFile* file;
        size_t piece; // kWholeFile, or the piece's index
    };

    void run()
    {
        std::unique_ptr<Deflater> deflater;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty() || !m_pieces.empty(); });
            std::deque<Job>& from = m_pieces.empty() ? m_queue : m_pieces;
            if (from.empty())
                return;
            const Job job = from.front();
            from.pop_front();
            OutputBuffer bytes;
            if (!m_spare.empty()) {
                bytes = std::move(m_spare.back());
                m_spare.pop_back();
            }
            lock.unlock();
            BatchFile& f = *job.file;
            try {
                if (!deflater)
                    deflater = std::make_unique<Deflater>();
            } catch (const std::bad_alloc&) {
                // The work stays undone (not ok, not whole): the writer fails or redoes it.
            }
            if (job.piece == kWholeFile) {
                f.deflated.bytes = std::move(bytes);
                if (deflater)
                    deflateToMemory(f.file.fd, f.file.info.size, *deflater, f.deflated);
            } else {
                DeflatedPiece& piece = f.pieces[job.piece];
                piece.bytes = std::move(bytes);
                const uint64_t start = uint64_t{job.piece} * m_pieceSize;
                const bool last = job.piece + 1 == f.pieces.size();
                const uint64_t end = last ? f.file.info.size : start + m_pieceSize;
                if (deflater)
                    deflatePiece(f.piecesFd, start, end, last, *deflater, piece);
            }
            lock.lock();
            (job.piece == kWholeFile ? f.done : f.pieces[job.piece].done) = true;
            m_finished.notify_all();
        }
    }

    const uint32_t m_pieceSize;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Job> m_queue;  // whole files, in the batch's order
    std::deque<Job> m_pieces; // pieces of the file being written, in order
    std::vector<OutputBuffer> m_spare;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// At most this many bytes of input are opened ahead of the entry being written (one larger
// file is always taken), and at most kAheadPerThread files per compressing thread. Of a file
// compressed in pieces, at most kPiecesPerThread pieces per thread are queued ahead of the one
// being written.
constexpr uint64_t kBatchBytesAhead = 64u << 20;
constexpr size_t kAheadPerThread = 4;
constexpr size_t kPiecesPerThread = 2;

// Writes the data of a file compressed ahead in one piece, in one write: an entry that does not
// fit fails as it would part way through.
[[nodiscard]] bool writeDeflated(CZipWriter& w, EntryWriter& out, const DeflatedData& data)
{
    if (!data.ok || !out.write(data.bytes.data.get(), data.bytes.size))
        return false;
    w.m_crc32 = data.crc32;
    w.m_bytesRead = data.bytesRead;
    w.m_compressedSize = data.compressedSize;
    return true;
}

// Writes the pieces of a file compressed in pieces as they are done, keeping up to `ahead`
// pieces queued beyond the one being written; the pieces are queued here only, so every one is
// done when this returns and the file may be closed. A piece that was not read whole, or whose dictionary is not what
// the piece before it read (the file changed meanwhile), sends the entry back to where its data began, to be compressed
// again in one piece from the file's start.
[[nodiscard]] bool writePieces(CZipWriter& w, EntryWriter& out, BatchFile& f, Compressors& compressors, size_t ahead)
{
    const uint32_t dataStart = w.m_bytesWritten;
    bool again = false;
    bool ok = true;
    for (size_t k = 0; ok && !again && k < f.pieces.size(); ++k) {
        while (f.piecesQueued < f.pieces.size() && f.piecesQueued <= k + ahead)
            compressors.queuePiece(f);
        DeflatedPiece& piece = f.pieces[k];
        compressors.waitFor(piece.done);
        if (!piece.whole || (k > 0 && piece.dictionaryCrc != f.pieces[k - 1].tailCrc)) {
            again = true;
            break;
        }
        ok = out.write(piece.bytes.data.get(), piece.bytes.size);
        w.m_crc32 = static_cast<uint32_t>(crc32_combine(w.m_crc32, piece.crc32, static_cast<z_off_t>(piece.size)));
        w.m_bytesRead += piece.size;
        w.m_compressedSize += static_cast<uint32_t>(piece.bytes.size);
        compressors.recycle(piece.bytes);
    }
    // The threads may still read the file for pieces queued: they finish before it is closed.
    for (size_t k = 0; k < f.piecesQueued; ++k) {
        compressors.waitFor(f.pieces[k].done);
        compressors.recycle(f.pieces[k].bytes);
    }
    if (!ok || !again)
        return ok;
    const off_t offset = static_cast<off_t>(dataStart);
    if (::ftruncate(w.m_file, offset) != 0 || ::lseek(w.m_file, offset, SEEK_SET) != offset ||
        ::lseek(w.m_inputFile, 0, SEEK_SET) != 0)
        return false;
    w.m_bytesWritten = dataStart;
    w.m_crc32 = 0;
    w.m_bytesRead = 0;
    w.m_compressedSize = 0;
    return compressDeflated(w, out);
}

} // namespace

std::vector<int> ZipWriterAddFiles(const std::vector<ZipWriterFile>& files, ZipWriterHandle* handle, unsigned threads)
{
    std::vector<int> results(files.size(), ZW_ERR_BAD_ARGUMENT);
    if (!handle)
        return results;
    if (threads == 0)
        threads = platform::availableProcessors();
    // Declared before the threads, so that they are gone before the files they work on.
    std::vector<BatchFile> batch;
    std::unique_ptr<Compressors> compressors;
    if (handle->kind == kZipWriterKind && threads > 1 && files.size() > 1) {
        // All threads: the pieces of one large file keep every one of them busy.
        compressors = std::make_unique<Compressors>(threads, std::max(handle->writer->m_pieceSize, kMinimumPieceSize));
        if (!compressors->started())
            compressors.reset();
    }
    if (!compressors) {
        for (size_t i = 0; i < files.size(); ++i)
            results[i] = ZipWriterAddFile(files[i].name, files[i].path, handle);
        return results;
    }
    CZipWriter& w = *handle->writer;

    batch.resize(files.size());
    const size_t maxAhead = kAheadPerThread * threads;
    const uint64_t pieceSize = std::max(w.m_pieceSize, kMinimumPieceSize);
    size_t opened = 0;
    uint64_t bytesAhead = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // Open and queue files ahead, within the limits, the one to write next always.
        while (opened < files.size() && (opened == i || (opened - i < maxAhead && bytesAhead < kBatchBytesAhead))) {
            BatchFile& next = batch[opened++];
            std::string file;
            next.file = checkArguments(files[opened - 1].name, files[opened - 1].path, file);
            if (next.file.status == ZW_OK)
                openFile(next.file, file);
            if (next.file.status == ZW_OK) {
                bytesAhead += next.file.info.size;
                // A large file is compressed in pieces once its turn comes.
                if (!IsStoredExtension(next.file.entryName) && next.file.info.size >= w.m_splitMinimum) {
                    next.pieces.resize(std::max<size_t>(1, (next.file.info.size + pieceSize - 1) / pieceSize));
                    next.piecesFd = next.file.fd;
                } else if (!IsStoredExtension(next.file.entryName))
                    compressors->queue(next);
            }
        }
        BatchFile& current = batch[i];
        DeflatedWriter deflated;
        if (current.queued) {
            compressors->waitFor(current.done);
            deflated = [&](CZipWriter& writer, EntryWriter& out) {
                return writeDeflated(writer, out, current.deflated);
            };
        } else if (!current.pieces.empty()) {
            deflated = [&](CZipWriter& writer, EntryWriter& out) {
                return writePieces(writer, out, current, *compressors, kPiecesPerThread * threads);
            };
        }
        // The checks of an add, in its order, against the package as it is now.
        if (current.file.status == ZW_ERR_BAD_ARGUMENT)
            results[i] = ZW_ERR_BAD_ARGUMENT;
        else if (w.m_broken || w.m_entries.size() >= kMaxEntries)
            results[i] = ZW_ERR_WRITE_FAILED;
        else if (current.file.status != ZW_OK)
            results[i] = current.file.status;
        else
            results[i] = addOpenedFile(w, current.file, deflated ? &deflated : nullptr);
        if (current.file.fd >= 0)
            ::close(current.file.fd);
        if (current.file.status == ZW_OK)
            bytesAhead -= current.file.info.size;
        compressors->recycle(current.deflated.bytes);
        std::vector<DeflatedPiece>().swap(current.pieces);
    }
    return results;
}
