// Block-boundary scan and table collapse: shifted offsets, entry order, progress, Stop.
#include "tests/document/parser_test_helpers.h"

#include <gtest/gtest.h>

using namespace parsertest;

namespace {

// `length` bytes of filler with `pieces` written at their offsets.
std::string placed(std::size_t length, const std::vector<std::pair<std::size_t, std::string>>& pieces)
{
    // The filler is 'x', so no tag can arise except from the pieces. Each piece overwrites bytes
    // in place, which keeps the length while the piece fits.
    std::string bytes(length, 'x');
    for (const auto& [at, text] : pieces)
        bytes.replace(at, text.size(), text);
    return bytes;
}

// Offsets are 0, 10, 20 and so on, so an offset that survives a collapse tells which original
// index was kept.
std::vector<BlockBoundary> list(const std::vector<std::u16string>& kinds)
{
    std::vector<BlockBoundary> out;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        out.push_back({kinds[i], static_cast<std::int32_t>(i * 10)});
    return out;
}

// Only the kind names, for tests that compare order and ignore offsets.
std::vector<std::u16string> kinds(const std::vector<BlockBoundary>& boundaries)
{
    std::vector<std::u16string> out;
    for (const BlockBoundary& b : boundaries)
        out.emplace_back(b.kind.name());
    return out;
}

} // namespace

TEST(BlockScan, RecordsEachTagShiftedByTheBytesReadBeforeIt)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // Each case pairs bytes with the expected list, written as kind@offset. The last two cases
    // show that a tag cut off by the end of the part adds no entry.
    const Case cases[] = {
        {"paragraph tags at 100 and 144", placed(300, {{100, "<w:p w:rsidR=\"1\">"}, {144, "</w:p>"}}),
         "ParaStart@100 ParaEnd@132"},
        {"table tags at 500 and 900", placed(1000, {{500, "<w:tbl>"}, {900, "</w:tbl>"}}),
         "TableStart@482 TableEnd@875"},
        {"bare and namespaced paragraph starts are not starts; their ends are",
         placed(200, {{10, "<w:p>"}, {20, "</w:p>"}, {40, "<w:p w14:paraId=\"1\">"}, {80, "</w:p>"}}),
         "ParaEnd@8 ParaEnd@68"},
        {"attributes that merely begin with w:rsidR count",
         placed(200, {{10, "<w:p w:rsidRPr=\"1\">"}, {50, "<w:p w:rsidRDefault=\"1\">"}}), "ParaStart@10 ParaStart@50"},
        {"a paragraph end right before a table start: same offset, ParaEnd first", placed(100, {{30, "</w:p><w:tbl>"}}),
         "ParaEnd@18 TableStart@18"},
        {"a part that ends with a paragraph end", "<w:p w:rsidR=\"1\"></w:p>", "ParaStart@0 ParaEnd@5"},
        {"tags cut by the end of the part", "<w:p w:rsidR=\"1\"></w:p></w:tb", "ParaStart@0 ParaEnd@5"},
    };
    platform::PlainApplication app;
    // Running is set so the scan is not stopped; with 0, the scan records nothing, as a later test
    // shows.
    app.m_bProcessRunning = 1;
    for (const Case& c : cases) {
        auto parser = parserOver(c.bytes);
        // The scan returns 1 here and in every case below, including stopped scans.
        EXPECT_EQ(parser->ScanBlockBoundaries(), 1);
        EXPECT_EQ(describe(parser->m_blockBoundaries), c.expected) << c.what;
    }
}

TEST(BlockScan, SendsTheRangeAndEveryHundredthPosition)
{
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    testsupport::RecordingTarget target;
    auto parser = parserOver(std::string(250, ' '), &target);
    parser->ScanBlockBoundaries();
    // Position 0 is sent and then positions 1, 101, 201: every hundredth from 1, never 250 itself.
    EXPECT_EQ(target.messages(), (std::vector<RecordedMessage>{range(0, 250), pos(0), pos(1), pos(101), pos(201)}));

    testsupport::RecordingTarget emptyTarget;
    auto empty = parserOver("", &emptyTarget);
    EXPECT_EQ(empty->ScanBlockBoundaries(), 1);
    EXPECT_TRUE(empty->m_blockBoundaries.empty());
    // An empty part still sends a zero range and position 0, and gives no boundaries.
    EXPECT_EQ(emptyTarget.messages(), (std::vector<RecordedMessage>{range(0, 0), pos(0)}));
}

TEST(BlockScan, StopDuringAPositionMessageEndsAtTheNextPosition)
{
    // Starts at 101 (the position of the message) and at 102 (the next one).
    const std::string bytes = placed(400, {{50, "<w:p w:rsidR"}, {101, "<w:p w:rsidR"}, {114, "<w:p w:rsidR"}});
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    StoppingTarget target;
    // The stop comes while position 101 is reported. The start at 101 is still recorded, but the
    // one at 114 is not.
    target.m_stopOn = pos(101);
    auto parser = parserOver(bytes, &target);
    EXPECT_EQ(parser->ScanBlockBoundaries(), 1);
    EXPECT_EQ(describe(parser->m_blockBoundaries), "ParaStart@50 ParaStart@101");
    EXPECT_EQ(target.messages(), (std::vector<RecordedMessage>{range(0, 400), pos(0), pos(1), pos(101)}));

    // Stopped before it starts: the range and position 0, nothing else.
    app.m_bProcessRunning = 0;
    testsupport::RecordingTarget stopped;
    auto idle = parserOver(bytes, &stopped);
    EXPECT_EQ(idle->ScanBlockBoundaries(), 1);
    EXPECT_TRUE(idle->m_blockBoundaries.empty());
    EXPECT_EQ(stopped.messages(), (std::vector<RecordedMessage>{range(0, 400), pos(0)}));
}

