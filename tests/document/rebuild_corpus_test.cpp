// Advanced repair of the real Word documents of the corpus whose paragraphs the rebuild copies
// (MANIFEST kind "rsidR"): unpack, rebuild over the template, assemble, and have other programs
// read the result. Counts are printed; every package that fails a check is a failure.
#include "document/document_xml_parser.h"

#include "container/zip_extractor.h"
#include "platform/core/text.h"
#include "tests/document/template_package_helpers.h"
#include "tests/support/python_docx.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

std::u16string wide(const fs::path& p, bool folder = false)
{
    return platform::fromUtf8(p.string() + (folder ? "/" : ""));
}

// Unpacks a package with the program's own extractor.
void unpack(const fs::path& package, const fs::path& folder)
{
    fs::create_directories(folder);
    Zip zip;
    try {
        zip.ExtractArchive(wide(package), wide(folder, true));
    } catch (const container::FileError&) {
        // What was unpacked before the failure stays, as in a run.
    }
}

// The template folder as a run unpacks it: the built template package where this build made
// one, else the stand-in parts.
void unpackTemplate(const fs::path& folder)
{
    if (fs::exists(DOCM_TEMPLATE_PACKAGE))
        unpack(DOCM_TEMPLATE_PACKAGE, folder);
    else
        testsupport::writeTemplateFolder(folder);
}

// How many text boxes (w:txbxContent elements) a document part holds.
std::size_t textBoxes(const fs::path& part)
{
    const std::string bytes = testsupport::readFile(part);
    std::size_t n = 0;
    for (std::size_t at = bytes.find("<w:txbxContent"); at != std::string::npos;
         at = bytes.find("<w:txbxContent", at + 1))
        ++n;
    return n;
}

// The text boxes of the source's document part and of the rebuilt one.
struct TextBoxes {
    std::size_t source = 0;
    std::size_t rebuilt = 0;
};

// The Advanced repair of one package into `out`, as a run does it: unpack it and the template
// side by side in `dir`, rebuild, assemble; `dir` is removed afterwards. `opened` tells whether
// the package had a document part to rebuild from; the result is ZipFolderToPackage's. The
// text boxes are counted into `boxes` when given.
int repair(const fs::path& package, const fs::path& dir, const fs::path& out, bool& opened, TextBoxes* boxes = nullptr)
{
    unpack(package, dir / "src");
    unpackTemplate(dir / "tpl");
    CDocumentXmlParser parser;
    opened = parser.OpenDocumentXml(wide(dir / "src/word/document.xml")) == 1;
    if (opened) {
        parser.ScanBlockBoundaries();
        parser.CollapseTableBoundaries();
        parser.RebuildDocumentXml(wide(dir / "src", true), wide(dir / "tpl", true));
        parser.m_file.close();
    }
    if (boxes)
        *boxes = {textBoxes(dir / "src/word/document.xml"), textBoxes(dir / "tpl/word/document.xml")};
    const int zipped = parser.ZipFolderToPackage(wide(out), wide(dir / "tpl", true));
    fs::remove_all(dir);
    return zipped;
}

// Converts every file of `files` to text in `outdir` with one LibreOffice process, whose profile
// lies in `work` (a profile of its own, so that tests running side by side do not meet); each
// start of LibreOffice costs more than the conversions of a test together. LibreOffice exits 0
// even when it could not load a file: the caller judges by the text files written.
void convertToText(const std::vector<fs::path>& files, const fs::path& outdir, const fs::path& work)
{
    std::string command = std::string(testsupport::kSoffice) + " -env:UserInstallation=file://" +
                          (work / "lo-profile").string() +
                          " --headless --convert-to 'txt:Text (encoded):UTF8' --outdir " + shellQuoted(outdir);
    for (const fs::path& f : files)
        command += " " + shellQuoted(f);
    testsupport::runCommand(command + " >/dev/null 2>&1");
}

