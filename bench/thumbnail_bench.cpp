// The thumbnail of one hostile or large picture, each in a fresh process: the peak resident
// memory that making it added to the process, its processor time and its wall time, and whether
// a thumbnail came out. The pictures are small on disk but declare large sizes: the SVG document
// with twelve nested 5792 x 5792 PNGs saved as a PNG, PNGs of 64 megapixels of each row layout,
// a GIF whose logical screen is 64 megapixels, large BMP and JPEG pictures, EMF metafiles whose
// bitmaps are PNGs of up to 64 megapixels, and metafiles of many records near the size cap.
//
// With --folder, the thumbnails of every file of a folder instead, made as a run makes them
// (in the list's order, on the given number of threads, 0 for one per core), with the wall time.
//
//   thumbnail_bench [work folder]
//   thumbnail_bench --folder <folder> [threads]
#include "bench/bench_support.h"
#include "tests/runs/hostile_pictures.h"

#include "wizard/runs/recovery_runs.h"
#include "wizard/runs/thumbnail_queue.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes.toStdString();
}

// A PNG of the given colour type (0 grey, 3 palette) or interlaced RGB, all one colour, small
// on disk: every row after the first repeats the one above (filter Up).
std::string pngOf(std::uint32_t width, std::uint32_t height, std::uint8_t colourType, bool interlaced)
{
    if (!interlaced && colourType == 2)
        return runstest::solidPng(width, height, 0x3366CC);
    const int channels = colourType == 2 ? 3 : 1;
    std::string raw;
    const auto addRows = [&](std::uint32_t w, std::uint32_t h) {
        if (w == 0 || h == 0)
            return;
        std::string first(1 + std::size_t{w} * channels, '\x01');
        first[0] = 0;
        std::string up(first.size(), '\0');
        up[0] = 2;
        raw += first;
        for (std::uint32_t y = 1; y < h; ++y)
            raw += up;
    };
    if (interlaced) {
        const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : passes)
            addRows((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
    } else {
        addRows(width, height);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string deflated(size, '\0');
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    deflated.resize(size);
    const auto chunk = [](const char* type, const std::string& data) {
        std::string out;
        runstest::putBe32(out, static_cast<std::uint32_t>(data.size()));
        const std::string typed = type + data;
        out += typed;
        runstest::putBe32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                                static_cast<uInt>(typed.size()))));
        return out;
    };
    std::string header;
    runstest::putBe32(header, width);
    runstest::putBe32(header, height);
    header += static_cast<char>(8);
    header += static_cast<char>(colourType);
    header += std::string("\0\0", 2);
    header += static_cast<char>(interlaced ? 1 : 0);
    std::string palette = colourType == 3 ? chunk("PLTE", std::string("\x33\x66\xCC\x10\x20\x30", 6)) : "";
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + palette + chunk("IDAT", deflated) +
           chunk("IEND", "");
}

// A GIF whose logical screen is `width` x `height`, with one frame of 1 x 1.
std::string gifScreen(std::uint16_t width, std::uint16_t height)
{
    std::string gif = "GIF89a";
    runstest::put16(gif, width);
    runstest::put16(gif, height);
    gif += std::string("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9); // global table of 2 colours
    gif += std::string("\x2C\0\0\0\0\x01\0\x01\0\0", 10);          // image descriptor 1 x 1
    gif += std::string("\x02\x02\x44\x01\x00\x3B", 6);             // LZW data, trailer
    return gif;
}

// A WMF of `records` rectangles, each its own record.
std::string wmfOfRectangles(int records)
{
    std::string body;
    const auto record = [&](std::uint16_t function, std::initializer_list<std::uint16_t> params) {
        runstest::put32(body, static_cast<std::uint32_t>(3 + params.size()));
        runstest::put16(body, function);
        for (std::uint16_t p : params)
            runstest::put16(body, p);
    };
    record(0x020B, {0, 0});
    record(0x020C, {1000, 1000});
    for (int i = 0; i < records; ++i) {
        const auto x = static_cast<std::uint16_t>(i % 990);
        record(0x041B, {static_cast<std::uint16_t>(x + 10), static_cast<std::uint16_t>(x + 10), x, x});
    }
    record(0x0000, {});
    std::string header;
    runstest::put16(header, 1);
    runstest::put16(header, 9);
    runstest::put16(header, 0x0300);
    runstest::put32(header, static_cast<std::uint32_t>((18 + body.size()) / 2));
    runstest::put16(header, 0);
    runstest::put32(header, 7);
    runstest::put16(header, 0);
    return header + body;
}

// An EMF of `records` rectangles, each its own record.
std::string emfOfRectangles(int records)
{
    std::string body;
    for (int i = 0; i < records; ++i) {
        const std::uint32_t x = static_cast<std::uint32_t>(i % 90);
        for (std::uint32_t v : {43u, 24u, x, x, x + 9, x + 9})
            runstest::put32(body, v); // EMR_RECTANGLE
    }
    for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u})
        runstest::put32(body, v); // EMR_EOF
    std::string header;
    for (std::uint32_t v : {1u, 108u, 0u, 0u, 99u, 99u, 0u, 0u, 2646u, 2646u, 0x464D4520u, 0x10000u})
        runstest::put32(header, v);
    runstest::put32(header, static_cast<std::uint32_t>(108 + body.size()));
    runstest::put32(header, static_cast<std::uint32_t>(records + 2));
    for (std::uint32_t v : {1u, 0u, 0u, 0u, 1024u, 768u, 320u, 240u, 0u, 0u, 0u, 320000u, 240000u})
        runstest::put32(header, v);
    return header + body;
}

