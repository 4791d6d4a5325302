// Windows metafiles (WMF, EMF) drawn as pictures: the two vector formats that Word packages
// carry and that no Qt image reader reads.
#pragma once

#include "wizard/runs/raster_picture.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSize>

#include <optional>

namespace runs {

// Draws the metafile of `kind` (Wmf or Emf) on `device`, open at its first byte, stretched over
// exactly `size` on a transparent background. Nothing when it cannot be read, when it would take
// too much memory, or when the stop test fires. Only the device's bytes are read: the drawing
// follows no reference to another file.
std::optional<QImage> drawVectorPicture(QIODevice& device, PictureKind kind, QSize size, const StopTest& stopped);

// The SVG text `svg` as it is safe to draw: every reference to another file or address is
// dropped, and a nested picture is kept only when it is a data: address of a raster picture
// (pictureKindOf), which is decoded here under the caps and given back as a PNG of at most
// 512 x 512 of our own encoding. The nested pictures together may declare at most
// kMaxPicturePixels; those after the cap is reached are dropped. A text without any reference is
// given back as it is; otherwise the text is rewritten, and empty when it is not well-formed XML
// or the stop test fires.
QByteArray safeSvg(const QByteArray& svg, const StopTest& stopped);

} // namespace runs
