// The 200 x 200 thumbnail of one image file of an unpacked package. The file's first bytes
// choose its decoder: raster pictures go to raster_picture.cpp, Windows metafiles to
// vector_picture.cpp, and every other content is refused.
#include "wizard/runs/raster_picture.h"
#include "wizard/runs/recovery_runs.h"
#include "wizard/runs/vector_picture.h"

#include <QFile>
#include <QPainter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runs {

namespace {

constexpr int kThumbnailSize = 200;

// The picture stretched to 200 x 200, whatever its kind; nothing when it cannot be read. Only a
// regular file is read (never a link, a device or a pipe, which could block), through the one
// descriptor opened here.
std::optional<QImage> stretchedPicture(const QString& imageFile, const StopTest& stopped)
{
    const int fd = ::open(QFile::encodeName(imageFile).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QFile file;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QSize size(kThumbnailSize, kThumbnailSize);
    const PictureKind kind = pictureKindOf(file.peek(kPictureHeadBytes));
    switch (kind) {
    case PictureKind::None:
        return std::nullopt;
    case PictureKind::Wmf:
    case PictureKind::Emf:
        return drawVectorPicture(file, kind, size, stopped);
    default:
        return RasterPicture(file, kind, stopped).read(size);
    }
}

} // namespace

std::optional<QImage> MakeThumbnail(const QString& imageFile, const StopTest& stopped)
{
    try {
        std::optional<QImage> picture = stretchedPicture(imageFile, stopped);
        if (!picture)
            return std::nullopt;
        // Composed over white: what the picture leaves transparent shows white.
        QImage thumbnail(kThumbnailSize, kThumbnailSize, QImage::Format_ARGB32);
        if (thumbnail.isNull())
            return std::nullopt;
        thumbnail.fill(Qt::white);
        {
            QPainter painter(&thumbnail);
            painter.drawImage(QRect(0, 0, kThumbnailSize, kThumbnailSize), *picture);
        }
        // The 1-pixel opaque black frame on the outermost rows and columns.
        constexpr QRgb kFrame = 0xFF000000;
        for (int x = 0; x < kThumbnailSize; ++x) {
            thumbnail.setPixel(x, 0, kFrame);
            thumbnail.setPixel(x, kThumbnailSize - 1, kFrame);
        }
        for (int y = 0; y < kThumbnailSize; ++y) {
            thumbnail.setPixel(0, y, kFrame);
            thumbnail.setPixel(kThumbnailSize - 1, y, kFrame);
        }
        // White is the list's mask colour: every white pixel, the picture's own white included,
        // shows as transparent.
        for (int y = 0; y < kThumbnailSize; ++y) {
            auto* line = reinterpret_cast<QRgb*>(thumbnail.scanLine(y));
            for (int x = 0; x < kThumbnailSize; ++x) {
                if ((line[x] & 0x00FFFFFF) == 0x00FFFFFF)
                    line[x] = 0x00FFFFFF;
            }
        }
        return thumbnail;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace runs
