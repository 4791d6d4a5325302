// Streamed packages (every entry with flag 8, sizes 0 in its header and a data descriptor after
// its data), written by fixtures/streamed_package.py with and without descriptor signatures and
// with 4- and 8-byte sizes, intact and damaged: every entry comes out as Python's zipfile reads
// it from the intact package, and a cut entry as what its bytes up to the cut decode to (or are,
// when stored), as in a package written without descriptors.
#include "container/zip_extractor.h"
#include "platform/core/text.h"
#include "tests/container/extractor_helpers.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <zlib.h>

using namespace extractortest;
using testsupport::TempDir;

namespace {

struct ManifestEntry {
    std::string name;
    std::uint64_t dataOffset = 0;
    std::uint64_t compressedSize = 0;
    std::string expected; // as zipfile reads it from the intact package
};

struct Written {
    std::string package;
    std::uint64_t centralDirOffset = 0;
    std::vector<ManifestEntry> entries;
};

Written writePackage(const std::filesystem::path& folder, const std::string& options)
{
    const std::filesystem::path script =
        std::filesystem::path(DOCM_SOURCE_DIR) / "tests/container/fixtures/streamed_package.py";
    if (testsupport::runCommand(std::string(testsupport::kPython3) + " '" + script.string() + "' '" + folder.string() +
                                "' " + options) != 0)
        throw std::runtime_error("streamed_package.py failed");
    Written written{testsupport::readFile(folder / "package.docm"), 0, {}};
    std::ifstream manifest(folder / "manifest.tsv");
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string kind, index, name, headerOffset, dataOffset, compressedSize;
        std::getline(fields, kind, '\t');
        if (kind == "C") {
            std::string offset;
            std::getline(fields, offset);
            written.centralDirOffset = std::stoull(offset);
            continue;
        }
        std::getline(fields, index, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, headerOffset, '\t');
        std::getline(fields, dataOffset, '\t');
        std::getline(fields, compressedSize, '\t');
        written.entries.push_back({name, std::stoull(dataOffset), std::stoull(compressedSize),
                                   testsupport::readFile(folder / "expected" / index)});
    }
    return written;
}

// What zlib's raw inflate makes of `bytes`, as far as they go: the output of a cut stream.
std::string inflatePrefix(const std::string& bytes)
{
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK)
        throw std::runtime_error("inflateInit2");
    std::string out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    while (result == Z_OK) {
        char piece[4096];
        s.next_out = reinterpret_cast<Bytef*>(piece);
        s.avail_out = sizeof piece;
        result = inflate(&s, Z_NO_FLUSH);
        out.append(piece, sizeof piece - s.avail_out);
    }
    inflateEnd(&s);
    return out;
}

std::size_t entryIndex(const Written& written, const std::string& name)
{
    for (std::size_t i = 0; i < written.entries.size(); ++i) {
        if (written.entries[i].name == name)
            return i;
    }
    throw std::runtime_error("no entry " + name);
}

} // namespace

TEST(ExtractorStreamedPackages, EveryEntryComesOutAsZipfileReadsTheIntactPackage)
{
    if (!testsupport::haveTool(testsupport::kPython3))
        GTEST_SKIP() << testsupport::kPython3 << " is not installed";
    BusyApplication app;
    TempDir dir;

    struct Form {
        const char* what;
        const char* options;
    };
    for (const Form& form : {Form{"signatures, 4-byte sizes", ""}, Form{"no signatures, 4-byte sizes", "--bare"},
                             Form{"signatures, ZIP64", "--zip64"}, Form{"no signatures, ZIP64", "--bare --zip64"}}) {
        SCOPED_TRACE(form.what);
        const Written w = writePackage(dir.path() / "written", form.options);
        const std::size_t picture = entryIndex(w, "word/media/image1.jpeg");
        const std::size_t workbook = entryIndex(w, "word/embeddings/Microsoft_Excel_Worksheet.xlsx");
        const std::size_t document = entryIndex(w, "word/document.xml");
        ASSERT_EQ(document, w.entries.size() - 1); // the last entry, whose end no next header shows

        struct Case {
            const char* what;
            std::string bytes;
            // The entries that do not come out as zipfile reads them: absent when the text is
            // empty, else with these bytes.
            std::map<std::size_t, std::string> differing;
        };
        std::vector<Case> cases;
        // word/media/image9.png deflates to more bytes than it holds, image8.emf to exactly as many;
        // the stored workbook is a package of its own.
        cases.push_back({"intact", w.package, {}});
        cases.push_back({"cut where the central directory begins", w.package.substr(0, w.centralDirOffset), {}});
        {
            std::string zeroed = w.package;
            std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(w.centralDirOffset), zeroed.end(), '\0');
            cases.push_back({"central directory zeroed", zeroed, {}});
        }
        {
            const ManifestEntry& e = w.entries[document];
            const std::uint64_t cut = e.dataOffset + e.compressedSize * 2 / 3;
            const std::string decoded = inflatePrefix(w.package.substr(e.dataOffset, cut - e.dataOffset));
            ASSERT_GT(decoded.size(), e.expected.size() / 2);
            cases.push_back(
                {"cut at two thirds of the deflated document part", w.package.substr(0, cut), {{document, decoded}}});
        }
        {
            const ManifestEntry& e = w.entries[picture];
            cases.push_back({"cut inside a stored picture",
                             w.package.substr(0, e.dataOffset + 1000),
                             {{picture, e.expected.substr(0, 1000)}, {document, ""}}});
        }
        {
            const ManifestEntry& e = w.entries[workbook];
            std::string changed = w.package;
            const std::uint64_t at = e.dataOffset + e.compressedSize / 2;
            changed[at] = static_cast<char>(changed[at] ^ 0x20);
            std::string damagedWorkbook = e.expected;
            damagedWorkbook[e.compressedSize / 2] = changed[at];
            cases.push_back({"a byte changed inside the stored workbook", changed, {{workbook, damagedWorkbook}}});
        }

        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const auto archive = dir.path() / "package.docm";
            const auto out = dir.path() / "out";
            testsupport::writeFile(archive, c.bytes);
            std::filesystem::remove_all(out);
            std::filesystem::create_directories(out);
            Zip zip;
            ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8(archive.string()), platform::fromUtf8(out.string() + "/")),
                      1);

            std::vector<std::pair<std::string, std::string>> expected;
            for (std::size_t i = 0; i < w.entries.size(); ++i) {
                const auto differing = c.differing.find(i);
                const std::string& bytes = differing == c.differing.end() ? w.entries[i].expected : differing->second;
                if (!bytes.empty())
                    expected.emplace_back(w.entries[i].name, bytes);
            }
            std::sort(expected.begin(), expected.end());
            const auto got = listFiles(out);
            // Names first (the workbook's own parts must not be among them), then the bytes.
            auto names = [](const std::vector<std::pair<std::string, std::string>>& files) {
                std::vector<std::string> n;
                for (const auto& f : files)
                    n.push_back(f.first);
                return n;
            };
            EXPECT_EQ(names(got), names(expected));
            if (names(got) != names(expected))
                continue;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_TRUE(got[i].second == expected[i].second)
                    << got[i].first << ": " << got[i].second.size() << " bytes, expected " << expected[i].second.size();
        }
    }
}
