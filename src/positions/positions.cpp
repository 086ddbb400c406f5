#include "positions/positions.h"

#include "harvest/addressurl.h"
#include "store/resultsource.h"
#include "support/codepage.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace gleaner {

namespace {

constexpr std::int64_t kUnknownTime = std::numeric_limits<std::int64_t>::max();

// The first result under a domain in one harvest of a search.
struct Sighting {
    std::uint32_t domain = 0;
    std::int32_t page = 0;
    std::int32_t rank = 0;
    std::string address;
    bool blob = false;
};

struct Snapshot {
    std::int64_t harvest = 0;
    std::uint32_t pair = 0;
    std::int64_t atMs = kUnknownTime; // its first page's
    std::int64_t startedMs = 0;       // its harvest's, for harvests of one moment
    bool paged = false;               // the store kept its pages
    SearchPages pages;
    std::vector<Sighting> best;

    const Sighting* sighting(std::uint32_t domain) const
    {
        for (const Sighting& s : best)
            if (s.domain == domain)
                return &s;
        return nullptr;
    }
    std::optional<std::int32_t> position(std::uint32_t domain) const
    {
        const Sighting* s = sighting(domain);
        return s ? pages.position(s->page, s->rank) : std::nullopt;
    }
};

struct HarvestKey {
    std::int64_t harvest;
    std::uint32_t pair;
    friend bool operator==(const HarvestKey&, const HarvestKey&) = default;
};

struct HarvestKeyHash {
    std::size_t operator()(const HarvestKey& k) const
    {
        return std::hash<std::int64_t>()(k.harvest * 1000003 + static_cast<std::int64_t>(k.pair));
    }
};

// Gathers, for each harvest of each search, its pages and the first result
// under each watched domain. Results of one page mostly come together: the
// search of the last row is looked up once.
class Collector final : public ResultVisitor {
public:
    explicit Collector(const DomainList& watched) : m_watched(watched) {}

    void harvestStarted(std::int64_t harvest, std::int64_t startedMs) override { m_started[harvest] = startedMs; }

    void resultPage(const StoredResultPage& stored) override
    {
        Snapshot& s = snapshot(stored.harvest, stored.keyword, stored.engine);
        SearchPages::Page& page = pageOf(s, stored.page);
        page.results = std::max(page.results, stored.results);
        s.atMs = std::min(s.atMs, stored.atMs);
        s.paged = true;
        m_firstPageMs = std::min(m_firstPageMs, stored.atMs);
    }

    void result(const StoredResult& stored) override
    {
        Snapshot& s = snapshot(stored.harvest, stored.keyword, stored.engine);
        pageOf(s, stored.page).ranks.push_back(stored.rank);
        if (stored.address.bytes.empty())
            return;
        m_found.clear();
        m_watched.covering(stored.address.bytes, m_found);
        for (const std::uint32_t domain : m_found) {
            Sighting* known = nullptr;
            for (Sighting& b : s.best)
                if (b.domain == domain)
                    known = &b;
            if (known && std::tie(known->page, known->rank) <= std::tie(stored.page, stored.rank))
                continue;
            if (!known)
                known = &s.best.emplace_back();
            *known = Sighting{domain, stored.page, stored.rank, std::string(stored.address.bytes), stored.address.blob};
        }
    }