// Fails the test where LibreOffice is missing: a check that cannot run must not pass.
void requireLibreOffice()
{
    ASSERT_TRUE(testsupport::haveTool(testsupport::kSoffice))
        << "LibreOffice (" << testsupport::kSoffice << ") is not installed; scripts/install-deps.sh installs it";
}

// The command that runs a python-docx check script; fails the test where python-docx is missing.
std::string requirePythonDocx()
{
    std::string python = testsupport::pythonWithDocx();
    EXPECT_FALSE(python.empty()) << "python3 with python-docx (Debian python3-docx) is not installed; "
                                    "scripts/install-deps.sh installs it";
    return python;
}

// The corpus files of kind "rsidR", relative to the corpus folder.
std::vector<std::string> rsidRFiles(const fs::path& corpus)
{
    std::vector<std::string> out;
    for (const testsupport::CorpusEntry& entry : testsupport::corpusManifest(corpus)) {
        if (entry.kind == "rsidR")
            out.push_back(entry.file);
    }
    return out;
}

// Checks every rebuilt package against its source: zipfile reads it, python-docx opens it and
// its source (a failure counts only where the source opens: python-docx reads no strict
// packages), and, where LibreOffice converts the source, LibreOffice wrote a text for the
// package that holds every top-level paragraph text of the source found in the source's text
// (paragraphs with fields aside, whose shown values LibreOffice computes anew). The texts lie
// in txt/: NAME.txt of the package, src-NAME.txt of its source.
// One line per package: "name zip docx/docxsource lo".
constexpr const char* kCheckScript = R"PY(
import os, re, sys, zipfile
import xml.etree.ElementTree as ET
from docx_open import opens
NS = ['{http://schemas.openxmlformats.org/wordprocessingml/2006/main}', '{http://purl.oclc.org/ooxml/wordprocessingml/main}']
def norm(s): return re.sub(r'\s+', '', s)
def text(path):
    return norm(open(path, encoding='utf-8', errors='replace').read()) if os.path.exists(path) else None
work = sys.argv[1]
for line in open(os.path.join(work, 'list.txt'), encoding='utf-8'):
    name, source = line.rstrip('\n').split('\t')
    out = os.path.join(work, 'out', name + '.docm')
    try:
        zok = zipfile.ZipFile(out).testzip() is None
    except Exception:
        zok = False
    dok = ('ok' if opens(out) else 'fail') + '/' + ('ok' if opens(source) else 'fail')
    lo = 'fail'
    rebuilt = text(os.path.join(work, 'txt', name + '.txt'))
    original = text(os.path.join(work, 'txt', 'src-' + name + '.txt'))
    if original is None:
        lo = 'skip'
    elif rebuilt is not None:
        root = ET.fromstring(zipfile.ZipFile(source).read('word/document.xml'))
        body = next((b for b in (root.find(n + 'body') for n in NS) if b is not None), None)
        missing = []
        for ns in NS:
            for p in ([] if body is None else body.findall(ns + 'p')):
                # A field's shown value is LibreOffice's own (a time field changes by the second).
                if p.find('.//' + ns + 'fldSimple') is not None or p.find('.//' + ns + 'fldChar') is not None:
                    continue
                t = norm(''.join(x.text or '' for x in p.iter(ns + 't')))
                if t and t in original and t not in rebuilt:
                    missing.append(t[:40])
        lo = 'ok' if not missing else 'missing:' + missing[0]
    print(name, 'ok' if zok else 'fail', dok, lo)
)PY";

// Runs the strict package check over `packages`; returns the ones it refuses, with the reason.
std::vector<std::string> strictFailures(const std::string& python, const std::vector<fs::path>& packages, int& checked)
{
    std::vector<std::string> failures;
    checked = 0;
    std::string command = python + " " + shellQuoted(fs::path(DOCM_TEST_SCRIPTS_DIR) / "strict_package_check.py");
    for (const fs::path& p : packages)
        command += " " + shellQuoted(p);
    int status = 0;
    std::istringstream lines(testsupport::commandOutput(command, status));
    std::string line;
    while (std::getline(lines, line)) {
        ++checked;
        if (!line.ends_with(" ok"))
            failures.push_back(line);
    }
    return failures;
}

