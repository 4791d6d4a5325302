// The dark look: palette, font and style sheet over the Fusion style.
#include "platform/ui/look.h"

#include "platform/ui/pictures.h"

#include <QApplication>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPolygonF>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace platform {
namespace {

// Applied app-wide by applyLook, after the palette. Its colours repeat those of the palette and of
// the drawing code below (#e8891c is accentColour(), #f0a030 the hover frame, #15171a the base).
// It has no rule for the check box indicator, so that is left to LookStyle::paintCheckBox.
const char* const kStyleSheet = R"(
QPushButton {
    color: #f2f2f2;
    border: 1px solid #5b6068;
    border-radius: 3px;
    padding: 1px 6px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4a4f57, stop:0.5 #363a40, stop:1 #2b2e33);
}
QPushButton:hover {
    border-color: #f0a030;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5a5f68, stop:0.5 #43474e, stop:1 #34373c);
}
QPushButton:pressed {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e8891c, stop:1 #b8620c);
    color: #101010;
}
QPushButton:disabled { color: #7d8088; border-color: #44474d; }
QMessageBox QPushButton { min-width: 64px; min-height: 22px; }
QGroupBox {
    color: #f2f2f2;
    border: 1px solid #555a62;
    border-radius: 4px;
    margin-top: 7px;
}
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QLineEdit {
    color: #f4f4f4;
    background: #15171a;
    border: 1px solid #5b6068;
    border-radius: 2px;
    padding: 0 3px;
    selection-background-color: #e8891c;
    selection-color: #101010;
}
QLineEdit:focus { border-color: #f0a030; }
QLineEdit:disabled { color: #7d8088; background: #24272b; }
QRadioButton, QCheckBox { color: #eeeeee; spacing: 6px; }
QRadioButton:disabled, QCheckBox:disabled { color: #7d8088; }
QRadioButton::indicator {
    width: 11px; height: 11px;
    border: 1px solid #9aa0a8; border-radius: 6px;
    background: #15171a;
}
QRadioButton::indicator:checked {
    background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,
                                stop:0 #ffc060, stop:0.45 #e8891c, stop:0.55 #15171a, stop:1 #15171a);
}
QRadioButton::indicator:hover { border-color: #f0a030; }
QMessageBox, QFileDialog {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #30343a, stop:1 #1a1c20);
}
QProgressBar {
    background: #15171a;
    border: 1px solid #5b6068;
    border-radius: 2px;
}
QProgressBar::chunk {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffb347, stop:1 #d8700c);
}
QToolTip {
    color: #101010;
    background: #fff6d8;
    border: 1px solid #8a7a50;
}
)";

// Fusion with our own message-box icons and no pictures on the buttons of boxes and dialogs.
class LookStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the Fusion instance it is given; each override below handles
    // a few cases and passes every other one on to it.
    LookStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Only the information and question icons are looked up, by the ids IDI_INFORMATION and
    // IDI_QUESTION. Any other icon, and a picture the loader returns as a null pixmap, falls
    // through to Fusion.
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        const int id = which == SP_MessageBoxInformation ? IDI_INFORMATION
                       : which == SP_MessageBoxQuestion  ? IDI_QUESTION
                                                         : 0;
        if (id) {
            const QPixmap drawn = loadPicture(id);
            if (!drawn.isNull())
                return QIcon(drawn);
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }

    // The cast tests the widget's type, so a QPushButton inside a QMessageBox or QFileDialog gets
    // the mark too. The mark is placed from the widget's rect inset by 3 px, not from
    // option->rect: an 80 x 24 button gets a mark at (3, 3) of 74 x 18.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // The focus mark of every push button, ours and those of boxes and dialogs alike.
        if (element == PE_FrameFocusRect && qobject_cast<const QPushButton*>(widget)) {
            paintFocusMark(*painter, widget->rect().adjusted(3, 3, -3, -3));
            return;
        }
        // Every check box indicator is drawn here; Fusion's is never used.
        if (element == PE_IndicatorCheckBox) {
            paintCheckBox(*option, *painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // The check box of the dark look: a dark square with a light frame (amber under the mouse)
    // and, when checked, an amber tick, so that checked and unchecked read apart at a glance.
    static void paintCheckBox(const QStyleOption& option, QPainter& painter)
    {
        // The rect is shrunk by one because a one-pixel pen drawn without antialiasing covers the
        // right and bottom edges too. A 13 px indicator thus gets a 13 px frame, not 14.
        const QRect box = option.rect.adjusted(0, 0, -1, -1);
        const bool hover = option.state & State_MouseOver;
        const bool enabled = option.state & State_Enabled;
        // The pen, brush and render hints change below; restore() hands the painter back unchanged
        // to the rest of the widget's painting.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        // The amber frame shows only when the box is enabled: a disabled box under the mouse keeps
        // its grey frame.
        painter.setPen(QColor(hover && enabled ? 0xf0a030 : 0x9aa0a8));
        painter.setBrush(QColor(0x15171a));
        painter.drawRect(box);
        // State_NoChange (a tristate box that is partly checked) gets a flat dash; State_On gets
        // the tick.
        if (option.state & (State_On | State_NoChange)) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            QPen tick(enabled ? QColor(0xffb347) : QColor(0x7d8088), 2.0);
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            painter.setPen(tick);
            painter.setBrush(Qt::NoBrush);
            // The tick lies 2.5 px inside the frame. For a 12 x 12 box, r runs from 2.5 to 9.5.
            // The tick then goes from (2.5, 6.35) down to (5.3, 9.5) and up to (9.5, 2.5).
            const QRectF r = QRectF(box).adjusted(2.5, 2.5, -2.5, -2.5);
            if (option.state & State_NoChange)
                painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
            else
                painter.drawPolyline(
                    QPolygonF({QPointF(r.left(), r.top() + r.height() * 0.55),
                               QPointF(r.left() + r.width() * 0.4, r.bottom()), QPointF(r.right(), r.top())}));
        }
        painter.restore();
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // Our bars are drawn whole, not in chunks; the chunk width only tells a bar how much its
        // value must change before it repaints. Fusion's 9 px would leave a bar 34 px wide showing
        // a quarter of its range less than its value (and its text) says: one pixel it is.
        if (metric == PM_ProgressBarChunkWidth)
            return 1;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Returning 0 here turns off the icons of every button box, including the button rows of
        // QMessageBox and QFileDialog.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// The same colour as #e8891c in kStyleSheet (the pressed button, the line-edit selection, the
// radio mark). Changing one means changing the other.
QColor accentColour()
{
    return QColor(0xe8, 0x89, 0x1c);
}

void applyLook(QApplication& app)
{
    // setStyle resets the application palette to the style's colours, so the style must be set
    // before the palette below. QApplication takes ownership of the style.
    app.setStyle(new LookStyle);

    // Roles set without a group apply to every colour group. Roles not set keep the defaults of a
    // default-constructed QPalette.
    QPalette palette;
    const QColor window(0x26, 0x29, 0x2e);
    const QColor base(0x15, 0x17, 0x1a);
    const QColor text(0xee, 0xee, 0xee);
    const QColor disabled(0x7d, 0x80, 0x88);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x1e, 0x21, 0x25));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x36, 0x3a, 0x40));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, accentColour());
    palette.setColor(QPalette::HighlightedText, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xf6, 0xd8));
    palette.setColor(QPalette::ToolTipText, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Link, QColor(0xff, 0xb3, 0x47));
    // The grey for disabled text must come after the all-group settings above, or they would
    // overwrite it.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    app.setPalette(palette);

    // The pages were laid out for an 8-point dialog font.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(8);
    app.setFont(font);

    // Set last. Where its rules match a widget, they take precedence over the palette. The sheet
    // is plain ASCII, so Latin-1 decoding keeps it intact.
    app.setStyleSheet(QString::fromLatin1(kStyleSheet));
}

// The rect is shrunk by one so that the dotted one-pixel frame, drawn without antialiasing, stays
// within `rect`. save() and restore() leave the caller's painter as it was.
void paintFocusMark(QPainter& painter, const QRect& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    QPen pen(QColor(0xff, 0xc0, 0x60));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

void paintDialogBackground(QPainter& painter, const QRect& rect)
{
    // The gradient runs from the rect's top edge to its bottom edge, in the colours of the
    // QMessageBox and QFileDialog background in kStyleSheet, so the boxes match the pages.
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, QColor(0x30, 0x34, 0x3a));
    gradient.setColorAt(1.0, QColor(0x1a, 0x1c, 0x20));
    painter.fillRect(rect, gradient);
    // The border leaves the painter's pen set to the border colour; a caller that draws on
    // afterwards sets its own.
    painter.setPen(QColor(0x08, 0x08, 0x0a));
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

} // namespace platform
