#include "positions/positions.h"

#include "harvest/addressurl.h"
#include "store/resultsource.h"
#include "support/codepage.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <utility>
#include <unordered_map>
#include <unordered_set>

namespace gleaner {

namespace {

constexpr std::int64_t kUnknownTime = std::numeric_limits<std::int64_t>::max();

// A search as the store keeps its texts, looked up without a copy of them.
struct SearchKey {
    std::string_view keyword;
    bool blob;
    std::string_view engine;
    friend bool operator==(const SearchKey&, const SearchKey&) = default;
};

struct StoredSearch {
    std::string keyword;
    bool blob;
    std::string engine;
    SearchKey key() const { return {keyword, blob, engine}; }
};

struct SearchHash {
    using is_transparent = void;
    std::size_t operator()(const SearchKey& k) const
    {
        return std::hash<std::string_view>()(k.keyword) * 31 + std::hash<std::string_view>()(k.engine) + k.blob;
    }
    std::size_t operator()(const StoredSearch& s) const { return (*this)(s.key()); }
};

struct SearchEqual {
    using is_transparent = void;
    static SearchKey keyOf(const SearchKey& k) { return k; }
    static SearchKey keyOf(const StoredSearch& s) { return s.key(); }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const
    {
        return keyOf(a) == keyOf(b);
    }
};

// One harvest of one search.
struct Snapshot {
    std::int64_t harvest = 0;
    std::uint32_t pair = 0;
    std::int64_t atMs = kUnknownTime; // its first page's
    std::int64_t startedMs = 0;       // its harvest's, for harvests of one moment
    bool paged = false;               // the store kept its pages
    bool addresses = false;           // its sightings keep their addresses
    bool sighted = true;              // its results are looked at for the domains
    // Its pages, once gathered: [firstPage, endPage) in the page order.
    std::uint32_t firstPage = 0;
    std::uint32_t endPage = 0;
    // Its last page cell and its last sighting: chains that spare a table
    // of every page and a place for every domain in every harvest.
    std::uint32_t lastCell = UINT32_MAX;
    std::uint32_t lastSighting = UINT32_MAX;
};

// A page of a harvest of a search: the results it showed, and the ranks the
// store knows, as bits (ranks up to 128, which is nearly every page) and a
// list past them.
struct PageCell {
    std::uint32_t snapshot = 0;
    std::uint32_t otherOfSnapshot = UINT32_MAX; // the harvest's page cell made before it
    std::int32_t page = 0;
    std::int32_t results = 0;
    std::uint64_t bits[2] = {0, 0};
    std::unique_ptr<std::vector<std::int32_t>> beyond; // made for the first rank past 128

    void add(std::int32_t rank)
    {
        if (rank >= 1 && rank <= 128) {
            bits[(rank - 1) / 64] |= std::uint64_t{1} << ((rank - 1) % 64);
            return;
        }
        if (!beyond)
            beyond = std::make_unique<std::vector<std::int32_t>>();
        if (std::find(beyond->begin(), beyond->end(), rank) == beyond->end())
            beyond->push_back(rank);
    }
    // The known ranks up to `rank`, each once.
    std::int32_t upTo(std::int32_t rank) const
    {
        std::int32_t n = 0;
        for (int word = 0; word < 2; ++word) {
            const int first = word * 64 + 1;
            if (rank < first)
                break;
            const int bitsIn = std::min(64, rank - first + 1);
            const std::uint64_t mask = bitsIn == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bitsIn) - 1;
            n += std::popcount(bits[word] & mask);
        }
        if (beyond)
            n += static_cast<std::int32_t>(
                std::count_if(beyond->begin(), beyond->end(), [rank](std::int32_t r) { return r <= rank; }));
        return n;
    }
    std::int32_t size() const { return std::max(results, upTo(std::numeric_limits<std::int32_t>::max())); }
};

// The first result under a domain in one harvest of a search.
struct Sighting {
    std::uint32_t other = UINT32_MAX; // the harvest's sighting made before it
    std::uint16_t domain = 0;
    bool blob = false;
    std::int32_t page = 0;
    std::int32_t rank = 0;
    std::uint32_t addressAt = 0; // in the collector's addresses
    std::uint32_t addressSize = 0;
};

bool inScope(const PositionScope& scope, std::int64_t harvest)
{
    switch (scope.kind) {
    case PositionScope::Kind::Batch:
        return harvest == scope.id;
    case PositionScope::Kind::Run:
        return harvest == -scope.id;
    case PositionScope::Kind::Latest:
        return true;
    }
    return false;
}

std::string pairKey(const SearchPair& pair) { return pair.keyword + std::string(1, '\0') + pair.engine; }

// Harvests of searches by (harvest, search): one flat table, probed in
// place, since a store holds as many of them as it holds pages.
class HarvestIndex {
public:
    static constexpr std::uint32_t kAbsent = UINT32_MAX;

