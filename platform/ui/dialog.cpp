// Caption-less dialogs: drag by any point, Enter and Escape filtered, close requests routed.
#include "platform/ui/dialog.h"

#include "platform/ui/look.h"
#include "platform/ui/window_position.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace platform {
namespace {

class DialogKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only our dialogs: a message box or a popup menu over a page is a window of its own.
        return widget && qobject_cast<Dialog*>(widget->window()) != nullptr;
    }
};

} // namespace

void installDialogKeyFilter()
{
    static DialogKeyFilter* filter = nullptr;
    if (filter || !QCoreApplication::instance())
        return;
    filter = new DialogKeyFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

void postQuit()
{
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

Dialog::Dialog(QWidget* owner, Kind kind) : QDialog(owner), m_kind(kind)
{
    setWindowFlags((kind == Kind::Page ? Qt::Window : Qt::Dialog) | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground, false);
    setSizeGripEnabled(false);
    installDialogKeyFilter();
}

TemplateControls Dialog::createFromTemplate(const DialogTemplate& dialog)
{
    setFixedSize(dialogSizePixels(dialog));
    TemplateControls controls = buildDialog(this, dialog);
    m_tabStops.clear();
    for (const ControlTemplate& row : dialog.controls) {
        if ((row.style & WS_TABSTOP) != 0 && controls.at(row.id))
            m_tabStops.emplace_back(controls.at(row.id));
    }
    return controls;
}

void Dialog::onCloseRequest()
{
    reject();
}

void Dialog::closeEvent(QCloseEvent* event)
{
    // The dialog never closes on its own: the page decides (its Close asks first).
    event->ignore();
    onCloseRequest();
}

void Dialog::mousePressEvent(QMouseEvent* event)
{
    // Only presses that no control took arrive here: the page's surface, the banner, labels.
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    event->accept();
    // Under X11 the page moves itself, from where the server says it is. A window manager's
    // move asked for on the press would begin only after a quick click (a tap on a touchpad)
    // had ended, and would then keep the page on the pointer until the next click. Where only
    // the system can move a window (Wayland) it does; elsewhere (offscreen) the page moves too.
    syncWindowPosition(this);
    if (QGuiApplication::platformName() != QLatin1String("xcb") && windowHandle() && windowHandle()->startSystemMove())
        return;
    m_manualDrag = true;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void Dialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_manualDrag && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void Dialog::mouseReleaseEvent(QMouseEvent* event)
{
    m_manualDrag = false;
    QDialog::mouseReleaseEvent(event);
}

bool Dialog::event(QEvent* event)
{
    // By its activation the window manager has placed the page: learn where.
    if (event->type() == QEvent::WindowActivate)
        syncWindowPosition(this);
    return QDialog::event(event);
}

void Dialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintDialogBackground(painter, rect());
}

void Dialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The page's own set-up has run by now and may have hidden or disabled controls.
    if (!m_focusGiven) {
        m_focusGiven = true;
        for (const QPointer<QWidget>& control : m_tabStops) {
            // A control made of parts (a list) takes the focus through the part that handles keys.
            const QWidget* taker = control && control->focusProxy() ? control->focusProxy() : control.data();
            if (control && !control->isHidden() && control->isEnabled() && (taker->focusPolicy() & Qt::TabFocus)) {
                control->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    // A page owned by another page still gets its own taskbar entry: window managers leave
    // transient windows out of the taskbar, so the window is not marked transient.
    if (m_kind == Kind::Page && windowHandle())
        windowHandle()->setTransientParent(nullptr);
}

} // namespace platform
