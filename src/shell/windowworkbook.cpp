#include "shell/windowworkbook.h"

#include "positions/positions.h"
#include "session/qtext.h"
#include "spreadsheet/recordbook.h"
#include "store/harveststore.h"
#include "workbench/usersettings.h"

#include <set>

namespace gleaner {

namespace {

QString noteShown(const WorkbookNote& note)
{
    const QString sheet = QString::fromStdString(note.sheet);
    if (note.kind == WorkbookNote::Kind::RecordsGoOn)
        return QStringLiteral("工作表 %1 已满 (%2 条),其余在 %3").arg(sheet).arg(note.count).arg(QString::fromStdString(note.next));
    return QStringLiteral("工作表 %1 最多容纳 %2 个链接,其后的网址为纯文本").arg(sheet).arg(note.count);
}

} // namespace

WorkbookWriter windowWorkbookWriter(HarvestStore* store)
{
    return [store](const std::string& path, const LinkRecords& records, Text& note) {
        std::optional<PositionReport> positions;
        const DomainList watched = DomainList::fromFile(fromQString(UserSettings::batch().watch));
        if (store && !watched.empty()) {
            // The list's searches, in the order it first shows them.
            std::vector<SearchPair> searches;
            std::set<std::pair<Text, Text>> seen;
            for (const LinkRecord& r : records)
                if (!r.engine.empty() && r.page > 0 && seen.emplace(r.keyword, r.engine).second)
                    searches.push_back(SearchPair{r.keyword, r.engine});
            store->writer().flush();
            std::string error;
            positions = readPositions(store->path(), watched,
                                      PositionScope{PositionScope::Kind::Latest, 0, searches, false}, error);
        }
        std::vector<WorkbookNote> notes;
        const FileReplacement written = writeRecordWorkbook(path, records, positions ? &*positions : nullptr, &notes);
        QStringList said;
        for (const WorkbookNote& n : notes)
            said << noteShown(n);
        note = fromQString(said.join(QStringLiteral("; ")));
        return written;
    };
}

} // namespace gleaner
