// The application object: its state at start, start-up with and without another instance, the
// single-instance lock across processes, and the help file.
#include "wizard/app/quorvane_app.h"

#include "platform/core/instance_lock.h"
#include "platform/core/text.h"
#include "platform/core/user_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A lock name of this test process alone, so that no real instance and no parallel test meets it.
std::string uniqueLockName(const char* what)
{
    // The pid suffix keeps names of separate test processes apart, and the "what" part keeps
    // different tests in one process apart. Tests that take the lock remove "/tmp/" plus this name
    // afterwards.
    return std::string("docmtest-") + what + "-" + std::to_string(getpid());
}

// Records the message boxes shown and answers OK.
struct MessageBoxRecorder {
    MessageBoxRecorder()
    {
        // Every box request goes into the list and is answered IDOK with the flag false, so no
        // dialog appears. The previous handler is kept so that the destructor can reinstate it.
        m_previous = platform::setMessageBoxHandler([this](const platform::MessageBoxRequest& request) {
            requests.push_back(request);
            return platform::MessageBoxAnswer{platform::IDOK, false};
        });
    }
    // Putting back the previous handler makes the hook follow scope, so nested recorders unwind in
    // reverse order.
    ~MessageBoxRecorder() { platform::setMessageBoxHandler(m_previous); }
    std::vector<platform::MessageBoxRequest> requests;

private:
    platform::MessageBoxHandler m_previous;
};

// Records each target handed to the shell-open hook and reports success, so no program is started.
// The hook that was in place returns when the recorder goes out of scope.
struct ShellOpenRecorder {
    ShellOpenRecorder()
    {
        m_previous = platform::setShellOpenHandler([this](const std::u16string& target) {
            targets.push_back(target);
            return true;
        });
    }
    ~ShellOpenRecorder() { platform::setShellOpenHandler(m_previous); }
    std::vector<std::u16string> targets;

private:
    platform::ShellOpenHandler m_previous;
};

// Reads one line of at most 63 characters, newline included. At end of input or on error it gives
// an empty string, which fails the caller's comparison.
std::string probeLine(FILE* out)
{
    char line[64] = {};
    return std::fgets(line, sizeof line, out) ? std::string(line) : std::string();
}

// Runs the probe once and returns its line.
std::string runProbe(const std::string& lockName)
{
    // The probe runs without "hold", so it takes the lock, prints its line and ends. Each call is
    // therefore a separate process that asks only once.
    FILE* out = popen((std::string("'") + SINGLE_INSTANCE_PROBE + "' '" + lockName + "'").c_str(), "r");
    // A probe that cannot be started yields an empty line, which never equals an expected
    // "running=" line.
    if (out == nullptr)
        return {};
    std::string line = probeLine(out);
    // pclose waits for the probe to exit, so its hold on the lock is gone before the next probe
    // runs.
    pclose(out);
    return line;
}

fs::path testProgramFolder()
{
    // The help file is looked for beside the running program; /proc/self/exe gives this test
    // executable's path on Linux.
    return fs::read_symlink("/proc/self/exe").parent_path();
}

} // namespace

TEST(QuorvaneApp, StartsWithConstructionValuesAndIsTheRegisteredApplication)
{
    CQuorvaneApp app;
    EXPECT_EQ(app.m_bProcessRunning.load(), 0);
    EXPECT_TRUE(app.m_pFileList.isNull());
    EXPECT_EQ(app.m_nFileSelection, 0);
    EXPECT_EQ(app.m_nRecoveryMode, 0);
    EXPECT_TRUE(app.m_strFilePath.isEmpty());
    EXPECT_TRUE(app.m_arrImageFiles.isEmpty());
    EXPECT_EQ(CQuorvaneApp::current(), &app);

    // The core reads the busy flag through the registered object.
    EXPECT_FALSE(platform::isProcessRunning());
    // Assigning the atomic flag on the registered object is enough for platform::isProcessRunning
    // to report busy, because it reads the flag through current().
    app.m_bProcessRunning = 1;
    EXPECT_TRUE(platform::isProcessRunning());
}

