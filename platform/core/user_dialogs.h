// The two ways the program reaches the user's desktop outside its own pages: the message box
// and "open with the default handler". The core holds one replaceable handler for each: the Qt
// layer installs the real ones, tests install responders and recorders.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The window a message box belongs to, as the core sees it: an opaque handle that the
// user-interface layer makes from its own window and turns back into it (ownerWindow and
// ownerWidget in platform/ui). The core only passes it on. Null: no owner window.
struct OwnerWindowHandle;
using OwnerWindow = OwnerWindowHandle*;

// Answers of the message box.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Styles: buttons in the low nibble, icon in the next.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONINFORMATION = 0x40;

struct MessageBoxRequest {
    OwnerWindow owner = nullptr; // null: no owner window
    std::u16string text;
    std::u16string caption;
    unsigned style = MB_OK | MB_ICONINFORMATION;
    bool withDoNotShowAgain = false; // the form with the check box "Do not show again"
};

struct MessageBoxAnswer {
    int button = IDOK;
    bool doNotShowAgain = false; // the check box's state (only with the check-box form)
};

using MessageBoxHandler = std::function<MessageBoxAnswer(const MessageBoxRequest&)>;

// Shows a message box and returns the button pressed. Only IDYES counts as consent.
// Without an installed handler the text goes to standard error and the answer is IDOK for an
// OK box and IDNO for a question.
int messageBox(OwnerWindow owner, std::u16string_view text, std::u16string_view caption, unsigned style);

// The form with the check box "Do not show again"; its state is stored in `doNotShowAgain`.
int messageBoxWithCheck(OwnerWindow owner, std::u16string_view text, std::u16string_view caption, unsigned style,
                        bool& doNotShowAgain);

// Installs `handler` (an empty one restores the default) and returns the previous one.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// Opens a file or an address with the desktop's default handler. Returns true when the handler
// was started. Without an installed handler it starts `xdg-open` directly (no shell), so the
// target can never be read as a command.
bool shellOpen(std::u16string_view target);

// Starts `program` (looked up on PATH) with the one argument `argument` and returns at once;
// true when it was started. The program gets only standard input, output and error: none of
// this process's other descriptors (a web engine's sockets and pipes, for instance) stays open
// in it, so nothing of ours lives on in a viewer the user keeps open. It is reaped when it ends.
bool startDetached(const char* program, const std::string& argument);

using ShellOpenHandler = std::function<bool(const std::u16string& target)>;
ShellOpenHandler setShellOpenHandler(ShellOpenHandler handler);

} // namespace platform
