// Dialog templates as tables: each page lists its controls (kind, id, text, style, place in
// dialog units) and one builder turns the table into Qt widgets on the page.
//
// Dialog units are those of the 8-point dialog font with base units 6 x 13: one unit is
// 1.5 px across and 1.625 px down at 96 dpi, so a 520 x 300 page is 780 x 488 px. Qt scales
// the pixels further on high-dpi screens.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <map>
#include <vector>

namespace platform {

// Window and control styles that change what the builder makes.
constexpr unsigned WS_VISIBLE = 0x10000000;
constexpr unsigned WS_BORDER = 0x00800000;
constexpr unsigned WS_GROUP = 0x00020000;
constexpr unsigned WS_TABSTOP = 0x00010000;
constexpr unsigned WS_DISABLED = 0x08000000;
constexpr unsigned ES_AUTOHSCROLL = 0x0080;

enum class ControlKind {
    Bitmap,   // picture static; text is the picture id ("172")
    GroupBox, // frame with an optional title
    Radio,    // radio button; each one is its own group, the page keeps them exclusive
    CheckBox,
    Edit,          // one-line edit box
    PushButton,    // plain kit button (text, optional tooltip, no picture)
    ImageButton,   // kit button with a 24 x 24 picture left of its text and a hot picture
    MenuButton,    // ImageButton that drops a menu and reports the chosen command
    CaptionButton, // flat icon button drawn over the banner (minimize, close, information)
    Static,        // text line, left aligned
    ProgressBar,
    ListReport, // list control in report view (columns)
    ListIcon,   // list control in icon view (thumbnails)
};

struct ControlTemplate {
    ControlKind kind;
    int id; // -1 for controls that nothing addresses
    QString text;
    unsigned style; // WS_VISIBLE is implied unless the table says hidden with kHidden
    int x, y, cx, cy;
};

// Marks a control that is created hidden (a template row without WS_VISIBLE).
constexpr unsigned kHidden = 0x00000001;

struct DialogTemplate {
    int id;
    int cx, cy;
    std::vector<ControlTemplate> controls;
};

// Dialog units to pixels at 96 dpi. A rectangle's edges are converted one by one, so
// neighbouring controls stay flush.
int duToPixelsX(int du);
int duToPixelsY(int du);
QRect duToPixels(int x, int y, int cx, int cy);
QSize dialogSizePixels(const DialogTemplate& dialog);

// The controls a builder made, by id (ids of -1 are not kept: they are never addressed).
class TemplateControls {
public:
    QWidget* at(int id) const;
    template <class T> T* get(int id) const { return qobject_cast<T*>(at(id)); }
    void add(int id, QWidget* widget);

private:
    std::map<int, QWidget*> m_byId;
};

// Makes every control of `dialog` as a child of `page`, in table order (later rows lie above
// earlier ones), sized from the table; gives each the object name "ctl<id>". Bitmaps take
// their picture from the picture loader (see pictures.h).
TemplateControls buildDialog(QWidget* page, const DialogTemplate& dialog);

} // namespace platform
