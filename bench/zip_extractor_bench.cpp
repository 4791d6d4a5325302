// Extracts a generated ~100 MB package (zipped by `zip -r -q` from the tree of package_tree.h)
// with Zip::ExtractArchive, `bsdtar -xf` and `unzip -o -q`, each a whole process of its own
// (this program started again with --extract for Zip), in interleaved rounds into a fresh
// folder, and prints the median times and the median of the per-round ratios to bsdtar; then
// times the signature scan alone on cached data, on the package and on a file of the same size
// with no header at all (every byte examined).
//
//   zip_extractor_bench [work folder] [rounds]
//   zip_extractor_bench --extract PACKAGE FOLDER [pieces]   one extraction; "pieces" decodes
//                                                           every entry in pieces
#include "bench/bench_support.h"
#include "bench/package_tree.h"
#include "container/signature_scan.h"
#include "container/zip_extractor.h"
#include "platform/core/application.h"
#include "platform/core/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::secondsOf;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Scans `path` `rounds` times and returns the best time.
double scanSeconds(const fs::path& path, int rounds, std::size_t& found)
{
    container::ArchiveFile file;
    if (!file.open(path.string()))
        std::exit(1);
    std::vector<std::uint8_t> buffer(container::kScanBufferSize);
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::uint64_t> offsets;
        bool central = false;
        best = std::min(best, secondsOf([&] {
                            container::SignatureScanner scanner(file, nullptr);
                            (void)scanner.run(buffer, false, offsets, central);
                        }));
        found = offsets.size();
    }
    return best;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One extraction, as a process of its own: exit status 0 when every entry was written whole.
int extractOnce(const char* package, const char* folder, bool pieces)
{
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    Zip zip;
    zip.m_wholeEntryDecoding = !pieces;
    const BOOL result = zip.ExtractArchive(platform::fromUtf8(package), platform::fromUtf8(folder));
    return result == 1 && zip.writeStop() == container::WriteStop::None ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--extract") == 0)
        return extractOnce(argv[2], argv[3], argc > 4 && std::strcmp(argv[4], "pieces") == 0);

    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zip_extractor_bench";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path tree = work / "tree";
    const fs::path package = work / "package.docm";
    const fs::path out = work / "out";
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;

    if (!fs::exists(package)) {
        fs::remove_all(tree);
        bench::makePackageTree(tree);
        shell("cd '" + tree.string() + "' && /usr/bin/zip -q -r '" + package.string() + "' .");
    }
    const double megabytes = static_cast<double>(fs::file_size(package)) / 1e6;
    std::printf("package: %.1f MB\n", megabytes);

    auto freshOut = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
    };
    struct Tool {
        const char* name;
        std::string command;
        std::vector<double> times;
    };
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string to = " '" + out.string() + "/'";
    std::vector<Tool> tools{
        {"Zip::ExtractArchive", "'" + self + "' --extract '" + package.string() + "'" + to, {}},
        {"  pieces only", "'" + self + "' --extract '" + package.string() + "'" + to + " pieces", {}},
        {"bsdtar -xf", "/usr/bin/bsdtar -xf '" + package.string() + "' -C" + to, {}},
        {"unzip -o -q", "/usr/bin/unzip -o -q '" + package.string() + "' -d" + to, {}},
    };
    // Interleaved rounds, so a busy moment of the machine hits all alike; the ratios are taken
    // round by round.
    for (int r = 0; r < rounds; ++r) {
        for (Tool& tool : tools) {
            freshOut();
            tool.times.push_back(secondsOf([&] { shell(tool.command); }));
        }
    }
    fs::remove_all(out);
    const std::vector<double>& bsdtar = tools[2].times;
    for (const Tool& tool : tools) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < tool.times.size(); ++r)
            ratios.push_back(tool.times[r] / bsdtar[r]);
        const double time = median(tool.times);
        std::printf("%-20s %7.3f s  %7.1f MB/s  ratio to bsdtar %.2f (median of %d rounds)\n", tool.name, time,
                    megabytes / time, median(ratios), rounds);
    }
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f on %u processors\n", load[0], load[1], load[2],
                    std::thread::hardware_concurrency());

    std::size_t found = 0;
    const double scanPackage = scanSeconds(package, rounds * 3, found);
    std::printf("scan of the package:          %7.4f s  %8.0f MB/s  (%zu offsets)\n", scanPackage,
                megabytes / scanPackage, found);

    // The worst case for the scan: no header to jump from, every position examined.
    const fs::path plain = work / "headerless.bin";
    if (!fs::exists(plain) || fs::file_size(plain) != fs::file_size(package)) {
        std::string bytes(fs::file_size(package), '\0');
        std::uint64_t x = 88172645463325252ull;
        char previous = 0;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x >> 32);
            if (previous == 'P' && c == 'K')
                c = 'L'; // a 'P' every 256 bytes, as in compressed data, but no signature
            previous = c;
        }
        bench::writeBytes(plain, bytes);
    }
    const double scanPlain = scanSeconds(plain, rounds * 3, found);
    std::printf("scan of headerless bytes:     %7.4f s  %8.0f MB/s\n", scanPlain, megabytes / scanPlain);
    return 0;
}
