// Carrying a worker's request over to the user-interface thread. Widgets are touched only on
// that thread; a worker asks for a page operation and waits until it has been carried out, so
// the user sees things in the order they happened. The user-interface thread never waits for a
// worker, so this cannot deadlock.
#pragma once

#include "platform/core/message_target.h"

#include <QPointer>

#include <functional>
#include <memory>

class QObject;

namespace platform {

// Runs `operation` on the user-interface thread and returns when it has run. Called on that
// thread it runs at once. When `context` is given and is deleted before its turn, the
// operation is dropped and the call returns without running it.
void runOnGuiThread(const std::function<void()>& operation, QObject* context = nullptr);

// A message target whose messages are handled on the user-interface thread by `handler`.
//
// Every message but WM_PROGRESS_SETPOS is a synchronous send: handled while the sender waits,
// and answered with the handler's result. WM_PROGRESS_SETPOS is coalesced on the sender's side,
// since the extractor and the parser send hundreds of thousands of them: the sender keeps the
// latest position and posts one hand-over without waiting while none is on its way; the
// hand-over delivers whatever position is latest when it runs. A position of 0 is dropped (the
// receiver ignores it anyway) and the send answers 1 at once, and so is a repeat of the position
// sent last (the extractor and the parser repeat each percentage thousands of times), unless a
// synchronous message or forgetPosition() came in between. Order still holds: a hand-over
// posted before a later synchronous message (a range, a status, a thumbnail) runs before it,
// so no position of an old range lands after the new range, and a range is never lost.
//
// `context` (the page) must outlive every sender: a page does not go away while its worker is
// alive. A message that finds the context already deleted on its turn is dropped and answers 0;
// the target itself may go before a hand-over it posted has run.
class GuiMessageTarget : public MessageTarget {
public:
    using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;
    GuiMessageTarget(QObject* context, Handler handler);
    LRESULT sendMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Called by a sender whose receiver's position is moved by another way than this target (a
    // page operation on the same bar): the next position is sent even when it repeats the last.
    void forgetPosition();

private:
    struct Shared;
    QPointer<QObject> m_context;
    std::shared_ptr<Shared> m_shared;
};

} // namespace platform
