#pragma once

// Where a harvested link came from. Every entry of the harvest list carries
// one; an entry brought back from a store that kept only addresses has an
// empty record beside its address.

#include "support/text.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace gleaner {

struct LinkRecord {
    LinkRecord() = default;
    // An address with nothing known of where it came from.
    explicit LinkRecord(Text link) : address(std::move(link)) {}

    Text address;            // what the list shows
    // The address as a valid absolute URL, which the exports carry; empty
    // when it is the address itself, or not known.
    Text url;
    Text keyword;            // the search's keyword as typed; empty for a page opened by hand
    Text engine;             // "Baidu", "Bing", "Soso", "Sougou" or "google"; empty when unknown
    std::int32_t page = 0;   // 1 for a search's first page; 0 when unknown
    std::int32_t rank = 0;   // 1-based place among the page's links; 0 when unknown
    Text title;              // the result's heading as plain text
    Text pageLink;           // the link as the page wrote it
    std::string harvestedAt; // local time, ISO 8601 with its offset; empty when unknown

    // What the exports write as the address.
    const Text& urlForm() const { return url.empty() ? address : url; }
    // Whether anything beside the address is known.
    bool hasOrigin() const { return !harvestedAt.empty(); }
    friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};

// A list of entries. A deque, so that a list of hundreds of thousands grows
// without moving what it holds: the window must not stall while it grows.
using LinkRecords = std::deque<LinkRecord>;

// The local time now as "2026-12-12T16:40:05+08:00".
std::string localTimestamp();
// The same for a Unix time in milliseconds.
std::string localTimestamp(std::int64_t unixMs);

} // namespace gleaner
