// Windows metafiles drawn as pictures: a WMF is turned into SVG by libwmf's SVG device, an EMF
// (with or without EMF+ records) by libemf2svg, and the SVG is drawn by Qt SVG. Both libraries
// read the whole file from memory; libwmf allocates through us under a cap. The SVG they write
// holds whatever the metafile's texts and bitmaps put there (a font name can close its
// attribute and open an element of its own), so it is drawn only as safeSvg leaves it.
#include "wizard/runs/vector_picture.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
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
// These three caps keep one metafile's thumbnail, with the copies of its SVG text and the
// drawing's own objects, under 256 MB.
constexpr qint64 kMaxMetafileBytes = qint64{16} * 1024 * 1024;
// What libwmf may hold at once while it plays one metafile, its SVG text included.
constexpr std::size_t kMaxWmfMemory = std::size_t{64} * 1024 * 1024;
// The SVG text drawn at most: the text of a metafile that draws more is not drawn. Converting,
// reading and drawing 8 MB of SVG (some 50,000 records) takes about a second.
constexpr std::size_t kMaxSvgBytes = std::size_t{8} * 1024 * 1024;
// Every record draws something of its own into the SVG text (a rectangle some 150 bytes): a
// metafile of more records could not be drawn within kMaxSvgBytes, and is not converted at all.
constexpr std::size_t kMaxRecords = 100'000;
// A nested picture is drawn from a copy of at most this many pixels a side: the whole metafile
// is drawn as a 200 x 200 thumbnail.
constexpr int kMaxNestedSide = 512;

// Neither library promises to be usable from two threads at once, and runs of several
// packages may make thumbnails side by side.
std::mutex& metafileMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::uint32_t le32At(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// True when the metafile holds more than kMaxRecords records, counted by walking their sizes:
// an EMF record starts with its type and its size in bytes, a WMF record (after the 18-byte
// header, and the 22-byte placeable header before it) with its size in 16-bit words.
bool tooManyRecords(const QByteArray& bytes, PictureKind kind)
{
    const bool emf = kind == PictureKind::Emf;
    qsizetype at = emf ? 0 : (le32At(bytes, 0) == 0x9AC6CDD7 ? 22 : 0) + 18;
    std::size_t records = 0;
    while (at + 8 <= bytes.size()) {
        const std::uint64_t size = emf ? le32At(bytes, at + 4) : std::uint64_t{le32At(bytes, at)} * 2;
        if (size < (emf ? 8u : 6u) || ++records > kMaxRecords)
            return records > kMaxRecords;
        at += static_cast<qsizetype>(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(bytes.size())));
    }
    return false;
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

// The nested picture of the data: address `href` as our own PNG, or empty (see safeSvg).
QByteArray nestedPicture(QStringView href, std::int64_t& pixelsLeft, const StopTest& stopped)
{
    if (!href.startsWith(u"data:", Qt::CaseInsensitive))
        return {};
    const qsizetype comma = href.indexOf(u',');
    if (comma < 0)
        return {};
    const QByteArray payload = href.mid(comma + 1).toLatin1();
    QByteArray bytes = href.left(comma).endsWith(u";base64", Qt::CaseInsensitive)
                           ? QByteArray::fromBase64(payload)
                           : QByteArray::fromPercentEncoding(payload);
    const PictureKind kind = pictureKindOf(bytes.left(kPictureHeadBytes));
    if (kind == PictureKind::None || kind == PictureKind::Wmf || kind == PictureKind::Emf)
        return {};
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    RasterPicture picture(buffer, kind, stopped);
    const std::int64_t pixels = picture.declaredPixels();
    if (pixels <= 0 || pixels > pixelsLeft)
        return {};
    pixelsLeft -= pixels;
    const QSize declared = picture.declaredSize();
    const std::optional<QImage> image =
        picture.read(QSize(std::min(declared.width(), kMaxNestedSide), std::min(declared.height(), kMaxNestedSide)));
    if (!image)
        return {};
    QByteArray png;
    QBuffer out(&png);
    if (!out.open(QIODevice::WriteOnly) || !image->save(&out, "PNG"))
        return {};
    return png;
}

bool isReference(QStringView attribute)
{
    return attribute == u"href" || attribute.endsWith(u":href");
}

} // namespace

QByteArray safeSvg(const QByteArray& svg, const StopTest& stopped)
{
    // Qt SVG follows references only in attributes named href (with or without a prefix), and
    // no entity can make up an attribute's name: a text without the word references nothing.
    if (!svg.contains("href"))
        return svg;
    QXmlStreamReader in(svg);
    // As Qt SVG reads it: prefixes are part of the names, and need no declaration.
    in.setNamespaceProcessing(false);
    QByteArray safe;
    QXmlStreamWriter out(&safe);
    std::int64_t pixelsLeft = kMaxPicturePixels;
    while (!in.atEnd()) {
        if (stopped && stopped())
            return {};
        switch (in.readNext()) {
        case QXmlStreamReader::StartDocument:
            out.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            out.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement: {
            const QStringView name = in.qualifiedName();
            const bool image = name == u"image" || name.endsWith(u":image");
            bool drawable = !image;
            QXmlStreamAttributes attributes;
            for (const QXmlStreamAttribute& attribute : in.attributes()) {
                const QString attributeName = attribute.qualifiedName().toString();
                // Kept: an attribute that names nothing, and a reference to a part of this same
                // drawing (a gradient, a clip path, a symbol); an image takes any reference for a
                // file name.
                if (!isReference(attributeName) || (!image && attribute.value().startsWith(u'#'))) {
                    attributes.append(attributeName, attribute.value().toString());
                } else if (image && !drawable) {
                    const QByteArray png = nestedPicture(attribute.value(), pixelsLeft, stopped);
                    if (!png.isEmpty()) {
                        attributes.append(attributeName, QStringLiteral("data:image/png;base64,") +
                                                             QString::fromLatin1(png.toBase64()));
                        drawable = true;
                    }
                }
                // Every other reference, to a file or an address, is dropped.
            }
            if (!drawable) {
                in.skipCurrentElement();
                break;
            }
            out.writeStartElement(name.toString());
            out.writeAttributes(attributes);
            break;
        }
        case QXmlStreamReader::EndElement:
            out.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (in.isCDATA())
                out.writeCDATA(in.text().toString());
            else
                out.writeCharacters(in.text().toString());
            break;
        default:
            // The document type (and with it any entity of its own), comments, processing
            // instructions: nothing the drawing needs.
            break;
        }
    }
    if (in.hasError())
        return {};
    return safe;
}

std::optional<QImage> drawVectorPicture(QIODevice& device, PictureKind kind, QSize size, const StopTest& stopped)
{
    if ((kind != PictureKind::Wmf && kind != PictureKind::Emf) || device.size() > kMaxMetafileBytes)
        return std::nullopt;
    QByteArray bytes = device.read(kMaxMetafileBytes + 1);
    if (bytes.size() > kMaxMetafileBytes || pictureKindOf(bytes.left(kPictureHeadBytes)) != kind ||
        tooManyRecords(bytes, kind))
        return std::nullopt;
    QByteArray svg;
    {
        std::lock_guard lock(metafileMutex());
        svg = kind == PictureKind::Wmf ? wmfToSvg(bytes) : emfToSvg(bytes);
    }
    bytes.clear();
    svg = svg.isEmpty() ? QByteArray() : safeSvg(svg, stopped);
    if (svg.isEmpty())
        return std::nullopt;
    QSvgRenderer renderer(svg);
    if (!renderer.isValid() || (stopped && stopped()))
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
