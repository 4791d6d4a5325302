// The base of every page and box: a caption-less top-level dialog built from a template table,
// moved by a press on any point of its own surface, on which Enter and Escape do nothing, and
// whose close request (the window manager's close, Alt+F4) goes to the page's Close handling.
#pragma once

#include "platform/ui/dialog_template.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>

#include <vector>

namespace platform {

class Dialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind {
        Page, // a window of its own with a taskbar entry (the pages of the wizard)
        Box,  // a modal box over the application, no taskbar entry (the about box)
    };

    // `owner` becomes the Qt parent: deleting the owner deletes this dialog and its window.
    explicit Dialog(QWidget* owner, Kind kind);

    Kind kind() const { return m_kind; }

    // Fixes the dialog's size to the template's and builds its controls. When the dialog is
    // first shown, the first control of the table with a tab stop that is then visible and
    // enabled takes the focus (the main page's path box, the about box's OK).
    TemplateControls createFromTemplate(const DialogTemplate& dialog);

protected:
    // A close request from outside (window manager, Alt+F4). The default ends a modal box as
    // cancelled; pages run their Close handling instead.
    virtual void onCloseRequest();

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Kind m_kind;
    std::vector<QPointer<QWidget>> m_tabStops; // template order
    bool m_focusGiven = false;
    bool m_manualDrag = false;
    QPoint m_dragOffset;
};

// Installs, once per application, the key filter that makes Enter and Escape do nothing in
// every Dialog and in every control on it. Dialogs install it themselves; other windows
// (message boxes, file dialogs, menus) keep their keys.
void installDialogKeyFilter();

// Ends every running event loop of the user-interface thread (the main page's modal loop,
// and with it the program) once the current handler has returned, with exit code 0.
void postQuit();

} // namespace platform
