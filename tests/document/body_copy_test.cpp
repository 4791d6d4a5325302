// The body copy of the rebuild: which bytes of the damaged part each block entry copies.
#include "document/body_copy.h"

#include "platform/core/application.h"

#include <gtest/gtest.h>

#include <string>

using document::BlockEntry;
using document::BlockKind;

namespace {

// Scan records the way the block scan makes them: the recorded offset is the tag's position
// minus the bytes read before that tag's buffer.
BlockEntry paraStartAt(std::int64_t tag)
{
    return {BlockKind::ParaStart, tag};
}
BlockEntry paraEndAt(std::int64_t tag)
{
    return {BlockKind::ParaEnd, tag - 12};
}
BlockEntry tableStartAt(std::int64_t tag)
{
    return {BlockKind::TableStart, tag - 18};
}
BlockEntry tableEndAt(std::int64_t tag)
{
    return {BlockKind::TableEnd, tag - 25};
}

// Every tag of `kind` found in `part`, as scan records in part order (no collapse).
std::vector<BlockEntry> scan(const std::string& part)
{
    std::vector<BlockEntry> out;
    for (std::size_t p = 0; p < part.size(); ++p) {
        if (part.compare(p, 12, "<w:p w:rsidR") == 0)
            out.push_back(paraStartAt(static_cast<std::int64_t>(p)));
        if (part.compare(p, 6, "</w:p>") == 0)
            out.push_back(paraEndAt(static_cast<std::int64_t>(p)));
        if (part.compare(p, 7, "<w:tbl>") == 0)
            out.push_back(tableStartAt(static_cast<std::int64_t>(p)));
        if (part.compare(p, 8, "</w:tbl>") == 0)
            out.push_back(tableEndAt(static_cast<std::int64_t>(p)));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const BlockEntry& a, const BlockEntry& b) { return a.offset < b.offset; });
    return out;
}

// The collapse of the block scan: every table start keeps only the first table end after it.
std::vector<BlockEntry> collapse(std::vector<BlockEntry> list)
{
    for (std::size_t k = 0; k + 1 < list.size(); ++k) {
        if (list[k].kind != BlockKind::TableStart)
            continue;
        while (k + 1 < list.size() && list[k + 1].kind != BlockKind::TableEnd && k + 2 < list.size())
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    }
    return list;
}

std::string copyBody(const std::string& part, const std::vector<BlockEntry>& entries,
                     const document::AcceptBlock& accept = {})
{
    std::string out;
    const bool ok = document::writeBodyBlocks(
        entries,
        [&](std::int64_t offset, char* dst, std::size_t size) -> std::size_t {
            if (offset < 0 || static_cast<std::size_t>(offset) >= part.size())
                return 0;
            const std::size_t n = std::min(size, part.size() - static_cast<std::size_t>(offset));
            part.copy(dst, n, static_cast<std::size_t>(offset));
            return n;
        },
        [&](std::string_view bytes) {
            out.append(bytes);
            return true;
        },
        accept);
    EXPECT_TRUE(ok);
    return out;
}

} // namespace

TEST(BodyCopy, CopiesTheBytesAtTheRecordedOffsets)
{
    // A paragraph with "<w:p w:rsidR" at 100 and "</w:p>" at 150: bytes 100..149 and " </w:p>".
    std::string part(1000, '.');
    const std::string para = "<w:p w:rsidR=\"00AB\"><w:r><w:t>Hello</w:t></w:r>...";
    ASSERT_EQ(para.size(), 50u);
    part.replace(100, para.size(), para);
    part.replace(150, 6, "</w:p>");
    // A table with "<w:tbl>" at 300 and "</w:tbl>" at 900: bytes 300..899 and "</w:tbl>".
    part.replace(300, 7, "<w:tbl>");
    part.replace(900, 8, "</w:tbl>");

    const std::vector<BlockEntry> entries = {paraStartAt(100), paraEndAt(150), tableStartAt(300), tableEndAt(900)};
    EXPECT_EQ(entries[1].offset, 138);
    EXPECT_EQ(entries[2].offset, 282);
    EXPECT_EQ(entries[3].offset, 875);
    EXPECT_EQ(copyBody(part, entries), para + " </w:p>" + part.substr(300, 600) + "</w:tbl>");
}

