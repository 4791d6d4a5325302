// Windows metafiles (WMF, EMF) drawn as pictures: the two vector formats that Word packages
// carry and that no Qt image reader reads.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace runs {

// True when the file's first bytes are those of a Windows metafile: an EMF header record, a
// placeable WMF header, or a WMF header of a memory or disk metafile.
bool isVectorPicture(const QString& file);

// Draws the metafile `file` stretched over exactly `size` on a transparent background.
// Nothing when the file is no metafile or cannot be read, or when it would take too much memory.
std::optional<QImage> drawVectorPicture(const QString& file, QSize size);

} // namespace runs