// Has LibreOffice convert every package to text in `work`/txt; each package it writes no text
// for is a failure.
void expectLibreOfficeConverts(const std::vector<fs::path>& packages, const fs::path& work, const std::string& what)
{
    requireLibreOffice();
    if (::testing::Test::HasFatalFailure())
        return;
    convertToText(packages, work / "txt", work);
    int officeOk = 0;
    for (const fs::path& p : packages) {
        const bool ok = fs::exists(work / "txt" / (p.stem().string() + ".txt"));
        officeOk += ok;
        EXPECT_TRUE(ok) << p.filename() << ": LibreOffice wrote no text";
    }
    std::cout << "[ corpus  ] " << what << " LibreOffice converts: " << officeOk << " of " << packages.size() << '\n';
}

class RebuildCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_corpus = testsupport::corpusDir(); }

    static void TearDownTestSuite()
    {
        delete s_work;
        s_work = nullptr;
        s_results.clear();
    }

    void SetUp() override
    {
        if (s_corpus.empty())
            GTEST_SKIP() << "corpus folder not found: " << DOCM_CORPUS_DIR;
    }

    struct Result {
        std::string file;
        bool opened;
        bool zipped;
        TextBoxes boxes;
    };
    // The Advanced repair of every rsidR file into s_work/out/NAME.docm, with s_work/list.txt
    // ("NAME<TAB>source" per line), made on first use: each test runs in a process of its own,
    // and only the tests that judge these packages pay for them.
    static const std::map<std::string, Result>& repaired()
    {
        if (s_work != nullptr)
            return s_results;
        s_work = new TempDir();
        const fs::path work = s_work->path();
        fs::create_directories(work / "out");
        std::ofstream list(work / "list.txt");
        int index = 0;
        for (const std::string& file : rsidRFiles(s_corpus)) {
            const std::string name = "f" + std::to_string(index++);
            bool opened = false;
            TextBoxes boxes;
            const int zipped = repair(s_corpus / file, work / name, work / "out" / (name + ".docm"), opened, &boxes);
            s_results[name] = {file, opened, zipped == 1, boxes};
            list << name << '\t' << (s_corpus / file).string() << '\n';
        }
        return s_results;
    }
    static inline fs::path s_corpus;
    static inline TempDir* s_work = nullptr;
    static inline std::map<std::string, Result> s_results;
};

} // namespace

TEST_F(RebuildCorpus, EveryPackageIsAssembledAndPassesUnzip)
{
    if (!testsupport::haveTool(testsupport::kUnzip))
        GTEST_SKIP() << testsupport::kUnzip << " is not installed";
    const auto& results = repaired();
    ASSERT_FALSE(results.empty());
    int passed = 0;
    for (const auto& [name, r] : results) {
        EXPECT_TRUE(r.opened) << r.file << ": document part not unpacked";
        EXPECT_TRUE(r.zipped) << r.file << ": assembly reported a failure";
        const fs::path out = s_work->path() / "out" / (name + ".docm");
        const bool ok = testsupport::runCommand(std::string(testsupport::kUnzip) + " -tqq " + shellQuoted(out) +
                                                " >/dev/null 2>&1") == 0;
        EXPECT_TRUE(ok) << r.file << ": unzip -t refuses the package";
        passed += ok && r.opened && r.zipped;
    }
    std::cout << "[ corpus  ] rsidR files: " << results.size() << ", assembled and passing unzip -t: " << passed
              << '\n';
}

