// Blocking hand-over of operations to the user-interface thread.
#include "platform/ui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {

void runOnGuiThread(const std::function<void()>& operation, QObject* context)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        operation();
        return;
    }
    QObject* receiver = context ? context : app;
    QMetaObject::invokeMethod(receiver, [&operation] { operation(); }, Qt::BlockingQueuedConnection);
}

GuiMessageTarget::GuiMessageTarget(QObject* context, Handler handler)
    : m_context(context), m_handler(std::move(handler))
{
}

LRESULT GuiMessageTarget::sendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    QObject* context = m_context.data();
    if (!context)
        return 0;
    runOnGuiThread([&] { result = m_handler(message, wParam, lParam); }, context);
    return result;
}

} // namespace platform
