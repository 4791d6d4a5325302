// Table extraction: rows of a table, cells of a row and paragraphs of a cell, numbered by
// complete start/end pairs, each cell paragraph handed to the run extraction.
#include "document/document_xml_parser.h"
#include "document/tag_scan.h"

#include <algorithm>

namespace {

// Scans [from, to] through `chain` in poll windows and appends the hits, in position order, as
// 'S' (read 0) or 'E' (read 1) entries to `list` through `working`.
void scanTagPairs(const document::PartFile& file, document::TagChain& chain, std::int64_t from, std::int64_t to,
                  TagPosition& working, std::vector<TagPosition>& list)
{
    // Reused by every scan of the thread: tables call this once per row, cell and paragraph.
    static thread_local std::vector<document::TagHit> hits;
    for (std::int64_t window = from; window <= to; window += document::kPollWindow) {
        if (!document::processRunning())
            return;
        hits.clear();
        chain.scan(file, window, std::min(to, window + document::kPollWindow - 1), hits);
        document::sortHits(hits);
        for (const document::TagHit& hit : hits) {
            working.kind = hit.id == 0 ? 'S' : 'E';
            working.offset = static_cast<std::int32_t>(hit.position);
            list.push_back(working);
        }
    }
}

} // namespace

void CDocumentXmlParser::ParseTable(std::uint32_t start, std::uint32_t end)
{
    // The table's end offset lies 25 bytes before "</w:tbl>": a "</w:tr>" right before that tag
    // is recognised at the end offset + 5 (13 bytes read before it, 7 of its own).
    document::TagChain rows({{"<w:tr w:rsidR", 13}, {"</w:tr>", 7}}, 0);
    scanTagPairs(m_file, rows, start, static_cast<std::int64_t>(end) + 5, m_curRowTag, m_rowTags);
    ProcessTableRows();
    m_rowTags.clear();
    m_cellTags.clear();
}

void CDocumentXmlParser::ProcessTableRows()
{
    // The last entry is never the first of a pair.
    for (std::size_t k = 0; k + 1 < m_rowTags.size(); ++k) {
        if (!document::processRunning())
            return;
        if (m_rowTags[k].kind != 'S')
            continue;
        if (m_rowTags[k + 1].kind == 'E') {
            ++m_nRow;
            m_curRun.row = m_nRow;
            ScanCellTags(m_rowTags[k].offset, m_rowTags[k + 1].offset);
            ProcessRowCells();
        }
        m_cellTags.clear();
        m_nCell = 0;
    }
}

void CDocumentXmlParser::ScanCellTags(std::int32_t start, std::int32_t end)
{
    document::TagChain cells({{"<w:tc>", 6}, {"</w:tc>", 7}}, 0);
    scanTagPairs(m_file, cells, start, end, m_curCellTag, m_cellTags);
}

void CDocumentXmlParser::ProcessRowCells()
{
    // One set of buffers for the paragraph scans of all cells of the row.
    document::TagChain paragraphs({{"<w:p w:rsidR", 12}, {"</w:p>", 6}}, 0);
    for (std::size_t k = 0; k < m_cellTags.size(); ++k) {
        if (!document::processRunning())
            return;
        if (m_cellTags[k].kind != 'S' || k + 1 == m_cellTags.size())
            continue;
        if (m_cellTags[k + 1].kind == 'E') {
            ++m_nCell;
            m_curRun.cell = m_nCell;
            scanTagPairs(m_file, paragraphs, m_cellTags[k].offset, m_cellTags[k + 1].offset, m_curCellParagraphTag,
                         m_cellParagraphTags);
            ProcessCellParagraphs();
        }
        m_cellParagraphTags.clear();
    }
}

void CDocumentXmlParser::ProcessCellParagraphs()
{
    for (std::size_t k = 0; k + 1 < m_cellParagraphTags.size(); ++k) {
        if (!document::processRunning())
            return;
        if (m_cellParagraphTags[k].kind == 'S' && m_cellParagraphTags[k + 1].kind == 'E')
            ParseParagraphRuns(m_cellParagraphTags[k].offset, m_cellParagraphTags[k + 1].offset);
    }
}
