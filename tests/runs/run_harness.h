// What a recovery run test needs around a run: a private folder with the damaged package and
// the work folder, the busy flag registered as the application's, an image list, a recording
// page, and a work-folder deletion that first keeps copies of the run's results.
#pragma once

#include "platform/core/application.h"
#include "tests/runs/recording_page.h"
#include "tests/support/temp_dir.h"
#include "wizard/runs/recovery_runs.h"

#include <QStringList>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace runstest {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes a package holding `entries` (name, bytes) in this order with the program's ZIP writer.
void writePackage(const std::filesystem::path& package, const Entries& entries);

// A document part of `paragraphs` paragraphs as Word 2010 writes them ("<w:p w:rsidR").
std::string documentPart(const std::vector<std::string>& paragraphs);
// A PNG of `width` x `height` filled with `argb`.
std::string pngBytes(int width, int height, unsigned argb);

// The parts a small package has besides its document part and its images.
Entries basicParts();

class RunHarness {
public:
    RunHarness();
    ~RunHarness();

    // The folder the damaged packages lie in (outside the work folder).
    const std::filesystem::path& inputFolder() const { return m_inputs; }
    std::filesystem::path workFolderPath() const { return m_dir.path() / "work"; }
    QString workFolder() const;

    runs::RunContext context(const std::filesystem::path& package);
    unsigned standard(const std::filesystem::path& package) { return runs::StandardRecoveryThread(context(package)); }
    unsigned advanced(const std::filesystem::path& package) { return runs::AdvancedRecoveryThread(context(package)); }

    RecordingPage& page() { return m_page; }
    std::vector<std::string> lines() const { return m_page.lines(); }
    std::atomic<int>& flag() { return m_app.m_bProcessRunning; }
    QStringList& images() { return m_images; }
    // Files of the work folder kept when the run deleted it, by path relative to the work folder:
    // every "RepFile.docm" and "output.html".
    const std::map<std::string, std::string>& results() const { return m_results; }
    int deletions() const { return m_deletions; }

private:
    testsupport::TempDir m_dir;
    std::filesystem::path m_inputs;
    platform::PlainApplication m_app;
    QStringList m_images;
    RecordingPage m_page;
    std::map<std::string, std::string> m_results;
    int m_deletions = 0;
};

} // namespace runstest
