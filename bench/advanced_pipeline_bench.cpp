// Times the whole Advanced pipeline against `zip -8 -r -q` of the same tree, each as a process of
// its own from start to exit, in pairs run one after the other (the order alternating from pair
// to pair, so that a change in the machine's load falls on both). The pipeline is what the
// Advanced run calls: unpack the generated ~100 MB package (zipped from the tree of
// package_tree.h) and the template package, scan, collapse, rebuild (with its moves and the
// consistency pass) and assemble the repaired package. Prints the medians of both, the median of
// the pairs' ratios, the pipeline's steps and the machine's load before and after.
// Run it under `taskset -c 0,1` to measure on two cores.
//
//   advanced_pipeline_bench [work folder] [pairs (5)]
#include "bench/bench_support.h"
#include "bench/package_tree.h"
#include "container/zip_extractor.h"
#include "document/document_xml_parser.h"
#include "platform/core/application.h"
#include "platform/core/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using bench::folderArg;
using bench::seconds;
using bench::wide;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The pipeline itself, in the child process: prints the seconds of its steps on one line.
int runPipeline(const fs::path& package, const fs::path& templatePackage, const fs::path& work, const fs::path& out)
{
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    const fs::path src = work / "src";
    const fs::path tpl = work / "tpl";
    fs::create_directories(src);
    fs::create_directories(tpl);
    auto start = Clock::now();
    {
        Zip zip;
        if (!zip.ExtractArchive(wide(package), folderArg(src)) ||
            !zip.ExtractArchive(wide(templatePackage), folderArg(tpl)))
            return 1;
    }
    const double unpack = seconds(Clock::now() - start);
    start = Clock::now();
    CDocumentXmlParser parser;
    if (parser.OpenDocumentXml(wide(src / "word/document.xml")) != 1)
        return 1;
    parser.ScanBlockBoundaries();
    parser.CollapseTableBoundaries();
    const double scan = seconds(Clock::now() - start);
    start = Clock::now();
    const int rebuilt = parser.RebuildDocumentXml(folderArg(src), folderArg(tpl));
    parser.m_file.close();
    const double rebuild = seconds(Clock::now() - start);
    start = Clock::now();
    const int assembled = parser.ZipFolderToPackage(wide(out), folderArg(tpl));
    const double assembly = seconds(Clock::now() - start);
    if (rebuilt != 1 || assembled != 1)
        return 1;
    std::printf("%.3f %.3f %.3f %.3f\n", unpack, scan, rebuild, assembly);
    return 0;
}

struct Timed {
    double wall = 0;
    double cpu = 0;
    std::string output;
};

// Runs `argv` as a process of its own, from its start to its exit; its standard output is kept.
Timed runProcess(const std::vector<std::string>& args, const fs::path& folder)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    Timed t;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    ::close(pipeFds[1]);
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        t.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    t.wall = seconds(Clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", args[0].c_str());
        std::exit(1);
    }
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

void shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--pipeline") == 0)
        return runPipeline(argv[2], argv[3], argv[4], argv[5]);

    const fs::path work =
        fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "docm-advanced-bench");
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (std::system("test -x /usr/bin/zip") != 0) {
        std::fprintf(stderr, "/usr/bin/zip is not installed\n");
        return 1;
    }
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path tree = work / "tree";
    const fs::path package = work / "package.docm";
    const fs::path templatePackage = work / "template.docm";
    fs::remove_all(work);
    const uint64_t treeBytes = bench::makePackageTree(tree);
    bench::writeTemplateTree(work / "template");
    shell("cd '" + tree.string() + "' && /usr/bin/zip -8 -r -q '" + package.string() + "' .");
    shell("cd '" + (work / "template").string() + "' && /usr/bin/zip -r -q '" + templatePackage.string() + "' .");

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("tree %.1f MB, package %.1f MB; %d cores; %d pairs\n", treeBytes / 1e6, fs::file_size(package) / 1e6,
                cores, pairs);
    std::printf("load before: %s\n", loadAverage().c_str());

    const fs::path run = work / "run";
    const fs::path ours = work / "RepFile.docm";
    const fs::path theirs = work / "zip.docm";
    std::vector<double> pipelineWall, pipelineCpu, zipWall, zipCpu, ratios;
    std::vector<std::vector<double>> steps(4);
    for (int pair = 0; pair <= pairs; ++pair) { // pair 0 warms the page cache, untimed
        Timed a, b;
        const auto pipeline = [&] {
            fs::remove_all(run);
            fs::remove(ours);
            a = runProcess(
                {self.string(), "--pipeline", package.string(), templatePackage.string(), run.string(), ours.string()},
                work);
        };
        const auto zip = [&] {
            fs::remove(theirs);
            b = runProcess({"/usr/bin/zip", "-8", "-r", "-q", theirs.string(), "."}, tree);
        };
        if (pair % 2) {
            pipeline();
            zip();
        } else {
            zip();
            pipeline();
        }
        if (pair == 0)
            continue;
        pipelineWall.push_back(a.wall);
        pipelineCpu.push_back(a.cpu);
        zipWall.push_back(b.wall);
        zipCpu.push_back(b.cpu);
        ratios.push_back(a.wall / b.wall);
        double s[4] = {};
        if (std::sscanf(a.output.c_str(), "%lf %lf %lf %lf", &s[0], &s[1], &s[2], &s[3]) == 4) {
            for (int k = 0; k < 4; ++k)
                steps[k].push_back(s[k]);
        }
    }
    std::printf("load after:  %s\n", loadAverage().c_str());
    std::printf("Advanced pipeline (process): %7.3f s wall, %7.3f s CPU (medians)  package %.2f MB\n",
                median(pipelineWall), median(pipelineCpu), fs::file_size(ours) / 1e6);
    if (!steps[0].empty())
        std::printf("  steps: unpack %.3f, scan %.3f, rebuild %.3f, assembly %.3f s (medians)\n", median(steps[0]),
                    median(steps[1]), median(steps[2]), median(steps[3]));
    std::printf("zip -8 -r -q (process):      %7.3f s wall, %7.3f s CPU (medians)  package %.2f MB\n", median(zipWall),
                median(zipCpu), fs::file_size(theirs) / 1e6);
    std::printf("ratio pipeline / zip: median %.3f (pairs %.3f to %.3f; target <= 0.6 on 8 cores)\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    fs::remove_all(work);
    return 0;
}
