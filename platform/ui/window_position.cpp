// The window's real position, asked of the X server.
#include "platform/ui/window_position.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {
namespace {

// The position of the window's client area on the root window, or nothing where it cannot be
// asked (not X11, no native window yet).
bool serverPosition(QWidget* window, QPoint& position)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !window->internalWinId())
        return false;
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t id = xcb_window_t(window->internalWinId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (!tree)
        return false;
    const xcb_window_t root = tree->root;
    std::free(tree);
    xcb_translate_coordinates_reply_t* reply =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (!reply)
        return false;
    position = QPoint(reply->dst_x, reply->dst_y);
    std::free(reply);
    return true;
}

} // namespace

void syncWindowPosition(QWidget* widget)
{
    if (!widget)
        return;
    QWidget* window = widget->window();
    QWindow* handle = window->windowHandle();
    if (!handle || !window->isVisible() || window->isMinimized())
        return;
    QPoint real;
    if (!serverPosition(window, real))
        return;
    // The server counts device pixels; Qt places in device-independent ones.
    const qreal ratio = handle->devicePixelRatio();
    if (ratio > 0 && ratio != 1.0)
        real = (QPointF(real) / ratio).toPoint();
    // Qt maps points to the screen with the position its native window holds, which a move
    // of the widget to where it believes it is would not correct.
    if (handle->geometry().topLeft() != real)
        handle->setPosition(real);
    const QPoint believed = window->geometry().topLeft();
    if (believed != real) // move() places the frame; the client area lies the frame margins further in
        window->move(window->pos() + (real - believed));
}

} // namespace platform