TEST_F(RebuildCorpus, EveryPackagePassesTheStrictCheck)
{
    const std::string python = requirePythonDocx();
    ASSERT_FALSE(python.empty());
    const auto& results = repaired();
    ASSERT_FALSE(results.empty());
    std::vector<fs::path> packages;
    for (const auto& [name, r] : results)
        packages.push_back(s_work->path() / "out" / (name + ".docm"));
    int checked = 0;
    for (const std::string& failure : strictFailures(python, packages, checked))
        ADD_FAILURE() << failure;
    EXPECT_EQ(checked, static_cast<int>(packages.size()));
    std::cout << "[ corpus  ] strict check: " << checked << " packages checked\n";
}

// A text box lies in a top-level paragraph, which the rebuild copies whole: every one of the
// source's comes out once, none lost and none twice (its paragraphs as body paragraphs, say).
TEST_F(RebuildCorpus, EveryTextBoxOfTheSourceComesOutOnce)
{
    const auto& results = repaired();
    ASSERT_FALSE(results.empty());
    int holding = 0, kept = 0;
    for (const auto& [name, r] : results) {
        if (r.boxes.source == 0)
            continue;
        ++holding;
        kept += r.boxes.rebuilt == r.boxes.source;
        EXPECT_EQ(r.boxes.rebuilt, r.boxes.source) << r.file << ": text boxes of the rebuilt document part";
    }
    std::cout << "[ corpus  ] text boxes: " << holding << " sources hold them, " << kept
              << " rebuilt with every one once\n";
}

TEST_F(RebuildCorpus, PackagesOpenInPythonDocxAndLibreOffice)
{
    const std::string python = requirePythonDocx();
    ASSERT_FALSE(python.empty());
    requireLibreOffice();
    if (HasFatalFailure())
        return;
    const auto& results = repaired();
    ASSERT_FALSE(results.empty());
    const fs::path work = s_work->path();
    // The sources are converted too (as src-NAME), so that the rebuilt text is judged against
    // what LibreOffice reads of the original; one LibreOffice process converts them all.
    std::vector<fs::path> files;
    fs::create_directories(work / "srcin");
    for (const auto& [name, r] : results) {
        const fs::path source = s_corpus / r.file;
        const fs::path copy = work / "srcin" / ("src-" + name + source.extension().string());
        fs::copy_file(source, copy);
        files.push_back(work / "out" / (name + ".docm"));
        files.push_back(copy);
    }
    convertToText(files, work / "txt", work);
    writeFile(work / "check.py", kCheckScript);
    int status = 0;
    const std::string report =
        testsupport::commandOutput(python + " " + shellQuoted(work / "check.py") + " " + shellQuoted(work), status);
    ASSERT_EQ(status, 0) << report;

    int docxOk = 0, docxAsked = 0, docxAll = 0, officeOk = 0, officeAsked = 0;
    std::istringstream lines(report);
    std::string name, zipState, docxState, officeState;
    while (lines >> name >> zipState >> docxState >> officeState) {
        const std::string& file = results.at(name).file;
        EXPECT_EQ(zipState, "ok") << file << ": zipfile refuses the package";
        docxAll += docxState.starts_with("ok/");
        if (docxState.ends_with("/ok")) {
            ++docxAsked;
            docxOk += docxState == "ok/ok";
            EXPECT_EQ(docxState, "ok/ok") << file << ": python-docx refuses the package";
        }
        if (officeState != "skip") {
            ++officeAsked;
            officeOk += officeState == "ok";
            EXPECT_EQ(officeState, "ok") << file << ": LibreOffice text of the package lacks paragraph text (or none)";
        }
    }
    std::cout << "[ corpus  ] python-docx opens " << docxAll << " of " << results.size() << " packages, " << docxOk
              << " of the " << docxAsked << " whose source it opens\n";
    std::cout << "[ corpus  ] LibreOffice converts " << officeOk << " of " << officeAsked
              << " packages with the source's top-level paragraph texts (of those whose source it converts)\n";
}

