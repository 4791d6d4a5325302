// Peak memory of the Standard and the Advanced pipeline (unpack, then the parser's steps up to
// the HTML preview or the rebuilt and assembled package), each in a fresh process, as a multiple
// of the package's document part, on: a 50 MB part of unclosed "<w:p w:rsidR="1">" tags, the
// densest boundaries and runs a part can hold (50 MB of "</w:p>", of "<w:t>x</w:t>"), the same
// runs inside one comment mark that the rebuild removes, a part of one million tiny paragraphs,
// the generated ~100 MB package of the writer benchmark, and a real document of the corpus.
//
//   model_memory_bench [work folder]
//   model_memory_bench --run standard|advanced PACKAGE OUTPUT-FOLDER
//       runs one pipeline, leaves its result (output.html or RepFile.docm) in the folder and
//       prints the process's peak RSS in KiB
#include "bench/bench_support.h"
#include "bench/package_tree.h"
#include "container/zip_extractor.h"
#include "document/document_xml_parser.h"
#include "platform/core/application.h"
#include "platform/core/text.h"
#include "tests/support/command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

using bench::folderArg;
using bench::peakRssKiB;
using bench::wide;
using testsupport::commandOutput;
using testsupport::shellQuoted;

namespace fs = std::filesystem;

// The template package's parts that the rebuild reads or replaces.
void writeTemplate(const fs::path& root)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    bench::writeBytes(root / "word/document.xml",
                      declaration +
                          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                          "<w:body><w:p w:rsidR=\"00000000\" w:rsidRDefault=\"00000000\"/></w:body></w:document>");
    for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/styles.xml",
                             "word/settings.xml", "word/fontTable.xml", "docProps/app.xml", "docProps/core.xml"})
        bench::writeBytes(root / name, declaration + "<template/>");
}

int runPipeline(const std::string& mode, const fs::path& package, const fs::path& out)
{
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    const fs::path src = out / "src";
    fs::create_directories(src);
    {
        Zip zip;
        if (!zip.ExtractArchive(wide(package), folderArg(src)))
            return 1;
    }
    CDocumentXmlParser parser;
    if (parser.OpenDocumentXml(wide(src / "word/document.xml")) != 1) {
        std::printf("refused %ld\n", peakRssKiB());
        return 0;
    }
    parser.ScanBlockBoundaries();
    parser.CollapseTableBoundaries();
    if (mode == "standard") {
        parser.ExtractDocument();
        parser.WriteHtmlPreview(wide(out / "output.html"));
        parser.ReleaseParseData();
        parser.m_file.close();
    } else {
        const fs::path tpl = out / "Sample docm";
        writeTemplate(tpl);
        const int rebuilt = parser.RebuildDocumentXml(folderArg(src), folderArg(tpl));
        parser.m_file.close();
        if (rebuilt != 1 || parser.ZipFolderToPackage(wide(out / "RepFile.docm"), folderArg(tpl)) != 1)
            return 1;
    }
    std::printf("%ld\n", peakRssKiB());
    return 0;
}

