// Writes the unpacked tree of a generated ~100 MB package with ZipWriterAddFile, and in the same
// run with `zip -8 -r -q`, and prints the time and size ratios (writer / zip). Also measures the
// writer on the large XML part alone and on the images alone with Google Benchmark.
//
//   zip_writer_bench [folder for the tree and the packages] [rounds] [benchmark flags...]
#include "bench/bench_support.h"
#include "bench/package_tree.h"
#include "container/zip_writer.h"
#include "platform/core/text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::seconds;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TreeFile {
    std::u16string name;
    std::u16string path;
    uint64_t size;
};

// Every file below `root`, in a fixed order, with its name relative to `root`.
std::vector<TreeFile> listTree(const fs::path& root)
{
    std::vector<TreeFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files.push_back({platform::fromUtf8(fs::relative(entry.path(), root).string()),
                             platform::fromUtf8(entry.path().string()), entry.file_size()});
    }
    std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
    return files;
}

bool writePackage(const fs::path& package, const std::vector<TreeFile>& files)
{
    ZipWriterHandle* handle = ZipWriterCreate(platform::fromUtf8(package.string()));
    if (!handle)
        return false;
    bool ok = true;
    for (const TreeFile& file : files)
        ok = ZipWriterAddFile(file.name, file.path, handle) == ZW_OK && ok;
    return ZipWriterClose(handle) == ZW_OK && ok;
}

// Set by main before the benchmarks run; both benchmark functions list the tree below it again
// each time they are run, outside the timed loop.
fs::path g_tree;

void BM_WriteDocumentPart(benchmark::State& state)
{
    // The listing is sorted by name, so the benchmarks see the same files in the same order on
    // every run, whatever order the directory iteration gives.
    const std::vector<TreeFile> all = listTree(g_tree);
    std::vector<TreeFile> part;
    std::copy_if(all.begin(), all.end(), std::back_inserter(part),
                 [](const TreeFile& f) { return f.name == u"word/document.xml"; });
    const fs::path out = g_tree.parent_path() / "part.zip";
    for (auto _ : state)
        benchmark::DoNotOptimize(writePackage(out, part));
    // Bytes are the input size, not the package size: for example, 5 iterations over a 40 MB
    // document.xml report 200 MB processed. part.at(0) throws if the tree has no
    // word/document.xml.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * part.at(0).size));
}

void BM_WriteImages(benchmark::State& state)
{
    const std::vector<TreeFile> all = listTree(g_tree);
    std::vector<TreeFile> images;
    uint64_t bytes = 0;
    for (const TreeFile& f : all) {
        // Every file under word/media/ counts, and its size is added to the bytes reported per
        // iteration.
        if (f.name.starts_with(u"word/media/")) {
            images.push_back(f);
            bytes += f.size;
        }
    }
    const fs::path out = g_tree.parent_path() / "images.zip";
    for (auto _ : state)
        benchmark::DoNotOptimize(writePackage(out, images));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_WriteDocumentPart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteImages)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // An argument starting with '-' is left for Google Benchmark, not taken as the folder or the
    // round count; a round count that atoi reads as 0 or less becomes 1.
    fs::path work = argc > 1 && argv[1][0] != '-' ? fs::path(argv[1]) : fs::temp_directory_path() / "docm-writer-bench";
    const int rounds = argc > 2 && argv[2][0] != '-' ? std::max(1, std::atoi(argv[2])) : 3;
    if (std::system("test -x /usr/bin/zip") != 0) {
        std::fprintf(stderr, "/usr/bin/zip is not installed\n");
        return 1;
    }
    // Whatever is at `work` is deleted first, including a folder given on the command line, so the
    // tree is always built fresh.
    fs::remove_all(work);
    g_tree = work / "tree";
    const uint64_t treeBytes = bench::makePackageTree(g_tree);
    const std::vector<TreeFile> files = listTree(g_tree);
    const fs::path ours = work / "writer.docm";
    const fs::path theirs = work / "zip.docm";
    const std::string zipCommand = "cd '" + g_tree.string() + "' && /usr/bin/zip -8 -r -q '" + theirs.string() + "' .";

    // One untimed round of each warms the page cache, then rounds alternate.
    writePackage(ours, files);
    // The old package is removed because zip given an existing archive updates it instead of
    // writing a new one, which would change both the time and the size.
    fs::remove(theirs);
    if (std::system(zipCommand.c_str()) != 0)
        return 1;
    // Each tool keeps its fastest round, not an average.
    double bestOurs = 1e9, bestTheirs = 1e9;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(ours);
        auto start = Clock::now();
        if (!writePackage(ours, files)) {
            std::fprintf(stderr, "the writer failed\n");
            return 1;
        }
        bestOurs = std::min(bestOurs, seconds(Clock::now() - start));
        fs::remove(theirs);
        start = Clock::now();
        if (std::system(zipCommand.c_str()) != 0)
            return 1;
        bestTheirs = std::min(bestTheirs, seconds(Clock::now() - start));
    }
    // The rate is in input megabytes per second: a 100 MB tree written in 0.5 s shows 200 MB/s.
    const double mb = static_cast<double>(treeBytes) / 1e6;
    // The sizes are those of the packages from the last round.
    const double sizeOurs = static_cast<double>(fs::file_size(ours));
    const double sizeTheirs = static_cast<double>(fs::file_size(theirs));
    std::printf("tree: %zu files, %.1f MB; best of %d rounds\n", files.size(), mb, rounds);
    std::printf("writer   : %7.3f s  %7.1f MB/s  package %.2f MB\n", bestOurs, mb / bestOurs, sizeOurs / 1e6);
    std::printf("zip -8 -r: %7.3f s  %7.1f MB/s  package %.2f MB\n", bestTheirs, mb / bestTheirs, sizeTheirs / 1e6);
    // Below 1.0 means the writer was faster than zip.
    std::printf("time ratio writer/zip: %.3f (target <= 1.0)\n", bestOurs / bestTheirs);
    std::printf("size ratio writer/zip: %.4f (target within 1%%)\n", sizeOurs / sizeTheirs);
    std::fflush(stdout);

    // Google Benchmark runs only after the comparison is printed and flushed, with the flags left
    // in argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // This also removes part.zip and images.zip, which the benchmarks wrote next to the tree.
    fs::remove_all(work);
    return 0;
}
