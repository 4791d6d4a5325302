// Replaceable message-box and shell-open handlers, with plain defaults for programs without a UI.
#include "platform/core/user_dialogs.h"

#include "platform/core/text.h"

#include <cstdio>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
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

bool defaultShellOpen(const std::u16string& target)
{
    const std::string arg = toUtf8(target);
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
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

ShellOpenHandler setShellOpenHandler(ShellOpenHandler handler)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_shellOpenHandler, handler);
    return handler;
}

} // namespace platform
