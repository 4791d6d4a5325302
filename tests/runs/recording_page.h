// A page that records every operation a recovery run performs on it, as one line each, so a
// test compares whole sequences. Progress messages of the extractor and the parser are kept
// apart and appear in the sequence as one "progress" line per unbroken stretch of them. A hook
// called after each recorded line lets a test act at an exact moment of the run (press Stop,
// damage a file, throw).
#pragma once

#include "tests/support/recording_target.h"
#include "wizard/runs/page_operations.h"

#include <QImage>
#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace runstest {

class RecordingPage : public runs::PageOperations {
public:
    // `workFolder` is cut from the front of navigated paths, so lines do not depend on it.
    explicit RecordingPage(QString workFolder = {}) : m_target(*this), m_workFolder(std::move(workFolder)) {}

    void showStatus(bool show) override { record(show ? "status+" : "status-"); }
    void setStatus(const QString& text) override { record("status " + text.toStdString()); }
    void showNext(bool show) override { record(show ? "next+" : "next-"); }
    void showStop(bool show) override { record(show ? "stop+" : "stop-"); }
    void showBar(bool show) override { record(show ? "bar+" : "bar-"); }
    void setBarRange(int lower, int upper) override
    {
        record("range " + std::to_string(lower) + " " + std::to_string(upper));
    }
    void setBarPos(int position) override { record("pos " + std::to_string(position)); }
    QString addThumbnail(const QImage& thumbnail) override
    {
        QString item;
        {
            std::lock_guard lock(m_mutex);
            m_thumbnails.push_back(thumbnail);
            item = QStringLiteral("Image%1").arg(m_thumbnails.size());
        }
        record("thumb " + item.toStdString());
        return item;
    }
    void navigate(const QString& path) override
    {
        QString shown = path;
        if (!m_workFolder.isEmpty() && shown.startsWith(m_workFolder))
            shown = shown.mid(m_workFolder.size());
        record("navigate " + shown.toStdString());
    }
    void appendLog(const QString& line) override { record("log " + line.toStdString()); }
    void notice(const QString& text) override { record("notice " + text.toStdString()); }
    platform::HWND progressTarget() override { return &m_target; }

    // Records a line of the test's own (the work folder's deletion, for instance).
    void record(const std::string& line)
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            m_inProgress = false;
            hook = m_hook;
        }
        if (hook)
            hook(line);
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<QImage> thumbnails() const
    {
        std::lock_guard lock(m_mutex);
        return m_thumbnails;
    }
    std::vector<testsupport::RecordedMessage> progressMessages() const
    {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }
    // Called after every recorded line (not after progress messages) on the run's thread.
    void setHook(std::function<void(const std::string&)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    // Called on every progress message before it is recorded; may throw into the sender.
    void setProgressHook(std::function<void(const testsupport::RecordedMessage&)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_progressHook = std::move(hook);
    }

private:
    class Target : public platform::MessageTarget {
    public:
        explicit Target(RecordingPage& page) : m_page(page) {}
        platform::LRESULT sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override
        {
            m_page.progress({message, wParam, lParam});
            return 1;
        }

    private:
        RecordingPage& m_page;
    };

    void progress(const testsupport::RecordedMessage& message)
    {
        std::function<void(const testsupport::RecordedMessage&)> hook;
        {
            std::lock_guard lock(m_mutex);
            hook = m_progressHook;
        }
        if (hook)
            hook(message);
        std::lock_guard lock(m_mutex);
        m_progress.push_back(message);
        if (!m_inProgress)
            m_lines.push_back("progress");
        m_inProgress = true;
    }

    Target m_target;
    QString m_workFolder;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<QImage> m_thumbnails;
    std::vector<testsupport::RecordedMessage> m_progress;
    bool m_inProgress = false;
    std::function<void(const std::string&)> m_hook;
    std::function<void(const testsupport::RecordedMessage&)> m_progressHook;
};

} // namespace runstest