TEST(QuorvaneApp, InitInstanceRunsTheMainPageWhenAlone)
{
    // The guard must find no holder for a name of this test alone before InitInstance is tried.
    CSingleInstanceGuard guard(uniqueLockName("alone").c_str());
    ASSERT_FALSE(guard.IsAlreadyRunning());
    MessageBoxRecorder boxes;
    std::vector<std::string> calls;
    // Both runners are replaced by recorders, so InitInstance runs without any window. The
    // expected list also fixes the order: set-up first, then the main page.
    CQuorvaneApp::setCommonSetUp([&] { calls.push_back("set-up"); });
    CQuorvaneApp::setMainPageRunner([&](CQuorvaneApp&) { calls.push_back("main page"); });
    CQuorvaneApp app;
    // InitInstance returns 0 after running the main page, and the refused case below returns 0
    // too, so the return value does not tell the two apart.
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(app.ExitInstance(), 0);
    // The runners are static and outlive the test. Clearing them keeps later tests from calling
    // lambdas that capture this test's locals.
    CQuorvaneApp::setCommonSetUp({});
    CQuorvaneApp::setMainPageRunner({});
    EXPECT_EQ(calls, (std::vector<std::string>{"set-up", "main page"}));
    EXPECT_TRUE(boxes.requests.empty());
    std::remove(("/tmp/" + uniqueLockName("alone")).c_str());
}

TEST(QuorvaneApp, SecondInstanceGetsTheNoticeAndNoPage)
{
    const std::string name = uniqueLockName("second");
    // Taking the lock directly first makes the guard below, in this same process, find it held.
    const platform::InstanceLock first = platform::acquireInstanceLock(name);
    ASSERT_GE(first.fd, 0);
    ASSERT_FALSE(first.taken);
    {
        CSingleInstanceGuard guard(name.c_str());
        ASSERT_TRUE(guard.IsAlreadyRunning());
        EXPECT_EQ(guard.m_dwLastError, 183u);
        MessageBoxRecorder boxes;
        bool pageRan = false;
        CQuorvaneApp::setMainPageRunner([&](CQuorvaneApp&) { pageRan = true; });
        CQuorvaneApp app;
        // With the lock held, InitInstance shows exactly one notice with no owner and never calls
        // the main-page runner.
        EXPECT_EQ(app.InitInstance(), 0);
        CQuorvaneApp::setMainPageRunner({});
        EXPECT_FALSE(pageRan);
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text, u"Another instance of application is already running");
        EXPECT_EQ(boxes.requests[0].caption, kApplicationTitle);
        EXPECT_EQ(boxes.requests[0].style, 0x40u);
        EXPECT_EQ(boxes.requests[0].owner, nullptr);
    }
    // Closing the descriptor releases the first hold only after the guard's scope has ended.
    close(first.fd);
    std::remove(("/tmp/" + name).c_str());
}

