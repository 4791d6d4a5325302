// The thumbnail of one image file: raster pictures of every kind a package carries, Windows
// metafiles, and files that cannot or must not be decoded.
#include "tests/runs/hostile_pictures.h"
#include "tests/runs/run_harness.h"
#include "tests/support/temp_dir.h"
#include "wizard/runs/recovery_runs.h"
#include "wizard/runs/vector_picture.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace fs = std::filesystem;

namespace {

// A picture whose left half is red and right half blue, with a white band along its top.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    painter.fillRect(0, 0, width, height / 5, Qt::white);
    return image;
}

std::string encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 100);
    return bytes.toStdString();
}

void put16(std::string& s, std::uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

void put32(std::string& s, std::uint32_t v)
{
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}

// A placeable WMF of 100 x 100 units: one red filled rectangle without outline over all of it.
std::string redWmf()
{
    std::string records;
    auto record = [&](std::uint16_t function, std::initializer_list<std::uint16_t> params) {
        put32(records, static_cast<std::uint32_t>(3 + params.size()));
        put16(records, function);
        for (std::uint16_t p : params)
            put16(records, p);
    };
    record(0x020B, {0, 0});                 // META_SETWINDOWORG y, x
    record(0x020C, {100, 100});             // META_SETWINDOWEXT y, x
    record(0x02FC, {0, 0x00FF, 0x0000, 0}); // META_CREATEBRUSHINDIRECT solid, COLORREF red
    record(0x012D, {0});                    // META_SELECTOBJECT 0
    record(0x02FA, {5, 0, 0, 0, 0});        // META_CREATEPENINDIRECT PS_NULL: no outline
    record(0x012D, {1});                    // META_SELECTOBJECT 1
    record(0x041B, {100, 100, 0, 0});       // META_RECTANGLE bottom, right, top, left
    record(0x0000, {});                     // META_EOF
    std::string placeable;
    put32(placeable, 0x9AC6CDD7);            // key
    put16(placeable, 0);                     // handle
    for (std::uint16_t v : {0, 0, 100, 100}) // bounding box
        put16(placeable, v);
    put16(placeable, 1440); // units per inch
    put32(placeable, 0);    // reserved
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < placeable.size(); i += 2)
        checksum ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(placeable[i]) |
                                               static_cast<std::uint8_t>(placeable[i + 1]) << 8);
    put16(placeable, checksum);
    std::string header;
    put16(header, 1);      // memory metafile
    put16(header, 9);      // header size in words
    put16(header, 0x0300); // version
    put32(header, static_cast<std::uint32_t>((18 + records.size()) / 2));
    put16(header, 2); // objects
    put32(header, 7); // largest record in words
    put16(header, 0);
    return placeable + header + records;
}

// An EMF of 100 x 100 device units: one red filled rectangle over all of it.
std::string redEmf()
{
    std::string records;
    put32(records, 39);
    put32(records, 24);
    put32(records, 1);
    put32(records, 0);
    put32(records, 0x000000FF);
    put32(records, 0); // EMR_CREATEBRUSHINDIRECT
    put32(records, 37);
    put32(records, 12);
    put32(records, 1); // EMR_SELECTOBJECT
    put32(records, 43);
    put32(records, 24);
    put32(records, 0);
    put32(records, 0);
    put32(records, 99);
    put32(records, 99); // EMR_RECTANGLE
    put32(records, 14);
    put32(records, 20);
    put32(records, 0);
    put32(records, 16);
    put32(records, 20); // EMR_EOF
    std::string header;
    put32(header, 1);
    put32(header, 108); // EMR_HEADER, size
    for (std::uint32_t v : {0u, 0u, 99u, 99u})
        put32(header, v); // bounds
    for (std::uint32_t v : {0u, 0u, 2646u, 2646u})
        put32(header, v);                                            // frame, 0.01 mm
    put32(header, 0x464D4520);                                       // " EMF"
    put32(header, 0x10000);                                          // version
    put32(header, static_cast<std::uint32_t>(108 + records.size())); // bytes
    put32(header, 5);                                                // records
    put16(header, 2);
    put16(header, 0); // handles, reserved
    put32(header, 0);
    put32(header, 0);
    put32(header, 0); // description, palette
    put32(header, 1024);
    put32(header, 768);
    put32(header, 320);
    put32(header, 240); // device, millimetres
    put32(header, 0);
    put32(header, 0);
    put32(header, 0); // pixel format, OpenGL
    put32(header, 320000);
    put32(header, 240000); // micrometres
    return header + records;
}

// Small pictures whose headers declare other dimensions.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    std::string png = encoded(halves(8, 8), "PNG");
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    return png; // the IHDR check value no longer matches; readers do not insist on it
}

