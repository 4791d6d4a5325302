// The receiving end of the private progress messages. The core never sees a window: a
// "window handle" is a pointer to a MessageTarget, and a null handle has no receiver.
#pragma once

#include <cstdint>

namespace platform {

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_USER = 0x0400;
// wParam the lower bound, lParam the upper bound; the receiver resets its bar to 0 first.
constexpr UINT WM_PROGRESS_SETRANGE = WM_USER + 151;
// wParam the position; a position of 0 is ignored by the receiver.
constexpr UINT WM_PROGRESS_SETPOS = WM_USER + 152;

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // Carries the message out before returning (a synchronous send). A target that lives on
    // another thread must run it there while the caller waits.
    virtual LRESULT sendMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

using HWND = MessageTarget*;

// Sends to `target`; a null target receives nothing and the result is 0.
inline LRESULT sendMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam)
{
    return target ? target->sendMessage(message, wParam, lParam) : 0;
}

} // namespace platform