TEST(BlockScan, StopFromAnotherThreadKeepsAPrefixOfTheBoundaries)
{
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += paragraph(run("text " + std::to_string(i)));
    const std::string bytes = documentPart(body);
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    auto full = parserOver(bytes);
    full->ScanBlockBoundaries();
    // Each of the 20000 paragraphs gives one start and one end.
    ASSERT_EQ(full->m_blockBoundaries.size(), 40000u);

    // Each polls value stops the scan after that many polls. The result must be a strict prefix of
    // the full list. Its last offset must not exceed polls × 100 + 100; for 700 polls, that is at
    // most 70100.
    for (long polls : {0L, 1L, 700L, 5000L}) {
        CountingApplication counting;
        counting.m_stopAfterPolls = polls;
        auto parser = parserOver(bytes);
        EXPECT_EQ(parser->ScanBlockBoundaries(), 1);
        const auto& got = parser->m_blockBoundaries;
        ASSERT_LT(got.size(), full->m_blockBoundaries.size()) << polls;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), full->m_blockBoundaries.begin())) << polls;
        // Polled at least once per 100 positions.
        if (!got.empty()) {
            EXPECT_LE(got.back().offset, polls * 100 + 100);
        }
    }
}

TEST(CollapseTables, KeepsOneStartAndTheFirstEndAfterIt)
{
    struct Case {
        const char* what;
        std::vector<std::u16string> before;
        std::vector<std::u16string> after;
    };
    const Case cases[] = {
        {"table then paragraph",
         {u"TableStart", u"ParaStart", u"ParaEnd", u"TableEnd", u"ParaStart", u"ParaEnd"},
         {u"TableStart", u"TableEnd", u"ParaStart", u"ParaEnd"}},
        {"unterminated table keeps the last entry",
         {u"ParaStart", u"ParaEnd", u"TableStart", u"ParaStart", u"ParaEnd"},
         {u"ParaStart", u"ParaEnd", u"TableStart", u"ParaEnd"}},
        {"nested table pairs the outer start with the inner end",
         {u"TableStart", u"TableStart", u"TableEnd", u"ParaStart", u"ParaEnd", u"TableEnd"},
         {u"TableStart", u"TableEnd", u"ParaStart", u"ParaEnd", u"TableEnd"}},
        {"a table start as the last entry", {u"ParaStart", u"TableStart"}, {u"ParaStart", u"TableStart"}},
        {"one entry", {u"TableStart"}, {u"TableStart"}},
        {"two tables",
         {u"TableStart", u"ParaEnd", u"TableEnd", u"TableStart", u"ParaStart", u"TableEnd", u"ParaEnd"},
         {u"TableStart", u"TableEnd", u"TableStart", u"TableEnd", u"ParaEnd"}},
    };
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    for (const Case& c : cases) {
        testsupport::RecordingTarget target;
        auto parser = parserOver("", &target);
        parser->m_blockBoundaries = list(c.before);
        parser->CollapseTableBoundaries();
        EXPECT_EQ(kinds(parser->m_blockBoundaries), c.after) << c.what;
        // Every case reports range(0, 100) and position 0, whatever the number of entries.
        EXPECT_EQ(target.messages(), (std::vector<RecordedMessage>{range(0, 100), pos(0)})) << c.what;
    }
    // The entries kept keep their offsets.
    auto parser = parserOver("");
    parser->m_blockBoundaries = list(cases[0].before);
    parser->CollapseTableBoundaries();
    // Offsets 0, 30, 40, 50 show that indices 0, 3, 4 and 5 were kept.
    EXPECT_EQ(describe(parser->m_blockBoundaries), "TableStart@0 TableEnd@30 ParaStart@40 ParaEnd@50");
}

TEST(CollapseTables, HugeTableInteriorIsOnePass)
{
    // With removal one entry at a time this list would take minutes.
    std::vector<std::u16string> before{u"TableStart"};
    // 400000 entries inside one table, all of which the collapse must drop.
    before.insert(before.end(), 400000, u"ParaStart");
    before.push_back(u"TableEnd");
    before.push_back(u"ParaStart");
    platform::PlainApplication app;
    app.m_bProcessRunning = 1;
    auto parser = parserOver("");
    parser->m_blockBoundaries = list(before);
    parser->CollapseTableBoundaries();
    EXPECT_EQ(kinds(parser->m_blockBoundaries),
              (std::vector<std::u16string>{u"TableStart", u"TableEnd", u"ParaStart"}));
}

TEST(CollapseTables, StopLeavesLaterTablesWhole)
{
    const std::vector<std::u16string> before{u"TableStart", u"ParaStart", u"TableEnd", u"TableStart",
                                             u"ParaStart",  u"ParaEnd",   u"TableEnd"};
    CountingApplication app;
    // The first table collapses to its start and end. The second keeps all four of its entries, so
    // only one ParaStart is removed.
    app.m_stopAfterPolls = 2; // entries 0 and 1 of the collapsed walk
    auto parser = parserOver("");
    parser->m_blockBoundaries = list(before);
    parser->CollapseTableBoundaries();
    EXPECT_EQ(kinds(parser->m_blockBoundaries), (std::vector<std::u16string>{u"TableStart", u"TableEnd", u"TableStart",
                                                                             u"ParaStart", u"ParaEnd", u"TableEnd"}));
}