std::string jpegDeclaring(std::uint16_t width, std::uint16_t height)
{
    std::string jpeg = encoded(halves(16, 16), "JPEG");
    const std::size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

QRgb at(const QImage& image, int x, int y)
{
    return image.pixel(x, y);
}

bool near(QRgb pixel, QRgb expected)
{
    return qAlpha(pixel) == qAlpha(expected) && std::abs(qRed(pixel) - qRed(expected)) < 40 &&
           std::abs(qGreen(pixel) - qGreen(expected)) < 40 && std::abs(qBlue(pixel) - qBlue(expected)) < 40;
}

void expectFrame(const QImage& thumbnail)
{
    for (int i = 0; i < 200; ++i) {
        for (const auto& [x, y] : {std::pair{i, 0}, std::pair{i, 199}, std::pair{0, i}, std::pair{199, i}})
            ASSERT_EQ(at(thumbnail, x, y), 0xFF000000u) << x << "," << y;
    }
}

} // namespace

TEST(Thumbnail, RasterPicturesAreStretchedFramedAndWhiteIsTransparent)
{
    testsupport::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a.png", encoded(halves(400, 50), "PNG")},   // wide: stretched, not letterboxed
        {"b.jpeg", encoded(halves(60, 900), "JPEG")}, // tall, decoded scaled
        {"c.bmp", encoded(halves(30, 30), "BMP")},
        {"e.wmf", encoded(halves(64, 64), "PNG")}, // the name does not decide the kind
    };
    for (const auto& c : cases) {
        testsupport::writeFile(dir.path() / c.name, c.bytes);
        const std::optional<QImage> thumbnail =
            runs::MakeThumbnail(QString::fromStdString((dir.path() / c.name).string()));
        ASSERT_TRUE(thumbnail) << c.name;
        ASSERT_EQ(thumbnail->size(), QSize(200, 200)) << c.name;
        ASSERT_TRUE(thumbnail->hasAlphaChannel()) << c.name;
        expectFrame(*thumbnail);
        EXPECT_TRUE(near(at(*thumbnail, 50, 150), 0xFFFF0000)) << c.name << " left half red";
        EXPECT_TRUE(near(at(*thumbnail, 150, 150), 0xFF0000FF)) << c.name << " right half blue";
        EXPECT_EQ(qAlpha(at(*thumbnail, 100, 10)), 0) << c.name << " the white band is transparent";
    }
}

TEST(Thumbnail, MetafilesAreDrawn)
{
    testsupport::TempDir dir;
    for (const auto& [name, bytes] : {std::pair{"red.wmf", redWmf()}, std::pair{"red.emf", redEmf()}}) {
        testsupport::writeFile(dir.path() / name, bytes);
        const std::optional<QImage> thumbnail =
            runs::MakeThumbnail(QString::fromStdString((dir.path() / name).string()));
        ASSERT_TRUE(thumbnail) << name;
        ASSERT_EQ(thumbnail->size(), QSize(200, 200));
        expectFrame(*thumbnail);
        EXPECT_TRUE(near(at(*thumbnail, 100, 100), 0xFFFF0000)) << name << " " << std::hex << at(*thumbnail, 100, 100);
        EXPECT_TRUE(near(at(*thumbnail, 20, 180), 0xFFFF0000)) << name << " the rectangle fills the picture";
    }
}

TEST(Thumbnail, FilesThatCannotOrMustNotBeDecodedGiveNothing)
{
    testsupport::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.png", ""},
        {"text.jpg", "this is not a picture"},
        {"cut.png", encoded(halves(50, 50), "PNG").substr(0, 60)},
        {"huge.png", pngDeclaring(50000, 50000)},   // 10 GB once decoded
        {"huge.jpeg", jpegDeclaring(50000, 50000)}, // even decoded at 1/8 scale, 156 MB
        {"cut.wmf", redWmf().substr(0, 30)},
        {"cut.emf", redEmf().substr(0, 60)},
        // An SVG document saved under a picture's name: drawing it would load its nested images.
        {"drawing.png",
         runstest::svgWithImage("data:image/png;base64," +
                                QByteArray::fromStdString(encoded(halves(8, 8), "PNG")).toBase64().toStdString())},
        {"icon.png", encoded(halves(16, 16), "ICO")}, // a kind the package's pictures never have
    };
    for (const auto& c : cases) {
        testsupport::writeFile(dir.path() / c.name, c.bytes);
        EXPECT_FALSE(runs::MakeThumbnail(QString::fromStdString((dir.path() / c.name).string()))) << c.name;
    }
    EXPECT_FALSE(runs::MakeThumbnail(QString::fromStdString((dir.path() / "missing.png").string())));
}

