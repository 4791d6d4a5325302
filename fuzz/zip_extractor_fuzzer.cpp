// libFuzzer target for the damaged-package extractor: each input is written as the archive and
// extracted into a fresh folder, which is removed afterwards. An input whose first byte is odd
// is written after zero bytes that put its middle at the 1 MB boundary, so that the block scan
// and the meeting of its windows are fuzzed too.
#include "container/zip_extractor.h"
#include "platform/core/application.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct FuzzState {
    FuzzState()
    {
        app.m_bProcessRunning = 1;
        std::string pattern = (std::filesystem::temp_directory_path() / "zip-extractor-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        archive = root / "input.docm";
        destination = root / "out";
    }
    ~FuzzState()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    platform::PlainApplication app;
    std::filesystem::path root;
    std::filesystem::path archive;
    std::filesystem::path destination;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzState state;
    {
        constexpr std::size_t kMegabyte = 1u << 20;
        std::ofstream out(state.archive, std::ios::binary | std::ios::trunc);
        if (size > 0 && (data[0] & 1) != 0) {
            const std::string padding(kMegabyte - std::min(size, kMegabyte) / 2, '\0');
            out.write(padding.data(), static_cast<std::streamsize>(padding.size()));
        }
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::error_code ec;
    std::filesystem::remove_all(state.destination, ec);
    std::filesystem::create_directory(state.destination);

    Zip zip;
    // A small input may still decode to a lot; keep each run short.
    zip.m_limits.minOutputBudget = 4u << 20;
    zip.m_limits.archiveSizeFactor = 64;
    zip.m_limits.minFreeBytes = 0;
    zip.ExtractArchive(platform::fromUtf8(state.archive.string()),
                       platform::fromUtf8(state.destination.string() + "/"));

    // Nothing may have been created next to the destination folder.
    std::size_t entries = 0;
    for (const auto& item : std::filesystem::directory_iterator(state.root)) {
        (void)item;
        ++entries;
    }
    if (entries != 2)
        std::abort();
    std::filesystem::remove_all(state.destination, ec);
    return 0;
}
