#pragma once

// What the command line tells of watched domains: their positions for a
// local batch, the --positions file, the counts that end standard error,
// and what a workbook could not hold as asked.

#include "batch/batch.h"
#include "cli/commandline.h"
#include "positions/positions.h"
#include "spreadsheet/recordbook.h"

#include <optional>
#include <string>
#include <vector>

namespace gleaner {

// The domains a batch of the command line watches: --watch's when given,
// else those the batch kept (`stored`, when it goes on).
Text watchedDomains(const CommandOptions& options, const std::optional<BatchSettings>& stored);

// The searches of a batch in its order.
std::vector<SearchPair> searchesOf(const std::vector<BatchPair>& pairs);

// A local batch's positions (its stored id), from the store at `storePath`,
// with each domain's history when `history` (a report draws it). Nothing,
// and the reason on standard error, when the store cannot be read.
std::optional<PositionReport> localBatchPositions(const std::string& storePath, std::int64_t batch,
                                                  const std::vector<BatchPair>& pairs, const Text& watch,
                                                  bool history);

// Writes --positions FILE when one is given; false, with a message, when
// it cannot be written.
bool writePositionsOutput(const CommandOptions& options, const PositionReport& report);

// "gleaner: positions: 3 improved, ..." on standard error.
void tellPositionCounts(const PositionReport& report);

// Each note of a workbook written to `path`, on standard error.
void tellWorkbookNotes(const std::string& path, const std::vector<WorkbookNote>& notes);

} // namespace gleaner
