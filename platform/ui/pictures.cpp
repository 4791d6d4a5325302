// The registered picture loader and SVG rendering.
#include "platform/ui/pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace platform {
namespace {
// One slot for the whole program: a function-local static, built on first use and empty until
// setPictureLoader fills it.
PictureLoader& loaderSlot()
{
    static PictureLoader loader;
    return loader;
}
} // namespace

PictureLoader setPictureLoader(PictureLoader loader)
{
    // The swap installs the new loader and leaves the old one in `loader`, which is returned so
    // that a caller can put it back.
    std::swap(loaderSlot(), loader);
    return loader;
}

QPixmap loadPicture(int id)
{
    const PictureLoader& loader = loaderSlot();
    return loader ? loader(id) : QPixmap();
}

QImage renderSvgImage(const QString& path, QSize size, qreal devicePixelRatio)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || size.isEmpty())
        return QImage();
    // A ratio of 0 or less means the application's ratio, or 1.0 when there is no application.
    if (devicePixelRatio <= 0)
        devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Rounded up, so the drawing is never cut: 17 px at a ratio of 1.5 gives 25.5, so 26 device
    // pixels.
    const QSize device(int(std::ceil(size.width() * devicePixelRatio)),
                       int(std::ceil(size.height() * devicePixelRatio)));
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(device)));
    }
    // The ratio makes the image report its size in device-independent pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QPixmap renderSvg(const QString& path, QSize size, qreal devicePixelRatio)
{
    const QImage image = renderSvgImage(path, size, devicePixelRatio);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QIcon svgIcon(const QString& path)
{
    QIcon icon;
    // Rendered at a ratio of 1.0, so each pixmap is exactly `side` pixels; QIcon picks the nearest
    // size.
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(renderSvg(path, QSize(side, side), 1.0));
    return icon;
}

} // namespace platform