    // The value under the key, or kAbsent.
    std::uint32_t find(std::int64_t harvest, std::uint32_t pair) const
    {
        if (m_slots.empty())
            return kAbsent;
        for (std::size_t i = slotOf(harvest, pair);; i = (i + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[i];
            if (slot.value == kAbsent || (slot.harvest == harvest && slot.pair == pair))
                return slot.value;
        }
    }

    void insert(std::int64_t harvest, std::uint32_t pair, std::uint32_t value)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        std::size_t i = slotOf(harvest, pair);
        while (m_slots[i].value != kAbsent)
            i = (i + 1) & (m_slots.size() - 1);
        m_slots[i] = Slot{harvest, pair, value};
        ++m_used;
    }

private:
    struct Slot {
        std::int64_t harvest = 0;
        std::uint32_t pair = 0;
        std::uint32_t value = kAbsent;
    };

    std::size_t slotOf(std::int64_t harvest, std::uint32_t pair) const
    {
        std::uint64_t h = static_cast<std::uint64_t>(harvest) * 0x9E3779B97F4A7C15ull ^ pair;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h) & (m_slots.size() - 1);
    }

    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
        m_used = 0;
        for (const Slot& slot : old)
            if (slot.value != kAbsent)
                insert(slot.harvest, slot.pair, slot.value);
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

// Gathers, for each harvest of each search, its pages and the first result
// under each watched domain, in flat tables: a store of a million results
// costs no allocation per result. Results of one page mostly come
// together: the page of the last row is looked up once.
class Collector final : public ResultVisitor {
public:
    // The addresses of the scope's harvests are kept; the others give only
    // places.
    Collector(const DomainList& watched, const PositionScope& scope) : m_watched(watched), m_scope(scope) {}

    void harvestStarted(std::int64_t harvest, std::int64_t startedMs) override { m_started[harvest] = startedMs; }

    void resultPage(const StoredResultPage& stored) override
    {
        PageCell& page = pageOf(stored.harvest, stored.keyword, stored.engine, stored.page);
        page.results = std::max(page.results, stored.results);
        Snapshot& s = m_snapshots[page.snapshot];
        s.atMs = std::min(s.atMs, stored.atMs);
        s.paged = true;
        m_firstPageMs = std::min(m_firstPageMs, stored.atMs);
    }

    void result(const StoredResult& stored) override
    {
        if (!m_decided)
            decideSightings();
        PageCell& page = pageOf(stored.harvest, stored.keyword, stored.engine, stored.page);
        page.add(stored.rank);
        if (stored.address.bytes.empty() || !m_snapshots[page.snapshot].sighted)
            return;
        m_found.clear();
        m_watched.covering(stored.address.bytes, m_found);
        const std::uint32_t snapshot = page.snapshot;
        for (const std::uint32_t domain : m_found) {
            Sighting* seen = sightingOf(snapshot, domain);
            if (seen && std::tie(seen->page, seen->rank) <= std::tie(stored.page, stored.rank))
                continue;
            if (!seen) {
                seen = &m_sightings.emplace_back();
                seen->domain = static_cast<std::uint16_t>(domain);
                seen->other = m_snapshots[snapshot].lastSighting;
                m_snapshots[snapshot].lastSighting = static_cast<std::uint32_t>(m_sightings.size() - 1);
            }
            Sighting& known = *seen;
            known.page = stored.page;
            known.rank = stored.rank;
            known.blob = stored.address.blob;
            if (m_snapshots[snapshot].addresses) {
                known.addressAt = static_cast<std::uint32_t>(m_addresses.size());
                known.addressSize = static_cast<std::uint32_t>(stored.address.bytes.size());
                m_addresses.append(stored.address.bytes);
            }
        }
    }

