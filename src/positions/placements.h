#pragma once

// The domains of a list of records, each with its links, the keywords and
// engines it was found for, and the best place it held on a search's result
// pages. A place counts the pages before it as the store knows them when a
// position report gives them, else as the records themselves show them
// (the highest rank of each page, which misses results the list left out).

#include "harvest/record.h"
#include "positions/positions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace gleaner {

struct DomainRow {
    std::string domain; // as reports show hosts
    std::int64_t links = 0;
    std::int64_t keywords = 0;
    std::int64_t engines = 0;
    std::optional<std::int32_t> best;
    friend bool operator==(const DomainRow&, const DomainRow&) = default;
};

class DomainTally final {
public:
    // Records may come in any order, in as many calls as the caller likes.
    void add(const LinkRecord& record);
    // Most links first, then by name. `known`: the pages of the searches it
    // reports, for places that count what the list left out.
    std::vector<DomainRow> rows(const PositionReport* known = nullptr) const;

private:
    struct Host {
        std::int64_t links = 0;
        // The first result of each search under the host: search -> (page, rank).
        std::unordered_map<std::uint32_t, std::pair<std::int32_t, std::int32_t>> firsts;
    };
    std::uint32_t searchOf(const LinkRecord& record);

    std::unordered_map<std::string, Host> m_hosts;
    std::unordered_map<std::string, std::uint32_t> m_searchIds;
    std::vector<SearchPair> m_searches;
    // Each search's pages as the records show them: page -> its ranks.
    std::vector<std::unordered_map<std::int32_t, std::vector<std::int32_t>>> m_ranks;
};

} // namespace gleaner