namespace {

// Opens every rebuilt package of a folder: "name zip xml docx" per package, where xml tells
// whether every XML part of it parses.
constexpr const char* kDamagedCheckScript = R"PY(
import glob, os, sys, zipfile, xml.dom.minidom
from docx_open import opens
for out in sorted(glob.glob(os.path.join(sys.argv[1], '*.docm'))):
    name = os.path.basename(out)[:-5]
    try:
        z = zipfile.ZipFile(out)
        zok = z.testzip() is None
    except Exception:
        print(name, 'fail', 'fail', 'fail'); continue
    xok = True
    for n in z.namelist():
        if n.endswith('.xml') or n.endswith('.rels'):
            try: xml.dom.minidom.parseString(z.read(n))
            except Exception: xok = False
    print(name, 'ok' if zok else 'fail', 'ok' if xok else 'fail', 'ok' if opens(out) else 'fail')
)PY";

// Damage as it is met: the first bytes wiped (the first entry's header and so, as a rule, the
// content types are lost), the last fifth cut off (the entries there and the central directory),
// and 2000 bytes of garbage in the middle.
std::string damaged(const std::string& bytes, int kind)
{
    std::string out = bytes;
    if (kind == 0) {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(120, out.size())), '\0');
    } else if (kind == 1) {
        out.resize(out.size() * 4 / 5);
    } else {
        std::uint32_t state = 12345;
        for (std::size_t i = out.size() / 2; i < std::min(out.size(), out.size() / 2 + 2000); ++i) {
            state = state * 1103515245u + 12345u;
            out[i] = static_cast<char>(state >> 24);
        }
    }
    return out;
}

} // namespace

TEST_F(RebuildCorpus, DamagedPackagesStillGiveAPackageThatOpens)
{
    const std::string python = requirePythonDocx();
    ASSERT_FALSE(python.empty());
    TempDir work;
    fs::create_directories(work.path() / "out");
    const std::vector<std::string> files = rsidRFiles(s_corpus);
    std::vector<fs::path> packages;
    for (std::size_t i = 0; i < files.size(); i += 6) {
        const std::string bytes = testsupport::readFile(s_corpus / files[i]);
        for (int kind = 0; kind < 3; ++kind) {
            const std::string name = "d" + std::to_string(i) + "_" + std::to_string(kind);
            const fs::path input = work.path() / "in" / (name + ".docx");
            writeFile(input, damaged(bytes, kind));
            const fs::path out = work.path() / "out" / (name + ".docm");
            bool opened = false;
            repair(input, work.path() / name, out, opened);
            packages.push_back(out);
        }
    }
    writeFile(work.path() / "check.py", kDamagedCheckScript);
    int status = 0;
    const std::string report = testsupport::commandOutput(
        python + " " + shellQuoted(work.path() / "check.py") + " " + shellQuoted(work.path() / "out"), status);
    ASSERT_EQ(status, 0) << report;
    std::istringstream lines(report);
    std::string name, zipState, xmlState, docxState;
    int count = 0, docxOk = 0;
    while (lines >> name >> zipState >> xmlState >> docxState) {
        ++count;
        docxOk += docxState == "ok";
        EXPECT_EQ(zipState + xmlState + docxState, "okokok")
            << name << ": zip " << zipState << ", XML " << xmlState << ", python-docx " << docxState;
    }
    EXPECT_EQ(count, static_cast<int>(packages.size()));
    int checked = 0;
    const std::vector<std::string> strict = strictFailures(python, packages, checked);
    for (const std::string& failure : strict)
        ADD_FAILURE() << failure;
    std::cout << "[ corpus  ] damaged variants: " << count << ", python-docx opens " << docxOk
              << ", strict check passes " << checked - static_cast<int>(strict.size()) << '\n';
    expectLibreOfficeConverts(packages, work.path(), "damaged variants");
}

