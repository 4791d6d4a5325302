// The wizard's pictures by resource id, drawn from their SVG sources at the sizes the pages
// expect, and the Help menu (menu resource 173).
#pragma once

#include "platform/ui/controls.h"

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <vector>

namespace wizard {

// Picture ids.
constexpr int IDR_MAINFRAME = 128;     // program icon
constexpr int IDB_ABOUT = 135;         // about picture, 330 x 201
constexpr int IDB_LIST_FILE = 156;     // file-list item, 16 x 16 on black (the mask colour)
constexpr int IDB_BANNER = 172;        // banner, 780 x 80
constexpr int IDI_INFO = 149;          // information button, 16 x 16
constexpr int IDI_CAPTION_CLOSE = 145; // close caption button, 25 x 18; hot 146
constexpr int IDI_CAPTION_CLOSE_HOT = 146;
constexpr int IDI_MINIMIZE = 157; // minimize caption button, 25 x 18; hot 158
constexpr int IDI_MINIMIZE_HOT = 158;
constexpr int IDP_OK = 161; // OK button of the about box, 20 x 20
// Button pictures (24 x 24) and their hot pictures.
constexpr int IDP_ADD_FILES = 137, IDP_ADD_FILES_HOT = 138;
constexpr int IDP_BACK = 140, IDP_BACK_HOT = 141;
constexpr int IDP_CLOSE = 147, IDP_CLOSE_HOT = 148;
constexpr int IDP_HELP = 150, IDP_HELP_HOT = 152;
constexpr int IDP_HOME = 153, IDP_HOME_HOT = 154;
constexpr int IDP_NEXT = 159, IDP_NEXT_HOT = 160;
constexpr int IDP_REMOVE_ALL = 162, IDP_REMOVE_ALL_HOT = 163;
constexpr int IDP_REMOVE_FILES = 164, IDP_REMOVE_FILES_HOT = 165;
constexpr int IDP_SAVE = 166, IDP_SAVE_HOT = 167;
constexpr int IDP_SEARCH_FILES = 168, IDP_SEARCH_FILES_HOT = 169;
constexpr int IDP_STOP = 170, IDP_STOP_HOT = 171;

// The Help menu and its commands.
constexpr int IDR_MENU_HELP = 173;
constexpr int ID_MENU_HELP = 32771;
constexpr int ID_MENU_ABOUT = 32773;
const QString& helpMenuTitle();                         // "Menu_Help"
const std::vector<platform::MenuItem>& helpMenuItems(); // "Help" 32771, "About" 32773

// The size picture `id` is drawn at (device-independent pixels); an empty size for an unknown id.
QSize pictureSize(int id);

// Picture `id` at its size; a null pixmap for an unknown id. Taken from the pictures drawn
// ahead when they were drawn for the screen's current device pixel ratio (waiting while the
// thread still draws it), else drawn now; the same pixels either way.
QPixmap picture(int id);

// Starts drawing every picture on a thread of its own, so that no page spends the
// user-interface thread on them (the banner's text alone takes milliseconds). Called on the
// user-interface thread once the application object exists, before the first page; later calls
// do nothing while pictures are drawn ahead. The thread is joined before the application object
// is destroyed.
void drawPicturesAhead();

// The program icon at the usual window-icon sizes.
QIcon programIcon();

// Makes `picture` the platform's picture loader (bitmap statics of the templates use it).
void installPictures();

} // namespace wizard