    // Sorts what was gathered and drops harvests that are copies of a
    // list brought back into a later run.
    void finish()
    {
        for (Snapshot& s : m_snapshots) {
            std::sort(s.pages.pages.begin(), s.pages.pages.end(),
                      [](const SearchPages::Page& a, const SearchPages::Page& b) { return a.page < b.page; });
            for (SearchPages::Page& page : s.pages.pages) {
                std::sort(page.ranks.begin(), page.ranks.end());
                page.ranks.erase(std::unique(page.ranks.begin(), page.ranks.end()), page.ranks.end());
                page.results = std::max(page.results, static_cast<std::int32_t>(page.ranks.size()));
            }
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
            std::sort(list.begin(), list.end(), [this](std::uint32_t a, std::uint32_t b) {
                const Snapshot& x = m_snapshots[a];
                const Snapshot& y = m_snapshots[b];
                return std::tie(x.atMs, x.startedMs, x.harvest) < std::tie(y.atMs, y.startedMs, y.harvest);
            });
    }

    const std::vector<SearchPair>& pairs() const { return m_pairs; }
    const std::vector<Snapshot>& snapshots() const { return m_snapshots; }
    // The harvests of a search, oldest first.
    const std::vector<std::uint32_t>& harvestsOf(std::uint32_t pair) const { return m_byPair[pair]; }

private:
    Snapshot& snapshot(std::int64_t harvest, StoredText keyword, std::string_view engine)
    {
        if (m_last != kNone && harvest == m_lastHarvest && keyword.blob == m_lastBlob &&
            keyword.bytes == m_lastKeyword && engine == m_lastEngine)
            return m_snapshots[m_last];
        m_key.assign(1, keyword.blob ? '\1' : '\0');
        m_key.append(keyword.bytes);
        m_key.push_back('\0');
        m_key.append(engine);
        const auto [pair, newPair] = m_pairIds.try_emplace(m_key, static_cast<std::uint32_t>(m_pairs.size()));
        if (newPair)
            m_pairs.push_back(SearchPair{storeText(keyword), Text(engine)});
        const auto [found, newSnapshot] =
            m_snapshotIds.try_emplace(HarvestKey{harvest, pair->second}, m_snapshots.size());
        if (newSnapshot) {
            Snapshot& s = m_snapshots.emplace_back();
            s.harvest = harvest;
            s.pair = pair->second;
        }
        m_last = found->second;
        m_lastHarvest = harvest;
        m_lastBlob = keyword.blob;
        m_lastKeyword.assign(keyword.bytes);
        m_lastEngine.assign(engine);
        return m_snapshots[m_last];
    }

    static SearchPages::Page& pageOf(Snapshot& s, std::int32_t number)
    {
        std::vector<SearchPages::Page>& pages = s.pages.pages;
        for (auto it = pages.rbegin(); it != pages.rend(); ++it)
            if (it->page == number)
                return *it;
        SearchPages::Page& page = pages.emplace_back();
        page.page = number;
        return page;
    }

    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    const DomainList& m_watched;
    std::unordered_map<std::int64_t, std::int64_t> m_started;
    std::unordered_map<std::string, std::uint32_t> m_pairIds;
    std::vector<SearchPair> m_pairs;
    std::unordered_map<HarvestKey, std::size_t, HarvestKeyHash> m_snapshotIds;
    std::vector<Snapshot> m_snapshots;
    std::vector<std::vector<std::uint32_t>> m_byPair;
    std::int64_t m_firstPageMs = kUnknownTime;
    std::vector<std::uint32_t> m_found;
    std::string m_key;
    std::size_t m_last = kNone;
    std::int64_t m_lastHarvest = 0;
    bool m_lastBlob = false;
    std::string m_lastKeyword;
    std::string m_lastEngine;
};

bool inScope(const PositionScope& scope, const Snapshot& s)
{
    switch (scope.kind) {
    case PositionScope::Kind::Batch:
        return s.harvest == scope.id;
    case PositionScope::Kind::Run:
        return s.harvest == -scope.id;
    case PositionScope::Kind::Latest:
        return true;
    }
    return false;
}

std::string pairKey(const SearchPair& pair) { return pair.keyword + std::string(1, '\0') + pair.engine; }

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
    Collector collector(watched);
    if (!feed(collector))
        return report;
    collector.finish();
    const std::vector<Snapshot>& snapshots = collector.snapshots();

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
            if (inScope(scope, snapshots[harvests[i]]))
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
            return snapshots[collector.harvestsOf(a.pair)[a.place]].atMs <
                   snapshots[collector.harvestsOf(b.pair)[b.place]].atMs;
        });
    }

    for (const Told& t : told) {
        const std::vector<std::uint32_t>& harvests = collector.harvestsOf(t.pair);
        const Snapshot& now = snapshots[harvests[t.place]];
        const Snapshot* before = t.place > 0 ? &snapshots[harvests[t.place - 1]] : nullptr;
        const SearchPair& pair = collector.pairs()[t.pair];
        report.pairs.push_back(pair);
        report.pages.push_back(now.pages);
        for (std::uint32_t domain = 0; domain < report.domains.size(); ++domain) {
            PositionRow row;
            row.pair = pair;
            row.domain = report.domains[domain];
            row.position = now.position(domain);
            if (const Sighting* s = now.sighting(domain); s && row.position)
                row.address = urlFromText(storeText(StoredText{s->address, s->blob}));
            row.previous = before ? before->position(domain) : std::nullopt;
            row.atMs = now.atMs;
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

            PositionHistory history;
            history.domain = domain;
            history.pair = pair;
            for (const std::uint32_t h : harvests)
                history.points.push_back({snapshots[h].atMs, snapshots[h].position(domain)});
            report.history.push_back(std::move(history));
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

} // namespace gleaner
