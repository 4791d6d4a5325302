// Reading back packages that the ZIP writer wrote, independently of the writer's own code.
#include "tests/container/zip_writer_helpers.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

namespace ziptest {

namespace {

// Cursor over a package's bytes that reads little-endian fields from pos. Once a read would pass
// the end, ok stays false, and every later read returns 0 or an empty string without moving pos.
// Callers can therefore run a whole header's reads and check ok once. bytes is a reference, so a
// Reader must not outlive the string it reads.
struct Reader {
    const std::string& bytes;
    size_t pos;
    bool ok = true;

    // The failure is sticky: once ok is false, this returns false even for n that would still fit.
    bool need(size_t n)
    {
        if (pos + n > bytes.size())
            ok = false;
        return ok;
    }
    uint16_t u16()
    {
        if (!need(2))
            return 0;
        const auto b = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
        pos += 2;
        // Little-endian: the bytes 0x50 0x4B give 0x4B50.
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    uint32_t u32()
    {
        // The low half is read in its own statement because the operands of | are unsequenced, so
        // both u16 calls in one expression could run in either order. For example, 50 4B 03 04
        // gives 0x04034B50.
        const uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }
    std::string take(size_t n)
    {
        if (!need(n))
            return {};
        std::string s = bytes.substr(pos, n);
        pos += n;
        return s;
    }
};

// Reads the 30-byte fixed local header at offset, then the name, the extra field and the data. The
// data length comes from the caller's compressedSize (the central record's), not from the local
// header's own field. end receives the position just after the last byte read, which is where the
// next local record must begin.
LocalRecord parseLocal(const std::string& bytes, size_t offset, uint32_t compressedSize, size_t& end)
{
    Reader r{bytes, offset};
    LocalRecord rec{};
    // A wrong signature only fails the test; parsing goes on, so later fields are still filled in.
    EXPECT_EQ(r.u32(), 0x04034B50u) << "local header signature at " << offset;
    rec.versionNeeded = r.u16();
    rec.flags = r.u16();
    rec.method = r.u16();
    rec.dosDateTime = r.u32();
    rec.crc32 = r.u32();
    rec.compressedSize = r.u32();
    rec.uncompressedSize = r.u32();
    const uint16_t nameLength = r.u16();
    const uint16_t extraLength = r.u16();
    rec.name = r.take(nameLength);
    rec.extra = r.take(extraLength);
    rec.data = r.take(compressedSize);
    EXPECT_TRUE(r.ok) << "local record at " << offset << " runs past the end";
    // If a take ran short, pos stays before that field, so end is not past the bytes that were
    // read.
    end = r.pos;
    return rec;
}

} // namespace

// The writer never writes a comment, so the end record must be exactly the last 22 bytes. Each
// central record is read in turn, and its local record is parsed at the offset it gives.
Package parsePackage(const std::string& bytes)
{
    Package package;
    // Too short to hold an end record: fails and returns the empty package.
    if (bytes.size() < 22) {
        ADD_FAILURE() << "package of " << bytes.size() << " bytes has no end record";
        return package;
    }
    Reader end{bytes, bytes.size() - 22};
    EXPECT_EQ(end.u32(), 0x06054B50u) << "end record signature (no comment expected)";
    // This disk's number and the disk holding the central directory, both expected 0.
    EXPECT_EQ(end.u16(), 0);
    EXPECT_EQ(end.u16(), 0);
    const uint16_t onDisk = end.u16();
    const uint16_t total = end.u16();
    // Entries on this disk must equal entries in total: a package on one disk.
    EXPECT_EQ(onDisk, total);
    package.centralSize = end.u32();
    package.centralOffset = end.u32();
    EXPECT_EQ(end.u16(), 0) << "comment length";
    // Summed in 64 bits so a large offset plus size cannot wrap. For the empty package, 0 + 0
    // equals 22 - 22.
    EXPECT_EQ(uint64_t{package.centralOffset} + package.centralSize, bytes.size() - 22)
        << "the central directory must end right at the end record";

    // An offset past the end makes the first read fail, so the loop below does not run.
    Reader r{bytes, package.centralOffset};
    size_t expectedLocal = 0; // local records lie back to back from offset 0
    for (uint16_t i = 0; i < total && r.ok; ++i) {
        CentralRecord c{};
        EXPECT_EQ(r.u32(), 0x02014B50u) << "central header " << i;
        c.versionMadeBy = r.u16();
        c.versionNeeded = r.u16();
        c.flags = r.u16();
        c.method = r.u16();
        c.dosDateTime = r.u32();
        c.crc32 = r.u32();
        c.compressedSize = r.u32();
        c.uncompressedSize = r.u32();
        const uint16_t nameLength = r.u16();
        const uint16_t extraLength = r.u16();
        // The file comment length sits between the extra-field length and the disk number; the
        // writer writes none.
        EXPECT_EQ(r.u16(), 0) << "comment length";
        c.diskNumberStart = r.u16();
        c.internalAttributes = r.u16();
        c.externalAttributes = r.u32();
        c.localHeaderOffset = r.u32();
        c.name = r.take(nameLength);
        c.extra = r.take(extraLength);
        // A truncated central record stops the walk before its local record is parsed from garbage
        // offsets.
        if (!r.ok)
            break;
        // The first local record must start at 0, and each later one where the previous one ended.
        EXPECT_EQ(c.localHeaderOffset, expectedLocal) << c.name;
        size_t localEnd = 0;
        c.local = parseLocal(bytes, c.localHeaderOffset, c.compressedSize, localEnd);
        expectedLocal = localEnd;
        package.entries.push_back(std::move(c));
    }
    // After the walk, the reader must stand exactly at the end of the central directory. The last
    // local record must also end exactly where the directory begins, leaving no gap.
    EXPECT_TRUE(r.ok) << "central directory runs past its end";
    EXPECT_EQ(r.pos, size_t{package.centralOffset} + package.centralSize);
    EXPECT_EQ(expectedLocal, package.centralOffset) << "bytes between the last entry and the central directory";
    return package;
}

// A negative windowBits (-15) tells zlib the input is raw deflate, with no zlib header or trailer.
// Output is collected 64 KiB at a time until inflate returns something other than Z_OK.
std::string inflateRaw(const std::string& deflated)
{
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
    std::string out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    s.avail_in = static_cast<uInt>(deflated.size());
    int status = Z_OK;
    char buffer[65536];
    while (status == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        status = inflate(&s, Z_NO_FLUSH);
        // The bytes produced in this pass are the buffer size minus the output space left unused.
        out.append(buffer, sizeof buffer - s.avail_out);
        if (status == Z_BUF_ERROR && s.avail_in == 0)
            break;
    }
    // The stream must reach its end and use up every input byte, so truncated data and trailing
    // junk both fail.
    EXPECT_EQ(status, Z_STREAM_END) << "deflate stream does not end";
    EXPECT_EQ(s.avail_in, 0u) << "bytes after the end of the deflate stream";
    inflateEnd(&s);
    return out;
}

// Method 0 is stored and 8 is deflated. Any other method fails, and the content stays empty, so
// the size check below fails too. The size and CRC are compared with the central record's values.
std::string entryContent(const CentralRecord& entry)
{
    std::string content;
    if (entry.method == 0)
        content = entry.local.data;
    else if (entry.method == 8)
        content = inflateRaw(entry.local.data);
    else
        ADD_FAILURE() << entry.name << ": method " << entry.method;
    EXPECT_EQ(content.size(), entry.uncompressedSize) << entry.name;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    EXPECT_EQ(crc, entry.crc32) << entry.name;
    return content;
}

// Each installed tool must exit with 0. Missing tools are returned in the order unzip, zipinfo,
// 7z, python3. The package path is wrapped in single quotes for the shell. The first three tools'
// output is discarded.
std::vector<std::string> checkWithPeers(const std::filesystem::path& package, const std::filesystem::path& tree)
{
    using testsupport::haveTool;
    using testsupport::runCommand;
    std::vector<std::string> missing;
    // Built in steps: g++ 12 at -O3 warns falsely about "'" + std::string.
    std::string quoted = "'";
    quoted += package.string();
    quoted += "'";
    const std::string quiet = " >/dev/null 2>&1";
    if (haveTool(testsupport::kUnzip))
        EXPECT_EQ(runCommand(std::string(testsupport::kUnzip) + " -t -qq " + quoted + quiet), 0)
            << "unzip -t " << package;
    else
        missing.push_back("unzip");
    if (haveTool(testsupport::kZipinfo))
        EXPECT_EQ(runCommand(std::string(testsupport::kZipinfo) + " " + quoted + quiet), 0) << "zipinfo " << package;
    else
        missing.push_back("zipinfo");
    if (haveTool(testsupport::k7z))
        EXPECT_EQ(runCommand(std::string(testsupport::k7z) + " t " + quoted + quiet), 0) << "7z t " << package;
    else
        missing.push_back("7z");
    if (haveTool(testsupport::kPython3)) {
        const std::filesystem::path script = package.parent_path() / "check_package.py";
        // The temporary ofstream is destroyed at the end of this statement, so the script is
        // flushed and closed before runCommand runs it. Every entry name must exist as a file
        // under tree, or the open fails and Python exits nonzero.
        std::ofstream(script) << "import os, sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                 "    bad = z.testzip()\n"
                                 "    if bad is not None: sys.exit('bad entry ' + bad)\n"
                                 "    for info in z.infolist():\n"
                                 "        with open(os.path.join(sys.argv[2], info.filename), 'rb') as f:\n"
                                 "            if z.read(info) != f.read(): sys.exit('differs: ' + info.filename)\n";
        EXPECT_EQ(runCommand(std::string(testsupport::kPython3) + " '" + script.string() + "' " + quoted + " '" +
                             tree.string() + "'"),
                  0)
            << "Python zipfile on " << package;
    } else {
        missing.push_back("python3");
    }
    return missing;
}

} // namespace ziptest
