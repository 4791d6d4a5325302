// Rebuilds a repaired package from the unpacked tree of a generated ~100 MB package (a 48 MB
// document part and ~200 images, the same tree as the writer benchmark) and assembles it, and
// in the same run zips the same rebuilt folder with `zip -8 -r -q`; prints the times and the
// ratio (rebuild + assembly) / zip. The block scan that precedes the rebuild in a run is timed
// apart, since it belongs to the parser.
//
//   rebuild_assembly_bench [work folder] [rounds]
#include "bench/bench_support.h"
#include "bench/package_tree.h"
#include "document/document_xml_parser.h"
#include "platform/core/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using bench::folderArg;
using bench::seconds;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char** argv)
{
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "docm-rebuild-bench";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (std::system("test -x /usr/bin/zip") != 0) {
        std::fprintf(stderr, "/usr/bin/zip is not installed\n");
        return 1;
    }
    fs::remove_all(work);
    const fs::path tree = work / "tree";
    const uint64_t treeBytes = bench::makePackageTree(tree);

    double bestScan = 1e9, bestRebuild = 1e9, bestAssembly = 1e9, bestZip = 1e9;
    uint64_t packageBytes = 0, zipBytes = 0;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms the page cache, untimed
        const fs::path src = work / "src";
        const fs::path tpl = work / "Sample docm";
        const fs::path ours = work / "RepFile.docm";
        const fs::path theirs = work / "zip.docm";
        fs::remove_all(src);
        fs::remove_all(tpl);
        fs::remove(ours);
        fs::remove(theirs);
        fs::copy(tree, src, fs::copy_options::recursive);
        bench::writeTemplateTree(tpl);

        auto start = Clock::now();
        CDocumentXmlParser parser;
        if (parser.OpenDocumentXml(platform::fromUtf8((src / "word/document.xml").string())) != 1) {
            std::fprintf(stderr, "the document part cannot be opened\n");
            return 1;
        }
        parser.ScanBlockBoundaries();
        parser.CollapseTableBoundaries();
        const double scan = seconds(Clock::now() - start);

        start = Clock::now();
        const int rebuilt = parser.RebuildDocumentXml(folderArg(src), folderArg(tpl));
        parser.m_file.close();
        const double rebuild = seconds(Clock::now() - start);

        start = Clock::now();
        const int assembled = parser.ZipFolderToPackage(platform::fromUtf8(ours.string()), folderArg(tpl));
        const double assembly = seconds(Clock::now() - start);
        if (rebuilt != 1 || assembled != 1) {
            std::fprintf(stderr, "rebuild %d, assembly %d\n", rebuilt, assembled);
            return 1;
        }

        const std::string zipCommand = "cd '" + tpl.string() + "' && /usr/bin/zip -8 -r -q '" + theirs.string() + "' .";
        start = Clock::now();
        if (std::system(zipCommand.c_str()) != 0)
            return 1;
        const double zip = seconds(Clock::now() - start);
        if (round == 0)
            continue;
        bestScan = std::min(bestScan, scan);
        bestRebuild = std::min(bestRebuild, rebuild);
        bestAssembly = std::min(bestAssembly, assembly);
        bestZip = std::min(bestZip, zip);
        packageBytes = fs::file_size(ours);
        zipBytes = fs::file_size(theirs);
    }
    const double mb = static_cast<double>(treeBytes) / 1e6;
    std::printf("source tree %.1f MB; best of %d rounds\n", mb, rounds);
    std::printf("scan + collapse (parser)  : %7.3f s\n", bestScan);
    std::printf("rebuild (part, moves, fix): %7.3f s\n", bestRebuild);
    std::printf("assembly (ZipFolderToPackage): %7.3f s  package %.2f MB\n", bestAssembly, packageBytes / 1e6);
    std::printf("zip -8 -r -q of the same folder: %7.3f s  package %.2f MB\n", bestZip, zipBytes / 1e6);
    std::printf("ratio (rebuild + assembly) / zip: %.3f (target <= 1.2)\n", (bestRebuild + bestAssembly) / bestZip);
    std::printf("ratio with the scan            : %.3f\n", (bestScan + bestRebuild + bestAssembly) / bestZip);
    fs::remove_all(work);
    return 0;
}
