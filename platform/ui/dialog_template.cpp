// Builds a page's widgets from its template table.
#include "platform/ui/dialog_template.h"

#include "platform/ui/controls.h"
#include "platform/ui/pictures.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include <cmath>

namespace platform {

int duToPixelsX(int du)
{
    // 1.5 px per unit; halves round away from zero.
    return int(std::lround(du * 1.5));
}

int duToPixelsY(int du)
{
    // 1.625 px per unit (13 / 8).
    return int(std::lround(du * 1.625));
}

QRect duToPixels(int x, int y, int cx, int cy)
{
    const int left = duToPixelsX(x);
    const int top = duToPixelsY(y);
    return QRect(left, top, duToPixelsX(x + cx) - left, duToPixelsY(y + cy) - top);
}

QSize dialogSizePixels(const DialogTemplate& dialog)
{
    return QSize(duToPixelsX(dialog.cx), duToPixelsY(dialog.cy));
}

QWidget* TemplateControls::at(int id) const
{
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

void TemplateControls::add(int id, QWidget* widget)
{
    if (id != -1)
        m_byId[id] = widget;
}

namespace {

QWidget* makeControl(const ControlTemplate& row, QWidget* page)
{
    switch (row.kind) {
    case ControlKind::Bitmap: {
        auto* label = new BitmapStatic(page);
        label->setPixmap(loadPicture(row.text.toInt()));
        return label;
    }
    case ControlKind::GroupBox: {
        auto* box = new QGroupBox(row.text, page);
        // A group box is only a frame: presses on it reach the page (and drag it).
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        return box;
    }
    case ControlKind::Radio: {
        auto* radio = new QRadioButton(row.text, page);
        radio->setAutoExclusive(false);
        return radio;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(row.text, page);
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(row.text, page);
        edit->setFrame((row.style & WS_BORDER) != 0);
        return edit;
    }
    case ControlKind::PushButton:
        return new PushButton(row.text, page);
    case ControlKind::ImageButton:
        return new ImageButton(page);
    case ControlKind::MenuButton:
        return new MenuButton(page);
    case ControlKind::CaptionButton:
        return new CaptionButton(page);
    case ControlKind::Static: {
        auto* label = new QLabel(row.text, page);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    }
    case ControlKind::ProgressBar:
        return new ProgressBar(page);
    case ControlKind::ListReport:
        return new ListControl(ListControl::View::Report, page);
    case ControlKind::ListIcon:
        return new ListControl(ListControl::View::Icon, page);
    }
    return nullptr;
}

} // namespace

TemplateControls buildDialog(QWidget* page, const DialogTemplate& dialog)
{
    TemplateControls controls;
    for (const ControlTemplate& row : dialog.controls) {
        QWidget* widget = makeControl(row, page);
        if (!widget)
            continue;
        if (row.kind == ControlKind::ImageButton || row.kind == ControlKind::MenuButton)
            static_cast<QPushButton*>(widget)->setText(row.text);
        widget->setObjectName(QStringLiteral("ctl%1").arg(row.id));
        QRect place = duToPixels(row.x, row.y, row.cx, row.cy);
        // The templates were laid out for a narrower font: a radio or check box whose text
        // would be cut grows to the right instead.
        if (row.kind == ControlKind::Radio || row.kind == ControlKind::CheckBox)
            place.setWidth(std::max(place.width(), widget->sizeHint().width()));
        widget->setGeometry(place);
        // Push buttons without a tab stop take no focus; radios and check boxes stay reachable
        // with Tab, since each of ours is a group of its own that arrow keys cannot enter.
        if ((row.style & WS_TABSTOP) == 0 && qobject_cast<QAbstractButton*>(widget) && row.kind != ControlKind::Radio &&
            row.kind != ControlKind::CheckBox)
            widget->setFocusPolicy(Qt::NoFocus);
        widget->setEnabled((row.style & WS_DISABLED) == 0);
        widget->setVisible((row.style & kHidden) == 0);
        controls.add(row.id, widget);
    }
    return controls;
}

} // namespace platform