TEST(BodyCopy, EntriesWithoutTheirPartnerWriteNothing)
{
    const std::string a = "<w:p w:rsidR=\"1\"><w:r><w:t>a</w:t></w:r>";
    const std::string b = "<w:p w:rsidR=\"2\"><w:r><w:t>b</w:t></w:r>";
    const std::string part = a + b + "</w:p>" + "<w:p w:rsidR=\"3\"><w:r><w:t>cut off";
    const std::string body = copyBody(part, scan(part));
    // The first start is followed by another start, the last start by nothing.
    EXPECT_EQ(body, b + " </w:p>");
    EXPECT_EQ(copyBody(part, {}), "");
    EXPECT_EQ(copyBody(part, {paraStartAt(0)}), "");
}

TEST(BodyCopy, SelfClosingParagraphRunsToTheListedEnd)
{
    const std::string part = "<w:p w:rsidR=\"1\"/><w:p><w:r><w:t>x</w:t></w:r></w:p>";
    EXPECT_EQ(copyBody(part, scan(part)), "<w:p w:rsidR=\"1\"/><w:p><w:r><w:t>x</w:t></w:r> </w:p>");
}

TEST(BodyCopy, NestedTableIsCopiedToItsOwnEndOnce)
{
    const std::string inner =
        "<w:tbl><w:tr><w:tc><w:p w:rsidR=\"2\"><w:r><w:t>in</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    const std::string outer =
        "<w:tbl><w:tr><w:tc>" + inner + "<w:p w:rsidR=\"3\"><w:r><w:t>after</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    const std::string tail = "<w:p w:rsidR=\"4\"><w:r><w:t>tail</w:t></w:r></w:p>";
    const std::string part = "<w:body>" + outer + tail + "</w:body>";

    // The collapse pairs the outer start with the inner end, and leaves the outer table's
    // later paragraph and its own end in the list.
    const auto entries = collapse(scan(part));
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(copyBody(part, entries), outer + "<w:p w:rsidR=\"4\"><w:r><w:t>tail</w:t></w:r> </w:p>");
}

TEST(BodyCopy, ParagraphHoldingATextBoxRunsToItsOwnEnd)
{
    const std::string box = "<w:r><w:pict><v:textbox><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
                            "</w:txbxContent></v:textbox></w:pict></w:r>";
    const std::string part = "<w:p w:rsidR=\"1\">" + box + "<w:r><w:t>after</w:t></w:r></w:p>";
    EXPECT_EQ(copyBody(part, scan(part)), "<w:p w:rsidR=\"1\">" + box + "<w:r><w:t>after</w:t></w:r> </w:p>");
}

TEST(BodyCopy, BlockCutOffBeforeItsOwnEndIsLeftOut)
{
    // The outer table never ends: copying up to the inner end would leave rows and cells open.
    const std::string part = "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p w:rsidR=\"1\"></w:p></w:tc></w:tr></w:tbl>"
                             "<w:p w:rsidR=\"2\"><w:r><w:t>kept</w:t></w:r></w:p>";
    EXPECT_EQ(copyBody(part, collapse(scan(part))), "<w:p w:rsidR=\"2\"><w:r><w:t>kept</w:t></w:r> </w:p>");
}

TEST(BodyCopy, LargeNestedTableReadsOnInSteps)
{
    // An inner table followed by far more than one read step of the outer table's content.
    std::string rows;
    for (int i = 0; i < 5000; ++i)
        rows +=
            "<w:tr><w:tc><w:p w:rsidR=\"9\"><w:r><w:t>row " + std::to_string(i) + "</w:t></w:r></w:p></w:tc></w:tr>";
    const std::string outer = "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p w:rsidR=\"1\"></w:p></w:tc></w:tr></w:tbl>"
                              "</w:tc></w:tr>" +
                              rows + "</w:tbl>";
    const std::string part = outer + "<w:p w:rsidR=\"2\"></w:p>";
    EXPECT_EQ(copyBody(part, collapse(scan(part))), outer + "<w:p w:rsidR=\"2\"> </w:p>");
}

