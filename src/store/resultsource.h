#pragma once

// What positions are drawn from: every result page a search harvested and
// every result it showed, taken into a list or left out, of every run and
// batch the store keeps, read in one pass each. Texts come as the store
// keeps them (UTF-8, or the program's own bytes where UTF-8 cannot carry
// them), so that telling searches apart costs no conversion; storeText makes
// the program's text of one.

#include "support/text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace gleaner {

namespace sqlite {
class Database;
struct Error;
} // namespace sqlite

// A stored text: its bytes, and whether they are code page 936 (a blob)
// rather than UTF-8.
struct StoredText {
    std::string_view bytes;
    bool blob = false;
};

// The program's text (code page 936) of a stored one.
Text storeText(StoredText text);

// Harvests are batches (their ids) and runs outside any batch (minus their
// ids): a batch continued over several runs is one harvest.
struct StoredResultPage {
    std::int64_t harvest = 0;
    StoredText keyword;
    std::string_view engine;
    std::int32_t page = 0;
    std::int32_t results = 0;
    std::int64_t atMs = 0;     // when it was collected, Unix time in milliseconds
};

struct StoredResult {
    std::int64_t harvest = 0;
    StoredText keyword;
    std::string_view engine;
    std::int32_t page = 0;
    std::int32_t rank = 0;
    StoredText address;        // empty: it could not be resolved
};

// Views are valid during the call only.
class ResultVisitor {
public:
    virtual ~ResultVisitor() = default;
    // First, every harvest and when it started.
    virtual void harvestStarted(std::int64_t harvest, std::int64_t startedMs) = 0;
    // Then every result page; pages collected before the store kept them
    // (an older version's) have none.
    virtual void resultPage(const StoredResultPage& page) = 0;
    // Then every result of a search, in the list or left out, in no
    // particular order.
    virtual void result(const StoredResult& result) = 0;
};

// One snapshot of the store for all of it. False, with SQLite's reason,
// when it cannot be read.
bool readResults(sqlite::Database& db, ResultVisitor& visitor, sqlite::Error& error);
// The same from the store at `path`, opened for reading only; the reason
// names the file.
bool readResults(const std::string& path, ResultVisitor& visitor, std::string& error);

} // namespace gleaner
