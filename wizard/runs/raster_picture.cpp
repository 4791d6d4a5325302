// Raster pictures decoded by the reader of the kind their first bytes name, under the pixel cap
// and within a memory budget shared by every thread that decodes.
#include "wizard/runs/raster_picture.h"

#include <QColorSpace>
#include <QImageReader>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace runs {

namespace {

// What one picture's decoding may hold at once, by the estimate of memoryFor; with the reader's
// buffers and the thumbnail's own images the peak of one thumbnail stays under 256 MB.
constexpr std::int64_t kMaxDecodeMemory = std::int64_t{192} * 1024 * 1024;
// What all decodings of the process may hold at once: threads that decode side by side take
// turns for the larger pictures.
constexpr std::int64_t kDecodeBudget = std::int64_t{256} * 1024 * 1024;
static_assert(kMaxDecodeMemory <= kDecodeBudget, "a picture within the cap must fit the budget on its own");

std::uint32_t be32(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::uint32_t le32(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::uint16_t le16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                                 << 8);
}

// The memory every decoding holds, shared by all threads; a decoding waits until its estimate
// fits, or until its work is stopped.
class DecodeBudget {
public:
    [[nodiscard]] bool acquire(std::int64_t bytes, const StopTest& stopped)
    {
        std::unique_lock lock(m_mutex);
        while (m_used + bytes > kDecodeBudget) {
            if (stopped && stopped())
                return false;
            m_released.wait_for(lock, std::chrono::milliseconds(20));
        }
        m_used += bytes;
        return true;
    }
    void release(std::int64_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_used -= bytes;
        }
        m_released.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::int64_t m_used = 0;
};

DecodeBudget& decodeBudget()
{
    static DecodeBudget budget;
    return budget;
}

// The device the reader reads: the picture's own device, whose reads fail once the stop test
// fires, so that a decoder stops at its next read.
class StoppableDevice : public QIODevice {
public:
    StoppableDevice(QIODevice& source, StopTest stopped) : m_source(source), m_stopped(std::move(stopped))
    {
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return m_source.isSequential(); }
    qint64 size() const override { return m_source.size(); }
    bool seek(qint64 position) override { return QIODevice::seek(position) && m_source.seek(position); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_stopped && m_stopped())
            return -1;
        return m_source.read(data, maxSize);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& m_source;
    StopTest m_stopped;
};

const char* readerFormat(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Png:
        return "png";
    case PictureKind::Jpeg:
        return "jpeg";
    case PictureKind::Gif:
        return "gif";
    case PictureKind::Bmp:
        return "bmp";
    case PictureKind::Tiff:
        return "tiff";
    default:
        return nullptr;
    }
}

std::int64_t bytesPerPixel(QImage::Format format)
{
    return std::max(1, QImage::toPixelFormat(format).bitsPerPixel() / 8);
}

} // namespace

PictureKind pictureKindOf(const QByteArray& head)
{
    const auto startsWith = [&](const char* magic, qsizetype length) {
        return head.size() >= length && std::equal(magic, magic + length, head.constData());
    };
    if (startsWith("\x89PNG\r\n\x1A\n", 8))
        return PictureKind::Png;
    if (startsWith("\xFF\xD8\xFF", 3))
        return PictureKind::Jpeg;
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return PictureKind::Gif;
    if (startsWith("BM", 2))
        return PictureKind::Bmp;
    static constexpr char kTiffLittle[] = {'I', 'I', '*', '\0'};
    static constexpr char kTiffBig[] = {'M', 'M', '\0', '*'};
    if (startsWith(kTiffLittle, 4) || startsWith(kTiffBig, 4))
        return PictureKind::Tiff;
    // EMF: the first record is EMR_HEADER (type 1) and its signature at offset 40 is " EMF".
    if (head.size() >= 44 && le32(head, 0) == 1 && le32(head, 40) == 0x464D4520)
        return PictureKind::Emf;
    // Placeable WMF: the key 0x9AC6CDD7 before the standard header.
    if (head.size() >= 4 && le32(head, 0) == 0x9AC6CDD7)
        return PictureKind::Wmf;
    // Standard WMF header: type 1 (memory) or 2 (disk), header size 9 words, version 1 or 3.
    if (head.size() >= 6) {
        const std::uint16_t type = le16(head, 0);
        const std::uint16_t words = le16(head, 2);
        const std::uint16_t version = le16(head, 4);
        if ((type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300))
            return PictureKind::Wmf;
    }
    return PictureKind::None;
}

