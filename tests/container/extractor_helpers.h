// Builders of small ZIP archives for the extractor tests: entries written field by field, so a
// test can damage exactly the byte it wants.
#pragma once

#include "platform/core/application.h"
#include "tests/support/recording_target.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace extractortest {

struct EntrySpec {
    std::string name;
    std::string data;
    bool deflate = true;     // raw deflate at level 6, else stored
    bool streamed = false;   // sizes and CRC-32 0 in the header, a data descriptor after the data
    std::uint16_t flags = 0; // general-purpose flags (8 is added for a streamed entry)
};

struct BuiltZip {
    std::string bytes;
    std::vector<std::uint64_t> headerOffsets; // one per entry, in order
    std::uint64_t centralDirOffset = 0;
    std::vector<std::uint64_t> dataOffsets; // where each entry's data start
    std::vector<std::uint64_t> dataSizes;   // each entry's compressed size
};

std::string rawDeflate(const std::string& data, int level = 6);
// Data that deflate cannot shrink (a fixed pseudo-random sequence).
std::string incompressible(std::size_t size, std::uint32_t seed = 1);
// Text that deflates well but not trivially.
std::string xmlText(std::size_t size, std::uint32_t seed = 1);
std::uint32_t crc32Of(const std::string& data);

// Writes the entries one after another, then a central directory and its end record.
BuiltZip buildZip(const std::vector<EntrySpec>& entries);

// A local header with the given fields, followed by the name.
std::string localHeader(const std::string& name, std::uint32_t crc32, std::uint32_t compressedSize,
                        std::uint32_t uncompressedSize, std::uint16_t flags = 0, std::uint16_t versionNeeded = 20,
                        std::uint16_t method = 8, const std::string& extra = {});

// Every regular file under `root`, by its path relative to `root`, with its bytes.
std::vector<std::pair<std::string, std::string>> listFiles(const std::filesystem::path& root);

// An application whose busy flag is set, registered for the test's life.
struct BusyApplication : platform::PlainApplication {
    BusyApplication() { m_bProcessRunning = 1; }
};

} // namespace extractortest
