#pragma once

// The local store's batches for people and scripts: --list prints them, one
// a line, and --batch takes the id it shows where no batch has that name.

#include "batch/batch.h"
#include "batch/runend.h"
#include "store/harveststore.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace gleaner {

// A batch's keywords in short: the first three, and how many in all when
// there are more ("alpha, beta, gamma, ... (120 in all)").
std::string keywordsInShort(const BatchSettings& settings);
// Its engines by name, in its order, comma-separated.
std::string enginesOf(const BatchSettings& settings);

// One line of --list, without its line end: id, name, start time, state,
// keywords, engines, pages, records and output, tab-separated. A tab or a
// line end inside a field becomes a space, so that a batch is one line.
std::string batchListLine(const BatchListing& batch);

// Lists the store's batches, oldest first, to `out`; Output when `out`
// cannot be written.
RunEnd listBatches(HarvestStore& store, std::ostream& out);

// The id a --batch NAME of digits alone stands for; nothing for any other name.
std::optional<std::int64_t> batchIdOf(const std::string& name);

} // namespace gleaner
