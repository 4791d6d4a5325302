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

} // namespace platform
