// Pictures by resource id. The program registers one loader that knows its pictures (their
// sources and sizes); the controls ask it by id, as the original program asked its resources.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

namespace platform {

using PictureLoader = std::function<QPixmap(int id)>;

// Installs the loader (an empty one removes it) and returns the previous one.
PictureLoader setPictureLoader(PictureLoader loader);

// The picture `id` from the installed loader; a null pixmap when there is none or the loader
// does not know the id.
QPixmap loadPicture(int id);

// Renders the SVG file `path` (a resource path such as ":/pictures/172.svg") at exactly
// `size` device-independent pixels, sharp at the screen's device pixel ratio; transparent
// where the drawing is. A null pixmap when the file cannot be read.
QPixmap renderSvg(const QString& path, QSize size, qreal devicePixelRatio = 0);
// The same drawing as an image, which any thread may make (a pixmap only the user-interface
// thread may); `devicePixelRatio` must then be given. A null image when the file cannot be read.
QImage renderSvgImage(const QString& path, QSize size, qreal devicePixelRatio = 0);

// An icon drawn from one SVG file at the usual window-icon sizes (16 to 256 px).
QIcon svgIcon(const QString& path);

} // namespace platform
