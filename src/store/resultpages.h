#pragma once

// Result pages as the store keeps them: each page a search harvested, how
// many results it showed, and the results the list did not take. The writer
// records them with the run's other changes, inside its transaction.

#include "harvest/resultpage.h"

#include <cstdint>

namespace gleaner {

namespace sqlite {
class Database;
struct Error;
} // namespace sqlite

// `batch` 0: not in a batch.
bool recordResultPage(sqlite::Database& db, std::int64_t run, std::int64_t batch, std::int32_t pair,
                      const ResultPage& page, std::int64_t atMs, sqlite::Error& error);

} // namespace gleaner
