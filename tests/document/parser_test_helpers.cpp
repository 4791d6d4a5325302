// Test helpers of the document parser, and the literal per-byte reader it is checked against.
#include "tests/document/parser_test_helpers.h"

#include "platform/core/text.h"

#include <algorithm>
#include <cstring>
#include <sstream>

// Compares the listed formatting, text, paragraph-end, table-position and numbering fields one by
// one, so gtest can compare records from the parser with those of the literal reader.
bool operator==(const RunRecord& a, const RunRecord& b)
{
    return a.font == b.font && a.color == b.color && a.themeColor == b.themeColor && a.themeShade == b.themeShade &&
           a.size == b.size && a.highlight == b.highlight && a.underline == b.underline && a.lang == b.lang &&
           a.italic == b.italic && a.bold == b.bold && a.underlined == b.underlined && a.text == b.text &&
           a.paragraphEnd == b.paragraphEnd && a.inTable == b.inTable && a.numbered == b.numbered &&
           a.justification == b.justification && a.row == b.row && a.cell == b.cell;
}

// Two boundaries match only when both the kind name and the byte offset agree.
bool operator==(const BlockBoundary& a, const BlockBoundary& b)
{
    return a.kind == b.kind && a.offset == b.offset;
}

bool document::operator==(const RunList& a, const std::vector<RunRecord>& b)
{
    // The size check comes first, so std::equal, which walks only a's range, never reads past the
    // end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// gtest calls PrintTo when it shows a value in a failure message, so mismatches appear in the same
// form as describe().
void PrintTo(const RunRecord& run, std::ostream* os)
{
    *os << parsertest::describe(run);
}

// Prints a boundary as kind@offset, for example ParaStart@42.
void PrintTo(const BlockBoundary& boundary, std::ostream* os)
{
    *os << platform::toUtf8(boundary.kind) << '@' << boundary.offset;
}

namespace parsertest {

CountingApplication::CountingApplication()
{
    // Registering on construction makes this object the one that currentApplication() returns for
    // the code under test.
    platform::registerApplication(this);
}

CountingApplication::~CountingApplication()
{
    // Unregisters only while it is still the current application, so an application registered
    // later is not removed.
    if (platform::currentApplication() == this)
        platform::registerApplication(nullptr);
}

std::atomic<int>& CountingApplication::processRunningFlag()
{
    // Each poll is counted. A negative m_stopAfterPolls never stops; with 2, the first two polls
    // leave the flag alone and the third clears it before returning. The reference lets callers
    // both read and clear the flag.
    ++m_polls;
    if (m_stopAfterPolls >= 0 && m_polls > m_stopAfterPolls)
        m_flag = 0;
    return m_flag;
}

platform::LRESULT StoppingTarget::sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam)
{
    // The message is recorded first, so the message that triggers the stop also shows up in the
    // record.
    RecordingTarget::sendMessage(message, wParam, lParam);
    // When the message matches the one to stop on, the current application's running flag is
    // cleared; the next poll of that flag then sees the stop. Every message is answered with 0.
    if (m_stopOn && *m_stopOn == RecordedMessage{message, wParam, lParam}) {
        if (platform::Application* app = platform::currentApplication())
            app->processRunningFlag() = 0;
    }
    return 0;
}

std::unique_ptr<CDocumentXmlParser> parserOver(const std::string& bytes, platform::HWND target)
{
    auto parser = std::make_unique<CDocumentXmlParser>();
    parser->m_hProgressWnd = target;
    // A null result means the bytes could not be opened as the parser's file.
    if (!parser->m_file.openBytes(bytes))
        return nullptr;
    return parser;
}

void extractAll(CDocumentXmlParser& parser)
{
    // The order matters: the collapse works on the scanned boundaries and extraction walks the
    // collapsed ones. The return values are not checked here.
    parser.ScanBlockBoundaries();
    parser.CollapseTableBoundaries();
    parser.ExtractDocument();
}

std::string describe(const std::vector<BlockBoundary>& boundaries)
{
    // Boundaries are joined as kind@offset with single spaces, for example "ParaStart@0
    // ParaEnd@88".
    std::string out;
    for (const BlockBoundary& b : boundaries) {
        if (!out.empty())
            out += ' ';
        out += platform::toUtf8(b.kind) + '@' + std::to_string(b.offset);
    }
    return out;
}

std::string describe(const RunRecord& run)
{
    std::ostringstream os;
    // Paragraph-end records carry only placeholder formatting, so they print as <end>, or as <end
    // r1c2> when they keep a row or cell number.
    if (run.paragraphEnd) {
        os << "<end";
        if (run.row || run.cell)
            os << " r" << run.row << 'c' << run.cell;
        os << '>';
        return os.str();
    }
    // Text runs print their quoted text, their table position when inside a table, and their font,
    // size, colour and justification; the flags appear only when set.
    os << '"' << platform::toUtf8(run.text) << '"';
    if (run.inTable)
        os << " r" << run.row << 'c' << run.cell;
    os << " font=" << platform::toUtf8(run.font) << " size=" << run.size << " color=" << platform::toUtf8(run.color)
       << " jc=" << platform::toUtf8(run.justification);
    if (run.bold)
        os << " b";
    if (run.italic)
        os << " i";
    if (run.underlined)
        os << " u=" << platform::toUtf8(run.underline);
    if (run.numbered)
        os << " num";
    // A highlight of "NULL" (the reader's value when there is none) or an empty highlight is left
    // out.
    if (run.highlight != u"NULL" && !run.highlight.empty())
        os << " hl=" << platform::toUtf8(run.highlight);
    return os.str();
}

std::string describe(const document::RunList& runs)
{
    return describe(runs.toVector());
}

std::string describe(const std::vector<RunRecord>& runs)
{
    std::string out;
    for (const RunRecord& r : runs)
        out += describe(r) + '\n';
    return out;
}

std::string paragraph(const std::string& inner, const std::string& rsid)
{
    // The opening tag begins with the exact bytes "<w:p w:rsidR", which the block scan needs in
    // order to mark a paragraph start.
    return "<w:p w:rsidR=\"" + rsid + "\" w:rsidRDefault=\"" + rsid + "\">" + inner + "</w:p>";
}

std::string run(const std::string& text, const std::string& props)
{
    // Run properties are wrapped in rPr only when given, and the text is inserted as it is,
    // without escaping.
    std::string out = "<w:r>";
    if (!props.empty())
        out += "<w:rPr>" + props + "</w:rPr>";
    return out + "<w:t>" + text + "</w:t></w:r>";
}

std::string table(const std::vector<std::vector<std::string>>& cells)
{
    // Table properties come before the rows. Every row tag begins with "<w:tr w:rsidR", which the
    // row scan needs, and every cell carries a tcPr before its content.
    std::string out = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
    for (const auto& row : cells) {
        out += "<w:tr w:rsidR=\"00B2\" w:rsidTr=\"00B2\">";
        for (const std::string& cell : row)
            out += "<w:tc><w:tcPr><w:tcW w:w=\"4788\" w:type=\"dxa\"/></w:tcPr>" + cell + "</w:tc>";
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

std::string documentPart(const std::string& body)
{
    // Wraps the body in an XML declaration, a w:document element with its namespace, and a body
    // that ends with an empty sectPr.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
           body + "<w:sectPr/></w:body></w:document>";
}

// ---------------------------------------------------------------------------------------------
// The literal reader.

namespace {

class LiteralFile {
public:
    // Keeps a reference to the bytes, so the string must outlive the reader.
    explicit LiteralFile(const std::string& bytes) : m_bytes(bytes) {}
    void seek(std::int64_t p) { m_pos = p; }
    // Reads up to n bytes into buf; the rest of buf stays as it was.
    std::size_t read(char* buf, std::size_t n)
    {
        // A position at or past the end reads nothing. For example, in a 10-byte part at position
        // 8, a read of 12 copies 2 bytes and moves the position to 10.
        const std::int64_t len = static_cast<std::int64_t>(m_bytes.size());
        if (m_pos >= len)
            return 0;
        const std::size_t r =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), len - m_pos));
        std::memcpy(buf, m_bytes.data() + m_pos, r);
        m_pos += static_cast<std::int64_t>(r);
        return r;
    }
    std::int64_t length() const { return static_cast<std::int64_t>(m_bytes.size()); }
    // A zero-filled buffer of count + 1 bytes after a read of count bytes from offset, as text.
    std::u16string text(std::int64_t offset, std::int64_t count)
    {
        // A negative count reads nothing and gives empty text.
        if (count < 0)
            count = 0;
        // count + 1 zero bytes make sure the buffer is always terminated, even when the read comes
        // up short.
        std::string buf(static_cast<std::size_t>(count) + 1, '\0');
        seek(offset);
        read(buf.data(), static_cast<std::size_t>(count));
        // The view built from c_str ends at the first zero byte, so a zero byte in the part cuts
        // the text there.
        return platform::widenLatin1(std::string_view(buf.c_str()));
    }

private:
    const std::string& m_bytes;
    std::int64_t m_pos = 0;
};

bool same(const char* buf, const char* tag)
{
    // Compares exactly strlen(tag) bytes; each buffer is sized to its tag, so it needs no
    // terminator.
    return std::memcmp(buf, tag, std::strlen(tag)) == 0;
}

std::u16string value(const std::u16string& text, const std::u16string& key, bool* found)
{
    // The value is the text between the first two quotes after the key. With `<w:sz w:val="30"/>`
    // and the key `<w:sz w:val=`, it gives "30".
    const std::size_t k = text.find(key);
    *found = k != std::u16string::npos;
    // found is true even when no quoted value follows, so valueOr then returns an empty string,
    // not its fallback.
    if (!*found)
        return {};
    auto findFrom = [&](std::int64_t from) -> std::int64_t {
        const std::size_t f = text.find(u'"', static_cast<std::size_t>(from));
        return f == std::u16string::npos ? -1 : static_cast<std::int64_t>(f);
    };
    const std::int64_t q1 = findFrom(static_cast<std::int64_t>(k) + 1);
    const std::int64_t q2 = findFrom(q1 + 1);
    const std::int64_t count = q2 - q1 - 1;
    // A missing quote or an empty pair ("") gives an empty value.
    if (count <= 0)
        return {};
    return text.substr(static_cast<std::size_t>(q1 + 1), static_cast<std::size_t>(count));
}

std::u16string valueOr(const std::u16string& text, const std::u16string& key, const std::u16string& absent)
{
    bool found = false;
    std::u16string v = value(text, key, &found);
    return found ? v : absent;
}

// The per-byte reader that the parser is checked against. format keeps the formatting of the last
// rPr seen and carries it on to later runs, even across paragraphs; cur is the record being built,
// and nRow and nCell number rows and cells within one table.
struct Literal {
    explicit Literal(const std::string& bytes) : file(bytes) {}

    LiteralFile file;
    std::vector<BlockBoundary> blocks;
    std::vector<RunRecord> runs;
    RunFormat format;
    RunRecord cur;
    int nRow = 0;
    int nCell = 0;

    void scanBlocks()
    {
        char b1[12] = {}, b2[6] = {}, b3[7] = {}, b4[8] = {};
        for (std::int64_t p = 0; p < file.length(); ++p) {
            file.seek(p);
            // Each read goes on where the previous one stopped: b2 looks at the six bytes from
            // p+12, b3 from p+18 and b4 from p+25, but every match is recorded at p. So a "</w:p>"
            // starting at byte 100 gives ParaEnd@88. Near the end of the part, short reads leave
            // the earlier contents in the buffers.
            file.read(b1, 12);
            file.read(b2, 6);
            file.read(b3, 7);
            file.read(b4, 8);
            if (same(b1, "<w:p w:rsidR"))
                blocks.push_back({u"ParaStart", static_cast<std::int32_t>(p)});
            if (same(b2, "</w:p>"))
                blocks.push_back({u"ParaEnd", static_cast<std::int32_t>(p)});
            if (same(b3, "<w:tbl>"))
                blocks.push_back({u"TableStart", static_cast<std::int32_t>(p)});
            if (same(b4, "</w:tbl>"))
                blocks.push_back({u"TableEnd", static_cast<std::int32_t>(p)});
        }
    }

    void collapse()
    {
        if (blocks.empty())
            return;
        // For each TableStart, the entries after it are removed until a TableEnd comes next or
        // only the last entry remains. For example, TableStart ParaStart ParaEnd TableEnd
        // ParaStart becomes TableStart TableEnd ParaStart. Without a TableEnd, TableStart
        // ParaStart ParaEnd becomes TableStart ParaEnd.
        for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
            if (blocks[k].kind == u"TableStart") {
                while (blocks[k + 1].kind != u"TableEnd" && k + 1 != blocks.size() - 1)
                    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(k + 1));
            }
        }
    }

    void paragraphRuns(std::int64_t start, std::int64_t end)
    {
        // Justification is set once per paragraph, from the first jc value in its whole span, or
        // "NULL" when there is none.
        format.justification = valueOr(file.text(start, end - start), u"<w:jc w:val=", u"NULL");
        char p1[7] = {}, p2[8] = {}, t1[5] = {}, t2[6] = {};
        std::int64_t ps = 0, pe = 0, ts = 0, te = 0;
        bool psSeen = false, tsSeen = false;
        for (std::int64_t p = start; p <= end; ++p) {
            file.seek(p);
            // p2 is read from p+7, so pe lands 7 bytes before the real "</w:rPr>". The text from
            // ps+7 of length pe-ps is then exactly the inside of rPr: for "<w:rPr><w:b/></w:rPr>"
            // at 0, pe is 6, and the text from 7 of length 6 is "<w:b/>".
            file.read(p1, 7);
            file.read(p2, 8);
            if (same(p1, "<w:rPr>")) {
                ps = p;
                psSeen = true;
            }
            if (same(p2, "</w:rPr>") && psSeen)
                pe = p;
            // Formatting is read only once a close tag has been seen after an open one; the state
            // is then cleared for the next rPr.
            if (psSeen && pe - ps >= 1) {
                const std::u16string props = file.text(ps + 7, pe - ps);
                format.font = valueOr(props, u"w:rFonts w:ascii=", u"Default");
                bool found = false;
                const std::u16string size = value(props, u"<w:sz w:val=", &found);
                if (found) {
                    // Leading blanks, a sign, digits (sizes in the tests stay small).
                    std::size_t i = 0;
                    while (i < size.size() && (size[i] == u' ' || (size[i] >= u'\t' && size[i] <= u'\r')))
                        ++i;
                    bool neg = false;
                    if (i < size.size() && (size[i] == u'-' || size[i] == u'+'))
                        neg = size[i++] == u'-';
                    long long v = 0;
                    for (; i < size.size() && size[i] >= u'0' && size[i] <= u'9'; ++i)
                        v = std::min(v * 10 + (size[i] - u'0'), 2147483648LL);
                    v = neg ? -v : v;
                    v = std::clamp(v, -2147483648LL, 2147483647LL);
                    // Sizes are halved with truncation: "30" gives 15, and "7" gives 3.
                    format.size = static_cast<std::int32_t>(v) / 2;
                }
                format.color = valueOr(props, u"<w:color w:val=", u"NULL");
                format.themeColor = valueOr(props, u"w:themeColor=", u"NULL");
                format.themeShade = valueOr(props, u"w:themeShade=", u"NULL");
                format.highlight = valueOr(props, u"<w:highlight w:val=", u"NULL");
                // underlined records whether a u element was present at all; its value falls back
                // to "NULL" when absent.
                format.underline = value(props, u"<w:u w:val=", &found);
                format.underlined = found;
                if (!found)
                    format.underline = u"NULL";
                format.lang = valueOr(props, u" <w:lang w:val=", u"Default");
                format.bold = props.find(u"<w:b/>") != std::u16string::npos;
                format.italic = props.find(u"<w:i/>") != std::u16string::npos;
                ps = pe = 0;
                psSeen = false;
            }
            file.seek(p);
            file.read(t1, 5);
            file.read(t2, 6);
            // "<w:t" must be followed by '>' or a space, so tags such as "<w:tab" or "<w:tbl>" do
            // not start text.
            if (same(t1, "<w:t") && (t1[4] == '>' || t1[4] == ' ')) {
                ts = p;
                tsSeen = true;
            }
            if (same(t2, "</w:t>") && tsSeen)
                te = p;
            if (tsSeen && te - ts >= 1) {
                // t2 is read from p+5, so te lands 5 bytes before the real "</w:t>", and the text
                // starts right after the 5-byte "<w:t>" or "<w:t ".
                std::u16string text = file.text(ts + 5, te - ts);
                if (text.find(u"xml:space=") != std::u16string::npos)
                    text = text.size() > 21 ? text.substr(21) : std::u16string();
                // Each run takes the current format; cur keeps its inTable, row and cell from the
                // caller.
                cur.font = format.font;
                cur.color = format.color;
                cur.themeColor = format.themeColor;
                cur.themeShade = format.themeShade;
                cur.size = format.size;
                cur.highlight = format.highlight;
                cur.underline = format.underline;
                cur.lang = format.lang;
                cur.italic = format.italic;
                cur.bold = format.bold;
                cur.underlined = format.underlined;
                cur.numbered = format.numbered;
                cur.justification = format.justification;
                cur.text = text;
                cur.paragraphEnd = false;
                runs.push_back(cur);
                ts = te = 0;
                tsSeen = false;
            }
        }
    }

    // Scans [from, to] with a chain of two reads whose buffers persist in `bufs`.
    template <std::size_t A, std::size_t B>
    void scanPairs(std::int64_t from, std::int64_t to, char (&a)[A], char (&b)[B], const char* tagA, const char* tagB,
                   std::vector<TagPosition>& out)
    {
        // The b read starts right after the A bytes of a, so an 'E' match is recorded A bytes
        // before its tag; both kinds are pushed in the order of p.
        for (std::int64_t p = from; p <= to; ++p) {
            file.seek(p);
            file.read(a, A);
            file.read(b, B);
            if (same(a, tagA))
                out.push_back({'S', static_cast<std::int32_t>(p)});
            if (same(b, tagB))
                out.push_back({'E', static_cast<std::int32_t>(p)});
        }
    }

    void parseTable(std::int64_t start, std::int64_t end)
    {
        std::vector<TagPosition> rows;
        char r1[13] = {}, r2[7] = {};
        // The scan runs 5 bytes past end, and the row end is read 13 bytes on from each position.
        scanPairs(start, end + 5, r1, r2, "<w:tr w:rsidR", "</w:tr>", rows);
        // Only an 'S' followed directly by an 'E' counts as a row; rows are numbered from 1 across
        // the whole table.
        for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
            if (rows[k].kind != 'S')
                continue;
            if (rows[k + 1].kind == 'E') {
                ++nRow;
                cur.row = nRow;
                std::vector<TagPosition> cells;
                char c1[6] = {}, c2[7] = {};
                scanPairs(rows[k].offset, rows[k + 1].offset, c1, c2, "<w:tc>", "</w:tc>", cells);
                char q1[12] = {}, q2[6] = {};
                for (std::size_t c = 0; c < cells.size(); ++c) {
                    // The last cell entry is skipped because it has no successor to pair with; as
                    // with rows, only 'S' then 'E' makes a cell.
                    if (cells[c].kind != 'S' || c + 1 == cells.size())
                        continue;
                    if (cells[c + 1].kind == 'E') {
                        ++nCell;
                        cur.cell = nCell;
                        std::vector<TagPosition> paras;
                        // Paragraphs in a cell give their runs but no paragraph-end record.
                        scanPairs(cells[c].offset, cells[c + 1].offset, q1, q2, "<w:p w:rsidR", "</w:p>", paras);
                        for (std::size_t q = 0; q + 1 < paras.size(); ++q) {
                            if (paras[q].kind == 'S' && paras[q + 1].kind == 'E')
                                paragraphRuns(paras[q].offset, paras[q + 1].offset);
                        }
                    }
                }
            }
            // Cell numbers restart after every row start, whether or not it was paired, so they
            // count from 1 within each row.
            nCell = 0;
        }
    }

    void extract()
    {
        char n1[9] = {}, n2[10] = {};
        // Pairs are taken as each entry and the next one, so the last boundary is never an entry:
        // a trailing ParaStart gives no end record.
        for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
            const BlockBoundary entry = blocks[k];
            const BlockBoundary next = blocks[k + 1];
            if (entry.kind == u"ParaStart") {
                if (next.kind == u"ParaEnd") {
                    std::int64_t ns = 0, ne = 0;
                    for (std::int64_t p = entry.offset; p <= next.offset; ++p) {
                        file.seek(p);
                        file.read(n1, 9);
                        file.read(n2, 10);
                        // Both positions stay 0 when there is no numPr, so ns != ne marks the
                        // paragraph as numbered only when at least one numPr tag matched.
                        if (same(n1, "<w:numPr>"))
                            ns = p;
                        if (same(n2, "</w:numPr>"))
                            ne = p;
                    }
                    if (ns != ne)
                        format.numbered = true;
                    paragraphRuns(entry.offset, next.offset);
                }
                // Every paragraph start pushes an end record, even when its end was not found. The
                // record has "###" in its text fields and size 9999, and keeps cur's row and cell.
                RunRecord end = cur;
                end.font = end.color = end.themeColor = end.themeShade = end.highlight = end.underline = end.lang =
                    end.text = end.justification = u"###";
                end.size = 9999;
                end.italic = end.bold = end.underlined = end.inTable = end.numbered = false;
                end.paragraphEnd = true;
                cur = end;
                runs.push_back(cur);
            }
            // Numbering is cleared after every entry, so it applies only to the paragraph just
            // read.
            format.numbered = false;
            if (entry.kind == u"TableStart") {
                // Runs found by parseTable keep inTable from cur; after the table, the table
                // position and counters go back to 0 for the next table.
                cur.inTable = true;
                if (next.kind == u"TableEnd")
                    parseTable(entry.offset, next.offset);
                cur.inTable = false;
                nRow = nCell = 0;
                cur.row = cur.cell = 0;
            }
        }
    }
};

} // namespace

ReferenceResult referenceParse(const std::string& bytes)
{
    // Keeps a snapshot of the boundaries after the scan and after the collapse, then the runs, so
    // a test can compare each stage on its own.
    Literal literal(bytes);
    ReferenceResult result;
    literal.scanBlocks();
    result.scanned = literal.blocks;
    literal.collapse();
    result.collapsed = literal.blocks;
    literal.extract();
    result.runs = literal.runs;
    return result;
}

} // namespace parsertest
