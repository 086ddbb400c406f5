/*
 * Tallies link records by shown host. A record with an engine and a positive page and rank also
 * adds its rank to that search's page and updates the host's earliest place in that search; a
 * search is a keyword and engine pair with a dense id. rows() builds each search's page layout,
 * from a known report when it has the pair and otherwise from the ranks seen. It turns each host's
 * earliest place into a position through SearchPages::position, and sorts by links, then by
 * domain.
 */
#include "positions/placements.h"

#include "filters/domainfilter.h"

#include <algorithm>
#include <map>
#include <set>

namespace gleaner {

std::uint32_t DomainTally::searchOf(const LinkRecord& record)
{
    // The NUL separator keeps ("ab","c") and ("a","bc") as separate keys.
    const std::string key = record.keyword + std::string(1, '\0') + record.engine;
    // A new search gets the next index, which is its place in both m_searches and m_ranks.
    const auto [it, added] = m_searchIds.try_emplace(key, static_cast<std::uint32_t>(m_searches.size()));
    if (added) {
        m_searches.push_back(SearchPair{record.keyword, record.engine});
        m_ranks.emplace_back();
    }
    return it->second;
}

void DomainTally::add(const LinkRecord& record)
{
    // Every record counts toward links, including those with no usable placement.
    Host& host = m_hosts[shownHost(record.urlForm())];
    ++host.links;
    if (record.engine.empty() || record.page <= 0 || record.rank <= 0)
        return;
    const std::uint32_t search = searchOf(record);
    m_ranks[search][record.page].push_back(record.rank);
    const std::pair<std::int32_t, std::int32_t> place{record.page, record.rank};
    const auto [first, added] = host.firsts.try_emplace(search, place);
    // Pairs compare page first, then rank: (1,9) comes before (2,1).
    if (!added && place < first->second)
        first->second = place;
}

std::vector<DomainRow> DomainTally::rows(const PositionReport* known) const
{
    // Each search's pages: the store's when the report knows the search,
    // else those the records show.
    std::vector<SearchPages> pages(m_searches.size());
    for (std::size_t i = 0; i < m_searches.size(); ++i) {
        if (known) {
            const auto it = std::find(known->pairs.begin(), known->pairs.end(), m_searches[i]);
            if (it != known->pairs.end()) {
                pages[i] = known->pages[static_cast<std::size_t>(it - known->pairs.begin())];
                continue;
            }
        }
        // Copied into an ordered map so the pages come out sorted by number.
        std::map<std::int32_t, std::vector<std::int32_t>> ordered(m_ranks[i].begin(), m_ranks[i].end());
        for (auto& [number, ranks] : ordered) {
            // For example ranks {3,1,3} on page 2 become {1,3}, so results is 3 and ranks are 1, 2
            // and 3.
            std::sort(ranks.begin(), ranks.end());
            ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
            SearchPages::Page page;
            page.page = number;
            // The highest rank: the results after the last one taken are
            // not known.
            page.results = ranks.empty() ? 0 : ranks.back();
            // Ranks count every result of the page, so a rank is its place.
            for (std::int32_t r = 1; r <= page.results; ++r)
                page.ranks.push_back(r);
            pages[i].pages.push_back(std::move(page));
        }
    }
    std::vector<DomainRow> out;
    out.reserve(m_hosts.size());
    for (const auto& [name, host] : m_hosts) {
        DomainRow row;
        row.domain = name;
        row.links = host.links;
        std::set<Text> keywords, engines;
        for (const auto& [search, place] : host.firsts) {
            keywords.insert(m_searches[search].keyword);
            engines.insert(m_searches[search].engine);
            const std::optional<std::int32_t> at = pages[search].position(place.first, place.second);
            // A place the layout cannot position leaves best unchanged.
            if (at && (!row.best || *at < *row.best))
                row.best = at;
        }
        row.keywords = static_cast<std::int64_t>(keywords.size());
        row.engines = static_cast<std::int64_t>(engines.size());
        out.push_back(std::move(row));
    }
    // Most links first; equal counts fall back to domain order.
    std::sort(out.begin(), out.end(), [](const DomainRow& a, const DomainRow& b) {
        return a.links != b.links ? a.links > b.links : a.domain < b.domain;
    });
    return out;
}

} // namespace gleaner
