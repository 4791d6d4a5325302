// Reading back packages that the ZIP writer wrote: a strict parser of the records it writes,
// raw inflate through zlib, and the real peers (unzip, zipinfo, 7z, Python's zipfile).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ziptest {

struct LocalRecord {
    uint16_t versionNeeded, flags, method;
    uint32_t dosDateTime, crc32, compressedSize, uncompressedSize;
    std::string name;
    std::string extra;
    std::string data; // the entry's stored or deflated bytes
};

struct CentralRecord {
    uint16_t versionMadeBy, versionNeeded, flags, method;
    uint32_t dosDateTime, crc32, compressedSize, uncompressedSize;
    uint16_t diskNumberStart, internalAttributes;
    uint32_t externalAttributes, localHeaderOffset;
    std::string name;
    std::string extra;
    LocalRecord local; // the local record at localHeaderOffset
};

struct Package {
    std::vector<CentralRecord> entries;
    uint32_t centralOffset = 0;
    uint32_t centralSize = 0;
};

// Parses `bytes` as a package of the writer's form: exactly local records back to back, then
// the central directory, then the end record with no comment. Fails the current test (and
// returns what it has) when anything does not fit.
Package parsePackage(const std::string& bytes);

// Raw-inflates `deflated` with zlib; fails the current test unless the stream ends exactly at
// the end of `deflated`.
std::string inflateRaw(const std::string& deflated);

// The entry's original bytes, checked against its CRC-32 and sizes.
std::string entryContent(const CentralRecord& entry);

// Runs `unzip -t`, `zipinfo`, `7z t` and Python's zipfile (testzip, then every entry's bytes
// compared with the file of the same name below `tree`) on `package`; every tool that is
// installed must accept it. Returns the tools that were missing.
std::vector<std::string> checkWithPeers(const std::filesystem::path& package, const std::filesystem::path& tree);

} // namespace ziptest
