// Where a top-level window really is on the screen. Under an X11 window manager Qt learns the
// position of a frameless window from the manager's notices; when the manager places the window
// while Qt is still handling its reparenting, Qt may keep a stale position (the screen's corner)
// until the window is next moved. Everything placed relative to a page (its Help menu, message
// boxes, file dialogs, the next page, a drag's start point) would then land in the wrong place.
#pragma once

class QWidget;

namespace platform {

// Asks the display server where the window of `widget` lies and, when Qt's idea of it differs,
// tells Qt (by moving the window to where it already is: nothing moves on the screen). Does
// nothing on platforms other than X11, or while the window is not shown. Call it on the
// user-interface thread before placing anything relative to the window.
void syncWindowPosition(QWidget* widget);

// Shows the top-level `window` where the top-level `place` lies, as a normal window (never
// minimized), for a page that takes the place of another. The caller hides `place` afterwards.
// A window that was once minimized by the program keeps, under X11, the request to start
// minimized in its hints even after the window manager restored it; shown again, it would come
// back minimized with nothing on the screen. That request is cleared here before the window is
// shown. `place` may be hidden: its last position is used.
void showInPlaceOf(QWidget* window, QWidget* place);

// Waits until the display server has carried out every request sent to it so far (under X11 a
// round trip; elsewhere nothing): what was drawn is on the screen before long work begins.
void syncWithDisplay();

} // namespace platform
