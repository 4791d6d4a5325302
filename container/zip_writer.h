// The ZIP package writer: create a package file, add one disk file at a time under a name
// inside the package, close the package.
//
// Each file becomes one entry, compressed as raw deflate data at level 8 or, when its name
// ends in the extension of an archive format (IsStoredExtension), stored unchanged. Every entry
// carries an extended-timestamp "UT" extra field; there are no data descriptors, comments or
// ZIP64 records, so a package stays below 4 GiB and holds at most 65,535 entries.
//
// Calling order: one ZipWriterCreate, any number of ZipWriterAddFile, one ZipWriterClose, all
// on the thread that created the handle. The caller owns the handle from create to close;
// close frees it in every case, after which it must not be used. The writer keeps no global
// state: several packages may be written one after another or side by side.
//
// Failures never leave a package whose recorded offsets are wrong:
//  - an argument or open failure (ZW_ERR_BAD_ARGUMENT, ZW_ERR_OPEN_FAILED) writes nothing;
//  - a write failure (ZW_ERR_WRITE_FAILED: full disk, file-size limit, encoder failure, or the
//    package would pass the format's 4 GiB or 65,535-entry limit) cuts the package back to where
//    the failed entry began, so the package is exactly as it was before the call and later
//    files are added normally; when even that cut fails, the writer refuses every later add
//    and its close with ZW_ERR_WRITE_FAILED (close still closes the file and frees the handle).
// Nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace container {
struct Deflater; // a deflate encoder with its buffers, kept from entry to entry
}

// Result codes of ZipWriterAddFile and ZipWriterClose.
inline constexpr int ZW_OK = 0;                     // success
inline constexpr int ZW_ERR_OPEN_FAILED = 0x200;    // the file to add cannot be opened, is not a
                                                    // regular file, its information cannot be read,
                                                    // or it holds 4 GiB or more
inline constexpr int ZW_ERR_WRITE_FAILED = 0x400;   // a write to the package failed, the encoder
                                                    // failed, the package would pass the format's
                                                    // limits, or an earlier failure left the
                                                    // writer unusable
inline constexpr int ZW_ERR_BAD_ARGUMENT = 0x10000; // null handle; a name that is empty or longer
                                                    // than 517 bytes in Latin-1; an empty path
inline constexpr int ZW_ERR_WRONG_HANDLE = 0x80000; // the handle's kind tag is not a writer's

// One entry of the package, built while the entry is written and kept for the central directory.
struct ZipEntryInfo {
    uint16_t versionMadeBy = 0x0B17; // low byte 23 (format version 2.3), high byte 11
    uint16_t versionNeeded = 20;
    uint16_t flags = 0;       // general-purpose flags of the central header
    uint16_t method = 8;      // 8 deflate, 0 stored
    uint32_t dosDateTime = 0; // time in the low 16 bits, date in the high 16 bits
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t nameLength = 0;
    uint32_t localExtraLength = 17;
    uint32_t centralExtraLength = 9;
    uint32_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint16_t localFlags = 0; // general-purpose flags of the local header
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    uint8_t centralExtra[9] = {}; // the central "UT" field
    std::string name;             // Latin-1, '/' separators, at most 517 bytes
};

