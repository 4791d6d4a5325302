// The ZIP writer: record layout checked field by field, entries inflated with zlib, packages
// read back by unzip, zipinfo, 7z and Python's zipfile, names, attributes and argument errors.
#include "container/crc32.h"
#include "container/zip_writer.h"
#include "platform/core/text.h"
#include "tests/container/zip_writer_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

std::u16string wide(const fs::path& path)
{
    return platform::fromUtf8(path.string());
}

std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

std::string xmlText(size_t size)
{
    std::string out = "<?xml version=\"1.0\"?><w:document><w:body>";
    for (int i = 0; out.size() < size; ++i)
        out += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + " of the body text.</w:t></w:r></w:p>";
    out.resize(size);
    return out;
}

// Writes a package from (entry name, file) pairs and expects every add to succeed.
void writePackage(const fs::path& package, const std::vector<std::pair<std::u16string, fs::path>>& files)
{
    ZipWriterHandle* handle = ZipWriterCreate(wide(package));
    ASSERT_NE(handle, nullptr);
    for (const auto& [name, file] : files)
        EXPECT_EQ(ZipWriterAddFile(name, wide(file), handle), ZW_OK) << file;
    EXPECT_EQ(ZipWriterClose(handle), ZW_OK);
}

TEST(ZipWriter, CreateThenCloseGivesOnlyTheEndRecord)
{
    TempDir dir;
    const fs::path package = dir.path() / "empty.zip";
    writePackage(package, {});
    const std::string expected("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    EXPECT_EQ(readFile(package), expected);
    // unzip and zipinfo call an empty package a warning; Python reads it as empty.
    if (testsupport::haveTool(testsupport::kPython3)) {
        EXPECT_EQ(testsupport::runCommand(std::string(testsupport::kPython3) +
                                          " -c \"import sys, zipfile; sys.exit(len(zipfile.ZipFile('" +
                                          package.string() + "').namelist()))\""),
                  0);
    }
}

TEST(ZipWriter, CreateReplacesAnExistingFileAndFailsWhereNoFileCanBeMade)
{
    TempDir dir;
    const fs::path package = dir.path() / "old.zip";
    writeFile(package, std::string(1000, 'x'));
    writePackage(package, {});
    EXPECT_EQ(fs::file_size(package), 22u);
    EXPECT_EQ(ZipWriterCreate(wide(dir.path() / "missing-folder" / "p.zip")), nullptr);
    EXPECT_EQ(ZipWriterCreate(u""), nullptr);
}

// A package of the kinds of files a rebuilt document holds, read back field by field and by peers.
TEST(ZipWriter, PackageReadsBackByteForByteAndPassesEveryPeer)
{
    TempDir dir;
    const fs::path tree = dir.path() / "tree";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"[Content_Types].xml", xmlText(3000)},
        {"word/document.xml", xmlText(300000)},           // several deflate blocks and output pieces
        {"word/media/image1.png", randomBytes(70000, 1)}, // incompressible: deflate grows it slightly
        {"word/vbaProject.bin", randomBytes(16384, 2)},   // exactly one read piece
        {"docProps/empty.xml", ""},
        {"archive.ZIP", randomBytes(40000, 3)},   // stored
        {"customXml/item.gz", "not really gzip"}, // stored, whatever its content
        {"NoExtension", xmlText(100)},
    };
    std::vector<std::pair<std::u16string, fs::path>> adds;
    for (const auto& [name, content] : files) {
        writeFile(tree / name, content);
        std::u16string entryName = platform::fromUtf8(name);
        // Half the names use backslashes, as the folder walk gives them.
        if (adds.size() % 2 == 0)
            std::replace(entryName.begin(), entryName.end(), u'/', u'\\');
        adds.emplace_back(entryName, tree / name);
    }
    const fs::path package = dir.path() / "out.docm";
    writePackage(package, adds);

    const std::string bytes = readFile(package);
    const ziptest::Package parsed = ziptest::parsePackage(bytes);
    ASSERT_EQ(parsed.entries.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const ziptest::CentralRecord& e = parsed.entries[i];
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(e.name, files[i].first);
        const bool stored = IsStoredExtension(files[i].first);
        EXPECT_EQ(e.method, stored ? 0 : 8);
        EXPECT_EQ(e.flags, stored ? 0x0000 : 0x0002);
        EXPECT_EQ(e.versionMadeBy, 0x0B17);
        EXPECT_EQ(e.versionNeeded, 20);
        EXPECT_EQ(e.diskNumberStart, 0);
        EXPECT_EQ(e.internalAttributes, 0);
        // The final local header repeats the central one: no data descriptor, bit 3 clear.
        EXPECT_EQ(e.local.flags, e.flags);
        EXPECT_EQ(e.local.method, e.method);
        EXPECT_EQ(e.local.versionNeeded, 20);
        EXPECT_EQ(e.local.dosDateTime, e.dosDateTime);
        EXPECT_EQ(e.local.crc32, e.crc32);
        EXPECT_EQ(e.local.compressedSize, e.compressedSize);
        EXPECT_EQ(e.local.uncompressedSize, e.uncompressedSize);
        EXPECT_EQ(e.local.name, e.name);
        // "UT" fields: flags 7 in both; three times locally, the modification time centrally.
        ASSERT_EQ(e.local.extra.size(), 17u);
        ASSERT_EQ(e.extra.size(), 9u);
        EXPECT_EQ(e.local.extra.substr(0, 5), std::string("UT\x0D\x00\x07", 5));
        EXPECT_EQ(e.extra.substr(0, 5), std::string("UT\x05\x00\x07", 5));
        EXPECT_EQ(e.extra.substr(5, 4), e.local.extra.substr(5, 4));
        if (stored) {
            EXPECT_EQ(e.compressedSize, e.uncompressedSize);
        }
        EXPECT_EQ(ziptest::entryContent(e), files[i].second);
    }
    // An empty file is one final fixed-Huffman block holding only the end-of-block code.
    const ziptest::CentralRecord& empty = parsed.entries[4];
    EXPECT_EQ(empty.compressedSize, 2u);
    EXPECT_EQ(empty.crc32, 0u);
    EXPECT_EQ(empty.local.data, std::string("\x03\x00", 2));

    for (const std::string& tool : ziptest::checkWithPeers(package, tree))
        std::cout << "not installed, not checked: " << tool << "\n";
}

