#pragma once

// Records as a spreadsheet workbook: 记录, the records with the CSV's
// columns, addresses clickable, going on in 记录2, 记录3 ... past the rows a
// sheet holds; 域名, each domain's links, keywords, engines and best
// position; and 排名, the positions, when domains are watched. Written as the
// records come, in constant memory but for the domains' tally.

#include "harvest/fileio.h"
#include "harvest/record.h"
#include "positions/placements.h"
#include "positions/positions.h"
#include "spreadsheet/workbook.h"

#include <optional>
#include <string>
#include <vector>

namespace gleaner {

// What a workbook could not hold as asked.
struct WorkbookNote {
    enum class Kind {
        RecordsGoOn, // `sheet` holds `count` records, the most a sheet may; the rest go on in `next`
        LinksAsText, // `sheet` holds `count` links, the most a sheet may; later addresses are plain text
    };
    Kind kind = Kind::RecordsGoOn;
    std::string sheet;
    std::int64_t count = 0;
    std::string next;
    friend bool operator==(const WorkbookNote&, const WorkbookNote&) = default;
};

// The note in English, for standard error.
std::string noteText(const WorkbookNote& note);

class RecordBook final {
public:
    explicit RecordBook(const std::string& path, xlsx::Limits limits = {});

    void add(const LinkRecord& record);
    // Writes 域名, and 排名 when `positions` are given, and the file. False,
    // with the reason (UTF-8) and errno, when it cannot be written.
    bool finish(const PositionReport* positions, std::string& error);

    std::int64_t records() const { return m_records; }
    // What the workbook could not hold as asked: records going on in a
    // further sheet, addresses as plain text.
    const std::vector<WorkbookNote>& notes() const { return m_notes; }

private:
    xlsx::Sheet& recordSheet();

    xlsx::Workbook m_book;
    std::vector<xlsx::Sheet*> m_recordSheets;
    DomainTally m_tally;
    std::int64_t m_records = 0;
    std::vector<WorkbookNote> m_notes;
};

// Whole files, replaced as replaceFile replaces them: the workbook goes to a
// temporary file in the same folder, which then takes the name. `notes`,
// when given, gets the workbook's notes.
FileReplacement writeRecordWorkbook(const std::string& path, const LinkRecords& records,
                                    const PositionReport* positions, std::vector<WorkbookNote>* notes = nullptr,
                                    xlsx::Limits limits = {});

// Records to a file in the format its name's extension picks: a workbook
// as above, or the bytes of the other export formats.
FileReplacement writeRecordsFile(const std::string& path, const LinkRecords& records,
                                 const PositionReport* positions = nullptr, std::vector<WorkbookNote>* notes = nullptr);

// The positions to the file --positions names: CSV, JSON Lines or a
// workbook of 排名 alone, by its extension (anything else is CSV).
FileReplacement writePositionsFile(const std::string& path, const PositionReport& report,
                                   std::vector<WorkbookNote>* notes = nullptr);

} // namespace gleaner
