// Decoding of the raster pictures that Word packages carry (PNG, JPEG, GIF, BMP and TIFF where
// a reader for it is installed), for the thumbnails and for the pictures nested in a metafile.
//
// A picture's kind is taken from its first bytes, and it is decoded only by the reader of that
// kind: a picture whose bytes are another format (an SVG document, an icon, anything else) is
// refused, so no reader that could follow a reference to another file ever sees it. Nothing is
// read but the bytes of the device given. A picture is decoded only when its declared size is
// within the pixel cap and what its decoding would hold at once is within the memory cap; the
// decodings of all threads together take turns within one memory budget.
#pragma once

#include <QIODevice>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace runs {

// True when the work the picture is for has been stopped; called on the decoding thread,
// repeatedly while a picture is decoded. An empty test never stops.
using StopTest = std::function<bool()>;

// The kinds of picture a thumbnail is made of. Every other content is None and is never decoded.
enum class PictureKind { None, Png, Jpeg, Gif, Bmp, Tiff, Wmf, Emf };

// The bytes needed by pictureKindOf: the EMF signature lies at offset 40.
constexpr int kPictureHeadBytes = 44;

// The kind of the picture whose first bytes are `head` (fewer than kPictureHeadBytes when the
// picture is shorter).
PictureKind pictureKindOf(const QByteArray& head);

// Pictures that declare more pixels than this are not decoded, nor are metafiles whose nested
// pictures together declare more: at 4 bytes a pixel 64 megapixels take 256 MB, and a damaged
// or hostile header may declare far more (50,000 x 50,000 is 10 GB).
constexpr std::int64_t kMaxPicturePixels = std::int64_t{64} * 1024 * 1024;

// One raster picture on `device`, which must be open for reading at the picture's first byte
// and stay open while the reader lives. The device is read only through the reader.
class RasterPicture {
public:
    RasterPicture(QIODevice& device, PictureKind kind, StopTest stopped);
    ~RasterPicture();
    RasterPicture(const RasterPicture&) = delete;
    RasterPicture& operator=(const RasterPicture&) = delete;

    // The pixels the picture's header declares (for a GIF its logical screen, which the decoder
    // allocates); 0 when the header cannot be read or `kind` is not a raster kind.
    std::int64_t declaredPixels() const { return m_pixels; }
    // The width and height behind declaredPixels.
    QSize declaredSize() const { return m_declared; }

    // The picture stretched to exactly `size`. Nothing when it cannot be decoded, declares more
    // than kMaxPicturePixels, would hold too much memory while decoding, or when the stop test
    // fires (the reads of the decoder then fail, so a stopped decoding ends within moments).
    // Call at most once.
    std::optional<QImage> read(QSize size);

private:
    struct Reader;
    std::int64_t memoryFor(QSize size) const;

    PictureKind m_kind;
    StopTest m_stopped;
    std::unique_ptr<Reader> m_reader;
    std::int64_t m_pixels = 0;
    QSize m_declared;
    int m_pngBitDepth = 0;
    int m_pngColourType = 0;
    bool m_pngInterlaced = false;
};

} // namespace runs
