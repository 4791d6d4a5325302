// Both runs on real Word documents of the corpus, chosen to cover both paragraph forms (Word
// 2010's "<w:p w:rsidR", Word 2013's "<w:p w14:paraId") and every kind of picture the packages
// carry (WMF, EMF, PNG, JPEG): the Standard preview must be exactly what the parser writes for
// the same document part, and the Advanced package, taken before the run deletes it, must open
// in python-docx and LibreOffice.
#include "tests/runs/run_harness.h"

#include "container/zip_extractor.h"
#include "document/document_xml_parser.h"
#include "platform/core/text.h"
#include "tests/support/python_docx.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using runstest::RunHarness;
using testsupport::shellQuoted;

namespace {

// Both corpus tests assert that exactly this many outcomes were recorded, so a corpus with fewer
// qualifying files fails them; chooseFiles also stops once it has this many.
constexpr std::size_t kFiles = 20;

struct Chosen {
    std::string file; // relative to the corpus folder
    std::string kind; // rsidR or w14
};

// Goes through MANIFEST.tsv in order and takes a file with pictures while it adds to a quota
// still open.
std::vector<Chosen> chooseFiles(const fs::path& corpus)
{
    // Each quota counts the files still wanted for a paragraph form or picture extension. A file
    // is taken when it adds to at least one open quota, and every open quota it adds to goes down
    // by one: a w14 file holding a PNG and a JPEG, taken while w14 is 10, .png 8 and .jpeg 8,
    // leaves them at 9, 7 and 7.
    std::map<std::string, int> quota = {{"rsidR", 10}, {"w14", 10}, {".wmf", 8},
                                        {".emf", 4},   {".png", 8}, {".jpeg", 8}};
    std::vector<Chosen> chosen;
    for (const testsupport::CorpusEntry& entry : testsupport::corpusManifest(corpus)) {
        // Stops at kFiles even if some quotas are still open.
        if (chosen.size() == kFiles)
            break;
        const std::string& file = entry.file;
        const std::string& kind = entry.kind;
        // Manifest entries of any other kind are never chosen.
        if (kind != "rsidR" && kind != "w14")
            continue;
        // Entry names stand in the local headers as plain text.
        const std::string bytes = testsupport::readFile(corpus / file);
        // Extensions are searched for only from the first "word/media/" name onward. A file with
        // no such name is skipped.
        const std::size_t media = bytes.find("word/media/");
        if (media == std::string::npos)
            continue;
        std::vector<std::string> adds;
        // Every key looked up here already exists in the map, so operator[] adds no entries.
        if (quota[kind] > 0)
            adds.push_back(kind);
        for (const char* ext : {".wmf", ".emf", ".png", ".jpeg"}) {
            if (bytes.find(ext, media) != std::string::npos && quota[ext] > 0)
                adds.push_back(ext);
        }
        // A file that adds to no open quota is skipped, so each chosen file counts toward at least
        // one quota.
        if (adds.empty())
            continue;
        for (const std::string& a : adds)
            --quota[a];
        chosen.push_back({file, kind});
    }
    return chosen;
}

// What the parser writes for the document part of `package`, driven as the Standard run drives it.
std::string parserPreview(const fs::path& package, const fs::path& scratch)
{
    fs::create_directories(scratch);
    // Extraction errors are swallowed so that a package that unpacks only partly is still parsed.
    // If no document part came out, OpenDocumentXml does not return 1, the preview stays empty,
    // and the Standard test fails on it.
    try {
        Zip zip;
        zip.ExtractArchive(platform::fromUtf8(package.string()), platform::fromUtf8(scratch.string() + "/"));
    } catch (const container::FileError&) {
    }
    CDocumentXmlParser parser;
    if (parser.OpenDocumentXml(platform::fromUtf8((scratch / "word/document.xml").string())) != 1)
        return {};
    // Scan, collapse, extract, then write, in this order. The preview is then read back from the
    // scratch folder.
    parser.ScanBlockBoundaries();
    parser.CollapseTableBoundaries();
    parser.ExtractDocument();
    parser.WriteHtmlPreview(platform::fromUtf8((scratch / "expected.html").string()));
    return testsupport::readFile(scratch / "expected.html");
}

// Prints "name docx" per package: python-docx opens it ("ok"), cannot ("fail"), or cannot open
// its source either ("skip": python-docx reads no strict packages).
constexpr const char* kOpenScript = R"PY(
import sys
from docx_open import opens
for line in open(sys.argv[1], encoding='utf-8'):
    name, package, source = line.rstrip('\n').split('\t')
    print(name, 'ok' if opens(package) else ('fail' if opens(source) else 'skip'))
)PY";

