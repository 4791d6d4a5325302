// The program's look: a dark scheme in which the pages, their controls and the banner read as
// one piece, on the Fusion style with our palette, font and a short style sheet.
#pragma once

#include <QColor>
#include <QRect>

class QApplication;
class QPainter;

namespace platform {

// Makes the look the application-wide default. Call once, after the QApplication exists.
void applyLook(QApplication& app);

// The page background below the controls, with the page's one-pixel border.
void paintDialogBackground(QPainter& painter, const QRect& rect);

// The accent of hovered and active things (buttons, progress, selection).
QColor accentColour();

} // namespace platform