// The nested pictures of a metafile are decoded by their own kind, never as an SVG document, and
// together they stay within the picture's pixel cap: those after the cap is reached are not drawn.
TEST(Thumbnail, NestedPicturesOfAMetafileAreBoundedByThePixelCap)
{
    testsupport::TempDir dir;
    const std::string red = encoded(halves(8, 8).copy(0, 2, 4, 4), "PNG"); // a red square
    const std::string svg =
        runstest::svgWithImage("data:image/png;base64," + QByteArray::fromStdString(red).toBase64().toStdString());
    const std::vector<std::uint32_t> left = {0, 0, 50, 100};
    const std::vector<std::uint32_t> right = {50, 0, 50, 100};
    const struct {
        const char* name;
        std::string emf;
    } cases[] = {
        // 1 megapixel, then 64: each within the cap, together over it.
        {"over the cap together", runstest::emfWithPictures({{runstest::solidPng(1000, 1000, 0xFF0000), left},
                                                             {runstest::solidPng(8192, 8192, 0xFF0000), right}})},
        // The bytes of an SVG document passed on as a PNG bitmap.
        {"svg as bitmap", runstest::emfWithPictures({{red, left}, {svg, right}})},
    };
    for (const auto& c : cases) {
        testsupport::writeFile(dir.path() / "picture.emf", c.emf);
        const std::optional<QImage> thumbnail =
            runs::MakeThumbnail(QString::fromStdString((dir.path() / "picture.emf").string()));
        ASSERT_TRUE(thumbnail) << c.name;
        EXPECT_TRUE(near(at(*thumbnail, 50, 100), 0xFFFF0000)) << c.name << " the first picture is drawn";
        EXPECT_EQ(qAlpha(at(*thumbnail, 150, 100)), 0) << c.name << " the second picture is not";
    }
}

// A stop ends a decoding under way: the decoder's next read fails.
TEST(Thumbnail, AStopEndsTheDecoding)
{
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "large.png";
    testsupport::writeFile(file, runstest::solidPng(3000, 3000, 0x3366CC));
    EXPECT_TRUE(runs::MakeThumbnail(QString::fromStdString(file.string()), [] { return false; }));
    int reads = 0;
    // Fires once the decoder has read the header, in the middle of the rows.
    EXPECT_FALSE(runs::MakeThumbnail(QString::fromStdString(file.string()), [&] { return ++reads > 3; }));
}

// What the metafile converters write may name any file (a font name can close its attribute and
// open an element): of the references in their SVG only parts of the same drawing stay, and
// nested pictures that are data: pictures of a raster kind, decoded and re-encoded by us.
TEST(Thumbnail, SafeSvgKeepsNoReferenceToAnotherFile)
{
    const std::string png = QByteArray::fromStdString(encoded(halves(8, 8), "PNG")).toBase64().toStdString();
    const std::string svg = QByteArray::fromStdString(runstest::svgWithImage("/dev/zero")).toBase64().toStdString();
    const struct {
        const char* element;
        const char* kept; // what stays of it; "" when nothing does
    } cases[] = {
        {"<image xlink:href=\"/dev/ptmx\" width=\"5\" height=\"5\"/>", ""},
        {"<image href=\"file:///dev/ptmx\" width=\"5\" height=\"5\"/>", ""},
        {"<image xlink:href=\"#shape\" width=\"5\" height=\"5\"/>", ""}, // taken for a file name
        {"<a xlink:href=\"http://example.invalid/\"><rect width=\"5\" height=\"5\"/></a>", "<a><rect"},
        {"<use xlink:href=\"#shape\"/>", "<use xlink:href=\"#shape\"/>"},
        {"<use xlink:href=\"other.svg#shape\"/>", "<use/>"},
    };
    for (const auto& c : cases) {
        const QByteArray safe = runs::safeSvg(
            QByteArray::fromStdString("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><rect id=\"shape\"/>" +
                                      std::string(c.element) + "</svg>"),
            {});
        ASSERT_FALSE(safe.isEmpty()) << c.element;
        EXPECT_FALSE(safe.contains("ptmx") || safe.contains("invalid") || safe.contains("other.svg")) << c.element;
        if (*c.kept)
            EXPECT_TRUE(safe.contains(c.kept)) << c.element << " gave " << safe.toStdString();
        else
            EXPECT_FALSE(safe.contains("<image") || safe.contains("<a")) << c.element << " gave " << safe.toStdString();
    }
    // Nested pictures: a PNG stays (as our own PNG); an SVG document or bytes of no known kind,
    // whatever type the address gives them, do not.
    for (const auto& [href, kept] :
         {std::pair{"data:image/png;base64," + png, true}, std::pair{"data:image/png;base64," + svg, false},
          std::pair{"data:image/svg+xml;base64," + svg, false},
          std::pair{std::string("data:image/png,not%20a%20picture"), false}}) {
        const QByteArray safe = runs::safeSvg(QByteArray::fromStdString(runstest::svgWithImage(href)), {});
        EXPECT_EQ(safe.contains("<image"), kept) << href.substr(0, 30);
        EXPECT_EQ(safe.contains("data:image/png;base64,iVBORw0KGgo"), kept) << href.substr(0, 30);
    }
}