// The run results start at 2, so an outcome whose run never stored a result fails the tests'
// checks for 1.
struct Outcome {
    Chosen chosen;
    unsigned standard = 2;
    std::string preview;
    std::string expectedPreview;
    int images = 0;
    int thumbnails = 0;
    unsigned advanced = 2;
    bool packageKept = false;
};

class RunsCorpus : public ::testing::Test {
protected:
    // Both runs are made once per chosen file, and the tests only inspect the stored outcomes.
    // When no corpus folder is found, nothing is recorded and SetUp skips every test.
    static void SetUpTestSuite()
    {
        s_corpus = testsupport::corpusDir();
        if (s_corpus.empty())
            return;
        // Owned here and deleted in TearDownTestSuite. It holds the parser's scratch folders and
        // the kept packages under "out", which must outlive each harness.
        s_work = new testsupport::TempDir();
        int index = 0;
        for (const Chosen& chosen : chooseFiles(s_corpus)) {
            Outcome outcome;
            outcome.chosen = chosen;
            const fs::path package = s_corpus / chosen.file;
            const std::string name = "f" + std::to_string(index++);
            {
                // Each run gets a harness of its own, hence a fresh work folder. Its results() are
                // copies made before the run deleted that folder.
                RunHarness harness;
                outcome.standard = harness.standard(package);
                // The key is relative to the work folder: the package's file name as a folder,
                // then output.html.
                const std::string folder = package.filename().string() + "/output.html";
                if (harness.results().count(folder))
                    outcome.preview = harness.results().at(folder);
                outcome.images = static_cast<int>(harness.images().size());
                outcome.thumbnails = static_cast<int>(harness.page().thumbnails().size());
                harness.flag().store(1); // the parser below polls the registered flag
                outcome.expectedPreview = parserPreview(package, s_work->path() / (name + "-parsed"));
            }
            {
                RunHarness harness;
                outcome.advanced = harness.advanced(package);
                // The kept package is written to out/<name>.docm, the path the second test lists
                // for python-docx and LibreOffice.
                if (harness.results().count("Rec_Docm/RepFile.docm")) {
                    testsupport::writeFile(s_work->path() / "out" / (name + ".docm"),
                                           harness.results().at("Rec_Docm/RepFile.docm"));
                    outcome.packageKept = true;
                }
            }
            // Names are compared as strings, so the map orders them f0, f1, f10, f11 and so on,
            // not in the order the files were chosen.
            s_outcomes[name] = outcome;
        }
    }

    static void TearDownTestSuite()
    {
        delete s_work;
        s_work = nullptr;
        s_outcomes.clear();
    }

    void SetUp() override
    {
        if (s_corpus.empty())
            GTEST_SKIP() << "corpus folder not found: " << DOCM_CORPUS_DIR;
    }

    static inline fs::path s_corpus;
    static inline testsupport::TempDir* s_work = nullptr;
    static inline std::map<std::string, Outcome> s_outcomes;
};

} // namespace

