// The window's real position, asked of the X server.
#include "platform/ui/window_position.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

// Clears what would make the X window of `window`, now unmapped, start minimized when it is
// next mapped: the initial state "iconic" in its WM_HINTS, which Qt writes when it minimizes a
// window and leaves in place when the window manager restores it, and a "hidden" state left
// among its _NET_WM_STATE atoms, which Qt adds to but never removes from on an unmapped window.
void clearIconicStart(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !window->internalWinId())
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t id = xcb_window_t(window->internalWinId());

    // WM_HINTS: 9 CARD32 fields; flags bit 1 (StateHint) makes field 2 the initial state, in
    // which 1 is NormalState and 3 IconicState.
    constexpr uint32_t kStateHint = 1U << 1;
    constexpr uint32_t kNormalState = 1;
    constexpr uint32_t kIconicState = 3;
    xcb_get_property_reply_t* hints = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    if (hints) {
        if (hints->format == 32 && xcb_get_property_value_length(hints) >= int(3 * sizeof(uint32_t))) {
            const int count = xcb_get_property_value_length(hints) / int(sizeof(uint32_t));
            std::vector<uint32_t> fields(static_cast<size_t>(count));
            std::memcpy(fields.data(), xcb_get_property_value(hints), fields.size() * sizeof(uint32_t));
            if ((fields[0] & kStateHint) != 0 && fields[2] == kIconicState) {
                fields[2] = kNormalState;
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                                    uint32_t(count), fields.data());
            }
        }
        std::free(hints);
    }

    const auto internAtom = [connection](const char* name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    const xcb_atom_t netWmState = internAtom("_NET_WM_STATE");
    const xcb_atom_t hidden = internAtom("_NET_WM_STATE_HIDDEN");
    if (netWmState != XCB_ATOM_NONE && hidden != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* states = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr);
        if (states) {
            if (states->format == 32) {
                const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(states));
                const int count = xcb_get_property_value_length(states) / int(sizeof(xcb_atom_t));
                std::vector<xcb_atom_t> kept;
                for (int i = 0; i < count; ++i) {
                    if (atoms[i] != hidden)
                        kept.push_back(atoms[i]);
                }
                if (int(kept.size()) != count)
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                                        uint32_t(kept.size()), kept.data());
            }
            std::free(states);
        }
    }
    xcb_flush(connection);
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

void showInPlaceOf(QWidget* window, QWidget* place)
{
    if (!window)
        return;
    window = window->window();
    if (place) {
        place = place->window();
        syncWindowPosition(place);
        window->move(place->pos());
    }
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (!window->isVisible())
        clearIconicStart(window);
    window->show();
}

void syncWithDisplay()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace platform