// One process holds the lock; a second is refused; once the first has ended a third starts.
TEST(SingleInstanceGuard, SecondProcessIsRefusedUntilTheFirstEnds)
{
    const std::string name = uniqueLockName("processes");
    // toHolder feeds the holder's standard input and fromHolder carries its standard output back.
    int toHolder[2];
    int fromHolder[2];
    ASSERT_EQ(pipe(toHolder), 0);
    ASSERT_EQ(pipe(fromHolder), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    // The child moves the pipe ends onto descriptors 0 and 1 and closes the ends it does not use.
    // The holder then sees end of input as soon as the parent closes toHolder[1].
    if (holder == 0) {
        dup2(toHolder[0], 0);
        dup2(fromHolder[1], 1);
        close(toHolder[1]);
        close(fromHolder[0]);
        execl(SINGLE_INSTANCE_PROBE, SINGLE_INSTANCE_PROBE, name.c_str(), "hold", static_cast<char*>(nullptr));
        // This is reached only if execl fails. _exit skips the exit handlers copied from the test
        // process.
        _exit(127);
    }
    // The parent drops its copies of the child's ends. If fromHolder[1] stayed open here, reading
    // holderOut could never reach end of file.
    close(toHolder[0]);
    close(fromHolder[1]);
    FILE* holderOut = fdopen(fromHolder[0], "r");
    ASSERT_NE(holderOut, nullptr);
    // Waiting for the holder's line makes sure it already holds the lock before the second probe
    // starts.
    EXPECT_EQ(probeLine(holderOut), "running=0\n");

    EXPECT_EQ(runProbe(name), "running=1\n");

    close(toHolder[1]); // the holder ends at the end of its input
    int status = 0;
    // waitpid returns only after the holder has exited, so its lock is released before the third
    // probe asks.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    fclose(holderOut);
    EXPECT_EQ(runProbe(name), "running=0\n");
    std::remove(("/tmp/" + name).c_str());
}

TEST(QuorvaneApp, HelpFileMissingGivesNoticeAndPresentOpensIt)
{
    // Any leftover help file is removed first, so that the missing case holds even after an
    // earlier run.
    const fs::path help = testProgramFolder() / "Brenvoly Docm Repair.chm";
    fs::remove(help);
    CQuorvaneApp app;
    {
        MessageBoxRecorder boxes;
        ShellOpenRecorder opened;
        app.OpenHelpFile();
        EXPECT_TRUE(opened.targets.empty());
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text,
                  u"Brenvoly Docm Recovery help file not found, please re-install the software.");
        EXPECT_EQ(boxes.requests[0].caption, kApplicationTitle);
        EXPECT_EQ(boxes.requests[0].style, 0x40u);
        EXPECT_EQ(boxes.requests[0].owner, nullptr);
    }
    // Only the file's presence matters for OpenHelpFile, so four bytes are enough.
    testsupport::writeFile(help, "ITSF");
    // The desktop's programs are the desktop entries of these folders alone.
    testsupport::TempDir desktop;
    // The old values are saved so they can be restored at the end. In between, only the temporary
    // folders supply desktop entries.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((desktop.path() / "home").string()));
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString((desktop.path() / "share").string()));
    // A program exists, but it claims only PNG images, so nothing handles CHM files.
    testsupport::writeFile(desktop.path() / "share" / "applications" / "viewer.desktop",
                           "[Desktop Entry]\nName=Viewer\nExec=viewer %f\nMimeType=image/png;\n");
    {
        // No program for CHM files: a notice tells what is needed instead of nothing at all.
        MessageBoxRecorder boxes;
        ShellOpenRecorder opened;
        app.OpenHelpFile();
        EXPECT_TRUE(opened.targets.empty());
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_NE(boxes.requests[0].text.find(u"help viewer"), std::u16string::npos);
        EXPECT_NE(boxes.requests[0].text.find(u"xchm"), std::u16string::npos);
        EXPECT_EQ(boxes.requests[0].style, 0x40u);
    }
    // An entry declaring the CHM type, placed in a subfolder of applications, is found. With it,
    // the help path goes to shell-open and no box is shown.
    testsupport::writeFile(desktop.path() / "share" / "applications" / "chm" / "xchm.desktop",
                           "[Desktop Entry]\nName=xCHM\nExec=xchm %f\nMimeType=application/x-chm;\n");
    {
        MessageBoxRecorder boxes;
        ShellOpenRecorder opened;
        app.OpenHelpFile();
        EXPECT_TRUE(boxes.requests.empty());
        // The opened target is the help file's full path converted from UTF-8 to UTF-16.
        EXPECT_EQ(opened.targets, std::vector<std::u16string>{platform::fromUtf8(help.string())});
    }
    qputenv("XDG_DATA_HOME", dataHome);
    qputenv("XDG_DATA_DIRS", dataDirs);
    fs::remove(help);
}

TEST(QuorvaneApp, AboutBoxRunsTheInstalledRunner)
{
    int runs = 0;
    // One run comes from the installed runner. After the runner is cleared, ShowAboutBox calls
    // nothing and the count stays at 1.
    CQuorvaneApp::setAboutBoxRunner([&] { ++runs; });
    CQuorvaneApp app;
    app.ShowAboutBox();
    CQuorvaneApp::setAboutBoxRunner({});
    app.ShowAboutBox();
    EXPECT_EQ(runs, 1);
}
