// Zip: the damaged-package extractor. It pulls every entry it can find out of a ZIP archive,
// damaged or intact, into a folder, without reading the central directory.
//
// How it works: a signature scan records where local file headers stand (see
// container/signature_scan.h); then every recorded offset is read again as a local header, the
// entry's folders and output file are created under the destination folder, and the entry's
// data are copied (compressed size equal to uncompressed size) or decoded as raw deflate data,
// restarting the decoder one byte further on after damage. The method field of a header plays
// no part, and CRC-32 values never decide what is written: a damaged entry yields what can be
// decoded.
//
// Two decoders, one result: an entry whose data lie in the file is first decoded in one pass by
// a fast streaming decoder, straight into its output file, and kept only when that pass ends the
// stream within the sizes the entry gives and its output has the entry's CRC-32 (which shows the
// data intact). Anything else (damage, a size that is wrong, a CRC-32 that differs, the output
// budget reached; see DecodeWholeEntry) takes back what the pass wrote, and the entry is decoded
// from its start in pieces with restarts, as described below. For intact data both give the same
// bytes and count the same input against the decoder's allowance, so what is written does not
// depend on which decoder did it (the fuzz target compares the two), short of a stream crafted
// with a code that only the fast decoder accepts and the CRC-32 of what that decoder makes of it.
//
// Damaged input (the normal case):
//  - a header whose data run past the end of the file yields the bytes that are there;
//  - a truncated, overwritten or missing central directory changes nothing; garbage before the
//    first header is skipped;
//  - streamed entries (sizes 0 in the local header) take their sizes from the data descriptor
//    that ends where the next recorded offset begins, when that lies inside the file, read in
//    the form (with or without signature, 4- or 8-byte sizes) that fits the entry's bytes (see
//    container/data_descriptor.h). A streamed entry whose data decode as one raw deflate stream
//    that ends where its descriptor says, into its uncompressed size with its CRC-32, is written
//    decoded whatever its sizes (deflate data not smaller than their content: C > U would be
//    dropped, C = U copied as they are);
//  - the last streamed entry of a package without central directory (cut where the directory
//    began, or the directory overwritten) ends at the descriptor that ends the file, else at
//    the descriptor right after its deflate stream, else (stored) at the first descriptor that
//    gives its length; a streamed entry cut off before its descriptor keeps what its bytes up
//    to the end of the file decode to (method 8) or are (method 0), as an entry of a package
//    without descriptors does;
//  - ZIP64 entries (a ZIP64 extra field in the local header, whatever the version needed) take
//    their sizes from that field;
//  - the data of a stored entry are not searched for headers, so the parts of a package stored
//    in the package (an embedded document) neither end the scan nor overwrite the package's own.
//    That holds for a stored entry whose local header gives its sizes, and for a streamed one
//    (flag 8, sizes 0) whose data descriptor, with or without signature, gives both sizes equal
//    to the distance to it, also when bytes inside were damaged (see
//    container/signature_scan.h). It does not hold when the damage hit the sizes in the header
//    or the streamed entry's descriptor, or cut the stored entry off: the embedded package's
//    entries then come out too;
//  - after a decoding error, what the failing decoder call produced before it is written, and
//    the decoder starts again one byte after the start of the piece;
//  - an entry name is split at '/' and '\'; empty, "." and ".." parts are dropped, so nothing is
//    ever created outside the destination folder, and symbolic links found there are never
//    followed (such an entry is not extracted);
//  - the output of one call is capped by `m_limits` (a budget proportional to the archive's
//    size, and a free-space floor when one is set), so a decompression bomb cannot fill the
//    disk; so is what the decoder takes in, which restarts after damage offer again and again,
//    so that no crafted stretch of data (or many headers over the same data) makes a call cost
//    more than a few times an intact package of the same size. writeStop() tells whether a
//    limit cut the writing short.
//
// Example:
//     platform::PlainApplication app;      // the busy flag the extractor polls
//     app.m_bProcessRunning = 1;
//     Zip zip;
//     zip.m_hProgressWnd = &myProgressTarget; // or nullptr
//     zip.ExtractArchive(u"/path/damaged.docm", u"/path/out/");
//
// Threads: one Zip object serves one caller thread; ExtractArchive may be called any number of
// times on it. The only shared state it reads is the busy flag of the registered application
// (platform::isProcessRunning()), which another thread may clear to stop the run.
#pragma once

#include "container/archive_io.h"
#include "platform/core/message_target.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct inflate_state;