struct RasterPicture::Reader {
    Reader(QIODevice& source, const StopTest& stopped, const char* format)
        : device(source, stopped), reader(&device, format)
    {
        // Only the reader of this format: a reader chosen by content could be one that follows
        // references to other files.
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        // The picture as stored: no orientation tag applied, no colour profile applied.
        reader.setAutoTransform(false);
    }
    StoppableDevice device;
    QImageReader reader;
};

RasterPicture::RasterPicture(QIODevice& device, PictureKind kind, StopTest stopped)
    : m_kind(kind), m_stopped(std::move(stopped))
{
    const char* format = readerFormat(kind);
    if (!format || !QImageReader::supportedImageFormats().contains(format))
        return;
    const QByteArray head = device.peek(32);
    m_reader = std::make_unique<Reader>(device, m_stopped, format);
    if (kind == PictureKind::Gif) {
        // The decoder allocates the logical screen, whatever size the frames have.
        if (head.size() >= 10)
            m_declared = QSize(le16(head, 6), le16(head, 8));
    } else {
        m_declared = m_reader->reader.size();
    }
    if (kind == PictureKind::Png) {
        // The IHDR chunk comes first; the decoder allocates by its width and height.
        if (head.size() < 29 || head.mid(12, 4) != "IHDR")
            return;
        m_pngBitDepth = static_cast<std::uint8_t>(head[24]);
        m_pngColourType = static_cast<std::uint8_t>(head[25]);
        m_pngInterlaced = head[28] != 0;
        m_declared = QSize(static_cast<int>(std::min<std::uint32_t>(be32(head, 16), 0x7FFFFFFF)),
                           static_cast<int>(std::min<std::uint32_t>(be32(head, 20), 0x7FFFFFFF)));
    }
    if (m_declared.isValid() && !m_declared.isEmpty())
        m_pixels = std::int64_t{m_declared.width()} * m_declared.height();
}

RasterPicture::~RasterPicture() = default;

// What decoding the picture to `size` holds at once, by format: the reader's buffers, the
// decoded picture, and the copies the stretch makes.
std::int64_t RasterPicture::memoryFor(QSize size) const
{
    const std::int64_t out = std::int64_t{size.width()} * size.height() * 4 * 2;
    const std::int64_t width = m_declared.width();
    const std::int64_t height = m_declared.height();
    switch (m_kind) {
    case PictureKind::Jpeg: {
        // Decoded at 1/1, 1/2, 1/4 or 1/8 of its size, the largest step that still covers `size`.
        const std::int64_t ratio = std::min(width / std::max(1, size.width()), height / std::max(1, size.height()));
        const std::int64_t scale = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
        return (width / scale + 1) * (height / scale + 1) * 4 * 2 + out;
    }
    case PictureKind::Png:
        // Pictures of 8-bit RGB or RGBA rows, not interlaced, are read row by row and shrunk
        // while they are read; every other PNG is decoded whole.
        if (m_pngBitDepth == 8 && (m_pngColourType == 2 || m_pngColourType == 6) && !m_pngInterlaced)
            return width * 8 * 4 + out;
        break;
    case PictureKind::Gif:
        // The screen and the backing store of a frame that restores what it covered.
        return m_pixels * 4 * 2 + out;
    default:
        break;
    }
    const QImage::Format format = m_reader->reader.imageFormat();
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return m_pixels * 4 + out;
    default:
        // Decoded in its own format, then turned into 32-bit pixels for the stretch; the
        // decoders of these formats hold a second buffer of the picture's own size.
        return m_pixels * (2 * bytesPerPixel(format) + 4) + out;
    }
}

std::optional<QImage> RasterPicture::read(QSize size)
{
    if (!m_reader || m_pixels <= 0 || m_pixels > kMaxPicturePixels || size.isEmpty())
        return std::nullopt;
    const std::int64_t memory = memoryFor(size);
    if (memory > kMaxDecodeMemory)
        return std::nullopt;
    QImageReader& reader = m_reader->reader;
    // Decoders that can shrink while decoding (JPEG, PNG of 8-bit rows) never hold the whole picture.
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(size);
    if (!decodeBudget().acquire(memory, m_stopped))
        return std::nullopt;
    QImage picture;
    bool read = false;
    try {
        read = reader.read(&picture) && !picture.isNull();
        if (read) {
            picture.setColorSpace(QColorSpace());
            if (picture.size() != size) {
                // Premultiplied in place: the stretch would otherwise make a premultiplied copy.
                if (picture.format() == QImage::Format_ARGB32)
                    picture.convertTo(QImage::Format_ARGB32_Premultiplied);
                picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                read = !picture.isNull();
            }
        }
    } catch (...) {
        decodeBudget().release(memory);
        throw;
    }
    decodeBudget().release(memory);
    if (!read || (m_stopped && m_stopped()))
        return std::nullopt;
    return picture;
}

} // namespace runs