    // Puts each harvest's pages in order and drops harvests that are copies
    // of a list brought back into a later run.
    void finish()
    {
        // Each harvest's pages from its chain, newest first, turned round:
        // pages are mostly read in order, so the sort has little to do.
        m_order.clear();
        m_order.reserve(m_pages.size());
        const auto byPage = [this](std::uint32_t a, std::uint32_t b) { return m_pages[a].page < m_pages[b].page; };
        for (Snapshot& s : m_snapshots) {
            s.firstPage = static_cast<std::uint32_t>(m_order.size());
            for (std::uint32_t cell = s.lastCell; cell != UINT32_MAX; cell = m_pages[cell].otherOfSnapshot)
                m_order.push_back(cell);
            s.endPage = static_cast<std::uint32_t>(m_order.size());
            const auto begin = m_order.begin() + s.firstPage, end = m_order.end();
            std::reverse(begin, end);
            if (!std::is_sorted(begin, end, byPage))
                std::sort(begin, end, byPage);
        }
        for (Snapshot& s : m_snapshots) {
            const auto started = m_started.find(s.harvest);
            s.startedMs = started != m_started.end() ? started->second : 0;
            if (s.atMs == kUnknownTime)
                s.atMs = s.startedMs;
        }
        m_byPair.assign(m_pairs.size(), {});
        for (std::size_t i = 0; i < m_snapshots.size(); ++i) {
            const Snapshot& s = m_snapshots[i];
            // Since the store keeps each page a search showed, a harvest
            // without pages is a list brought back into a later run, not a
            // harvest of its own.
            if (!s.paged && s.atMs >= m_firstPageMs)
                continue;
            m_byPair[s.pair].push_back(static_cast<std::uint32_t>(i));
        }
        for (std::vector<std::uint32_t>& list : m_byPair)
            std::sort(list.begin(), list.end(), [this](std::uint32_t a, std::uint32_t b) { return before(a, b); });
    }

    const std::vector<SearchPair>& pairs() const { return m_pairs; }
    const Snapshot& snapshot(std::uint32_t index) const { return m_snapshots[index]; }
    // The harvests of a search, oldest first.
    const std::vector<std::uint32_t>& harvestsOf(std::uint32_t pair) const { return m_byPair[pair]; }

    // Where each domain first stood in a harvest, by its place in the list.
    void positions(std::uint32_t snapshot, std::vector<std::optional<std::int32_t>>& out) const
    {
        out.assign(m_watched.names().size(), std::nullopt);
        const Snapshot& s = m_snapshots[snapshot];
        for (std::uint32_t i = s.lastSighting; i != UINT32_MAX; i = m_sightings[i].other) {
            const Sighting& seen = m_sightings[i];
            std::int32_t before = 0;
            for (std::uint32_t p = s.firstPage; p < s.endPage; ++p) {
                const PageCell& page = m_pages[m_order[p]];
                if (page.page == seen.page) {
                    out[seen.domain] = before + page.upTo(seen.rank);
                    break;
                }
                before += page.size();
            }
        }
    }

    // The address of a harvest's first result under a domain, as the store
    // keeps it; empty when not kept.
    Text address(std::uint32_t snapshot, std::uint32_t domain) const
    {
        const Sighting* found = sightingOf(snapshot, domain);
        if (!found || found->addressSize == 0)
            return {};
        const Sighting& seen = *found;
        return storeText(StoredText{std::string_view(m_addresses).substr(seen.addressAt, seen.addressSize), seen.blob});
    }

