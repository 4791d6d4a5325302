// Table extraction: numbering of rows and cells by complete pairs, empty and missing cells,
// damaged rows, nested tables and Stop.
#include "tests/document/parser_test_helpers.h"

#include <gtest/gtest.h>

using namespace parsertest;

namespace {

// Setting the application's process-running flag at construction lets each extraction run to its
// end; the Stop test below builds its own application with a poll limit instead.
class TableExtraction : public ::testing::Test {
protected:
    TableExtraction() { m_app.m_bProcessRunning = 1; }

    // Extracts the whole body, then flattens the records into one line: table runs as
    // "[row,cell]text", other runs as bare text, paragraph ends as "<end rXcY>", each followed by
    // a space. In the expected strings below, cell paragraphs show no end record, so only
    // paragraphs outside tables add "<end r0c0>".
    std::string described(const std::string& body)
    {
        auto parser = parserOver(documentPart(body));
        extractAll(*parser);
        std::string out;
        // Text is narrowed one char16_t at a time, which keeps the ASCII texts of these cases
        // readable.
        for (const RunRecord& r : parser->m_runs) {
            if (r.paragraphEnd)
                out += "<end r" + std::to_string(r.row) + "c" + std::to_string(r.cell) + "> ";
            else if (r.inTable)
                out += "[" + std::to_string(r.row) + "," + std::to_string(r.cell) + "]" +
                       std::string(r.text.begin(), r.text.end()) + " ";
            else
                out += std::string(r.text.begin(), r.text.end()) + " ";
        }
        // These checks run after every extraction, so each case also asserts that a finished walk
        // leaves no pending row, cell or cell-paragraph tags and both counters at zero, even when
        // the table was damaged or never closed.
        EXPECT_TRUE(parser->m_rowTags.empty() && parser->m_cellTags.empty() && parser->m_cellParagraphTags.empty());
        EXPECT_EQ(parser->m_nRow, 0);
        EXPECT_EQ(parser->m_nCell, 0);
        return out;
    }

    platform::PlainApplication m_app;
};

// One cell's content: a single paragraph holding one run of `text`; table() wraps these in cell
// and row tags.
std::string cellOf(const std::string& text)
{
    return paragraph(run(text));
}

} // namespace

TEST_F(TableExtraction, RowsAndCellsAreNumberedFromOne)
{
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    // Rows and cells count only complete start and end pairs. A row start without attributes pairs
    // with nothing, so its row is lost and the attributed row becomes row 1. A cell missing its
    // end tag, or a cell paragraph without attributes, gives no runs, yet the cell still advances
    // the count: "b" lands at [1,2].
    const Case cases[] = {
        {"two by two, then a paragraph",
         table({{cellOf("a"), cellOf("b")}, {cellOf("c"), cellOf("d")}}) + paragraph(run("after")),
         "[1,1]a [1,2]b [2,1]c [2,2]d after <end r0c0> "},
        {"a cell of two paragraphs", table({{cellOf("x") + cellOf("y"), cellOf("z")}}), "[1,1]x [1,1]y [1,2]z "},
        {"an empty first cell still counts", table({{paragraph(""), cellOf("second")}}), "[1,2]second "},
        {"a cell without paragraphs", table({{"", cellOf("b")}}), "[1,2]b "},
        {"a single column", table({{cellOf("r1")}, {cellOf("r2")}, {cellOf("r3")}}), "[1,1]r1 [2,1]r2 [3,1]r3 "},
        {"a row start without attributes is not a row",
         "<w:tbl><w:tr>"
         "<w:tc>" +
             cellOf("lost") +
             "</w:tc></w:tr>"
             "<w:tr w:rsidR=\"1\"><w:tc>" +
             cellOf("kept") + "</w:tc></w:tr></w:tbl>",
         "[1,1]kept "},
        {"a last cell without its end tag gives nothing",
         "<w:tbl><w:tr w:rsidR=\"1\"><w:tc>" + cellOf("a") + "</w:tc><w:tc>" + cellOf("b") + "</w:tr></w:tbl>",
         "[1,1]a "},
        {"a cell paragraph without attributes gives no runs",
         "<w:tbl><w:tr w:rsidR=\"1\"><w:tc><w:p><w:r><w:t>bare</w:t></w:r></w:p></w:tc><w:tc>" + cellOf("b") +
             "</w:tc></w:tr></w:tbl>",
         "[1,2]b "},
        {"a table start without an end gives nothing but the reset",
         paragraph(run("p")) + "<w:tbl><w:tr w:rsidR=\"1\"><w:tc>" + cellOf("c") + "</w:tc></w:tr>" +
             paragraph(run("q")),
         "p <end r0c0> "},
        {"the second table numbers from one again",
         table({{cellOf("a")}}) + paragraph(run("mid")) + table({{cellOf("b"), cellOf("c")}}),
         "[1,1]a mid <end r0c0> [1,1]b [1,2]c "},
    };
    // Each case gets a fresh parser through described(), so no counter carries from one case into
    // the next; within one case the second table restarts at [1,1].
    for (const Case& c : cases)
        EXPECT_EQ(described(c.body), c.expected) << c.what;
}

