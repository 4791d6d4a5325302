// Every real package of the corpus: the extractor writes every entry that Python's zipfile
// extracts (CRC-32 checked), with the same bytes.
#include "container/zip_extractor.h"
#include "platform/core/text.h"
#include "tests/container/extractor_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace extractortest;

namespace {

// Where the extractor puts an entry: its name split at '/' and '\', empty, "." and ".." parts
// dropped; no file when the last part is one of those.
std::string expectedPath(const std::string& name)
{
    // The vector starts with one empty part so the first character has somewhere to go, and each
    // separator opens a new part. For example, "a//b/./c" splits into "a", "", "b", ".", "c" and
    // maps to "a/b/c", while "dir/" ends in an empty part and maps to "", meaning no file is
    // expected.
    std::vector<std::string> parts{""};
    for (char c : name) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    // Dropped parts are never resolved against earlier ones, so "x/../y" maps to "x/y", not "y".
    auto unsafe = [](const std::string& p) { return p.empty() || p == "." || p == ".."; };
    if (unsafe(parts.back()))
        return {};
    std::string path;
    for (const std::string& p : parts) {
        if (!unsafe(p))
            path += (path.empty() ? "" : "/") + p;
    }
    return path;
}

// Each pair of hex digits becomes one byte, and a trailing odd digit is ignored. The manifest
// carries names as hex so that tabs, newlines or non-UTF-8 bytes in a name cannot break its
// tab-separated lines.
std::string fromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

TEST(ExtractorCorpusTest, ExtractsEveryEntryPythonExtracts)
{
    // The test skips instead of failing when the corpus or the interpreter is missing, so a bare
    // machine still passes.
    const auto corpus = testsupport::corpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "the corpus folder is absent";
    if (!testsupport::haveTool(testsupport::kPython3))
        GTEST_SKIP() << testsupport::kPython3 << " is not installed";

    testsupport::TempDir dir;
    // One Python run writes, per package, the bytes of every entry zipfile can read into
    // <n>/<index> and a manifest line: package n, entry index, name bytes in hex, package path.
    const std::string script = R"PY(
import os, sys, zipfile, binascii
corpus, out = sys.argv[1], sys.argv[2]
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(corpus) for f in fs if f.lower().endswith(('.docx', '.docm', '.dotx', '.dotm', '.zip', '.xlsx', '.pptx')))
with open(os.path.join(out, 'manifest.tsv'), 'w') as m:
    for n, path in enumerate(paths):
        m.write('P\t%d\t%s\n' % (n, path))
        try:
            z = zipfile.ZipFile(path)
            infos = z.infolist()
        except Exception:
            continue
        os.makedirs(os.path.join(out, str(n)), exist_ok=True)
        for i, info in enumerate(infos):
            if info.is_dir():
                continue
            try:
                data = z.read(info)
            except Exception:
                continue
            raw = info.filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
            with open(os.path.join(out, str(n), str(i)), 'wb') as f:
                f.write(data)
            m.write('E\t%d\t%d\t%s\n' % (n, i, binascii.hexlify(raw).decode()))
)PY";
    testsupport::writeFile(dir.path() / "read.py", script);
    const auto pyOut = dir.path() / "python";
    std::filesystem::create_directories(pyOut);
    // The script takes the corpus and the output folder as arguments. A nonzero exit stops the
    // test before it reads a manifest that may be partial.
    ASSERT_EQ(testsupport::runCommand(std::string(testsupport::kPython3) + " '" + (dir.path() / "read.py").string() +
                                      "' '" + corpus.string() + "' '" + pyOut.string() + "'"),
              0);

    struct Entry {
        int index;
        std::string path;
    };
    std::map<int, std::string> packages;
    std::map<int, std::vector<Entry>> entries;
    std::ifstream manifest(pyOut / "manifest.tsv");
    // A "P" line is written for every package, even one that zipfile cannot open. Any other kind
    // is read as an entry line, whose expected path is computed here from its decoded name bytes.
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string kind, n;
        std::getline(fields, kind, '\t');
        std::getline(fields, n, '\t');
        if (kind == "P") {
            std::string path;
            std::getline(fields, path);
            packages[std::stoi(n)] = path;
        } else {
            std::string index, hex;
            std::getline(fields, index, '\t');
            std::getline(fields, hex);
            entries[std::stoi(n)].push_back({std::stoi(index), expectedPath(fromHex(hex))});
        }
    }
    // If this is empty, the corpus held no file with one of the listed extensions.
    ASSERT_FALSE(packages.empty());

    BusyApplication app;
    std::size_t compared = 0, extra = 0;
    // A package that zipfile could not open has no entries, so the only check on it is that
    // ExtractArchive returns 1.
    for (const auto& [n, path] : packages) {
        SCOPED_TRACE(path);
        const auto out = dir.path() / "out";
        // The output folder is emptied for each package, so listFiles counts only this package's
        // files.
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        Zip zip;
        ASSERT_EQ(zip.ExtractArchive(platform::fromUtf8(path), platform::fromUtf8(out.string() + "/")), 1);

        // Names that occur more than once are left out: which copy wins is not comparable.
        std::map<std::string, int> seen;
        // Names are counted after mapping, so different names that map to the same path, such as
        // "a/b" and "a\b", also count as duplicates.
        for (const Entry& e : entries[n])
            ++seen[e.path];
        std::size_t expectedFiles = 0;
        for (const Entry& e : entries[n]) {
            const std::string want = testsupport::readFile(pyOut / std::to_string(n) / std::to_string(e.index));
            // Three kinds of entry are skipped: a name that maps to no file, data that reads back
            // empty, and a path with more than one entry.
            if (e.path.empty() || want.empty() || seen[e.path] > 1)
                continue;
            ++expectedFiles;
            ++compared;
            EXPECT_TRUE(testsupport::readFile(out / e.path) == want) << e.path;
        }
        // Files beyond the compared ones, including any written for skipped duplicate paths, are
        // only tallied and printed, never failed.
        const std::size_t got = listFiles(out).size();
        if (got > expectedFiles)
            extra += got - expectedFiles;
    }
    std::cout << "compared " << compared << " entries of " << packages.size() << " packages; " << extra
              << " further files written\n";
}