// A package holding `part` as its document part, next to the small parts every package has.
void writePackage(const fs::path& work, const std::string& name, const std::string& part)
{
    const fs::path tree = work / (name + ".tree");
    fs::remove_all(tree);
    bench::writeBytes(tree / "[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    bench::writeBytes(tree / "_rels/.rels", "<?xml version=\"1.0\"?><Relationships><Relationship Id=\"rId1\" "
                                            "Target=\"word/document.xml\"/></Relationships>");
    bench::writeBytes(tree / "word/document.xml", part);
    CDocumentXmlParser zipper;
    (void)zipper.ZipFolderToPackage(wide(work / (name + ".docm")), folderArg(tree));
    fs::remove_all(tree);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return runPipeline(argv[2], argv[3], argv[4]);

    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "docm-model-memory-bench";
    fs::remove_all(work);
    fs::create_directories(work);

    struct Input {
        std::string name;
        fs::path package;
        std::uint64_t partBytes;
    };
    std::vector<Input> inputs;
    {
        std::string part;
        part.reserve(50u * 1000 * 1000 + 64);
        while (part.size() < 50u * 1000 * 1000)
            part += "<w:p w:rsidR=\"1\">";
        writePackage(work, "unclosed", part);
        inputs.push_back({"50 MB of unclosed <w:p w:rsidR=\"1\">", work / "unclosed.docm", part.size()});
    }
    // The densest lists a part can give: a boundary per 6 bytes, a text run per 12.
    for (const auto& [name, unit] : {std::pair<std::string, std::string>{"end-tags", "</w:p>"},
                                     std::pair<std::string, std::string>{"runs", "<w:t>x</w:t>"}}) {
        std::string part = name == "runs" ? "<w:p w:rsidR=\"1\">" : "";
        while (part.size() < 50u * 1000 * 1000)
            part += unit;
        if (name == "runs")
            part += "</w:p>";
        writePackage(work, name, part);
        inputs.push_back(
            {"50 MB of " + unit + (name == "runs" ? " in one paragraph" : ""), work / (name + ".docm"), part.size()});
    }
    {
        // The rebuild removes the comment mark (the package has no comments part) and finds its
        // end only where the paragraph ends.
        std::string part = "<w:p w:rsidR=\"1\"><w:r><w:commentReference w:id=\"1\">";
        while (part.size() < 50u * 1000 * 1000)
            part += "<w:t>x</w:t>";
        part += "</w:commentReference></w:r></w:p>";
        writePackage(work, "comment-mark", part);
        inputs.push_back({"a comment mark around 50 MB of <w:t>x</w:t>", work / "comment-mark.docm", part.size()});
    }
    {
        // Each cell holds a paragraph and the next table, and ends with an empty paragraph: the
        // rebuild copies the outermost table as one block of the whole part.
        const std::string open = "<w:tbl><w:tr><w:tc><w:p w:rsidR=\"1\"><w:r><w:t>x</w:t></w:r></w:p>";
        const std::string close = "<w:p w:rsidR=\"1\"/></w:tc></w:tr></w:tbl>";
        const std::size_t depth = 50u * 1000 * 1000 / (open.size() + close.size());
        std::string part = "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                           "wordprocessingml/2006/main\"><w:body>";
        part.reserve(50u * 1000 * 1000 + 256);
        for (std::size_t i = 0; i < depth; ++i)
            part += open;
        for (std::size_t i = 0; i < depth; ++i)
            part += close;
        part += "</w:body></w:document>";
        writePackage(work, "nested-tables", part);
        inputs.push_back(
            {"tables nested " + std::to_string(depth) + " deep", work / "nested-tables.docm", part.size()});
    }
    {
        std::string part = "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                           "wordprocessingml/2006/main\"><w:body>";
        for (int i = 0; i < 1000000; ++i)
            part += "<w:p w:rsidR=\"00000001\"><w:r><w:t>p</w:t></w:r></w:p>";
        part += "</w:body></w:document>";
        writePackage(work, "paragraphs", part);
        inputs.push_back({"one million tiny paragraphs", work / "paragraphs.docm", part.size()});
    }
    {
        const fs::path tree = work / "generated.tree";
        bench::makePackageTree(tree);
        const std::uint64_t partBytes = fs::file_size(tree / "word/document.xml");
        CDocumentXmlParser zipper;
        (void)zipper.ZipFolderToPackage(wide(work / "generated.docm"), folderArg(tree));
        fs::remove_all(tree);
        inputs.push_back({"generated ~100 MB package", work / "generated.docm", partBytes});
    }
    {
        const fs::path corpus = fs::path(DOCM_CORPUS_DIR) /
                                "open-xml-sdk/233_BackgroundReport_-_THE_WORKING_GROUP_ON_INTERNET_GOVERNANCE.docx";
        const std::string size =
            commandOutput("/usr/bin/unzip -p " + shellQuoted(corpus.string()) + " word/document.xml | /usr/bin/wc -c");
        if (!size.empty())
            inputs.push_back(
                {"corpus: " + corpus.filename().string(), corpus, std::strtoull(size.c_str(), nullptr, 10)});
    }

    std::printf("%-45s %10s %22s %22s\n", "input", "part MB", "Standard peak", "Advanced peak");
    for (const Input& input : inputs) {
        std::string cells;
        for (const char* mode : {"standard", "advanced"}) {
            const fs::path out = work / "out";
            fs::remove_all(out);
            fs::create_directories(out);
            const std::string result =
                commandOutput(shellQuoted(argv[0]) + " --run " + mode + " " + shellQuoted(input.package.string()) +
                              " " + shellQuoted(out.string()));
            char line[64];
            const long kib = std::strtol(result.c_str() + (result.starts_with("refused") ? 8 : 0), nullptr, 10);
            const double mb = static_cast<double>(kib) * 1024 / 1e6;
            std::snprintf(line, sizeof line, " %9.1f MB %5.2fx%s", mb, mb * 1e6 / static_cast<double>(input.partBytes),
                          result.starts_with("refused") ? " refused"
                          : kib == 0                    ? " FAILED"
                                                        : "");
            cells += line;
        }
        std::printf("%-45s %10.1f%s\n", input.name.c_str(), static_cast<double>(input.partBytes) / 1e6, cells.c_str());
    }
    fs::remove_all(work);
    return 0;
}
