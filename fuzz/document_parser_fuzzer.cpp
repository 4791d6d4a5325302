// Feeds arbitrary bytes as the Word document part through the block scan, the table collapse,
// the run and table extraction and the HTML preview; small inputs are also checked against the
// literal per-byte reader, and every input is run a second time with Stop pressed part-way.
#include "document/document_xml_parser.h"
#include "platform/core/text.h"

// The literal reader and the counting application of the parser tests.
#include "tests/document/parser_test_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::u16string g_outputPath;

// Receives the progress messages; the block scan's positions never go back.
class CheckingTarget : public platform::MessageTarget {
public:
    platform::LRESULT sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override
    {
        if (message == platform::WM_PROGRESS_SETRANGE)
            m_last = 0;
        else if (message == platform::WM_PROGRESS_SETPOS && wParam < m_last && wParam != 0)
            std::abort();
        else
            m_last = wParam;
        (void)lParam;
        return 0;
    }
    platform::WPARAM m_last = 0;
};

void runAll(CDocumentXmlParser& parser)
{
    parser.ScanBlockBoundaries();
    parser.CollapseTableBoundaries();
    parser.ExtractDocument();
    parser.WriteHtmlPreview(g_outputPath);
    parser.ReleaseParseData();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/docparserfuzz-XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    g_outputPath = platform::fromUtf8(std::string(folder) + "/output.html");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string part(reinterpret_cast<const char*>(data), size);
    {
        parsertest::CountingApplication app;
        CheckingTarget target;
        CDocumentXmlParser parser;
        parser.m_hProgressWnd = &target;
        if (!parser.m_file.openBytes(part))
            return 0;
        parser.ScanBlockBoundaries();
        if (size <= 4096) {
            const parsertest::ReferenceResult expected = parsertest::referenceParse(part);
            if (!(parser.m_blockBoundaries == expected.scanned))
                std::abort();
            parser.CollapseTableBoundaries();
            if (!(parser.m_blockBoundaries == expected.collapsed))
                std::abort();
            parser.ExtractDocument();
            if (!(parser.m_runs == expected.runs))
                std::abort();
        } else {
            parser.CollapseTableBoundaries();
            parser.ExtractDocument();
        }
        parser.WriteHtmlPreview(g_outputPath);
        parser.ReleaseParseData();
    }
    {
        // Stop after a number of polls taken from the input.
        parsertest::CountingApplication app;
        app.m_stopAfterPolls = size == 0 ? 0 : data[size - 1] % 64;
        CDocumentXmlParser parser;
        if (!parser.m_file.openBytes(part))
            return 0;
        runAll(parser);
    }
    return 0;
}