namespace container {
class ReadAhead;
struct DescriptorSizes;
struct LocalHeader;
} // namespace container

// The system's boolean result: 1 (TRUE) or 0 (FALSE).
using BOOL = int;

class Zip {
public:
    Zip();
    ~Zip();
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    // Extracts every entry found in the archive `archivePath` into the existing folder
    // `destFolder` (a trailing '/' is optional; entries are always created inside it).
    //
    // Returns 0 (FALSE) when the archive cannot be opened, is not a regular file (a folder or a
    // FIFO is refused without being read or waited on), or the scan buffer cannot be allocated;
    // 1 (TRUE) in every other case, also after Stop and when nothing was found. An entry whose
    // folders or file cannot be created (an existing link or non-folder in the way, a name the
    // file system refuses) is left out and the run goes on.
    //
    // Progress, sent synchronously to `m_hProgressWnd` (null: none): WM_PROGRESS_SETRANGE (0,
    // 1000) once the scan buffer is allocated; WM_PROGRESS_SETPOS in thousandths of the file
    // during the scan (at every multiple of 10,000 bytes and at every header found), 0 before
    // the entries, k * 1000 / N before entry k of N, and 1000 at the end.
    //
    // Stop: the busy flag (platform::isProcessRunning()) is polled during the scan and before
    // every entry; when it is 0 the scan ends, no further entry is started (an entry already
    // begun is finished), position 1000 is sent and TRUE returned.
    //
    // Throws container::FileError when reading the archive or writing an output file fails (an
    // I/O error, a full disk): the run is cut short there, the archive and every file are
    // closed, and what was written stays. The caller must catch it; it never ends the program
    // by itself.
    //
    // A limit of `m_limits` that stops the writing does not change the result (1): writeStop()
    // tells the caller afterwards.
    BOOL ExtractArchive(const std::u16string& archivePath, const std::u16string& destFolder);

    // What stopped the last call of ExtractArchive from writing all the data its entries hold
    // (the output budget, the free-space floor, the decoder's input allowance), or
    // WriteStop::None when nothing did (also after Stop, a refused archive or a FileError, which
    // the caller learns otherwise). Any other value means that entries were left shorter than
    // their data or empty, though the call returned 1: a caller shows it as a failed extraction.
    container::WriteStop writeStop() const { return m_writeStop; }

    // When false, every entry is decoded in pieces (the fast decoder is not tried); the
    // bytes written are the same either way. Tests set it to compare the two.
    bool m_wholeEntryDecoding = true;

    // The receiver of the progress messages; set by the caller before the call.
    platform::HWND m_hProgressWnd = nullptr;
    // Caps on what one call may write (see container::ExtractLimits).
    container::ExtractLimits m_limits;

    // The offsets recorded by the last call's scan, in file order: every accepted local header
    // and, last, the first central directory header when the scan met one.
    const std::vector<std::uint64_t>& entryOffsets() const { return m_entryOffsets; }

private:
    // How an entry's data are written.
    enum class DataKind {
        BySizes,       // copied when the two sizes are equal, else decoded
        Deflated,      // decoded whatever the sizes: shown to be one intact raw deflate stream
        DeflatedToEnd, // decoded in pieces up to the end of the file: a streamed entry cut off
    };
    struct EntrySizes {
        std::uint32_t crc32 = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
        DataKind kind = DataKind::BySizes;
    };

