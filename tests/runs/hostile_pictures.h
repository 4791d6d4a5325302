// Pictures that attack the thumbnails: SVG documents saved under a picture's name that name
// other files as nested images, EMF metafiles whose bitmaps carry any bytes the metafile likes,
// and PNGs of a large declared size that are small on disk.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace runstest {

inline void put16(std::string& s, std::uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

inline void put32(std::string& s, std::uint32_t v)
{
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}

inline void putBe32(std::string& s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>(v >> shift);
}

// An SVG document of 10 x 10 whose one nested image is `href` (a file, or a data: address).
inline std::string svgWithImage(const std::string& href)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" "
           "height=\"10\"><image x=\"0\" y=\"0\" width=\"10\" height=\"10\" xlink:href=\"" +
           href + "\"/></svg>";
}

// A PNG of `width` x `height` 8-bit RGB pixels, all of colour `rgb`. Every row after the first
// uses the filter "Up", so the rows are zeros and the file stays small whatever its size.
inline std::string solidPng(std::uint32_t width, std::uint32_t height, std::uint32_t rgb)
{
    const auto chunk = [](const char* type, const std::string& data) {
        std::string out;
        putBe32(out, static_cast<std::uint32_t>(data.size()));
        const std::string typed = type + data;
        out += typed;
        putBe32(out, static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
        return out;
    };
    std::string header;
    putBe32(header, width);
    putBe32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, adaptive filters, not interlaced
    // Deflated row by row: only the first row holds the colour.
    std::string first(1 + std::size_t{width} * 3, '\0');
    for (std::uint32_t x = 0; x < width; ++x) {
        first[1 + 3 * x] = static_cast<char>(rgb >> 16);
        first[2 + 3 * x] = static_cast<char>(rgb >> 8);
        first[3 + 3 * x] = static_cast<char>(rgb);
    }
    std::string up(first.size(), '\0');
    up[0] = 2; // Up: the row equals the one above
    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK)
        throw std::runtime_error("deflateInit");
    std::string deflated;
    char out[65536];
    for (std::uint32_t y = 0; y <= height; ++y) {
        const std::string& row = y == 0 ? first : up;
        stream.next_in = y < height ? reinterpret_cast<Bytef*>(const_cast<char*>(row.data())) : nullptr;
        stream.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, flush);
            deflated.append(out, sizeof out - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", deflated) + chunk("IEND", "");
}

// An EMF of 100 x 100 device units that draws each of `pictures` (bytes, and the left, top,
// width and height it covers) with EMR_STRETCHDIBITS as a bitmap of the compression BI_PNG,
// whose bytes the converter passes on as they are, as a nested data: image of its SVG.
inline std::string emfWithPictures(const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& pictures)
{
    std::string records;
    int count = 0;
    for (const auto& [bytes, place] : pictures) {
        std::string body;
        for (std::uint32_t v : {0u, 0u, 99u, 99u})
            put32(body, v); // rclBounds
        put32(body, place[0]);
        put32(body, place[1]); // xDest, yDest
        for (std::uint32_t v : {0u, 0u, 8u, 8u})
            put32(body, v); // xSrc, ySrc, cxSrc, cySrc
        const std::uint32_t bitmapInfo = 8 + 72;
        put32(body, bitmapInfo);                               // offBmiSrc
        put32(body, 40);                                       // cbBmiSrc
        put32(body, bitmapInfo + 40);                          // offBitsSrc
        put32(body, static_cast<std::uint32_t>(bytes.size())); // cbBitsSrc
        put32(body, 0);                                        // iUsageSrc: DIB_RGB_COLORS
        put32(body, 0x00CC0020);                               // dwRop: SRCCOPY
        put32(body, place[2]);                                 // cxDest
        put32(body, place[3]);                                 // cyDest
        put32(body, 40);                                       // BITMAPINFOHEADER: size
        put32(body, 8);                                        // width
        put32(body, 8);                                        // height
        put16(body, 1);                                        // planes
        put16(body, 0);                                        // bit count: given by the PNG
        put32(body, 5);                                        // compression: BI_PNG
        put32(body, static_cast<std::uint32_t>(bytes.size())); // image size
        for (int i = 0; i < 4; ++i)
            put32(body, 0); // resolution, colours
        body += bytes;
        while (body.size() % 4)
            body += '\0';
        put32(records, 81); // EMR_STRETCHDIBITS
        put32(records, static_cast<std::uint32_t>(8 + body.size()));
        records += body;
        ++count;
    }
    for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u})
        put32(records, v); // EMR_EOF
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
    put32(header, static_cast<std::uint32_t>(count + 2));            // records
    put16(header, 1);
    put16(header, 0); // handles, reserved
    for (int i = 0; i < 3; ++i)
        put32(header, 0); // description, palette
    for (std::uint32_t v : {1024u, 768u, 320u, 240u})
        put32(header, v); // device, millimetres
    for (int i = 0; i < 3; ++i)
        put32(header, 0); // pixel format, OpenGL
    put32(header, 320000);
    put32(header, 240000); // micrometres
    return header + records;
}

} // namespace runstest
