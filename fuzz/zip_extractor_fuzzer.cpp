// libFuzzer target for the damaged-package extractor: each input is written as the archive and
// extracted into two fresh folders, which are removed afterwards: once with the whole-buffer
// decoder tried first, once with the piecewise decoder alone. The two trees must hold the same
// files with the same bytes, and the same limit must have stopped the writing. An input whose
// first byte is odd is written after zero bytes that put its middle at the 1 MB boundary, so
// that the block scan and the meeting of its windows are fuzzed too.
#include "container/zip_extractor.h"
#include "platform/core/application.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
        destinations[0] = root / "whole";
        destinations[1] = root / "pieces";
    }
    ~FuzzState()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    platform::PlainApplication app;
    std::filesystem::path root;
    std::filesystem::path archive;
    std::filesystem::path destinations[2];
};

// Every file under `root` by its path relative to it, with its bytes, in path order.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        files[std::filesystem::relative(item.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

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
    container::WriteStop stops[2] = {};
    for (int run = 0; run < 2; ++run) {
        const std::filesystem::path& destination = state.destinations[run];
        std::filesystem::remove_all(destination, ec);
        std::filesystem::create_directory(destination);
        Zip zip;
        zip.m_wholeEntryDecoding = run == 0;
        // A small input may still decode to a lot; keep each run short.
        zip.m_limits.minOutputBudget = 4u << 20;
        zip.m_limits.archiveSizeFactor = 64;
        zip.m_limits.minFreeBytes = 0;
        zip.ExtractArchive(platform::fromUtf8(state.archive.string()), platform::fromUtf8(destination.string() + "/"));
        stops[run] = zip.writeStop();
    }
    if (stops[0] != stops[1] || filesUnder(state.destinations[0]) != filesUnder(state.destinations[1]))
        std::abort();

    // Nothing may have been created next to the destination folders.
    std::size_t entries = 0;
    for (const auto& item : std::filesystem::directory_iterator(state.root)) {
        (void)item;
        ++entries;
    }
    if (entries != 3)
        std::abort();
    for (const std::filesystem::path& destination : state.destinations)
        std::filesystem::remove_all(destination, ec);
    return 0;
}