TEST(ZipWriter, NamesAreLatin1WithSlashesAndKeptWholeUpTo517Bytes)
{
    TempDir dir;
    const fs::path file = dir.path() / "f.txt";
    writeFile(file, "content");
    const std::u16string long517(517, u'n');
    const std::u16string long300 = std::u16string(100, u'a') + u"\\" + std::u16string(199, u'b');
    struct Case {
        std::u16string name;
        std::string stored;
    } cases[] = {
        {u"word\\_rels\\document.xml.rels", "word/_rels/document.xml.rels"},
        {u"caf\u00e9/na\u00efve.xml", "caf\xe9/na\xefve.xml"}, // Latin-1 bytes
        {u"\u4e2d\u6587.xml", "??.xml"},                       // beyond Latin-1
        {u"emoji\U0001F600.xml", "emoji?.xml"},                // a surrogate pair is one character
        {u"cut\0here", "cut"},                                 // a C string ends at NUL
        {long300, std::string(100, 'a') + "/" + std::string(199, 'b')},
        {long517, std::string(517, 'n')},
    };
    const fs::path package = dir.path() / "names.zip";
    ZipWriterHandle* handle = ZipWriterCreate(wide(package));
    ASSERT_NE(handle, nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(ZipWriterAddFile(c.name, wide(file), handle), ZW_OK);
    for (const std::u16string& bad : {std::u16string(518, u'n'), std::u16string(), std::u16string(u"\0x", 2)})
        EXPECT_EQ(ZipWriterAddFile(bad, wide(file), handle), ZW_ERR_BAD_ARGUMENT) << bad.size();
    ASSERT_EQ(ZipWriterClose(handle), ZW_OK);

    const ziptest::Package parsed = ziptest::parsePackage(readFile(package));
    ASSERT_EQ(parsed.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(parsed.entries[i].name, cases[i].stored);
        EXPECT_EQ(ziptest::entryContent(parsed.entries[i]), "content");
    }
    if (testsupport::haveTool(testsupport::kUnzip)) {
        EXPECT_EQ(testsupport::runCommand(std::string(testsupport::kUnzip) + " -t -qq '" + package.string() +
                                          "' >/dev/null 2>&1"),
                  0);
    }
}

TEST(ZipWriter, StoredExtensions)
{
    for (const char* name :
         {"a.Z", "a.zip", "a.ZIP", "b.zoo", "c.arc", "d.lzh", "e.arj", "f.Gz", "g.tgz", ".gz", "dir.xml/inner.zip"})
        EXPECT_TRUE(IsStoredExtension(name)) << name;
    for (const char* name : {"a.rels", "a.xml", "NoDot", "a.z.xml", "a.zipx", "a.tar", "zip", "a.gz/inner", "a."})
        EXPECT_FALSE(IsStoredExtension(name)) << name;
}

TEST(ZipWriter, ExternalAttributesFollowReadOnlyAndWindowsExecutables)
{
    TempDir dir;
    std::string pe(200, '\0');
    pe[0] = 'M', pe[1] = 'Z', pe[60] = static_cast<char>(128);
    pe.replace(128, 4, std::string("PE\0\0", 4));
    std::string shortMz = pe.substr(0, 64); // 64 bytes or less are never tested
    std::string peOutside = pe;
    peOutside[60] = static_cast<char>(150); // the file is not longer than h + 52
    struct Case {
        const char* name;
        std::string content;
        bool readOnly;
        uint32_t expected;
    } cases[] = {
        {"plain.xml", "text", false, 0x81800000},  {"locked.xml", "text", true, 0x81000001},
        {"tool.exe", pe, false, 0x81C00000},       {"locked.dll", pe, true, 0x81400001},
        {"short.exe", shortMz, false, 0x81800000}, {"outside.exe", peOutside, false, 0x81800000},
    };
    std::vector<std::pair<std::u16string, fs::path>> adds;
    for (const Case& c : cases) {
        const fs::path file = dir.path() / c.name;
        writeFile(file, c.content);
        if (c.readOnly)
            fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        adds.emplace_back(platform::fromUtf8(c.name), file);
    }
    const fs::path package = dir.path() / "attributes.zip";
    writePackage(package, adds);
    const ziptest::Package parsed = ziptest::parsePackage(readFile(package));
    ASSERT_EQ(parsed.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(parsed.entries[i].externalAttributes, cases[i].expected) << cases[i].name;
}

// Files that cannot be added write nothing: the next file starts where the last good one ended.
TEST(ZipWriter, RefusedFilesLeaveThePackageUntouched)
{
    TempDir dir;
    const fs::path good = dir.path() / "good.xml";
    writeFile(good, xmlText(5000));
    const fs::path secret = dir.path() / "secret.key";
    writeFile(secret, "private");
    fs::create_symlink(secret, dir.path() / "link.xml");
    fs::create_directory(dir.path() / "folder");
    ASSERT_EQ(mkfifo((dir.path() / "fifo.xml").c_str(), 0600), 0);
    struct Case {
        std::u16string name;
        std::u16string path;
        int expected;
    } cases[] = {
        {u"missing.xml", wide(dir.path() / "missing.xml"), ZW_ERR_OPEN_FAILED},
        {u"link.xml", wide(dir.path() / "link.xml"), ZW_ERR_OPEN_FAILED}, // a link is never followed
        {u"folder", wide(dir.path() / "folder"), ZW_ERR_OPEN_FAILED},
        {u"fifo.xml", wide(dir.path() / "fifo.xml"), ZW_ERR_OPEN_FAILED}, // and a FIFO never waited on
        {u"nopath.xml", u"", ZW_ERR_BAD_ARGUMENT},
        {u"", wide(good), ZW_ERR_BAD_ARGUMENT},
    };
    const fs::path package = dir.path() / "refused.zip";
    ZipWriterHandle* handle = ZipWriterCreate(wide(package));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ZipWriterAddFile(u"first.xml", wide(good), handle), ZW_OK);
    const uint32_t afterFirst = handle->writer->m_bytesWritten;
    for (const Case& c : cases) {
        EXPECT_EQ(ZipWriterAddFile(c.name, c.path, handle), c.expected) << platform::toUtf8(c.name);
        EXPECT_EQ(handle->writer->m_bytesWritten, afterFirst);
    }
    EXPECT_EQ(ZipWriterAddFile(u"x.xml", wide(good), nullptr), ZW_ERR_BAD_ARGUMENT);
    ZipWriterHandle wrongKind{7, handle->writer};
    EXPECT_EQ(ZipWriterAddFile(u"x.xml", wide(good), &wrongKind), ZW_ERR_WRONG_HANDLE);
    EXPECT_EQ(ZipWriterClose(&wrongKind), ZW_ERR_WRONG_HANDLE); // frees nothing
    EXPECT_EQ(ZipWriterClose(nullptr), ZW_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ZipWriterAddFile(u"second.xml", wide(good), handle), ZW_OK);
    ASSERT_EQ(ZipWriterClose(handle), ZW_OK);

    const ziptest::Package parsed = ziptest::parsePackage(readFile(package));
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[1].name, "second.xml");
    EXPECT_EQ(parsed.entries[1].localHeaderOffset, afterFirst);
}