std::vector<std::pair<std::string, std::string>> pictures()
{
    std::vector<std::pair<std::string, std::string>> list;
    QByteArray nested = QByteArray::fromStdString(runstest::solidPng(5792, 5792, 0xCC3366)).toBase64();
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "width=\"100\" height=\"100\">";
    for (int i = 0; i < 12; ++i)
        svg +=
            "<image width=\"100\" height=\"100\" xlink:href=\"data:image/png;base64," + nested.toStdString() + "\"/>";
    svg += "</svg>";
    list.emplace_back("svg-12-nested-5792.png", svg);
    list.emplace_back("rgb-8192.png", runstest::solidPng(8192, 8192, 0x3366CC));
    list.emplace_back("interlaced-rgb-8192.png", pngOf(8192, 8192, 2, true));
    list.emplace_back("grey-8192.png", pngOf(8192, 8192, 0, false));
    list.emplace_back("grey-5600.png", pngOf(5600, 5600, 0, false));
    list.emplace_back("palette-5600.png", pngOf(5600, 5600, 3, false));
    list.emplace_back("screen-8192.gif", gifScreen(8192, 8192));
    list.emplace_back("screen-4900.gif", gifScreen(4900, 4900));
    QImage big(5600, 5600, QImage::Format_RGB32);
    big.fill(0xFF3366CC);
    list.emplace_back("rgb-5600.bmp", encoded(big, "BMP"));
    QImage huge(8192, 8192, QImage::Format_RGB32);
    huge.fill(0xFF3366CC);
    list.emplace_back("rgb-8192.jpeg", encoded(huge, "JPEG"));
    list.emplace_back("emf-2-nested-8192.emf",
                      runstest::emfWithPictures({{runstest::solidPng(8192, 8192, 0xFF0000), {0, 0, 50, 100}},
                                                 {runstest::solidPng(8192, 8192, 0x00FF00), {50, 0, 50, 100}}}));
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> twelve;
    const std::string png5792 = runstest::solidPng(5792, 5792, 0xCC3366);
    for (std::uint32_t i = 0; i < 12; ++i)
        twelve.push_back({png5792, {i * 8, 0, 8, 100}});
    list.emplace_back("emf-12-nested-5792.emf", runstest::emfWithPictures(twelve));
    list.emplace_back("wmf-1.1M-records.wmf", wmfOfRectangles(1'100'000));
    list.emplace_back("wmf-90k-records.wmf", wmfOfRectangles(90'000));
    list.emplace_back("emf-600k-records.emf", emfOfRectangles(600'000));
    list.emplace_back("emf-60k-records.emf", emfOfRectangles(60'000));
    list.emplace_back("emf-40k-records.emf", emfOfRectangles(40'000));
    list.emplace_back("wmf-40k-records.wmf", wmfOfRectangles(40'000));
    return list;
}

int child(const char* file, int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const long before = bench::peakRssKiB();
    rusage start{};
    getrusage(RUSAGE_SELF, &start);
    QElapsedTimer clock;
    clock.start();
    const bool made = runs::MakeThumbnail(QString::fromLocal8Bit(file)).has_value();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    rusage end{};
    getrusage(RUSAGE_SELF, &end);
    const auto cpu = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    std::printf("%d %.3f %.3f %ld\n", made ? 1 : 0, cpu(end) - cpu(start), wall, (bench::peakRssKiB() - before) / 1024);
    return 0;
}

int folder(const char* path, unsigned threads, int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QStringList files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path))
        files.push_back(QString::fromStdString(entry.path().string()));
    files.sort();
    QElapsedTimer clock;
    clock.start();
    int made = 0;
    {
        runs::ThumbnailQueue queue(files, threads, {});
        for (int i = 0; i < files.size(); ++i)
            made += queue.take(i) ? 1 : 0;
    }
    std::printf("%lld files, %d thumbnails, %u threads: %.3f s\n", static_cast<long long>(files.size()), made, threads,
                double(clock.nsecsElapsed()) / 1e9);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--folder")
        return folder(argv[2], argc > 3 ? unsigned(std::atoi(argv[3])) : 0u, argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--child")
        return child(argv[2], argc, argv);
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "thumbnail_bench";
    fs::create_directories(work);
    std::printf("%-26s %9s %10s %9s %9s %s\n", "picture", "size", "processor", "wall", "peak", "thumbnail");
    for (const auto& [name, bytes] : pictures()) {
        const fs::path file = work / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string command =
            "QT_QPA_PLATFORM=offscreen '" + std::string(argv[0]) + "' --child '" + file.string() + "' 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        int made = 0;
        double cpu = 0, wall = 0;
        long peak = 0;
        if (!out || std::fscanf(out, "%d %lf %lf %ld", &made, &cpu, &wall, &peak) != 4)
            std::printf("%-26s failed\n", name.c_str());
        else
            std::printf("%-26s %7.1f MB %8.2f s %7.2f s %6ld MB %s\n", name.c_str(), double(bytes.size()) / 1e6, cpu,
                        wall, peak, made ? "made" : "refused");
        if (out)
            pclose(out);
        std::fflush(stdout);
        if (!std::getenv("THUMBNAIL_BENCH_KEEP"))
            fs::remove(file);
    }
    return 0;
}
