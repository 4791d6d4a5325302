// Times the save operation in Advanced mode on real Word documents of the corpus (kind "rsidR"):
//   1. one save of N files with one run per processor core, against the same save one file at a
//      time on one thread, in the same run;
//   2. per file: a save of that one file, against the core pipeline alone on it (unpack the
//      package and the template, scan, rebuild, zip: what the Advanced run calls, without the
//      run, its page or the save around it).
// Images are saved too. Best of the rounds; prints the times and the ratios.
//
//   save_bench [files (100)] [rounds (3)] [work folder]
#include "bench/bench_support.h"
#include "container/zip_extractor.h"
#include "document/document_xml_parser.h"
#include "platform/core/application.h"
#include "platform/core/processors.h"
#include "wizard/app/quorvane_app.h"
#include "wizard/save/save_operation.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using bench::seconds;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Processor time of the whole process (every thread), user and system, in seconds.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall-clock and processor seconds of one measurement.
struct Taken {
    double wall = 1e9, cpu = 1e9;
    void keepBest(const Taken& other)
    {
        wall = std::min(wall, other.wall);
        cpu = std::min(cpu, other.cpu);
    }
};

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

std::vector<fs::path> rsidRFiles(const fs::path& corpus, int count)
{
    std::vector<fs::path> all;
    std::ifstream manifest(corpus / "MANIFEST.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string file, kind;
        if (std::getline(fields, file, '\t') && std::getline(fields, kind, '\t') && kind == "rsidR")
            all.push_back(corpus / file);
    }
    std::vector<fs::path> files;
    for (int i = 0; !all.empty() && i < count; ++i)
        files.push_back(all[std::size_t(i) % all.size()]);
    return files;
}

class QuietProgress : public save::SaveProgress {
public:
    void setOverallRange(int) override {}
    void setOverallPos(int) override {}
    void showProgress(const QString&, int, const QString&) override {}
};

struct Bench {
    fs::path work;
    platform::PlainApplication app;

    // One save of `files` into a fresh folder; the time it took.
    Taken save(const std::vector<fs::path>& files, int threads)
    {
        const fs::path workFolder = work / "sRecDocmTmp";
        const fs::path target = work / "target";
        fs::remove_all(workFolder);
        fs::remove_all(target);
        fs::create_directories(workFolder);
        fs::create_directories(target);
        save::SaveRequest request;
        for (const fs::path& file : files)
            request.sources.append(q(file));
        request.recoveryMode = MODE_ADVANCED;
        request.workFolder = q(workFolder) + u'/';
        request.threads = threads;
        QuietProgress progress;
        app.m_bProcessRunning = 1;
        const double cpuStart = cpuSeconds();
        const auto start = Clock::now();
        const save::TargetFolder folder = save::TargetFolder::open(q(target), request.workFolder);
        const save::SaveSummary summary = save::SaveRecoveredFiles(request, folder, save::RecoveryRunFor(MODE_ADVANCED),
                                                                   progress, app.m_bProcessRunning);
        const Taken taken{seconds(Clock::now() - start), cpuSeconds() - cpuStart};
        if (summary.savedCount() != int(files.size()))
            std::fprintf(stderr, "only %d of %zu saved\n", summary.savedCount(), files.size());
        return taken;
    }

    // The Advanced run's core steps on one file, without run, page or save, and the deletion of
    // what they wrote; the time taken.
    Taken corePipeline(const fs::path& file)
    {
        const fs::path folder = work / "core";
        fs::remove_all(folder);
        fs::create_directories(folder);
        app.m_bProcessRunning = 1;
        const double cpuStart = cpuSeconds();
        const auto start = Clock::now();
        QString templatePackage;
        CQuorvaneApp::ExtractTemplatePackage(q(folder) + u'/', templatePackage);
        const fs::path source = folder / file.filename();
        const fs::path templateFolder = folder / "Sample docm";
        fs::create_directories(source);
        fs::create_directories(templateFolder);
        Zip zip;
        zip.ExtractArchive(file.u16string(), (q(source) + u'/').toStdU16String());
        zip.ExtractArchive(templatePackage.toStdU16String(), (q(templateFolder) + u'/').toStdU16String());
        CDocumentXmlParser parser;
        if (parser.OpenDocumentXml((source / "word" / "document.xml").u16string()) == 1) {
            parser.ScanBlockBoundaries();
            parser.CollapseTableBoundaries();
            parser.RebuildDocumentXml((q(source) + u'/').toStdU16String(), (q(templateFolder) + u'/').toStdU16String());
            parser.m_file.close();
            fs::create_directories(folder / "Rec_Docm");
            parser.ZipFolderToPackage((folder / "Rec_Docm" / "RepFile.docm").u16string(),
                                      (q(templateFolder) + u'/').toStdU16String());
        }
        // Taking the image list is part of the run's work too.
        QStringList images;
        CQuorvaneApp::CollectImageFiles(q(source) + u'/', images);
        CQuorvaneApp::DeleteFolderContents(q(folder));
        return Taken{seconds(Clock::now() - start), cpuSeconds() - cpuStart};
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Bench bench;
    bench.work = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "docm-save-bench";
    const std::vector<fs::path> files = rsidRFiles(DOCM_CORPUS_DIR, count);
    if (files.empty()) {
        std::fprintf(stderr, "no corpus files of kind rsidR under %s\n", DOCM_CORPUS_DIR);
        return 1;
    }
    const unsigned cores = platform::availableProcessors();
    std::printf("%zu corpus files (rsidR), Advanced, images saved; %u cores; best of %d rounds\n", files.size(), cores,
                rounds);

    Taken parallel, sequential;
    for (int round = 0; round < rounds; ++round) {
        parallel.keepBest(bench.save(files, 0));
        sequential.keepBest(bench.save(files, 1));
    }
    std::printf("                              wall          processor\n");
    std::printf("save, one run per core:      %8.3f s      %8.3f s   (%6.1f files/s)\n", parallel.wall, parallel.cpu,
                files.size() / parallel.wall);
    std::printf("save, one file at a time:    %8.3f s      %8.3f s   (%6.1f files/s)\n", sequential.wall,
                sequential.cpu, files.size() / sequential.wall);
    std::printf("speed-up (wall):             %8.2f x\n", sequential.wall / parallel.wall);

    Taken single{0, 0}, core{0, 0};
    for (const fs::path& file : files) {
        Taken bestSingle, bestCore;
        for (int round = 0; round < rounds; ++round) {
            bestCore.keepBest(bench.corePipeline(file));
            bestSingle.keepBest(bench.save({file}, 1));
        }
        single.wall += bestSingle.wall;
        single.cpu += bestSingle.cpu;
        core.wall += bestCore.wall;
        core.cpu += bestCore.cpu;
    }
    const double n = double(files.size());
    std::printf("single-file save, per file:  %8.2f ms     %8.2f ms\n", 1000 * single.wall / n, 1000 * single.cpu / n);
    std::printf("core pipeline, per file:     %8.2f ms     %8.2f ms\n", 1000 * core.wall / n, 1000 * core.cpu / n);
    std::printf("single-file save / core:     %8.2f x      %8.2f x\n", single.wall / core.wall, single.cpu / core.cpu);
    fs::remove_all(bench.work);
    return 0;
}