TEST_F(TableExtraction, NestedTableRowsCountAsOuterRows)
{
    // The outer table pairs with the inner table's end; the inner row start breaks the outer
    // row's pair and the inner row becomes row 1; what follows the inner table (the rest of the
    // outer cell, the outer table's second row) is read as paragraphs outside tables.
    const std::string inner = table({{cellOf("inner")}});
    // "outer a", read before the inner table starts, is absent from the expected output; "outer b"
    // and "row two" come after the inner table's end and so appear as plain paragraphs with end
    // records.
    const std::string body = "<w:tbl><w:tr w:rsidR=\"1\"><w:tc>" + cellOf("outer a") + inner + cellOf("outer b") +
                             "</w:tc></w:tr><w:tr w:rsidR=\"2\"><w:tc>" + cellOf("row two") + "</w:tc></w:tr></w:tbl>" +
                             paragraph(run("after"));
    EXPECT_EQ(described(body), "[1,1]inner outer b <end r0c0> row two <end r0c0> after <end r0c0> ");
}

// Fifty rows of two cells plus one paragraph give 102 records in a full pass: 100 cell runs,
// "after" and its end record.
TEST_F(TableExtraction, StopInsideATable)
{
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 50; ++r)
        rows.push_back({cellOf("r" + std::to_string(r) + "a"), cellOf("r" + std::to_string(r) + "b")});
    const std::string bytes = documentPart(table(rows) + paragraph(run("after")));
    auto full = parserOver(bytes);
    extractAll(*full);
    ASSERT_EQ(full->m_runs.size(), 102u);

    // m_polls is reset after the two scan passes, so only polls made during ExtractDocument count
    // toward the stop after 1 to 100 polls.
    for (long stopAfter : {1L, 2L, 3L, 10L, 40L, 100L}) {
        CountingApplication app;
        auto parser = parserOver(bytes);
        parser->ScanBlockBoundaries();
        parser->CollapseTableBoundaries();
        app.m_polls = 0;
        app.m_stopAfterPolls = stopAfter;
        parser->ExtractDocument();
        const auto& runs = parser->m_runs;
        // Fewer than 100 records means the stop came before the last cell; matching the full run's
        // first records means a stop drops records but never changes or reorders them.
        EXPECT_LT(runs.size(), 100u) << stopAfter;
        EXPECT_TRUE(std::equal(runs.begin(), runs.end(), full->m_runs.begin())) << stopAfter;
        EXPECT_TRUE(parser->m_rowTags.empty() && parser->m_cellTags.empty() && parser->m_cellParagraphTags.empty());
        // The walk ended with the table: its state is reset.
        EXPECT_EQ(parser->m_nRow, 0);
        EXPECT_FALSE(parser->m_curRun.inTable);
    }
}
