// Replaceable message-box and shell-open handlers, with plain defaults for programs without a UI.
#include "platform/core/user_dialogs.h"

#include "platform/core/text.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

std::mutex g_mutex;
MessageBoxHandler g_messageBoxHandler;
ShellOpenHandler g_shellOpenHandler;

MessageBoxAnswer defaultMessageBox(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", toUtf8(request.caption).c_str(), toUtf8(request.text).c_str());
    return {(request.style & 0x0F) == MB_YESNO ? IDNO : IDOK, false};
}

// Starts `program` with `argument`, only descriptors 0, 1 and 2 open in it; its process id,
// or -1.
pid_t spawnWithStandardDescriptors(const char* program, const std::string& argument)
{
    std::string name = program;
    std::string arg = argument;
    char* argv[] = {name.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid = -1;
    if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0 ||
        posix_spawnp(&pid, program, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool defaultShellOpen(const std::u16string& target)
{
    const pid_t pid = spawnWithStandardDescriptors("xdg-open", toUtf8(target));
    if (pid < 0)
        return false;
    // xdg-open hands the target to the desktop and returns; reap it so no zombie stays.
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

MessageBoxAnswer ask(const MessageBoxRequest& request)
{
    MessageBoxHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_messageBoxHandler;
    }
    return handler ? handler(request) : defaultMessageBox(request);
}

} // namespace

int messageBox(OwnerWindow owner, std::u16string_view text, std::u16string_view caption, unsigned style)
{
    return ask({owner, std::u16string(text), std::u16string(caption), style, false}).button;
}

int messageBoxWithCheck(OwnerWindow owner, std::u16string_view text, std::u16string_view caption, unsigned style,
                        bool& doNotShowAgain)
{
    const MessageBoxAnswer answer = ask({owner, std::u16string(text), std::u16string(caption), style, true});
    doNotShowAgain = answer.doNotShowAgain;
    return answer.button;
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_messageBoxHandler, handler);
    return handler;
}

bool shellOpen(std::u16string_view target)
{
    ShellOpenHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_shellOpenHandler;
    }
    const std::u16string value(target);
    return handler ? handler(value) : defaultShellOpen(value);
}

bool startDetached(const char* program, const std::string& argument)
{
    const pid_t pid = spawnWithStandardDescriptors(program, argument);
    if (pid < 0)
        return false;
    // The program may run as long as the user keeps it open (xdg-open waits for the viewer it
    // started): a thread of its own waits for it.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

ShellOpenHandler setShellOpenHandler(ShellOpenHandler handler)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_shellOpenHandler, handler);
    return handler;
}

} // namespace platform
