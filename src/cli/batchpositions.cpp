/*
 * Reads and reports watched-domain positions for a local batch run from the command line.
 * localBatchPositions builds a batch-scoped query from the pairs, through searchesOf, and from the
 * watch list. It reports failure on standard error and returns nothing. The report it gives then
 * feeds writePositionsOutput and tellPositionCounts, and the notes from a workbook write go to
 * tellWorkbookNotes.
 */
#include "cli/batchpositions.h"

#include "search/engines.h"

#include <cstdio>

namespace gleaner {

Text watchedDomains(const CommandOptions& options, const std::optional<BatchSettings>& stored)
{
    // A given --watch wins over a kept list even when it is empty. With no stored settings, the
    // command line's list is used whether it was given or not.
    if (options.watchGiven || !stored)
        return options.batch.watch;
    return stored->watch;
}

std::vector<SearchPair> searchesOf(const std::vector<BatchPair>& pairs)
{
    std::vector<SearchPair> out;
    out.reserve(pairs.size());
    for (const BatchPair& p : pairs)
        out.push_back(SearchPair{p.keyword, Text(engines::nameOf(p.engine))});
    return out;
}

std::optional<PositionReport> localBatchPositions(const std::string& storePath, std::int64_t batch,
                                                  const std::vector<BatchPair>& pairs, const Text& watch,
                                                  bool history)
{
    // 0 is the handle of a batch that never began in the store, so there is nothing to read.
    if (batch == 0) {
        std::fprintf(stderr, "gleaner: no positions: the batch is not in the store\n");
        return std::nullopt;
    }
    std::string error;
    std::optional<PositionReport> report =
        readPositions(storePath, DomainList::fromFile(watch),
                      PositionScope{PositionScope::Kind::Batch, batch, searchesOf(pairs), history}, error);
    if (!report)
        std::fprintf(stderr, "gleaner: no positions: cannot read the store %s\n", error.c_str());
    return report;
}

bool writePositionsOutput(const CommandOptions& options, const PositionReport& report)
{
    // No --positions means there is nothing to write, and that counts as success.
    if (options.positions.empty())
        return true;
    std::vector<WorkbookNote> notes;
    const FileReplacement written = writePositionsFile(options.positions, report, &notes);
    // Any stage short of Done is reported through failureReason and gives false. Notes are only
    // told after a write that completed.
    if (written.stage != FileReplacement::Stage::Done) {
        std::fprintf(stderr, "gleaner: cannot write the positions %s: %s\n", options.positions.c_str(),
                     failureReason(written).c_str());
        return false;
    }
    tellWorkbookNotes(options.positions, notes);
    return true;
}

void tellPositionCounts(const PositionReport& report)
{
    std::fprintf(stderr, "gleaner: positions: %s\n", countsText(report.counts).c_str());
    std::fflush(stderr);
}

void tellWorkbookNotes(const std::string& path, const std::vector<WorkbookNote>& notes)
{
    for (const WorkbookNote& note : notes)
        std::fprintf(stderr, "gleaner: %s: %s\n", path.c_str(), noteText(note).c_str());
    std::fflush(stderr);
}

} // namespace gleaner
