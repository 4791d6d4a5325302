// Windows metafiles drawn as pictures: a WMF is turned into SVG by libwmf's SVG device, an EMF
// (with or without EMF+ records) by libemf2svg, and the SVG is drawn by Qt SVG. Both libraries
// read the whole file from memory; libwmf allocates through us under a cap.
#include "wizard/runs/vector_picture.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>
}

namespace runs {

namespace {

// Metafiles in Word packages are a few kilobytes to a few megabytes; a larger file is not read.
constexpr qint64 kMaxMetafileBytes = qint64{64} * 1024 * 1024;
// What libwmf may hold at once while it plays one metafile, its SVG text included.
constexpr std::size_t kMaxWmfMemory = std::size_t{256} * 1024 * 1024;
// The SVG text drawn at most: the text of a metafile that draws more is not drawn.
constexpr std::size_t kMaxSvgBytes = std::size_t{256} * 1024 * 1024;

// Neither library promises to be usable from two threads at once, and runs of several
// packages may make thumbnails side by side.
std::mutex& metafileMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::uint32_t readLe32(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::uint16_t readLe16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                                 << 8);
}

enum class Metafile { None, Wmf, Emf };

Metafile kindOf(const QByteArray& head)
{
    // EMF: the first record is EMR_HEADER (type 1) and its signature at offset 40 is " EMF".
    if (head.size() >= 44 && readLe32(head, 0) == 1 && readLe32(head, 40) == 0x464D4520)
        return Metafile::Emf;
    // Placeable WMF: the key 0x9AC6CDD7 before the standard header.
    if (head.size() >= 4 && readLe32(head, 0) == 0x9AC6CDD7)
        return Metafile::Wmf;
    // Standard WMF header: type 1 (memory) or 2 (disk), header size 9 words, version 1 or 3.
    if (head.size() >= 6) {
        const std::uint16_t type = readLe16(head, 0);
        const std::uint16_t words = readLe16(head, 2);
        const std::uint16_t version = readLe16(head, 4);
        if ((type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300))
            return Metafile::Wmf;
    }
    return Metafile::None;
}

Metafile kindOfFile(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Metafile::None;
    return kindOf(in.read(44));
}

// libwmf's allocations, counted against kMaxWmfMemory. Each block carries its size in front.
struct WmfBudget {
    std::size_t used = 0;
};
constexpr std::size_t kBlockHeader = 16;

void* wmfMalloc(void* context, std::size_t size)
{
    auto* budget = static_cast<WmfBudget*>(context);
    if (size > kMaxWmfMemory - budget->used)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    budget->used += size;
    return block + kBlockHeader;
}

void wmfFree(void* context, void* memory)
{
    if (!memory)
        return;
    auto* block = static_cast<unsigned char*>(memory) - kBlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<WmfBudget*>(context)->used -= size;
    std::free(block);
}

void* wmfRealloc(void* context, void* memory, std::size_t size)
{
    if (!memory)
        return wmfMalloc(context, size);
    auto* budget = static_cast<WmfBudget*>(context);
    auto* block = static_cast<unsigned char*>(memory) - kBlockHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    if (size > old && size - old > kMaxWmfMemory - budget->used)
        return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
    if (!grown)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    budget->used = budget->used - old + size;
    return grown + kBlockHeader;
}

// libwmf writes the metafile's text as it is: its bytes in the metafile's code page (not
// UTF-8), and '<' and '&' unescaped, as the content of elements "<text ...\n\t>...</text>".
// Its "<image>" elements give the bitmap's place both as x, y, width and height and as a
// transform meant for a bitmap measured in its own pixels, which would shrink it twice; the
// transform goes. The SVG text as well-formed XML in UTF-8.
QByteArray wmfSvgAsXml(const char* text, unsigned long length)
{
    QString svg = QString::fromLatin1(text, static_cast<qsizetype>(length));
    static const QString kImage = QStringLiteral("<image ");
    static const QString kTransform = QStringLiteral("transform=\"");
    for (qsizetype at = svg.indexOf(kImage); at >= 0; at = svg.indexOf(kImage, at + 1)) {
        const qsizetype tagEnd = svg.indexOf(u'>', at);
        const qsizetype transform = svg.indexOf(kTransform, at);
        if (tagEnd < 0 || transform < 0 || transform > tagEnd)
            continue;
        const qsizetype valueEnd = svg.indexOf(u'"', transform + kTransform.size());
        if (valueEnd > 0 && valueEnd < tagEnd)
            svg.remove(transform, valueEnd + 1 - transform);
    }
    for (QChar& c : svg) {
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            c = u' ';
    }
    static const QString kContentStart = QStringLiteral("\n\t>");
    static const QString kContentEnd = QStringLiteral("</text>\n");
    QString xml;
    xml.reserve(svg.size());
    qsizetype at = 0;
    for (;;) {
        const qsizetype start = svg.indexOf(kContentStart, at);
        const qsizetype end = start < 0 ? -1 : svg.indexOf(kContentEnd, start + kContentStart.size());
        if (end < 0)
            break;
        const qsizetype content = start + kContentStart.size();
        xml += QStringView(svg).mid(at, content - at);
        xml += QStringView(svg).mid(content, end - content).toString().toHtmlEscaped();
        at = end;
    }
    xml += QStringView(svg).mid(at);
    return xml.toUtf8();
}

QByteArray wmfToSvg(QByteArray& bytes)
{
    WmfBudget budget;
    wmfAPI_Options options{};
    options.context = &budget;
    options.malloc = wmfMalloc;
    options.realloc = wmfRealloc;
    options.free = wmfFree;
    options.function = wmf_svg_function;
    const unsigned long flags =
        WMF_OPT_ALLOC | WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    wmfAPI* api = nullptr;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
        if (api)
            wmf_api_destroy(api);
        return {};
    }
    QByteArray svg;
    wmfD_Rect box{};
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size())) ==
            wmf_E_None &&
        wmf_scan(api, 0, &box) == wmf_E_None) {
        wmf_svg_t* device = WMF_SVG_GetData(api);
        device->out = wmf_stream_create(api, nullptr);
        device->Description = const_cast<char*>("thumbnail");
        device->bbox = box;
        unsigned int width = 0;
        unsigned int height = 0;
        wmf_display_size(api, &width, &height, 72, 72);
        device->width = width;
        device->height = height;
        // Bitmaps inside the metafile go into the SVG text, never into files of their own.
        device->flags |= WMF_SVG_INLINE_IMAGES;
        const bool played = device->out && width > 0 && height > 0 && wmf_play(api, 0, &box) == wmf_E_None;
        if (device->out) {
            char* text = nullptr;
            unsigned long length = 0;
            wmf_stream_destroy(api, device->out, &text, &length);
            if (played && text && length <= kMaxSvgBytes)
                svg = wmfSvgAsXml(text, length);
            if (text)
                wmf_free(api, text);
        }
        wmf_mem_close(api);
    }
    wmf_api_destroy(api);
    return svg;
}