// The state of one package being written.
struct CZipWriter {
    CZipWriter();
    ~CZipWriter();
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    int m_file = -1;             // the package, open for writing
    uint32_t m_bytesWritten = 0; // offset of the next record: every byte written so far
    std::vector<ZipEntryInfo> m_entries;
    uint64_t m_centralSize = 0; // bytes that the central headers of m_entries will take
    // The file being added.
    uint32_t m_externalAttributes = 0;
    int64_t m_accessTime = 0; // seconds since 1970-01-01 00:00 UTC
    int64_t m_modificationTime = 0;
    int64_t m_creationTime = 0;
    uint32_t m_dosDateTime = 0;
    uint32_t m_inputSize = 0;
    uint32_t m_bytesRead = 0;
    uint32_t m_crc32 = 0;
    int m_inputFile = -1;
    uint32_t m_compressedSize = 0;
    // Set when a failed entry could not be cut off again: the file no longer matches
    // m_bytesWritten, so every later call is refused.
    bool m_broken = false;
    // The errno of the first write to the package that failed; 0 when none did.
    int m_writeError = 0;
    // Largest package the format can describe (32-bit offsets and sizes); lowered by tests.
    uint64_t m_maxPackageSize = 0xFFFFFFFFu;
    // ZipWriterAddFiles compresses a deflated file of at least m_splitMinimum bytes in pieces of
    // m_pieceSize bytes (at least 32 KiB) on several threads; both lowered by tests.
    uint64_t m_splitMinimum = uint64_t{4} << 20;
    uint32_t m_pieceSize = 1u << 20;
    static constexpr size_t kBufferSize = 16384;
    unsigned char m_buffer[kBufferSize];
    // The encoder of the entries compressed on the writer's own thread, made at the first.
    std::unique_ptr<container::Deflater> m_deflater;
};

// The handle the caller holds: a kind tag (kZipWriterKind for a writer) and the writer.
struct ZipWriterHandle {
    uint32_t kind;
    CZipWriter* writer;
};
inline constexpr uint32_t kZipWriterKind = 2;

// Creates (or replaces) the package file at `path` and returns a new handle, or null when the
// file cannot be created. Refreshes the time-zone information used for entry times.
ZipWriterHandle* ZipWriterCreate(const std::u16string& path);

// Adds the disk file `path` as entry `name` ('\' or '/' as separators; characters above U+00FF
// become '?'; like C strings, both arguments end at their first NUL). Only a regular file is
// added, and a symbolic link as the last part of `path` is never followed. Returns ZW_OK when
// the entry is complete and will be listed in the central directory; on any other code the
// package is as it was before the call (see above).
// A read error on the file ends its data there: the entry holds the bytes read, with matching
// sizes and CRC-32.
int ZipWriterAddFile(const std::u16string& name, const std::u16string& path, ZipWriterHandle* handle);

// One file for ZipWriterAddFiles: the entry name and the disk file, as for ZipWriterAddFile.
struct ZipWriterFile {
    std::u16string name;
    std::u16string path;
};

// Adds `files` in their order, with the same result for each and the same package as
// ZipWriterAddFile called for one after the other; returns the result of each. The deflated
// entries are compressed ahead on up to `threads` threads (0: one per processor core this
// process may run on) while the entries before them are written; the files opened ahead hold at
// most some 64 MB of input (one larger file at a time) and a few files per thread. With one
// thread, or one file, the files are added one after the other on the calling thread.
// The package is the same byte for byte, except the data of each deflated file of at least
// m_splitMinimum bytes: it is compressed in pieces of m_pieceSize bytes on several threads, each
// piece with the 32 KB before it as preset dictionary and ended by a sync flush (the last by the
// stream's end), so the entry's data is still one raw deflate stream of the same bytes, with
// the same sizes and CRC-32, a few bytes longer. A file that is not read in full, or reads
// otherwise than its size said (it changed meanwhile), is compressed again in one piece.
std::vector<int> ZipWriterAddFiles(const std::vector<ZipWriterFile>& files, ZipWriterHandle* handle,
                                   unsigned threads = 0);

// Writes the central directory and the end record, closes the package and frees the writer and
// the handle (also when writing fails). A null handle gives ZW_ERR_BAD_ARGUMENT and a handle of
// another kind ZW_ERR_WRONG_HANDLE; both free nothing. When its own write or the close fails,
// errno holds that call's error on return.
int ZipWriterClose(ZipWriterHandle* handle);

// The errno of the first write to the package that failed in the adds so far (ENOSPC: the disk
// is full; EFBIG: past the file-size limit); 0 when none did, or when an add failed for another
// reason (the file to add, the encoder, the format's limits). 0 for a null handle or one of
// another kind.
int ZipWriterWriteError(const ZipWriterHandle* handle);

// True when the Latin-1 entry name ends in the extension of an archive format whose data is
// already compressed (.Z .zip .zoo .arc .lzh .arj .gz .tgz, any case): such entries are stored.
bool IsStoredExtension(std::string_view name);
