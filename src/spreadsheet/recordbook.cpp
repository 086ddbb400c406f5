#include "spreadsheet/recordbook.h"

#include "harvest/exportformats.h"
#include "positions/positionrows.h"
#include "support/codepage.h"

#include <cerrno>

namespace gleaner {

namespace {

using xlsx::Column;
using xlsx::ColumnKind;

const std::vector<Column>& recordColumns()
{
    static const std::vector<Column> columns = {
        {"keyword", 18, ColumnKind::Text},  {"engine", 9, ColumnKind::Text},     {"page", 6, ColumnKind::Number},
        {"rank", 6, ColumnKind::Number},    {"title", 40, ColumnKind::Text},     {"page_link", 40, ColumnKind::Text},
        {"address", 50, ColumnKind::Link},  {"harvested_at", 20, ColumnKind::Time},
    };
    return columns;
}

const std::vector<Column>& domainColumns()
{
    static const std::vector<Column> columns = {
        {"domain", 32, ColumnKind::Text},    {"links", 9, ColumnKind::Number},
        {"keywords", 10, ColumnKind::Number}, {"engines", 9, ColumnKind::Number},
        {"best_position", 14, ColumnKind::Number},
    };
    return columns;
}

const std::vector<Column>& positionColumns()
{
    static const std::vector<Column> columns = {
        {"keyword", 18, ColumnKind::Text},   {"engine", 9, ColumnKind::Text},  {"domain", 24, ColumnKind::Text},
        {"position", 10, ColumnKind::Number}, {"address", 50, ColumnKind::Link}, {"previous", 10, ColumnKind::Number},
        {"change", 9, ColumnKind::Text},     {"time", 20, ColumnKind::Time},
    };
    return columns;
}

std::string utf8(std::string_view cp936) { return isAscii(cp936) ? std::string(cp936) : cp936ToUtf8(cp936); }

std::string withCommas(std::int64_t n)
{
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

WorkbookNote linksNote(const xlsx::Sheet& sheet)
{
    return {WorkbookNote::Kind::LinksAsText, sheet.name(), sheet.linkLimit(), {}};
}

void writePositions(xlsx::Workbook& book, const PositionReport& report, std::vector<WorkbookNote>& notes)
{
    xlsx::Sheet& sheet = book.addSheet("排名", positionColumns());
    for (const PositionRow& row : report.rows) {
        sheet.text(0, utf8(row.pair.keyword));
        sheet.text(1, utf8(row.pair.engine));
        sheet.text(2, utf8(row.domain));
        if (row.position)
            sheet.number(3, *row.position);
        sheet.link(4, utf8(row.address));
        if (row.previous)
            sheet.number(5, *row.previous);
        // A number where there is one, so that the column sorts.
        if (row.movement == Movement::Moved)
            sheet.number(6, row.change);
        else
            sheet.text(6, changeText(row));
        sheet.time(7, localTimestamp(row.atMs));
        if (!sheet.endRow())
            break;
    }
    if (sheet.linksRanOut())
        notes.push_back(linksNote(sheet));
}

// Replaces `path` with what `write` makes at the temporary name it is given.
FileReplacement replaceWithWorkbook(const std::string& path,
                                    const std::function<bool(const std::string&, std::string&)>& write)
{
    return replaceFileNamed(path, [&](const std::string& temporary) {
        std::string error;
        return write(temporary, error);
    });
}

} // namespace

std::string noteText(const WorkbookNote& note)
{
    if (note.kind == WorkbookNote::Kind::RecordsGoOn)
        return "the sheet " + note.sheet + " holds " + withCommas(note.count) +
               " records, as many as a sheet may; the rest go on in " + note.next;
    return "the sheet " + note.sheet + " holds " + withCommas(note.count) +
           " links, as many as a sheet may; the addresses after them are plain text";
}

RecordBook::RecordBook(const std::string& path, xlsx::Limits limits) : m_book(path, limits)
{
    m_recordSheets.push_back(&m_book.addSheet("记录", recordColumns()));
}

xlsx::Sheet& RecordBook::recordSheet()
{
    xlsx::Sheet* sheet = m_recordSheets.back();
    if (!sheet->full())
        return *sheet;
    const std::string next = "记录" + std::to_string(m_recordSheets.size() + 1);
    m_notes.push_back({WorkbookNote::Kind::RecordsGoOn, sheet->name(), sheet->rows(), next});
    m_recordSheets.push_back(&m_book.addSheet(next, recordColumns()));
    return *m_recordSheets.back();
}

void RecordBook::add(const LinkRecord& r)
{
    xlsx::Sheet& sheet = recordSheet();
    sheet.text(0, utf8(r.keyword));
    sheet.text(1, utf8(r.engine));
    if (r.page != 0)
        sheet.number(2, r.page);
    if (r.rank != 0)
        sheet.number(3, r.rank);
    sheet.text(4, utf8(r.title));
    sheet.text(5, utf8(r.pageLink));
    sheet.link(6, utf8(r.urlForm()));
    sheet.time(7, r.harvestedAt);
    sheet.endRow();
    m_tally.add(r);
    ++m_records;
}

bool RecordBook::finish(const PositionReport* positions, std::string& error)
{
    for (const xlsx::Sheet* sheet : m_recordSheets)
        if (sheet->linksRanOut())
            m_notes.push_back(linksNote(*sheet));
    xlsx::Sheet& domains = m_book.addSheet("域名", domainColumns());
    for (const DomainRow& row : m_tally.rows(positions)) {
        domains.text(0, utf8(row.domain));
        domains.number(1, static_cast<double>(row.links));
        domains.number(2, static_cast<double>(row.keywords));
        domains.number(3, static_cast<double>(row.engines));
        if (row.best)
            domains.number(4, *row.best);
        if (!domains.endRow())
            break;
    }
    if (positions)
        writePositions(m_book, *positions, m_notes);
    return m_book.close(error);
}

FileReplacement writeRecordWorkbook(const std::string& path, const LinkRecords& records,
                                    const PositionReport* positions, std::vector<WorkbookNote>* notes,
                                    xlsx::Limits limits)
{
    return replaceWithWorkbook(path, [&](const std::string& temporary, std::string& error) {
        RecordBook book(temporary, limits);
        for (const LinkRecord& r : records)
            book.add(r);
        const bool written = book.finish(positions, error);
        if (notes)
            *notes = book.notes();
        return written;
    });
}

FileReplacement writeRecordsFile(const std::string& path, const LinkRecords& records,
                                 const PositionReport* positions, std::vector<WorkbookNote>* notes)
{
    const ExportFormat format = exportFormatFor(path);
    if (format == ExportFormat::Xlsx)
        return writeRecordWorkbook(path, records, positions, notes);
    if (notes)
        notes->clear();
    return replaceFile(path, [&](const ChunkWriter& put) { return writeExport(format, records, put); });
}

FileReplacement writePositionsFile(const std::string& path, const PositionReport& report,
                                   std::vector<WorkbookNote>* notes)
{
    switch (exportFormatFor(path)) {
    case ExportFormat::Xlsx:
        return replaceWithWorkbook(path, [&](const std::string& temporary, std::string& error) {
            xlsx::Workbook book(temporary);
            std::vector<WorkbookNote> said;
            writePositions(book, report, said);
            if (notes)
                *notes = said;
            return book.close(error);
        });
    case ExportFormat::JsonLines:
        return replaceFile(path, positionsJsonLines(report));
    case ExportFormat::Csv:
    case ExportFormat::Text:
        break;
    }
    return replaceFile(path, positionsCsv(report));
}

} // namespace gleaner
