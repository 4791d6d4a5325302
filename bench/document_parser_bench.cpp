// Speed and memory of the document parser on a ~50 MB document part made by repeating the
// paragraphs and tables of a real Word document: block scan + collapse + extraction + HTML
// preview in MB/s, against one memchr pass over the same bytes in the same run, the peak memory
// of a fresh process doing the whole run, and (with --soffice) LibreOffice converting a package
// holding the same part to HTML.
//
//   document_parser_bench [--package FILE] [--mb N] [--soffice]
#include "bench/bench_support.h"
#include "document/document_xml_parser.h"
#include "platform/core/application.h"
#include "platform/core/text.h"
#include "tests/support/command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::peakRssKiB;
using bench::secondsSince;
using testsupport::commandOutput;
using testsupport::shellQuoted;

using Clock = std::chrono::steady_clock;

void writeAll(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The body of `part` (its paragraphs and tables, without the body's section properties)
// repeated to about `bytes` bytes between the part's own head and tail.
std::string repeatedPart(const std::string& part, std::size_t bytes)
{
    const std::size_t bodyTag = part.find("<w:body>");
    const std::size_t sectPr = part.rfind("<w:sectPr");
    if (bodyTag == std::string::npos || sectPr == std::string::npos || sectPr < bodyTag) {
        std::fprintf(stderr, "the document part has no body\n");
        std::exit(1);
    }
    const std::size_t bodyStart = bodyTag + 8;
    const std::string body = part.substr(bodyStart, sectPr - bodyStart);
    std::string out = part.substr(0, bodyStart);
    out.reserve(bytes + part.size());
    while (out.size() + body.size() < bytes)
        out += body;
    out += part.substr(sectPr);
    return out;
}

struct StepTimes {
    double open = 0, scan = 0, collapse = 0, extract = 0, html = 0, release = 0;
    std::size_t boundaries = 0, runs = 0, htmlBytes = 0;
    double parse() const { return scan + collapse + extract + html; }
};

StepTimes runOnce(const std::filesystem::path& part, const std::filesystem::path& html)
{
    StepTimes t;
    CDocumentXmlParser parser;
    auto start = Clock::now();
    if (parser.OpenDocumentXml(platform::fromUtf8(part.string())) != 1) {
        std::fprintf(stderr, "cannot open %s\n", part.c_str());
        std::exit(1);
    }
    t.open = secondsSince(start);
    start = Clock::now();
    parser.ScanBlockBoundaries();
    t.scan = secondsSince(start);
    t.boundaries = parser.m_blockBoundaries.size();
    start = Clock::now();
    parser.CollapseTableBoundaries();
    t.collapse = secondsSince(start);
    start = Clock::now();
    t.runs = parser.ExtractDocument().size();
    t.extract = secondsSince(start);
    start = Clock::now();
    parser.WriteHtmlPreview(platform::fromUtf8(html.string()));
    t.html = secondsSince(start);
    start = Clock::now();
    parser.ReleaseParseData();
    parser.m_file.close();
    t.release = secondsSince(start);
    std::error_code ec;
    t.htmlBytes = static_cast<std::size_t>(std::filesystem::file_size(html, ec));
    return t;
}

// One memchr pass over the whole buffer, for a byte that does not occur in it.
double memchrPass(const std::string& bytes)
{
    const auto start = Clock::now();
    const void* found = std::memchr(bytes.data(), '\x01', bytes.size());
    const double seconds = secondsSince(start);
    if (found)
        std::printf("(the part holds a 0x01 byte)\n");
    return seconds;
}

// Child mode: the whole Standard run's parser steps in a fresh process; prints the peak RSS.
int measurePeak(const char* part, const char* html)
{
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    const long before = peakRssKiB();
    runOnce(part, html);
    std::printf("%ld %ld\n", before, peakRssKiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
        return measurePeak(argv[2], argv[3]);

    std::filesystem::path package = std::filesystem::path(DOCM_CORPUS_DIR) /
                                    "open-xml-sdk/233_BackgroundReport_-_THE_WORKING_GROUP_ON_INTERNET_GOVERNANCE.docx";
    std::size_t megabytes = 50;
    bool soffice = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--package") && i + 1 < argc)
            package = argv[++i];
        else if (!std::strcmp(argv[i], "--mb") && i + 1 < argc)
            megabytes = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--soffice"))
            soffice = true;
    }

    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    char folderTemplate[] = "/tmp/docparserbench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(folderTemplate);
    const std::string original =
        commandOutput("/usr/bin/unzip -p " + shellQuoted(package.string()) + " word/document.xml");
    if (original.empty()) {
        std::fprintf(stderr, "no word/document.xml in %s\n", package.c_str());
        return 1;
    }
    const std::string part = repeatedPart(original, megabytes * 1000 * 1000);
    const auto partPath = dir / "document.xml";
    const auto htmlPath = dir / "output.html";
    writeAll(partPath, part);
    const double mb = static_cast<double>(part.size()) / 1e6;
    std::printf("document part: %.1f MB from %s (%zu bytes, repeated)\n", mb, package.filename().c_str(),
                original.size());

    // Best of five runs, each with its own memchr pass right before it.
    StepTimes best;
    double bestMemchr = 1e9;
    for (int run = 0; run < 5; ++run) {
        bestMemchr = std::min(bestMemchr, memchrPass(part));
        const StepTimes t = runOnce(partPath, htmlPath);
        if (run == 0 || t.parse() < best.parse())
            best = t;
    }
    std::printf("boundaries %zu, runs %zu, preview %.1f MB\n", best.boundaries, best.runs, best.htmlBytes / 1e6);
    std::printf("open (read whole) %7.1f ms\n", best.open * 1e3);
    std::printf("block scan        %7.1f ms  %8.0f MB/s\n", best.scan * 1e3, mb / best.scan);
    std::printf("collapse          %7.1f ms\n", best.collapse * 1e3);
    std::printf("extraction        %7.1f ms  %8.0f MB/s\n", best.extract * 1e3, mb / best.extract);
    std::printf("HTML preview      %7.1f ms\n", best.html * 1e3);
    std::printf("release           %7.1f ms\n", best.release * 1e3);
    std::printf("scan+collapse+extraction+HTML: %.1f ms, %.0f MB/s\n", best.parse() * 1e3, mb / best.parse());
    std::printf("memchr pass: %.2f ms, %.0f MB/s; ratio %.1fx\n", bestMemchr * 1e3, mb / bestMemchr,
                best.parse() / bestMemchr);

    // Peak memory of a fresh process that opens the part and runs every step.
    const std::string peak = commandOutput(shellQuoted(argv[0]) + " --peak " + shellQuoted(partPath.string()) + " " +
                                           shellQuoted(htmlPath.string()));
    long before = 0, after = 0;
    if (std::sscanf(peak.c_str(), "%ld %ld", &before, &after) == 2) {
        const double peakMb = static_cast<double>(after) * 1024 / 1e6;
        std::printf("peak RSS %.1f MB (%.2fx the part; %.1f MB before opening)\n", peakMb, peakMb / mb,
                    static_cast<double>(before) * 1024 / 1e6);
    }

    if (soffice) {
        // A package holding the part: the original package with its document part replaced.
        const auto work = dir / "package";
        std::filesystem::create_directories(work / "word");
        std::filesystem::copy_file(package, dir / "bench.docx");
        std::filesystem::copy_file(partPath, work / "word" / "document.xml");
        if (std::system(("cd " + shellQuoted(work.string()) + " && /usr/bin/zip -q " +
                         shellQuoted((dir / "bench.docx").string()) + " word/document.xml")
                            .c_str()) != 0) {
            std::fprintf(stderr, "zip failed\n");
        } else {
            const auto start = Clock::now();
            const int status = std::system(("timeout 1800 /usr/bin/soffice --headless --convert-to html --outdir " +
                                            shellQuoted(dir.string()) + " " +
                                            shellQuoted((dir / "bench.docx").string()) + " >/dev/null 2>&1")
                                               .c_str());
            const double seconds = secondsSince(start);
            std::error_code ec;
            const auto converted = std::filesystem::file_size(dir / "bench.html", ec);
            std::printf("soffice --convert-to html: %.1f s (status %d, %.1f MB of HTML): %.0fx the parser's time\n",
                        seconds, WEXITSTATUS(status), ec ? 0.0 : static_cast<double>(converted) / 1e6,
                        seconds / best.parse());
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
