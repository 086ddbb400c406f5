#pragma once

// Where each watched domain stands for each search (a keyword on an engine)
// of a harvest, against the latest earlier harvest of the same search: the
// place of the first result under the domain, counted over the search's
// result pages in order with every result they showed, whatever the filters
// and de-duplication left out of the list. Drawn from every harvest the
// store keeps, which also gives each domain's history.

#include "filters/domainfilter.h"
#include "support/text.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gleaner {

class ResultVisitor;

// A search: a keyword on an engine (its name).
struct SearchPair {
    Text keyword;
    Text engine;
    friend bool operator==(const SearchPair&, const SearchPair&) = default;
};

// Which harvest of each search the positions are of.
struct PositionScope {
    enum class Kind {
        Batch,  // the batch `id`
        Run,    // the run `id`, for its searches outside batches
        Latest, // the latest harvest of each search
    };
    Kind kind = Kind::Latest;
    std::int64_t id = 0;
    // The searches to tell, in this order; empty: each one the scope
    // harvested (for Latest, every one in the store), in the order of their
    // harvests. A search the scope did not harvest has no rows.
    std::vector<SearchPair> pairs;
    // Whether to give each domain's history as well (for charts).
    bool history = true;
};

// How a domain moved since the latest earlier harvest of its search.
enum class Movement {
    None,  // missed both times (or, with no earlier harvest, missed now)
    Moved, // found both times: `change` places up (negative: down)
    New,   // found now, not before (or no earlier harvest)
    Lost,  // found before, not now
};

struct PositionRow {
    SearchPair pair;
    Text domain;                          // as the watch list writes it
    std::optional<std::int32_t> position; // empty: not found
    Text address;                         // of the result there, as the exports write addresses
    std::optional<std::int32_t> previous;
    Movement movement = Movement::None;
    std::int32_t change = 0;              // previous - position, for Moved
    std::int64_t atMs = 0;                // when the search's first page of this harvest was collected
    friend bool operator==(const PositionRow&, const PositionRow&) = default;
};

struct PositionCounts {
    std::int64_t improved = 0;
    std::int64_t declined = 0;
    std::int64_t stable = 0;
    std::int64_t found = 0; // new
    std::int64_t lost = 0;
    friend bool operator==(const PositionCounts&, const PositionCounts&) = default;
};

// One harvest of a search in a domain's history.
struct PositionPoint {
    std::int64_t atMs = 0;
    std::optional<std::int32_t> position;
    friend bool operator==(const PositionPoint&, const PositionPoint&) = default;
};

// A domain on a search, over every harvest of the search the store keeps,
// oldest first.
struct PositionHistory {
    std::size_t domain = 0; // in PositionReport::domains
    SearchPair pair;
    std::vector<PositionPoint> points;
};

// Where each result of a search's harvest stood: its pages, each with how
// many results it showed and the ranks of those the store knows.
struct SearchPages {
    struct Page {
        std::int32_t page = 0;
        std::int32_t results = 0;         // as many as showed, or as ranks are known
        std::vector<std::int32_t> ranks;  // sorted, each once
    };
    std::vector<Page> pages;              // sorted by page
    // The place of the result at `rank` of `page`, counting every result of
    // the pages before it; nothing when the page is not known.
    std::optional<std::int32_t> position(std::int32_t page, std::int32_t rank) const;
};

struct PositionReport {
    std::vector<Text> domains;              // the watch list's, in its order
    std::vector<PositionRow> rows;          // search by search, each with every domain in order
    PositionCounts counts;
    std::vector<PositionHistory> history;   // each row's domain and search, when the scope asks
    // The pages of each reported search's harvest, in the order of `pairs`.
    std::vector<SearchPair> pairs;
    std::vector<SearchPages> pages;
};

// Computes the report from what `feed` hands the visitor it is given (the
// store's results, see readResults); the watch list must not be empty.
PositionReport computePositions(const DomainList& watched, const PositionScope& scope,
                                const std::function<bool(ResultVisitor&)>& feed);

// The same from the store at `path`. Nothing, with the reason (UTF-8), when
// the store cannot be read.
std::optional<PositionReport> readPositions(const std::string& path, const DomainList& watched,
                                            const PositionScope& scope, std::string& error);

// "3 improved, 1 declined, 20 stable, 2 new, 1 lost".
std::string countsText(const PositionCounts& counts);

// What a chart of one domain's position over time draws, in the report and
// in the window alike: at most kChartLines searches, those where the domain
// stands best in their latest harvest first (those that missed it last),
// each in its colour (RGB), and how many searches are left out.
inline constexpr std::size_t kChartLines = 8;
// Far enough apart to tell eight lines by.
inline constexpr std::uint32_t kChartColours[kChartLines] = {0x3b7dd8, 0xd8603b, 0x2e9d5b, 0x9b59b6,
                                                             0xc9a227, 0x17a2b8, 0xe83e8c, 0x6c757d};
struct ChartLines {
    std::vector<const PositionHistory*> lines; // into the report
    std::size_t hidden = 0;
};
ChartLines chartLines(const PositionReport& report, std::size_t domain);

} // namespace gleaner
