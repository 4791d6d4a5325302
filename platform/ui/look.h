// The program's look: a dark scheme in which the pages, their controls and the banner read as
// one piece, on the Fusion style with our palette, font and a short style sheet.
#pragma once

#include <QColor>
#include <QRect>

class QApplication;
class QPainter;

namespace platform {

// The system icons of the message box, asked of the picture loader by these ids (32 x 32).
inline constexpr int IDI_QUESTION = 32514;
inline constexpr int IDI_INFORMATION = 32516;

// Makes the look the application-wide default. Call once, after the QApplication exists.
// Message boxes take their information and question icons from the picture loader (where it
// knows them) and, like every button row of a box or dialog, show no pictures on their buttons.
void applyLook(QApplication& app);

// The page background below the controls, with the page's one-pixel border.
void paintDialogBackground(QPainter& painter, const QRect& rect);

// The mark of the control that has the keyboard focus: a dotted frame along `rect`, in a light
// accent that shows on the pages, the banner and a pressed button alike.
void paintFocusMark(QPainter& painter, const QRect& rect);

// The accent of hovered and active things (buttons, progress, selection).
QColor accentColour();

} // namespace platform