    // A harvest's pages as a report gives them.
    SearchPages pagesOf(std::uint32_t snapshot) const
    {
        SearchPages out;
        const Snapshot& s = m_snapshots[snapshot];
        for (std::uint32_t i = s.firstPage; i < s.endPage; ++i) {
            const PageCell& cell = m_pages[m_order[i]];
            SearchPages::Page& page = out.pages.emplace_back();
            page.page = cell.page;
            page.results = cell.size();
            for (std::int32_t r = 1; r <= 128; ++r)
                if (cell.bits[(r - 1) / 64] >> ((r - 1) % 64) & 1)
                    page.ranks.push_back(r);
            if (cell.beyond)
                page.ranks.insert(page.ranks.end(), cell.beyond->begin(), cell.beyond->end());
            std::sort(page.ranks.begin(), page.ranks.end());
        }
        return out;
    }

private:
    // Once every page is known (results come after them), which harvests
    // need their results matched against the domains: without a history
    // asked for, a search's harvest in the scope and the one before it;
    // searches the scope does not ask for, none. A harvest the store kept
    // no page of (an older version's) is always looked at.
    void decideSightings()
    {
        m_decided = true;
        if (m_scope.history && m_scope.pairs.empty())
            return;
        std::vector<char> wanted(m_pairs.size(), 1);
        if (!m_scope.pairs.empty()) {
            std::unordered_set<std::string> asked;
            for (const SearchPair& pair : m_scope.pairs)
                asked.insert(pairKey(pair));
            for (std::size_t i = 0; i < m_pairs.size(); ++i)
                wanted[i] = asked.contains(pairKey(m_pairs[i]));
        }
        std::vector<std::vector<std::uint32_t>> byPair(m_pairs.size());
        for (std::uint32_t i = 0; i < m_snapshots.size(); ++i) {
            Snapshot& s = m_snapshots[i];
            s.sighted = wanted[s.pair] && m_scope.history;
            const auto started = m_started.find(s.harvest);
            s.startedMs = started != m_started.end() ? started->second : 0;
            byPair[s.pair].push_back(i);
        }
        if (m_scope.history)
            return;
        for (std::size_t pair = 0; pair < byPair.size(); ++pair) {
            std::vector<std::uint32_t>& list = byPair[pair];
            if (!wanted[pair] || list.empty())
                continue;
            std::sort(list.begin(), list.end(), [this](std::uint32_t a, std::uint32_t b) { return before(a, b); });
            for (std::size_t i = list.size(); i-- > 0;) {
                if (!inScope(m_scope, m_snapshots[list[i]].harvest))
                    continue;
                m_snapshots[list[i]].sighted = true;
                if (i > 0)
                    m_snapshots[list[i - 1]].sighted = true;
                break;
            }
        }
    }

    // The order of a search's harvests: by their first page, then by when
    // they began, then by id.
    bool before(std::uint32_t a, std::uint32_t b) const
    {
        const Snapshot& x = m_snapshots[a];
        const Snapshot& y = m_snapshots[b];
        return std::tie(x.atMs, x.startedMs, x.harvest) < std::tie(y.atMs, y.startedMs, y.harvest);
    }

    const Sighting* sightingOf(std::uint32_t snapshot, std::uint32_t domain) const
    {
        for (std::uint32_t i = m_snapshots[snapshot].lastSighting; i != UINT32_MAX; i = m_sightings[i].other)
            if (m_sightings[i].domain == domain)
                return &m_sightings[i];
        return nullptr;
    }
    Sighting* sightingOf(std::uint32_t snapshot, std::uint32_t domain)
    {
        return const_cast<Sighting*>(std::as_const(*this).sightingOf(snapshot, domain));
    }

    PageCell& pageOf(std::int64_t harvest, StoredText keyword, std::string_view engine, std::int32_t number)
    {
        if (m_lastPage != kNone && number == m_lastNumber && harvest == m_lastHarvest && keyword.blob == m_lastBlob &&
            keyword.bytes == m_lastKeyword && engine == m_lastEngine)
            return m_pages[m_lastPage];
        const std::uint32_t snapshot = snapshotOf(harvest, keyword, engine);
        // A harvest has a few pages: its own chain of them is searched.
        std::uint32_t cell = m_snapshots[snapshot].lastCell;
        while (cell != UINT32_MAX && m_pages[cell].page != number)
            cell = m_pages[cell].otherOfSnapshot;
        if (cell == UINT32_MAX) {
            cell = static_cast<std::uint32_t>(m_pages.size());
            PageCell& page = m_pages.emplace_back();
            page.snapshot = snapshot;
            page.page = number;
            page.otherOfSnapshot = m_snapshots[snapshot].lastCell;
            m_snapshots[snapshot].lastCell = cell;
        }
        m_lastPage = cell;
        m_lastNumber = number;
        m_lastHarvest = harvest;
        m_lastBlob = keyword.blob;
        m_lastKeyword.assign(keyword.bytes);
        m_lastEngine.assign(engine);
        return m_pages[m_lastPage];
    }

