// Carrying a worker's request over to the user-interface thread. Widgets are touched only on
// that thread; a worker asks for a page operation and waits until it has been carried out, so
// the user sees things in the order they happened. The user-interface thread never waits for a
// worker, so this cannot deadlock.
#pragma once

#include "platform/core/message_target.h"

#include <QPointer>

#include <functional>

class QObject;

namespace platform {

// Runs `operation` on the user-interface thread and returns when it has run. Called on that
// thread it runs at once. When `context` is given and is deleted before its turn, the
// operation is dropped and the call returns without running it.
void runOnGuiThread(const std::function<void()>& operation, QObject* context = nullptr);

// A message target whose messages are handled on the user-interface thread by `handler`
// while the sender waits (a synchronous send). `context` (the page) must outlive every sender:
// a page does not go away while its worker is alive. A message that finds the context already
// deleted on its turn is dropped and answers 0.
class GuiMessageTarget : public MessageTarget {
public:
    using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;
    GuiMessageTarget(QObject* context, Handler handler);
    LRESULT sendMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    QPointer<QObject> m_context;
    Handler m_handler;
};

} // namespace platform