// A batch compressed on several threads gives the package, byte for byte, and the results that
// the same files added one after the other give: with every kind of entry and refused file, and
// with a size limit that refuses the largest entry while smaller ones after it still fit.
TEST(ZipWriter, ConcurrentBatchWritesTheSamePackageAsOneFileAtATime)
{
    TempDir dir;
    std::vector<ZipWriterFile> files;
    const auto add = [&](const std::u16string& name, const fs::path& file, const std::string* content) {
        if (content) {
            writeFile(file, *content);
            // Fixed times, the access time after the modification time, so that reading the
            // files again changes no time recorded in the entries.
            const timespec times[2] = {{2000000000, 0}, {1600000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
        files.push_back({name, wide(file)});
    };
    const std::string big = xmlText(3 << 20), noise = randomBytes(300000, 7), empty, small = xmlText(700);
    add(u"word/document.xml", dir.path() / "document.xml", &big);
    add(u"media\\image1.bin", dir.path() / "image1.bin", &noise);
    add(u"missing.xml", dir.path() / "missing.xml", nullptr);
    add(u"archive.GZ", dir.path() / "archive.gz", &noise);
    add(u"", dir.path() / "small.xml", &small);
    add(u"empty.xml", dir.path() / "empty.xml", &empty);
    fs::create_directory(dir.path() / "folder");
    add(u"folder", dir.path() / "folder", nullptr);
    for (int i = 0; i < 12; ++i)
        add(u"parts/part" + platform::fromUtf8(std::to_string(i)) + u".xml", dir.path() / "small.xml", nullptr);

    for (const uint64_t limit : {uint64_t{0xFFFFFFFFu}, uint64_t{1} << 19}) {
        std::string expectedBytes;
        std::vector<int> expectedResults;
        for (const unsigned threads : {0u, 1u, 2u, 8u}) {
            const fs::path package = dir.path() / ("batch" + std::to_string(threads) + ".zip");
            ZipWriterHandle* handle = ZipWriterCreate(wide(package));
            ASSERT_NE(handle, nullptr);
            handle->writer->m_maxPackageSize = limit;
            std::vector<int> results;
            if (threads == 0) { // the reference: one ZipWriterAddFile after the other
                for (const ZipWriterFile& f : files)
                    results.push_back(ZipWriterAddFile(f.name, f.path, handle));
            } else {
                results = ZipWriterAddFiles(files, handle, threads);
            }
            ASSERT_EQ(ZipWriterClose(handle), ZW_OK);
            if (threads == 0) {
                expectedBytes = readFile(package);
                expectedResults = results;
                EXPECT_EQ(ziptest::parsePackage(expectedBytes).entries.size(), limit == 0xFFFFFFFFu ? 16u : 15u);
                continue;
            }
            EXPECT_EQ(results, expectedResults) << threads << " threads, limit " << limit;
            EXPECT_TRUE(readFile(package) == expectedBytes) << threads << " threads, limit " << limit;
        }
    }
    EXPECT_EQ(ZipWriterAddFiles(files, nullptr), std::vector<int>(files.size(), ZW_ERR_BAD_ARGUMENT));
}

// A large file is compressed in pieces on several threads: its entry still inflates, as one
// stream, to the file's bytes with their CRC-32, and the peers read the package. Piece
// boundaries fall at every kind of place: no bytes, one, exactly one piece (which is the
// one-threaded writer's stream), one byte into a second piece, many pieces of text whose
// matches reach back across the boundaries, and pieces of noise; the default sizes give
// pieces too.
TEST(ZipWriter, FileCompressedInPiecesInflatesToItsBytes)
{
    TempDir dir;
    const fs::path tree = dir.path() / "tree";
    constexpr size_t kPiece = 32768; // the smallest piece: one window
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"empty.xml", ""},
        {"one.xml", "<"},
        {"below.xml", xmlText(kPiece - 1)},
        {"exact.xml", xmlText(kPiece)},
        {"above.xml", xmlText(kPiece + 1)},
        {"many.xml", xmlText(10 * kPiece + 7)},
        {"noise.bin", randomBytes(3 * kPiece + 100, 11)},
    };
    std::vector<ZipWriterFile> files;
    for (const auto& [name, content] : contents) {
        writeFile(tree / name, content);
        files.push_back({platform::fromUtf8(name), wide(tree / name)});
    }
    const auto write = [&](const fs::path& package, unsigned threads, bool small) {
        ZipWriterHandle* handle = ZipWriterCreate(wide(package));
        EXPECT_NE(handle, nullptr);
        if (small) {
            handle->writer->m_splitMinimum = 0;
            handle->writer->m_pieceSize = kPiece;
        }
        EXPECT_EQ(ZipWriterAddFiles(files, handle, threads), std::vector<int>(files.size(), ZW_OK));
        EXPECT_EQ(ZipWriterClose(handle), ZW_OK);
        return ziptest::parsePackage(readFile(package));
    };
    const ziptest::Package reference = write(dir.path() / "one.zip", 1, true);
    const ziptest::Package pieces = write(dir.path() / "pieces.zip", 4, true);
    ASSERT_EQ(pieces.entries.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
        const ziptest::CentralRecord& entry = pieces.entries[i];
        EXPECT_TRUE(ziptest::entryContent(entry) == contents[i].second) << entry.name;
        // One piece is the one-threaded writer's stream; more pieces differ from it.
        EXPECT_EQ(entry.local.data == reference.entries[i].local.data, contents[i].second.size() <= kPiece)
            << entry.name;
    }
    (void)ziptest::checkWithPeers(dir.path() / "pieces.zip", tree);

    const std::string large = xmlText((4u << 20) + 12345);
    writeFile(tree / "large.xml", large);
    files = {{u"large.xml", wide(tree / "large.xml")}, {u"one.xml", wide(tree / "one.xml")}};
    const ziptest::Package defaults = write(dir.path() / "defaults.zip", 2, false);
    ASSERT_EQ(defaults.entries.size(), 2u);
    EXPECT_TRUE(ziptest::entryContent(defaults.entries[0]) == large);
    (void)ziptest::checkWithPeers(dir.path() / "defaults.zip", tree);
}

TEST(Crc32, MatchesTheCheckValueAndWorksInPieces)
{
    EXPECT_EQ(container::Crc32Update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(container::Crc32Update(0, "", 0), 0u);
    const std::string data = randomBytes(100000, 9);
    uint32_t pieces = 0;
    for (size_t at = 0; at < data.size(); at += 777)
        pieces = container::Crc32Update(pieces, data.data() + at, std::min<size_t>(777, data.size() - at));
    EXPECT_EQ(pieces, container::Crc32Update(0, data.data(), data.size()));
}

} // namespace
