// The unpacked tree of a generated Word package of about 100 MB: a large document part of
// Word-like XML, ~200 images whose bytes are already compressed (random, like JPEG and PNG
// data), a few vector pictures that compress well, and the small parts every package has.
// The same seed always gives the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

// Creates the parent folders first, so nested part paths such as word/media/image7.jpeg can be
// written into an empty tree; truncates any file already at the path.
inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds Word-like XML one paragraph at a time until the text reaches `size` bytes. It draws from
// `rng` for the word list and every choice, so the generator's state after the call depends on how
// many paragraphs were made.
inline std::string wordXml(size_t size, std::mt19937_64& rng)
{
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        // Word lengths run from 2 to 10 letters.
        const int length = 2 + static_cast<int>(rng() % 9);
        for (int k = 0; k < length; ++k)
            w.push_back(static_cast<char>('a' + rng() % 26));
        words.push_back(w);
    }
    static const char* const kRunProperties[] = {"", "<w:rPr><w:b/></w:rPr>", "<w:rPr><w:i/></w:rPr>",
                                                 "<w:rPr><w:sz w:val=\"28\"/><w:szCs w:val=\"28\"/></w:rPr>",
                                                 "<w:rPr><w:color w:val=\"1F497D\"/></w:rPr>"};
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    // The loop can run past `size` by one paragraph. A paragraph stays under about 2 KB (at most 4
    // runs of at most 27 words of at most 10 letters), so the extra 4096 bytes hold the last
    // paragraph and the closing tags without growing the string.
    out.reserve(size + 4096);
    // The size is checked only before each paragraph starts, so the output always ends on a whole
    // paragraph.
    for (unsigned paragraph = 0; out.size() < size; ++paragraph) {
        out += "<w:p w:rsidR=\"00";
        // Values from 100000 to 999999 after the "00" prefix give eight-digit attribute values.
        out += std::to_string(100000 + rng() % 900000);
        out += "\"><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"both\"/></w:pPr>";
        const int runs = 1 + static_cast<int>(rng() % 4);
        for (int r = 0; r < runs; ++r) {
            out += "<w:r>";
            // Index 0 picks the empty entry, which gives a run with no properties.
            out += kRunProperties[rng() % 5];
            out += "<w:t xml:space=\"preserve\">";
            const int count = 3 + static_cast<int>(rng() % 25);
            for (int k = 0; k < count; ++k) {
                out += words[rng() % words.size()];
                // Words in a run are joined by spaces, and the last one is followed by ". ".
                out += k + 1 < count ? " " : ". ";
            }
            out += "</w:t></w:r>";
        }
        out += "</w:p>";
    }
    out += "</w:body></w:document>";
    return out;
}

// Writes the tree below `root`; returns its size in bytes.
inline uint64_t makePackageTree(const std::filesystem::path& root)
{
    // Every part draws in turn from this one generator. Reordering or adding a call to `put`
    // therefore changes the bytes of every later part, not just the new one.
    std::mt19937_64 rng(20261212);
    uint64_t total = 0;
    // `total` adds up the bytes of the unpacked parts, not the size of any zipped package.
    auto put = [&](const std::string& name, const std::string& bytes) {
        writeBytes(root / name, bytes);
        total += bytes.size();
    };
    put("[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
    put("_rels/.rels", "<?xml version=\"1.0\"?><Relationships><Relationship Id=\"rId1\" "
                       "Target=\"word/document.xml\"/></Relationships>");
    put("docProps/core.xml",
        "<?xml version=\"1.0\"?><cp:coreProperties><dc:title>Benchmark</dc:title></cp:coreProperties>");
    put("docProps/app.xml", "<?xml version=\"1.0\"?><Properties><Application>Word</Application></Properties>");
    put("word/styles.xml", wordXml(60000, rng));
    put("word/settings.xml", wordXml(8000, rng));
    // 24576 zero bytes, followed by about 20000 bytes of XML text.
    put("word/vbaProject.bin", std::string(24576, '\0') + wordXml(20000, rng));
    // 48u << 20 is 50331648 bytes.
    put("word/document.xml", wordXml(48u << 20, rng));
    std::string rels = "<?xml version=\"1.0\"?><Relationships>";
    for (int i = 1; i <= 200; ++i) {
        // i = 20, 40, …, 200 gives 10 vector pictures and 190 raster ones.
        const bool vector = i % 20 == 0; // every 20th picture is a vector drawing
        // A nonzero i % 3 gives ".jpeg" and zero gives ".png"; for example, i = 4 gives
        // image4.jpeg and i = 3 gives image3.png.
        const std::string name = "image" + std::to_string(i) + (vector ? ".emf" : i % 3 ? ".jpeg" : ".png");
        std::string bytes;
        if (vector) {
            bytes = wordXml(150000, rng); // structured records that compress well
        } else {
            // Raster sizes run from 150000 to 749999 bytes.
            bytes.resize(150000 + rng() % 600000);
            // Each 64-bit draw fills 8 bytes, lowest byte first. When the size is not a multiple
            // of 8, the last 1 to 7 bytes keep the zeros from resize.
            for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
                const uint64_t v = rng();
                for (int b = 0; b < 8; ++b)
                    bytes[k + b] = static_cast<char>(v >> (8 * b));
            }
        }
        put("word/media/" + name, bytes);
        // Relationship ids run from rId11 to rId210.
        rels += "<Relationship Id=\"rId" + std::to_string(i + 10) + "\" Target=\"media/" + name + "\"/>";
    }
    put("word/_rels/document.xml.rels", rels + "</Relationships>");
    return total;
}

// The parts of the template package that the rebuild reads or replaces: its document part
// with the 645-byte header of the program's template, and the parts the moves replace.
inline void writeTemplateTree(const std::filesystem::path& root)
{
    // The same declaration, with its CRLF, opens the document part and every stub part below.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    writeBytes(root / "word/document.xml",
               declaration + "<w:document xmlns:ve=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                             "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                             "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
                             "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                             "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                             "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" "
                             "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                             "xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\">"
                             "<w:body><w:p w:rsidR=\"00000000\" w:rsidRDefault=\"00000000\"/></w:body></w:document>");
    // Each listed part is written as the declaration followed by an empty <template/> element.
    for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/styles.xml",
                             "word/settings.xml", "word/fontTable.xml", "word/webSettings.xml", "word/theme/theme1.xml",
                             "docProps/app.xml", "docProps/core.xml"})
        writeBytes(root / name, declaration + "<template/>");
}

} // namespace bench
