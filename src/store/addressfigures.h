#pragma once

// What each address of a proxy pool did in a batch: the result pages it
// brought, the links from them, the verification pages (and refusals by
// status 403 or 429) it met, its pages that failed to load, the time it
// rested, and why it was retired, if it was. Kept with the batch for each
// run of it, so that a continued batch's figures add up.

#include "support/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gleaner {

namespace sqlite {
class Database;
struct Error;
} // namespace sqlite

struct AddressFigures {
    std::string address;           // host and port (UTF-8), never a password
    std::int64_t pages = 0;
    std::int64_t links = 0;
    std::int64_t verifications = 0;
    std::int64_t failures = 0;
    std::int64_t restMs = 0;
    Text retired;                  // why it was retired; empty while it works

    friend bool operator==(const AddressFigures&, const AddressFigures&) = default;
};

// Writes `figures` as this run's of batch `batch` (a stored id), in the
// transaction under way. False, with SQLite's reason, when it cannot.
bool writeAddressFigures(sqlite::Database& db, std::int64_t run, std::int64_t batch, const AddressFigures& figures,
                         sqlite::Error& error);

// Every address's figures of batch `batch`, added up over its runs, in the
// order the addresses were first written; a retirement is the last run's.
// Nothing (and the reason) when they cannot be read; none when the store
// keeps none.
std::optional<std::vector<AddressFigures>> readAddressFigures(sqlite::Database& db, std::int64_t batch,
                                                              sqlite::Error& error);

} // namespace gleaner
