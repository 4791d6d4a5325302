// Shared pieces of the parser tests: a parser over bytes held in the test, a busy flag that a
// progress message or a count of polls can clear, and a literal per-byte reader of the document
// part that the fast parser is checked against.
#pragma once

#include "document/document_xml_parser.h"
#include "platform/core/application.h"
#include "tests/support/recording_target.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace parsertest {

using testsupport::RecordedMessage;

inline RecordedMessage range(platform::WPARAM low, platform::LPARAM high)
{
    return {platform::WM_PROGRESS_SETRANGE, low, high};
}
inline RecordedMessage pos(platform::WPARAM position)
{
    return {platform::WM_PROGRESS_SETPOS, position, 0};
}

// An application whose busy flag reads 1 until `stopAfterPolls` polls have read it (never, when
// negative); counts the polls.
class CountingApplication : public platform::Application {
public:
    CountingApplication();
    ~CountingApplication() override;
    std::atomic<int>& processRunningFlag() override;

    long m_stopAfterPolls = -1;
    long m_polls = 0;
    std::atomic<int> m_flag{1};
};

// Records the messages and clears the registered application's busy flag when it receives
// `stopOn` (the Stop button pressed while the page handles that message).
class StoppingTarget : public testsupport::RecordingTarget {
public:
    platform::LRESULT sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    std::optional<RecordedMessage> m_stopOn;
};

// A parser with its part taken from `bytes`, reporting to `target`.
std::unique_ptr<CDocumentXmlParser> parserOver(const std::string& bytes, platform::HWND target = nullptr);

// Scan, collapse and extract, in the order of a Standard run.
void extractAll(CDocumentXmlParser& parser);

// Compact forms for assertions: "ParaStart@0 ParaEnd@32 ...", and one line per run record.
std::string describe(const std::vector<BlockBoundary>& boundaries);
std::string describe(const RunRecord& run);
std::string describe(const std::vector<RunRecord>& runs);
std::string describe(const document::RunList& runs);

// A literal reader of the document part: at every position a seek and fixed-length reads into
// buffers that a short read leaves partly as they were, exactly as the steps are defined; an end
// tag with no start tag before it in its paragraph gives nothing. Slow; for checking the parser.
struct ReferenceResult {
    std::vector<BlockBoundary> scanned;
    std::vector<BlockBoundary> collapsed;
    std::vector<RunRecord> runs;
};
ReferenceResult referenceParse(const std::string& bytes);

// Builders of small document parts.
std::string paragraph(const std::string& inner, const std::string& rsid = "00A1");
std::string run(const std::string& text, const std::string& props = "");
std::string table(const std::vector<std::vector<std::string>>& cells);
std::string documentPart(const std::string& body);

} // namespace parsertest

bool operator==(const RunRecord& a, const RunRecord& b);
bool operator==(const BlockBoundary& a, const BlockBoundary& b);
namespace document {
bool operator==(const RunList& a, const std::vector<RunRecord>& b);
}
void PrintTo(const RunRecord& run, std::ostream* os);
void PrintTo(const BlockBoundary& boundary, std::ostream* os);