QByteArray emfToSvg(QByteArray& bytes)
{
    generatorOptions options{};
    options.nameSpace = const_cast<char*>(""); // plain element names: with a prefix the end tags come out unprefixed
    options.svgDelimiter = true;
    bool plus = false;
    if (emf2svg_is_emfplus(bytes.data(), static_cast<std::size_t>(bytes.size()), &plus) == 0)
        plus = false;
    options.emfplus = plus;
    char* text = nullptr;
    std::size_t length = 0;
    const int converted = emf2svg(bytes.data(), static_cast<std::size_t>(bytes.size()), &text, &length, &options);
    QByteArray svg;
    if (converted != 0 && text && length <= kMaxSvgBytes)
        svg = QByteArray(text, static_cast<qsizetype>(length));
    std::free(text);
    return svg;
}

} // namespace

bool isVectorPicture(const QString& file)
{
    return kindOfFile(file) != Metafile::None;
}

std::optional<QImage> drawVectorPicture(const QString& file, QSize size)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxMetafileBytes)
        return std::nullopt;
    QByteArray bytes = in.readAll();
    const Metafile kind = kindOf(bytes);
    if (kind == Metafile::None)
        return std::nullopt;
    QByteArray svg;
    {
        std::lock_guard lock(metafileMutex());
        svg = kind == Metafile::Wmf ? wmfToSvg(bytes) : emfToSvg(bytes);
    }
    if (svg.isEmpty())
        return std::nullopt;
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return std::nullopt;
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return std::nullopt;
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return picture;
}

} // namespace runs