TEST(BodyCopy, ParagraphHoldingATextBoxOfListedParagraphsIsCopiedOnceWhole)
{
    const std::string before = "<w:p w:rsidR=\"1\"><w:r><w:t>before</w:t></w:r></w:p>";
    const std::string after = "<w:p w:rsidR=\"5\"><w:r><w:t>after</w:t></w:r></w:p>";
    // Word writes the text box twice (the shape and its fallback), each with its own paragraphs.
    const std::string one = "<w:p w:rsidR=\"3\"><w:r><w:t>in one</w:t></w:r></w:p>";
    const std::string two = "<w:p w:rsidR=\"4\"><w:r><w:t>in two</w:t></w:r></w:p>";
    const std::string inner = "<w:txbxContent>" + one + two + "</w:txbxContent>";
    const std::string table = "<w:txbxContent><w:tbl><w:tr><w:tc><w:p w:rsidR=\"6\"></w:p></w:tc></w:tr></w:tbl>"
                              "<w:p w:rsidR=\"7\"></w:p></w:txbxContent>";
    const std::string emptyFirst =
        "<w:txbxContent><w:p w:rsidR=\"8\"/>" + one + "<w:p w:rsidR=\"9\" w:rsidRDefault=\"a/b\" /></w:txbxContent>";
    const std::string emptyOnly = "<w:txbxContent><w:p w:rsidR='8'/></w:txbxContent>";
    const auto outer = [](const std::string& box) {
        return "<w:p w:rsidR=\"2\"><w:r><w:t>Do not approach</w:t></w:r><w:r><mc:Choice>" + box +
               "</mc:Choice><mc:Fallback>" + box + "</mc:Fallback></w:r><w:r><w:t>tail</w:t></w:r>";
    };
    const auto copied = [](const std::string& para) { return para.substr(0, para.size() - 6) + " </w:p>"; };
    struct Case {
        const char* what;
        std::string part;
        std::string body;
    };
    const std::vector<Case> cases{
        {"text box of listed paragraphs", before + outer(inner) + "</w:p>" + after,
         copied(before) + outer(inner) + " </w:p>" + copied(after)},
        {"text box holding a table", before + outer(table) + "</w:p>" + after,
         copied(before) + outer(table) + " </w:p>" + copied(after)},
        {"two such paragraphs in a row", outer(inner) + "</w:p>" + outer(table) + "</w:p>",
         outer(inner) + " </w:p>" + outer(table) + " </w:p>"},
        // The outer paragraph lost its end: its text box's paragraphs come out on their own.
        {"outer paragraph never closed", before + outer(inner),
         copied(before) + copied(one) + copied(two) + copied(one) + copied(two)},
        // Empty paragraphs written self-closing, in the box and before it, close nothing.
        {"text box with self-closing paragraphs", before + outer(emptyFirst) + "</w:p>" + after,
         copied(before) + outer(emptyFirst) + " </w:p>" + copied(after)},
        {"text box of self-closing paragraphs only, after one at the top",
         "<w:p w:rsidR=\"0\"/>" + outer(emptyOnly) + "</w:p>" + after, outer(emptyOnly) + " </w:p>" + copied(after)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(copyBody(c.part, collapse(scan(c.part))), c.body);
    }
}

TEST(BodyCopy, RefusedTextBoxParagraphLetsItsInnerParagraphsThrough)
{
    const std::string innerPara = "<w:p w:rsidR=\"3\"><w:r><w:t>in</w:t></w:r></w:p>";
    const std::string part = "<w:p w:rsidR=\"2\"><w:r><w:bad>" + innerPara + "</w:r></w:p>";
    std::string out;
    ASSERT_TRUE(document::writeBodyBlocks(
        scan(part),
        [&](std::int64_t offset, char* dst, std::size_t size) -> std::size_t {
            const std::size_t n = std::min(size, part.size() - static_cast<std::size_t>(offset));
            part.copy(dst, n, static_cast<std::size_t>(offset));
            return n;
        },
        [&](std::string_view bytes) {
            out.append(bytes);
            return true;
        },
        [](std::string_view block) { return block.find("<w:bad>") == std::string_view::npos; }));
    EXPECT_EQ(out, "<w:p w:rsidR=\"3\"><w:r><w:t>in</w:t></w:r> </w:p>");
}

// Stop (the busy flag read 0) ends the walk before the next block: what was written stays, and
// nothing failed.
TEST(BodyCopy, StopEndsTheWalkBeforeTheNextBlock)
{
    const std::string a = "<w:p w:rsidR=\"1\"><w:r><w:t>a</w:t></w:r></w:p>";
    const std::string b = "<w:p w:rsidR=\"2\"><w:r><w:t>b</w:t></w:r></w:p>";
    const std::string c = "<w:tbl><w:tr><w:tc><w:p w:rsidR=\"3\"/></w:tc></w:tr></w:tbl>";
    const std::string part = a + b + c;
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    int blocks = 0;
    const auto stopAfterFirst = [&](std::string_view) {
        if (++blocks == 1)
            app.m_bProcessRunning = 0;
        return true;
    };
    EXPECT_EQ(copyBody(part, collapse(scan(part)), stopAfterFirst), a.substr(0, a.size() - 6) + " </w:p>");
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(copyBody(part, collapse(scan(part))), "") << "stopped before the first block";
}
