#pragma once

// A run's or a batch's summary as a report shows it: links per engine and per
// keyword, the most frequent domains, result pages per minute over time,
// verification pauses and failures, from the figures the store counted.

#include "positions/positions.h"
#include "store/summary.h"
#include "support/text.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace gleaner {

struct Tally {
    Text name;              // code page 936; empty: not known
    std::int64_t count = 0;
    friend bool operator==(const Tally&, const Tally&) = default;
};

// Result pages per minute, in buckets of equal width from the minute of the
// first page to the minute of the last; a long run has wider buckets, so
// that a chart never has more than kMaxBuckets points.
struct PageTimeline {
    static constexpr std::size_t kMaxBuckets = 240;
    std::int64_t startMinute = 0;     // Unix time in minutes
    std::int32_t bucketMinutes = 1;
    std::int32_t offsetSeconds = 0;   // of the first page's time, for showing local times
    std::vector<std::int64_t> pages;  // pages whose first link fell in each bucket
    double perMinute(std::size_t bucket) const { return static_cast<double>(pages[bucket]) / bucketMinutes; }
};

struct RunReport {
    SummaryScope scope;
    std::int64_t startedMs = 0;
    std::int64_t endedMs = 0;
    std::string origin;
    std::int64_t links = 0;
    std::int64_t pages = 0;
    std::vector<Tally> engines;       // most links first; ties by name
    std::vector<Tally> keywords;
    std::vector<Tally> domains;       // the most frequent hosts, at most the number asked for
    std::int64_t domainCount = 0;     // different hosts in all
    PageTimeline timeline;
    std::int64_t pagesWithoutTime = 0;
    std::int64_t pauseCount = 0;
    std::int64_t pauseMs = 0;         // a pause still open counts up to the end
    std::int64_t openPauses = 0;
    std::vector<SummaryPause> pauses; // in the order they began
    std::vector<SummaryFailure> failures;
    std::vector<AddressFigures> addresses; // a batch's proxy pool, each address's figures
    // The watched domains' positions, when domains are watched; the caller
    // sets them (buildReport does not).
    std::optional<PositionReport> positions;
};

RunReport buildReport(const StoreSummary& summary, std::size_t topDomains = 20);

// A run's or a batch's report from the store at `path`, with the positions
// of the domains `watched` lists (a domain list's text) when it names any,
// for `searches` in their order (empty: each one the scope harvested).
// Nothing, with the reason, when the store cannot be read.
std::optional<RunReport> readRunReport(const std::string& path, SummaryScope scope, const Text& watched,
                                       const std::vector<SearchPair>& searches, std::string& error);

// "2026-12-12T16:40:05+08:00" (or "...Z", or without seconds' fraction) as
// Unix seconds, with the offset it was written in; nothing when it is not
// such a time.
std::optional<std::int64_t> parseTimestamp(std::string_view iso, std::int32_t* offsetSeconds = nullptr);

// The host of a site or address as a report shows it: lower case, without
// user name, port and trailing dot.
Text domainOfSite(std::string_view site);

} // namespace gleaner