    std::uint32_t snapshotOf(std::int64_t harvest, StoredText keyword, std::string_view engine)
    {
        const SearchKey key{keyword.bytes, keyword.blob, engine};
        auto pair = m_pairIds.find(key);
        if (pair == m_pairIds.end()) {
            pair = m_pairIds
                       .emplace(StoredSearch{std::string(keyword.bytes), keyword.blob, std::string(engine)},
                                static_cast<std::uint32_t>(m_pairs.size()))
                       .first;
            m_pairs.push_back(SearchPair{storeText(keyword), Text(engine)});
        }
        std::uint32_t found = m_harvests.find(harvest, pair->second);
        if (found == HarvestIndex::kAbsent) {
            found = static_cast<std::uint32_t>(m_snapshots.size());
            Snapshot& s = m_snapshots.emplace_back();
            s.harvest = harvest;
            s.pair = pair->second;
            s.addresses = inScope(m_scope, harvest);
            m_harvests.insert(harvest, pair->second, found);
        }
        return found;
    }

    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    const DomainList& m_watched;
    const PositionScope& m_scope;
    bool m_decided = false; // which harvests are looked at for the domains
    std::unordered_map<std::int64_t, std::int64_t> m_started;
    std::unordered_map<StoredSearch, std::uint32_t, SearchHash, SearchEqual> m_pairIds;
    std::vector<SearchPair> m_pairs;
    HarvestIndex m_harvests;
    std::vector<Snapshot> m_snapshots;
    std::vector<Sighting> m_sightings;
    std::string m_addresses;
    std::vector<PageCell> m_pages;
    std::vector<std::uint32_t> m_order; // the pages by harvest, then page
    std::vector<std::vector<std::uint32_t>> m_byPair;
    std::int64_t m_firstPageMs = kUnknownTime;
    std::vector<std::uint32_t> m_found;
    std::uint32_t m_lastPage = kNone;
    std::int32_t m_lastNumber = 0;
    std::int64_t m_lastHarvest = 0;
    bool m_lastBlob = false;
    std::string m_lastKeyword;
    std::string m_lastEngine;
};

} // namespace

std::optional<std::int32_t> SearchPages::position(std::int32_t page, std::int32_t rank) const
{
    std::int32_t before = 0;
    for (const Page& p : pages) {
        if (p.page == page) {
            const auto place = std::upper_bound(p.ranks.begin(), p.ranks.end(), rank) - p.ranks.begin();
            return before + static_cast<std::int32_t>(place);
        }
        before += p.results;
    }
    return std::nullopt;
}