    void ExtractEntry(std::size_t k, const container::DestinationFolder& destination, container::OutputBudget& budget);
    // The sizes of a streamed entry (sizes 0 in its header) whose data begin at `dataOffset`,
    // from its data descriptor that ends at `next`, the next recorded offset: Deflated when the
    // entry's flags have bit 3 (`descriptorFlagged`), the descriptor spans the data exactly and
    // IsIntactDeflateStream holds, else what readDataDescriptor gives; all 0 when nothing can be
    // taken.
    EntrySizes StreamedEntrySizes(std::uint64_t dataOffset, std::uint64_t next, bool zip64, bool descriptorFlagged);
    // The same for the last entry (flags with bit 3) of an archive without central directory,
    // whose end no next offset shows: the descriptor that ends at the end of the file (a package
    // cut where its directory began), else the descriptor right after the deflate stream that
    // the data decode to (Deflated; the stream's output at most `maxOutput` bytes), else the
    // first descriptor that gives the stored data's length as both sizes. Without any, the entry
    // was cut off: deflated data (method 8 in its header) are decoded up to the end of the file
    // (DeflatedToEnd) and stored data (method 0) copied up to it, as the bytes of an entry cut
    // off in a package without descriptors are; any other method gives all 0.
    EntrySizes LastStreamedEntrySizes(const container::LocalHeader& header, std::uint64_t dataOffset, bool zip64,
                                      std::uint64_t maxOutput);
    // True when `sizes` give a compressed size not below a non-zero uncompressed size and the
    // data at `dataOffset` decode as one raw deflate stream that ends after exactly that many
    // bytes, into that many bytes with that CRC-32: the entry is deflated, though a rule by the
    // sizes alone would drop it (C > U) or copy its deflate data (C = U).
    bool IsIntactDeflateStream(std::uint64_t dataOffset, const container::DescriptorSizes& sizes) const;
    // Writes the data of one entry, starting at `dataOffset` of the archive, into `output`:
    // copied when the two sizes are equal (DataKind::BySizes), else decoded as raw deflate data
    // (in one pass when DecodeWholeEntry can, else by InflateEntryData; DeflatedToEnd always by
    // InflateEntryData). Only the bytes of the archive that exist are used. A cleared busy flag
    // ends the entry at the next piece.
    void ExtractEntryData(std::uint64_t dataOffset, const EntrySizes& sizes, container::OutputFile& output);
    void CopyEntryData(std::uint64_t dataOffset, std::uint64_t size, container::OutputFile& output);
    // Decodes the entry in one pass of the fast decoder into `output`; true when it did. False,
    // with what the pass wrote taken back and nothing counted against the decoder's allowance,
    // unless the pass ended the stream within the entry's bytes and U bytes of output, the output
    // has the entry's CRC-32, and the input taken stays under the entry's share of the
    // allowance; also false, untried, once the call's fast passes have been handed their share
    // (m_fastInputLeft). Stop ends the pass between two pieces of output (true; what was written
    // stays).
    bool DecodeWholeEntry(std::uint64_t dataOffset, const EntrySizes& sizes, container::OutputFile& output);
    // Up to `size` bytes of the archive at `offset`: a view into the read-ahead when it has them,
    // else read into m_inputBuffer (at most its size). Valid until the next call; empty at the
    // end of the file.
    std::span<const std::uint8_t> readPiece(std::uint64_t offset, std::size_t size);
    // The piecewise decoder with restarts after damage.
    void InflateEntryData(std::uint64_t dataOffset, std::uint64_t compressedSize, std::uint64_t uncompressedSize,
                          container::OutputFile& output);
    // The bytes of the archive from `start` to `end` that stand at the start of m_inputBuffer.
    struct InputWindow {
        std::uint64_t start;
        std::uint64_t end;
    };
    // Makes the piece of `pieceSize` bytes at `pieceStart` stand in m_inputBuffer (at
    // pieceStart - window.start), reading only what is not buffered yet; returns how many of its
    // bytes the archive holds.
    std::size_t bufferPiece(InputWindow& window, std::uint64_t pieceStart, std::size_t pieceSize);
    void sendPosition(platform::WPARAM position) const;

    container::ArchiveFile m_file;
    // The read-ahead of the current call, when it has one; the data step decodes from its views.
    container::ReadAhead* m_readAhead = nullptr;
    std::vector<std::uint64_t> m_entryOffsets;
    // The folder parts of the current entry's name, widened byte by byte.
    std::vector<std::u16string> m_pathParts;
    // When set, the scans are not run. Nothing in the program sets it.
    std::uint8_t m_bAbort = 0;
    std::uint8_t m_bCentralDirFound = 0;
    // Buffers of the data step, kept between entries.
    std::vector<std::uint8_t> m_inputBuffer;
    std::vector<std::uint8_t> m_outputBuffer;
    // The fast decoder's state (made on first use, kept between calls).
    struct FastDecoderFree {
        void operator()(inflate_state* decoder) const;
    };
    std::unique_ptr<inflate_state, FastDecoderFree> m_fastDecoder;
    // What the fast decoder may still be handed during this call: twice the archive's length.
    // An intact package needs its deflated data once; passes that fail (and leave the entry to
    // the piecewise decoder) use it up too, so that many headers over one long stream that fails
    // late cannot make the fast passes cost more than a few times the archive.
    std::uint64_t m_fastInputLeft = 0;
    // What the decoder may still take in during this call (see ExtractLimits), and whether it
    // ran out.
    std::uint64_t m_decoderInputLeft = 0;
    bool m_decoderInputSpent = false;
    container::WriteStop m_writeStop = container::WriteStop::None;
};