// Every file must give a completed Standard run, at least one image, and a preview byte-identical
// to the parser's.
TEST_F(RunsCorpus, StandardPreviewIsTheParsersOutput)
{
    ASSERT_EQ(s_outcomes.size(), kFiles);
    int images = 0, thumbnails = 0, w14 = 0;
    for (const auto& [name, o] : s_outcomes) {
        EXPECT_EQ(o.standard, 1u) << o.chosen.file;
        EXPECT_FALSE(o.expectedPreview.empty()) << o.chosen.file;
        // A failure message here names only the file, not both previews.
        EXPECT_TRUE(o.preview == o.expectedPreview) << o.chosen.file << ": the run's preview differs";
        EXPECT_GE(o.images, 1) << o.chosen.file;
        EXPECT_LE(o.thumbnails, o.images) << o.chosen.file;
        images += o.images;
        thumbnails += o.thumbnails;
        w14 += o.chosen.kind == "w14";
        std::cout << "[ corpus  ] " << o.chosen.file << ": " << o.images << " images, " << o.thumbnails
                  << " thumbnails\n";
    }
    std::cout << "[ corpus  ] " << s_outcomes.size() << " files (" << w14 << " w14), images " << images
              << ", thumbnails " << thumbnails << '\n';
    // Integer arithmetic: with 45 images, 45 * 9 / 10 = 40 thumbnails are needed at least.
    EXPECT_GE(thumbnails, images * 9 / 10) << "most pictures give a thumbnail";
}

TEST_F(RunsCorpus, AdvancedPackageOpensInPythonDocxAndLibreOffice)
{
    ASSERT_EQ(s_outcomes.size(), kFiles);
    const fs::path work = s_work->path();
    // One tab-separated line per package: its name, the kept package and its source, the three
    // fields kOpenScript splits.
    std::ofstream list(work / "list.txt");
    for (const auto& [name, o] : s_outcomes) {
        EXPECT_EQ(o.advanced, 1u) << o.chosen.file;
        EXPECT_TRUE(o.packageKept) << o.chosen.file << ": no RepFile.docm before the deletion";
        list << name << '\t' << (work / "out" / (name + ".docm")).string() << '\t'
             << (s_corpus / o.chosen.file).string() << '\n';
    }
    list.close();

    // python-docx and LibreOffice are installed by scripts/install-deps.sh; a check that cannot
    // run fails.
    const std::string python = testsupport::pythonWithDocx();
    ASSERT_FALSE(python.empty()) << "python3 with python-docx (Debian python3-docx) is not installed";
    ASSERT_TRUE(testsupport::haveTool(testsupport::kSoffice)) << "LibreOffice is not installed";
    {
        testsupport::writeFile(work / "open.py", kOpenScript);
        const std::string report = work.string() + "/docx.txt";
        // The script's output goes to the report file. A non-zero exit status fails the test
        // before any verdict is read.
        ASSERT_EQ(testsupport::runCommand(python + " " + shellQuoted(work / "open.py") + " " +
                                          shellQuoted(work / "list.txt") + " > " + shellQuoted(report)),
                  0);
        std::istringstream lines(testsupport::readFile(report));
        std::string name, verdict;
        int opened = 0;
        // Each line gives a name and a verdict. A "skip" neither fails nor counts as opened.
        while (lines >> name >> verdict) {
            EXPECT_NE(verdict, "fail") << s_outcomes[name].chosen.file << ": python-docx cannot open the package";
            opened += verdict == "ok";
        }
        std::cout << "[ corpus  ] python-docx opens " << opened << " of " << s_outcomes.size() << " packages\n";
    }
    {
        std::string files;
        for (const auto& [name, o] : s_outcomes)
            files += " " + shellQuoted(work / "out" / (name + ".docm"));
        // One LibreOffice call converts every package, with its own user profile under "lo". Its
        // exit status is ignored: a package counts as read only when its text file appears.
        testsupport::runCommand(std::string(testsupport::kSoffice) + " -env:UserInstallation=file://" +
                                (work / "lo").string() +
                                " --headless --convert-to 'txt:Text (encoded):UTF8' --outdir " +
                                shellQuoted(work / "txt") + files + " >/dev/null 2>&1");
        int converted = 0;
        for (const auto& [name, o] : s_outcomes) {
            // LibreOffice names each converted file after its input, so out/f3.docm becomes
            // txt/f3.txt.
            const bool ok = fs::exists(work / "txt" / (name + ".txt"));
            EXPECT_TRUE(ok) << o.chosen.file << ": LibreOffice cannot read the package";
            converted += ok;
        }
        std::cout << "[ corpus  ] LibreOffice reads " << converted << " of " << s_outcomes.size() << " packages\n";
    }
}