PositionReport computePositions(const DomainList& watched, const PositionScope& scope,
                                const std::function<bool(ResultVisitor&)>& feed)
{
    PositionReport report;
    for (const std::string& name : watched.names())
        report.domains.push_back(utf8ToCp936(name, Unmappable::Keep));
    Collector collector(watched, scope);
    if (!feed(collector))
        return report;
    collector.finish();

    // Each search's harvest in the scope: the latest of them, and the one
    // before it of any harvest.
    struct Told {
        std::uint32_t pair;
        std::size_t place; // in the search's harvests
    };
    std::vector<Told> told;
    const auto current = [&](std::uint32_t pair) -> std::optional<std::size_t> {
        const std::vector<std::uint32_t>& harvests = collector.harvestsOf(pair);
        for (std::size_t i = harvests.size(); i-- > 0;)
            if (inScope(scope, collector.snapshot(harvests[i]).harvest))
                return i;
        return std::nullopt;
    };
    if (!scope.pairs.empty()) {
        std::unordered_map<std::string, std::uint32_t> ids;
        for (std::uint32_t i = 0; i < collector.pairs().size(); ++i)
            ids.emplace(pairKey(collector.pairs()[i]), i);
        for (const SearchPair& pair : scope.pairs) {
            const auto id = ids.find(pairKey(pair));
            if (id == ids.end())
                continue;
            if (const std::optional<std::size_t> place = current(id->second))
                told.push_back({id->second, *place});
        }
    } else {
        for (std::uint32_t pair = 0; pair < collector.pairs().size(); ++pair)
            if (const std::optional<std::size_t> place = current(pair))
                told.push_back({pair, *place});
        std::stable_sort(told.begin(), told.end(), [&](const Told& a, const Told& b) {
            return collector.snapshot(collector.harvestsOf(a.pair)[a.place]).atMs <
                   collector.snapshot(collector.harvestsOf(b.pair)[b.place]).atMs;
        });
    }

    std::vector<std::optional<std::int32_t>> places, earlier;
    if (scope.history)
        report.history.reserve(told.size() * report.domains.size());
    for (const Told& t : told) {
        const std::vector<std::uint32_t>& harvests = collector.harvestsOf(t.pair);
        const std::uint32_t now = harvests[t.place];
        const std::optional<std::uint32_t> before =
            t.place > 0 ? std::optional<std::uint32_t>(harvests[t.place - 1]) : std::nullopt;
        const SearchPair& pair = collector.pairs()[t.pair];
        report.pairs.push_back(pair);
        report.pages.push_back(collector.pagesOf(now));
        collector.positions(now, places);
        if (before)
            collector.positions(*before, earlier);
        else
            earlier.assign(report.domains.size(), std::nullopt);
        const std::size_t firstHistory = report.history.size();
        for (std::uint32_t domain = 0; domain < report.domains.size(); ++domain) {
            PositionRow row;
            row.pair = pair;
            row.domain = report.domains[domain];
            row.position = places[domain];
            if (row.position)
                row.address = urlFromText(collector.address(now, domain));
            row.previous = earlier[domain];
            row.atMs = collector.snapshot(now).atMs;
            if (row.position && row.previous) {
                row.movement = Movement::Moved;
                row.change = *row.previous - *row.position;
                ++(row.change > 0 ? report.counts.improved : row.change < 0 ? report.counts.declined
                                                                            : report.counts.stable);
            } else if (row.position) {
                row.movement = Movement::New;
                ++report.counts.found;
            } else if (row.previous) {
                row.movement = Movement::Lost;
                ++report.counts.lost;
            }
            report.rows.push_back(std::move(row));
            if (!scope.history)
                continue;
            PositionHistory& history = report.history.emplace_back();
            history.domain = domain;
            history.pair = pair;
            history.points.reserve(harvests.size());
        }
        if (!scope.history)
            continue;
        // Every harvest of the search, each domain's place in it at once.
        for (const std::uint32_t h : harvests) {
            collector.positions(h, places);
            const std::int64_t at = collector.snapshot(h).atMs;
            for (std::size_t domain = 0; domain < places.size(); ++domain)
                report.history[firstHistory + domain].points.push_back({at, places[domain]});
        }
    }
    return report;
}

std::optional<PositionReport> readPositions(const std::string& path, const DomainList& watched,
                                            const PositionScope& scope, std::string& error)
{
    bool read = true;
    PositionReport report = computePositions(watched, scope, [&](ResultVisitor& visitor) {
        read = readResults(path, visitor, error);
        return read;
    });
    if (!read)
        return std::nullopt;
    return report;
}

std::string countsText(const PositionCounts& counts)
{
    return std::to_string(counts.improved) + " improved, " + std::to_string(counts.declined) + " declined, " +
           std::to_string(counts.stable) + " stable, " + std::to_string(counts.found) + " new, " +
           std::to_string(counts.lost) + " lost";
}

ChartLines chartLines(const PositionReport& report, std::size_t domain)
{
    ChartLines out;
    for (const PositionHistory& h : report.history)
        if (h.domain == domain)
            out.lines.push_back(&h);
    const auto latest = [](const PositionHistory* h) {
        return h->points.empty() || !h->points.back().position ? INT32_MAX : *h->points.back().position;
    };
    std::stable_sort(out.lines.begin(), out.lines.end(),
                     [&](const PositionHistory* a, const PositionHistory* b) { return latest(a) < latest(b); });
    out.hidden = out.lines.size() > kChartLines ? out.lines.size() - kChartLines : 0;
    out.lines.resize(std::min(out.lines.size(), kChartLines));
    return out;
}

} // namespace gleaner
