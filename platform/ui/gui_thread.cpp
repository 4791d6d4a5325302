// Hand-over of operations to the user-interface thread: blocking, and coalesced for positions.
#include "platform/ui/gui_thread.h"

#include "platform/ui/handover_order.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace platform {

void runOnGuiThread(const std::function<void()>& operation, QObject* context)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        operation();
        return;
    }
    QObject* receiver = context ? context : app;
    handOverSent(&operation);
    {
        const HandOverPost post;
        QMetaObject::invokeMethod(
            receiver,
            [&operation] {
                handOverReceived(&operation);
                operation();
                handOverSent(&operation);
            },
            Qt::BlockingQueuedConnection);
    }
    handOverReceived(&operation);
}

// What a posted position hand-over needs; shared with it, so the target may go first.
struct GuiMessageTarget::Shared {
    explicit Shared(Handler h) : handler(std::move(h)) {}
    Handler handler;
    std::atomic<WPARAM> latestPosition{0};
    // True from the post of a hand-over until it has taken the latest position. Both fields
    // are sequentially consistent: a sender that finds a hand-over on its way relies on that
    // hand-over reading the position it has just stored.
    std::atomic<bool> handOverPosted{false};
    // The position the senders gave last (0: none since the last synchronous message), written
    // by the senders alone and on a line of its own, so that a repeat costs them one read.
    alignas(64) std::atomic<WPARAM> lastSent{0};
};

GuiMessageTarget::GuiMessageTarget(QObject* context, Handler handler)
    : m_context(context), m_shared(std::make_shared<Shared>(std::move(handler)))
{
}

LRESULT GuiMessageTarget::sendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    QObject* context = m_context.data();
    if (!context)
        return 0;
    QCoreApplication* app = QCoreApplication::instance();
    const bool onGuiThread = !app || QThread::currentThread() == app->thread();
    if (message == WM_PROGRESS_SETPOS && !onGuiThread) {
        if (wParam == 0 || m_shared->lastSent.load(std::memory_order_relaxed) == wParam)
            return 1;
        m_shared->lastSent.store(wParam, std::memory_order_relaxed);
        m_shared->latestPosition.store(wParam);
        if (!m_shared->handOverPosted.exchange(true)) {
            auto handOver = [shared = m_shared, lParam] {
                handOverReceived(shared.get());
                // Cleared before the position is read: a position stored after the read posts a
                // hand-over of its own.
                shared->handOverPosted.store(false);
                const WPARAM position = shared->latestPosition.load();
                shared->handler(WM_PROGRESS_SETPOS, position, lParam);
            };
            handOverSent(m_shared.get());
            const HandOverPost post;
            QMetaObject::invokeMethod(context, std::move(handOver), Qt::QueuedConnection);
        }
        return 1;
    }
    // The handler may move the position (a range starts it at 0): a later position is sent
    // even when it repeats the last one.
    forgetPosition();
    LRESULT result = 0;
    const Handler& handler = m_shared->handler;
    runOnGuiThread([&] { result = handler(message, wParam, lParam); }, context);
    return result;
}

void GuiMessageTarget::forgetPosition()
{
    m_shared->lastSent.store(0, std::memory_order_relaxed);
}

} // namespace platform
