#pragma once

// The figures of a run's or a batch's summary, read from the store by SQL
// aggregates over its indexes: the links of each page (so of each engine and
// keyword), the links of each site, the verification pauses and the failed
// pairs. Every link harvested counts, also those a later clear took off the
// list: the summary tells what the harvest did, not what its list holds.

#include "store/addressfigures.h"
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

struct SummaryScope {
    enum class Kind { Run, Batch };
    Kind kind = Kind::Run;
    std::int64_t id = 0;
};

// One result page: the links harvested from it and when its first one was.
struct SummaryPage {
    Text engine;            // empty when unknown (an imported journal)
    Text keyword;
    std::int32_t page = 0;
    std::int64_t links = 0;
    std::string firstAt;    // ISO 8601 with its offset; empty when unknown
};

// The links whose addresses start with `site` (scheme and host, cut as the
// domain-only option cuts them).
struct SummarySite {
    Text site;
    std::int64_t links = 0;
};

struct SummaryPause {
    std::int64_t startedMs = 0;
    std::int64_t endedMs = 0; // 0 while still waiting
    Text engine;
    Text keyword;
    std::int32_t page = 0;
};

struct SummaryFailure {
    Text keyword;
    Text engine;
    Text reason;
};

struct StoreSummary {
    SummaryScope scope;
    std::int64_t startedMs = 0;
    std::int64_t endedMs = 0;  // its end, or its last write when it has none
    std::string origin;        // a run's origin ("window", "command", ...) or a batch's source
    std::vector<SummaryPage> pages;
    std::vector<SummarySite> sites;
    std::vector<SummaryPause> pauses;
    std::vector<SummaryFailure> failures;
    // A batch's: what each address of its proxy pool did, over its runs.
    std::vector<AddressFigures> addresses;
};

// Nothing, with the reason in `error`, when the run or batch is not in the
// store or the store cannot be read. A store made before pauses were kept
// gives a summary without pauses.
std::optional<StoreSummary> readSummary(sqlite::Database& db, SummaryScope scope, sqlite::Error& error);

// The same from the store at `path`, opened for reading only.
std::optional<StoreSummary> readSummary(const std::string& path, SummaryScope scope, std::string& error);

// The SQL of the two aggregates over a scope's links (pages, sites), each
// with one parameter, the run's or the batch's id: for checking that they
// read from their indexes.
std::vector<std::string> summaryAggregates(SummaryScope::Kind kind);

} // namespace gleaner
