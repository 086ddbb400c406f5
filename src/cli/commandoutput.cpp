#include "cli/commandoutput.h"

#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "cli/batchpositions.h"
#include "spreadsheet/recordbook.h"
#include "search/engines.h"

#include <cstdio>
#include <map>

namespace gleaner {

bool CommandOutput::workbook() const { return exportFormatFor(m_path) == ExportFormat::Xlsx; }

bool CommandOutput::write(const LinkRecords& records, const std::vector<BatchPair>& pairs, bool running,
                          const PositionReport* positions)
{
    // A workbook takes far longer to write than the other formats: while
    // the batch runs it is written again only once ten times its last
    // writing has gone by, so that writing it never holds the batch up for
    // more than a tenth of its time. The batch's end always writes it.
    const auto now = std::chrono::steady_clock::now();
    if (running && workbook() && now - m_lastWrite < 10 * m_lastWriteTook)
        return true;
    const LinkRecords ordered = inPairOrder(records, pairs);
    if (m_path == "-")
        return writeStandardOutput(ordered, pairs, running);
    std::vector<WorkbookNote> notes;
    const FileReplacement result = writeRecordsFile(m_path, ordered, positions, &notes);
    m_lastWrite = std::chrono::steady_clock::now();
    m_lastWriteTook = m_lastWrite - now;
    if (result.stage == FileReplacement::Stage::Done) {
        if (!running)
            tellWorkbookNotes(m_path, notes);
        return true;
    }
    if (!m_failed)
        std::fprintf(stderr, "gleaner: cannot write the output %s: %s\n", result.target.c_str(),
                     failureReason(result).c_str());
    m_failed = true;
    return false;
}

bool CommandOutput::writeStandardOutput(const LinkRecords& ordered, const std::vector<BatchPair>& pairs, bool running)
{
    // At the end, whatever is left.
    std::size_t end = ordered.size();
    if (running) {
        std::map<std::pair<Text, Text>, std::size_t> pairIndex;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            pairIndex.emplace(std::pair<Text, Text>(pairs[i].keyword, Text(engines::nameOf(pairs[i].engine))), i);
        std::size_t ended = 0;
        while (ended < pairs.size() && pairSettled(pairs[ended].state))
            ++ended;
        end = std::min(m_written, ordered.size());
        while (end < ordered.size()) {
            const auto it = pairIndex.find({ordered[end].keyword, ordered[end].engine});
            if (it == pairIndex.end() || it->second >= ended)
                break;
            ++end;
        }
    }
    if (end <= m_written)
        return true;
    const LinkRecords fresh(ordered.begin() + static_cast<std::ptrdiff_t>(m_written),
                            ordered.begin() + static_cast<std::ptrdiff_t>(end));
    const std::string bytes = jsonLinesBytes(fresh);
    m_written = end;
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

} // namespace gleaner
