// Rebuilds a repaired package from the unpacked tree of a generated ~100 MB package (a 48 MB
// document part and ~200 images, the same tree as the writer benchmark) and assembles it, and
// in the same run zips the same rebuilt folder with `zip -8 -r -q`; prints the times and the
// ratio (rebuild + assembly) / zip. The block scan that precedes the rebuild in a run is timed
// apart, since it belongs to the parser.
// Then rebuilds parts whose run start tags carry thousands of attributes (2,500, 10,000 and
// 40,000 per tag in a 50 MB part, and one tag of 200,000), each against a part of Word-like XML
// of the same size: work on any part must stay linear in its size, so each ratio stays small.
//
//   rebuild_assembly_bench [work folder] [rounds] [attributes]
//       "attributes" runs only the parts with many attributes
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

// A part of `size` bytes whose paragraphs each hold one run whose start tag carries
// `attributes` attributes ("<w:r w:a0="v" w:a1="v" ...>") around a short text.
std::string attributeHeavyPart(std::size_t size, int attributes)
{
    std::string tag = "<w:r";
    for (int a = 0; a < attributes; ++a)
        tag += " w:a" + std::to_string(a) + "=\"v\"";
    tag += ">";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    out.reserve(size + tag.size() + 4096);
    do {
        out += "<w:p w:rsidR=\"00000001\">";
        out += tag;
        out += "<w:t>text</w:t></w:r></w:p>";
    } while (out.size() < size);
    out += "</w:body></w:document>";
    return out;
}

// The unpacked tree of a package whose document part is `part`.
void writeSourceTree(const fs::path& root, const std::string& part)
{
    fs::remove_all(root);
    bench::writeBytes(root / "[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    bench::writeBytes(root / "_rels/.rels", "<?xml version=\"1.0\"?><Relationships><Relationship Id=\"rId1\" "
                                            "Target=\"word/document.xml\"/></Relationships>");
    bench::writeBytes(root / "word/document.xml", part);
}

struct RebuildTimes {
    double scan = 1e9;    // scan + collapse
    double rebuild = 1e9; // RebuildDocumentXml
};

// The best times of `rounds` rebuilds of `part`, each on a fresh copy of the trees.
RebuildTimes timeRebuild(const fs::path& work, const std::string& part, int rounds)
{
    RebuildTimes best;
    for (int round = 0; round < rounds; ++round) {
        const fs::path src = work / "src";
        const fs::path tpl = work / "Sample docm";
        writeSourceTree(src, part);
        fs::remove_all(tpl);
        bench::writeTemplateTree(tpl);
        auto start = Clock::now();
        CDocumentXmlParser parser;
        if (parser.OpenDocumentXml(platform::fromUtf8((src / "word/document.xml").string())) != 1) {
            std::fprintf(stderr, "the document part cannot be opened\n");
            std::exit(1);
        }
        parser.ScanBlockBoundaries();
        parser.CollapseTableBoundaries();
        best.scan = std::min(best.scan, seconds(Clock::now() - start));
        start = Clock::now();
        if (parser.RebuildDocumentXml(folderArg(src), folderArg(tpl)) != 1) {
            std::fprintf(stderr, "the rebuild failed\n");
            std::exit(1);
        }
        best.rebuild = std::min(best.rebuild, seconds(Clock::now() - start));
    }
    fs::remove_all(work / "src");
    fs::remove_all(work / "Sample docm");
    return best;
}

void attributeHeavyParts(const fs::path& work, int rounds)
{
    std::printf("\nrebuild of parts with many attributes per run start tag, against a part of Word-like XML of "
                "the same size (best of %d; scan + collapse apart)\n",
                rounds);
    std::printf("%-34s %8s %10s %10s %10s %7s\n", "part", "MB", "scan s", "rebuild s", "normal s", "ratio");
    struct Case {
        const char* name;
        std::size_t size;
        int attributes;
    };
    const Case cases[] = {{"2,500 attributes per tag", 50u << 20, 2500},
                          {"10,000 attributes per tag", 50u << 20, 10000},
                          {"40,000 attributes per tag", 50u << 20, 40000},
                          {"one tag of 200,000 attributes", 1, 200000}};
    std::mt19937_64 rng(20261213);
    for (const Case& c : cases) {
        const std::string part = attributeHeavyPart(c.size, c.attributes);
        const RebuildTimes heavy = timeRebuild(work, part, rounds);
        const RebuildTimes normal = timeRebuild(work, bench::wordXml(part.size(), rng), rounds);
        std::printf("%-34s %8.1f %10.3f %10.3f %10.3f %7.2f\n", c.name, part.size() / 1e6, heavy.scan, heavy.rebuild,
                    normal.rebuild, heavy.rebuild / normal.rebuild);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "docm-rebuild-bench";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (argc > 3 && std::string(argv[3]) == "attributes") {
        fs::remove_all(work);
        fs::create_directories(work);
        attributeHeavyParts(work, rounds);
        fs::remove_all(work);
        return 0;
    }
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
    fs::remove_all(work / "src");
    fs::remove_all(work / "Sample docm");
    attributeHeavyParts(work, rounds);
    fs::remove_all(work);
    return 0;
}
