#pragma once

// Which stored batch the command line goes on with, and how: by --resume
// (its id, or the output it writes), or by its name; and the export of a
// named batch without harvesting. Each says on standard error what it
// chose, or why nothing fits.

#include "batch/runend.h"
#include "cli/commandline.h"
#include "store/harveststore.h"

#include <optional>
#include <string>

namespace gleaner {

// Tells which of the options given the batch going on does not take: it
// runs with its own. `how` is what made it go on ("--resume", "--batch");
// a worker's pauses and turns are its own.
void nameIgnoredOptions(const CommandOptions& options, const BatchSettings& stored, const char* how,
                        bool worker = false);

// A stored batch in a line: its id, when it started, its keywords, engines
// and output.
std::string describeBatch(const StoredBatch& batch);

// Which batch --resume goes on with: the one given by id, or else the one
// that writes to the output given. A batch kept before outputs were is
// taken only when it is the only one. With none that fits, the unfinished
// batches are listed and nothing starts.
RunEnd chooseResumed(HarvestStore& store, const CommandOptions& options, std::optional<StoredBatch>& chosen);

// A local batch given by its name: the one the store keeps under it goes on
// (given again with its keywords, engines, pages and options, or with none
// of them), one with other content is refused, and none there is a new
// batch when --keywords defines it.
RunEnd chooseNamed(HarvestStore& store, const CommandOptions& options, std::optional<StoredBatch>& chosen);

// Writes the records a local batch harvested, in the batch's order, and
// harvests nothing; the file keeps what it held when that fails.
RunEnd exportNamed(HarvestStore& store, const CommandOptions& options, const StoredBatch& batch);

} // namespace gleaner
