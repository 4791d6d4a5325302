// The Qt forms of the program's ways to the user: the message box (QMessageBox, also with the
// check box "Do not show again"), the open-file and folder dialogs (QFileDialog) and "open with
// the default handler" (xdg-open, started with only the standard descriptors). Each can be
// replaced by a test responder.
#pragma once

#include "platform/core/user_dialogs.h"

#include <QString>
#include <QStringList>

#include <functional>

class QFont;
class QWidget;

namespace platform {

// The core's handle of an owner window, made from the widget, and the widget it stands for.
inline OwnerWindow ownerWindow(QWidget* widget)
{
    return reinterpret_cast<OwnerWindow>(widget);
}
inline QWidget* ownerWidget(OwnerWindow owner)
{
    return reinterpret_cast<QWidget*>(owner);
}

// Installs the QMessageBox handler behind platform::messageBox and platform::messageBoxWithCheck,
// and the xdg-open handler behind platform::shellOpen (it returns whether xdg-open was started).
// Call once the QApplication exists.
void installQtUserDialogs();

// The message box itself, as installQtUserDialogs installs it: OK with the information icon,
// Yes/No with the question icon (and whatever else the style asks); IDYES only for Yes, IDNO
// for No or a box closed otherwise, IDOK for an OK box. Runs on the user-interface thread even
// when called from a worker (which waits for the answer).
MessageBoxAnswer showQtMessageBox(const MessageBoxRequest& request);

// The text of a message box as the box shows it, fitted to the screen. In a line wider than
// `lineWidth` pixels, a path (a quoted text, or from a '/' that starts a word to the end of the
// line, a quote or the ": " after its last name) may break after each '/' but neither inside
// a name nor at its spaces; a name wider than `lineWidth` is elided in its middle, a path
// longer than a few lines loses folders in its middle ("/a/b/…/y/z.docm"),
// and a text that would still need more than `maxLines` lines of `lineWidth` is cut after
// `maxLines` - 1 of them and ended with a line "…". `shortened` tells whether anything was left
// out; the box then shows the whole text in its details area. Measured with `font`.
QString fitMessageBoxText(const QString& text, const QFont& font, int lineWidth, int maxLines, bool& shortened);

// What a file dialog is asked for.
struct FileDialogRequest {
    enum class Kind {
        OpenFile,  // one existing file
        OpenFiles, // several existing files
        Folder,    // an existing folder
    };
    Kind kind = Kind::OpenFile;
    QWidget* owner = nullptr;
    QString title;
    // The filter as the program writes it: pairs of description and pattern separated by '|',
    // ended by "||" (".Docm Files (*.docm)|*docm||"); patterns within a pair separated by ';'.
    QString filter;
    QString defaultSuffix; // appended by the dialog to a typed name without one
    QString folder;        // the folder the dialog opens in; empty: the dialog's own choice
};

struct FileDialogAnswer {
    bool accepted = false;
    QStringList paths; // full paths of the chosen files or the folder; empty when cancelled
};

using FileDialogResponder = std::function<FileDialogAnswer(const FileDialogRequest&)>;

// Runs a QFileDialog (or the installed responder) and returns the choice. Callable from a
// worker: the dialog runs on the user-interface thread while the worker waits.
FileDialogAnswer runFileDialog(const FileDialogRequest& request);

// Installs a responder in place of the real dialog (an empty one restores it); returns the
// previous one.
FileDialogResponder setFileDialogResponder(FileDialogResponder responder);

// The Qt name filters for a filter written as above: each pair becomes "description (pattern)",
// the pattern in the last pair of brackets being what Qt filters by.
QStringList qtNameFilters(const QString& filter);

} // namespace platform
