// The 200 x 200 thumbnail of one image file of an unpacked package. Raster pictures are decoded
// by Qt's image readers under a pixel cap (scaled while decoding where the format allows);
// Windows metafiles are drawn by vector_picture.cpp.
#include "wizard/runs/recovery_runs.h"
#include "wizard/runs/vector_picture.h"

#include <QColorSpace>
#include <QImageReader>
#include <QPainter>

#include <cstdint>

namespace runs {

namespace {

constexpr int kThumbnailSize = 200;
// Pictures that declare more pixels than this are not decoded: at 4 bytes a pixel 64 megapixels
// take 256 MB, and a damaged or hostile header may declare far more (50,000 x 50,000 is 10 GB).
constexpr std::int64_t kMaxPicturePixels = std::int64_t{64} * 1024 * 1024;

std::optional<QImage> readRasterPicture(const QString& imageFile)
{
    QImageReader reader(imageFile);
    reader.setDecideFormatFromContent(true);
    // The picture as stored: no orientation tag applied, no colour profile applied.
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty())
        return std::nullopt;
    if (std::int64_t{declared.width()} * declared.height() > kMaxPicturePixels)
        return std::nullopt;
    // Decoders that can scale while decoding (JPEG) never hold the whole picture.
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(QSize(kThumbnailSize, kThumbnailSize));
    QImage picture;
    if (!reader.read(&picture) || picture.isNull())
        return std::nullopt;
    picture.setColorSpace(QColorSpace());
    return picture.scaled(kThumbnailSize, kThumbnailSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The picture stretched to 200 x 200, whatever its kind; nothing when it cannot be read.
std::optional<QImage> stretchedPicture(const QString& imageFile)
{
    if (std::optional<QImage> drawn = drawVectorPicture(imageFile, QSize(kThumbnailSize, kThumbnailSize)))
        return drawn;
    if (isVectorPicture(imageFile))
        return std::nullopt;
    return readRasterPicture(imageFile);
}

} // namespace

std::optional<QImage> MakeThumbnail(const QString& imageFile)
{
    try {
        std::optional<QImage> picture = stretchedPicture(imageFile);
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