// For each line "package<TAB>source" of a list: "package docx source-docx", whether python-docx
// opens the rebuilt package and its undamaged source.
constexpr const char* kOpensScript = R"PY(
import sys
from docx_open import opens
def verdict(path): return 'ok' if opens(path) else 'fail'
for line in open(sys.argv[1], encoding='utf-8'):
    package, source = line.rstrip('\n').split('\t')
    print(package, verdict(package), verdict(source))
)PY";

// Damage met in the field: every corpus package holding a stored embedded package (a workbook)
// zipped again as a streamed ZIP (flag 8, sizes 0, data descriptors), and two one-bit flips in
// the document part's deflate data of every fifth rsidR package. Every rebuilt package passes
// the strict check and opens in python-docx and LibreOffice.
TEST_F(RebuildCorpus, StreamedAndBitFlippedPackagesPassTheStrictCheckAndOpen)
{
    const std::string python = requirePythonDocx();
    ASSERT_FALSE(python.empty());
    TempDir work;
    {
        std::ofstream list(work.path() / "flip-list.txt");
        const std::vector<std::string> files = rsidRFiles(s_corpus);
        for (std::size_t i = 0; i < files.size(); i += 5)
            list << files[i] << '\n';
    }
    const std::string make = python + " " + shellQuoted(fs::path(DOCM_TEST_SCRIPTS_DIR) / "make_damaged_variants.py");
    int status = 0;
    std::string inputs = testsupport::commandOutput(
        make + " streamed " + shellQuoted(s_corpus) + " " + shellQuoted(work.path() / "in"), status);
    ASSERT_EQ(status, 0);
    const auto streamedCount = std::count(inputs.begin(), inputs.end(), '\n');
    inputs +=
        testsupport::commandOutput(make + " bitflip " + shellQuoted(s_corpus) + " " + shellQuoted(work.path() / "in") +
                                       " " + shellQuoted(work.path() / "flip-list.txt"),
                                   status);
    ASSERT_EQ(status, 0);
    EXPECT_GT(streamedCount, 0);

    fs::create_directories(work.path() / "out");
    std::vector<fs::path> packages;
    std::istringstream lines(inputs);
    std::string line;
    std::ofstream pairs(work.path() / "pairs.txt");
    while (std::getline(lines, line)) {
        const std::string input = line.substr(0, line.find('\t'));
        const fs::path out = work.path() / "out" / (fs::path(input).stem().string() + ".docm");
        bool opened = false;
        repair(input, work.path() / "unpacked", out, opened);
        packages.push_back(out);
        pairs << out.string() << line.substr(line.find('\t')) << '\n';
    }
    pairs.close();
    int checked = 0;
    const std::vector<std::string> strict = strictFailures(python, packages, checked);
    for (const std::string& failure : strict)
        ADD_FAILURE() << failure;
    EXPECT_EQ(checked, static_cast<int>(packages.size()));

    // python-docx: a failure counts only where it opens the undamaged source (it reads no
    // strict packages).
    writeFile(work.path() / "opens.py", kOpensScript);
    std::istringstream report(testsupport::commandOutput(
        python + " " + shellQuoted(work.path() / "opens.py") + " " + shellQuoted(work.path() / "pairs.txt"), status));
    ASSERT_EQ(status, 0);
    std::string name, docxState, sourceState;
    int docxOk = 0;
    while (report >> name >> docxState >> sourceState) {
        docxOk += docxState == "ok";
        if (sourceState == "ok") {
            EXPECT_EQ(docxState, "ok") << name << ": python-docx refuses the package";
        }
    }
    std::cout << "[ corpus  ] streamed re-zips: " << streamedCount
              << ", bit-flipped variants: " << packages.size() - static_cast<std::size_t>(streamedCount)
              << "; strict check passes " << checked - static_cast<int>(strict.size()) << ", python-docx opens "
              << docxOk << " of " << packages.size() << '\n';
    expectLibreOfficeConverts(packages, work.path(), "streamed and bit-flipped variants");
}
