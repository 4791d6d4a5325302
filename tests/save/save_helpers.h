// Helpers for the save tests: a recording progress, the files a folder holds, and a stand-in
// recovery run that goes through the page operations in the runs' order and leaves its results
// where the runs leave theirs.
#pragma once

#include "wizard/app/quorvane_app.h"
#include "wizard/runs/recovery_runs.h"
#include "wizard/save/save_operation.h"

#include "tests/support/temp_dir.h"

#include <QFileInfo>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace savetest {

namespace fs = std::filesystem;

inline QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Every entry under `folder`, relative, with "/" after folders and "@" before link targets
// ("a.docm", "x images/", "l -> @/elsewhere"); files map to their bytes.
inline std::map<std::string, std::string> listing(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            entries[name] = "@" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[name + "/"] = "";
        else
            entries[name] = testsupport::readFile(it->path());
    }
    return entries;
}

class RecordingProgress : public save::SaveProgress {
public:
    void setOverallRange(int upper) override
    {
        const std::lock_guard lock(m_lock);
        ranges.push_back(upper);
    }
    void setOverallPos(int position) override
    {
        const std::lock_guard lock(m_lock);
        positions.push_back(position);
    }
    void showProgress(const QString& overall, int filePercent, const QString& fileStatus) override
    {
        const std::lock_guard lock(m_lock);
        texts.push_back(overall);
        percents.push_back(filePercent);
        statuses.push_back(fileStatus);
    }
    std::vector<int> ranges, positions, percents;
    std::vector<QString> texts, statuses;

private:
    std::mutex m_lock;
};

// What the stand-in run does with one source.
struct StandInPlan {
    // Image files the "unpack" writes, relative to the unpacked folder, with their bytes.
    std::vector<std::pair<std::string, std::string>> images;
    bool documentPart = true; // false: the run fails at "Scanning....(1/6)": no document part
    bool throwAfterUnpack = false;
    // Runs after the unpack step, on the run's thread (Stop tests hold the run here).
    std::function<void(const runs::RunContext&)> afterUnpack;
    // Runs once the result is written, before the run's end steps.
    std::function<void()> afterResult;
};

inline StandInPlan withImages(std::vector<std::pair<std::string, std::string>> images)
{
    StandInPlan plan;
    plan.images = std::move(images);
    return plan;
}

// The stand-in run: the runs' steps, statuses, order and outcomes (Stop too); the "unpack" makes a
// folder named after the source with the plan's images, the Advanced "rebuild" moves word/media
// into the template folder as the real rebuild does, and the result is the source's bytes behind
// a header: "<work>/Rec_Docm/RepFile.docm" (Advanced) or "<work>/<name>/output.html" (Standard),
// which the Standard run then navigates to.
runs::RunOutcome standInRun(const runs::RunContext& context, int mode, const StandInPlan& plan);

} // namespace savetest
