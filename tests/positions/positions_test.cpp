// Positions of watched domains over harvests written into a store as the
// program writes them: each page a search harvested, its entries and what
// the list left out.

#include "positions/positions.h"
#include "store/harveststore.h"
#include "support/literals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

// A result of a page: its rank, its address, and whether the list took it
// (or a filter, de-duplication or the resolver left it out).
struct Shown {
    int rank;
    std::string address; // empty: not resolved
    bool taken = true;
};

class PositionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("gleaner-positions-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Ten results a page, all taken, at `address(rank)`.
    static std::vector<Shown> tenOf(const std::string& prefix)
    {
        std::vector<Shown> out;
        for (int r = 1; r <= 10; ++r)
            out.push_back({r, "http://" + prefix + std::to_string(r) + ".example/x"});
        return out;
    }

    // One page of a search in `store`, as Collect hands it over.
    static void page(HarvestStore& store, const Text& keyword, const char* engine, int number,
                     const std::vector<Shown>& results, int shown = -1, std::int64_t batch = 0, int pair = 0)
    {
        ResultPage p;
        p.keyword = keyword;
        p.engine = engine;
        p.page = number;
        p.results = shown >= 0 ? shown : static_cast<int>(results.size());
        for (const Shown& s : results) {
            if (!s.taken) {
                p.leftOut.push_back({s.rank, s.address});
                continue;
            }
            LinkRecord r{Text(s.address)};
            r.keyword = keyword;
            r.engine = engine;
            r.page = number;
            r.rank = s.rank;
            r.harvestedAt = localTimestamp();
            if (batch != 0)
                store.writer().recordAppend(r, batch, pair);
            else
                store.writer().recordAppend(r);
        }
        if (batch != 0)
            store.writer().recordResultPage(p, batch, pair);
        else
            store.writer().recordResultPage(p);
    }

    static DomainList watch(const std::string& lines) { return DomainList::fromFile(lines); }

    PositionReport positions(const DomainList& watched, PositionScope scope = {}) const
    {
        std::string error;
        const std::optional<PositionReport> report =
            readPositions((folder / "harvest.sqlite3").string(), watched, scope, error);
        EXPECT_TRUE(report.has_value()) << error;
        return report.value_or(PositionReport{});
    }

    // A new run, later than the one before it.
    std::unique_ptr<HarvestStore> run() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::make_unique<HarvestStore>(folder.string());
    }

    fs::path folder;
};

std::vector<std::optional<std::int32_t>> placesOf(const PositionReport& report)
{
    std::vector<std::optional<std::int32_t>> out;
    for (const PositionRow& row : report.rows)
        out.push_back(row.position);
    return out;
}

// Pages 1 and 2 of a search: the 3rd result of page 2 after a page of 10 is
// 13; a domain covers its subdomains; a domain never found has its row with
// no position.
TEST_F(PositionsTest, KnownPositionsOnPagesOneAndTwo)
{
    std::int64_t id = 0;
    {
        auto store = run();
        page(*store, "kw", "Baidu", 1, tenOf("first"));
        std::vector<Shown> second = tenOf("second");
        second[2].address = "http://www.deep.watched.example/page?a=1";
        second[6].address = "http://watched.example/again";
        page(*store, "kw", "Baidu", 2, second);
        ASSERT_TRUE(store->writer().flush());
        id = store->writer().runId();
    }
    const PositionReport report = positions(watch("watched.example\nfirst4.example\n# a note\nnowhere.example\n"),
                                            PositionScope{PositionScope::Kind::Run, id, {}});
    EXPECT_EQ(report.domains, (std::vector<Text>{"watched.example", "first4.example", "nowhere.example"}));
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(placesOf(report), (std::vector<std::optional<std::int32_t>>{13, 4, std::nullopt}));
    EXPECT_EQ(report.rows[0].pair, (SearchPair{"kw", "Baidu"}));
    EXPECT_EQ(report.rows[0].domain, "watched.example");
    EXPECT_EQ(report.rows[0].address, "http://www.deep.watched.example/page?a=1");
    EXPECT_TRUE(report.rows[2].address.empty());
    // The first harvest of a search: what it finds is new.
    EXPECT_EQ(report.rows[0].movement, Movement::New);
    EXPECT_EQ(report.rows[2].movement, Movement::None);
    EXPECT_FALSE(report.rows[0].previous.has_value());
    EXPECT_EQ(report.counts, (PositionCounts{0, 0, 0, 2, 0}));
    EXPECT_GT(report.rows[0].atMs, 0);
}

// The filters and de-duplication leave results out of the list, never out
// of their places: the same pages with results left out give the same
// positions, and a result left out still counts as the domain's.
TEST_F(PositionsTest, FiltersDoNotChangePositions)
{
    const DomainList watched = watch("first5.example\nsecond2.example\nfirst9.example\n");
    std::int64_t whole = 0, filtered = 0;
    {
        auto store = run();
        page(*store, "all", "Bing", 1, tenOf("first"));
        page(*store, "all", "Bing", 2, tenOf("second"));
        ASSERT_TRUE(store->writer().flush());
        whole = store->writer().runId();
    }
    {
        auto store = run();
        std::vector<Shown> first = tenOf("first");
        first[1].taken = false;          // left out by --exclude-domains, say
        first[4].taken = false;          // the watched one itself left out
        first[6] = {7, "", false};       // not resolved: still a place
        first[8].taken = false;          // de-duplicated
        std::vector<Shown> second = tenOf("second");
        for (Shown& s : second)
            s.taken = s.rank == 2;       // --only-domains, say
        page(*store, "some", "Bing", 1, first);
        page(*store, "some", "Bing", 2, second);
        ASSERT_TRUE(store->writer().flush());
        filtered = store->writer().runId();
    }
    const PositionReport all = positions(watched, {PositionScope::Kind::Run, whole, {}});
    const PositionReport some = positions(watched, {PositionScope::Kind::Run, filtered, {}});
    EXPECT_EQ(placesOf(all), (std::vector<std::optional<std::int32_t>>{5, 12, 9}));
    EXPECT_EQ(placesOf(some), placesOf(all));
    EXPECT_EQ(some.rows[0].address, "http://first5.example/x");
}

// A page counts the results it showed: the engine's own links between them
// take no place, and a page whose last results could not be taken still
// moves the next page's places by all it showed.
TEST_F(PositionsTest, APageCountsTheResultsItShowed)
{
    std::int64_t id = 0;
    {
        auto store = run();
        // Rank 3 was the engine's own link; 11 links in all, 10 results.
        std::vector<Shown> first;
        for (int r : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11})
            first.push_back({r, "http://a" + std::to_string(r) + ".example/"});
        page(*store, "kw", "Sougou", 1, first);
        // Page 2 showed 12 results; the list took the first 5 only (the
        // rest went unrecorded, as a store of an older version did).
        std::vector<Shown> second;
        for (int r = 1; r <= 5; ++r)
            second.push_back({r, "http://b" + std::to_string(r) + ".example/"});
        page(*store, "kw", "Sougou", 2, second, 12);
        page(*store, "kw", "Sougou", 3, {{1, "http://c1.example/"}});
        ASSERT_TRUE(store->writer().flush());
        id = store->writer().runId();
    }
    const PositionReport report =
        positions(watch("a4.example\na11.example\nb5.example\nc1.example\n"), {PositionScope::Kind::Run, id, {}});
    EXPECT_EQ(placesOf(report), (std::vector<std::optional<std::int32_t>>{3, 10, 15, 23}));
}

struct MoveCase {
    const char* name;
    std::optional<int> before; // the domain's rank on page 1, or not there
    std::optional<int> now;
    Movement movement;
    std::int32_t change;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MovementTest : public PositionsTest, public ::testing::WithParamInterface<MoveCase> { };

// A second harvest of the same search gives the first one's position as
// previous, and the change.
TEST_P(MovementTest, ASecondHarvestGivesPreviousAndChange)
{
    const MoveCase& c = GetParam();
    const auto harvest = [&](std::optional<int> rank) {
        auto store = run();
        std::vector<Shown> results = tenOf("other");
        if (rank)
            results[static_cast<std::size_t>(*rank - 1)].address = "http://mine.example/";
        page(*store, literals::cp936("关键字"), "Baidu", 1, results);
        EXPECT_TRUE(store->writer().flush());
        return store->writer().runId();
    };
    harvest(c.before);
    // A harvest of another search between them changes nothing.
    {
        auto store = run();
        page(*store, "else", "Baidu", 1, {{1, "http://mine.example/"}});
    }
    const std::int64_t second = harvest(c.now);
    const PositionReport report = positions(watch("mine.example\n"), {PositionScope::Kind::Run, second, {}});
    ASSERT_EQ(report.rows.size(), 1u);
    const PositionRow& row = report.rows[0];
    EXPECT_EQ(row.position, c.now ? std::optional<std::int32_t>(*c.now) : std::nullopt);
    EXPECT_EQ(row.previous, c.before ? std::optional<std::int32_t>(*c.before) : std::nullopt);
    EXPECT_EQ(row.movement, c.movement);
    EXPECT_EQ(row.change, c.change);
    PositionCounts expected;
    if (c.movement == Movement::Moved)
        ++(c.change > 0 ? expected.improved : c.change < 0 ? expected.declined : expected.stable);
    expected.found += c.movement == Movement::New;
    expected.lost += c.movement == Movement::Lost;
    EXPECT_EQ(report.counts, expected);
    // Its history: both harvests, oldest first, a gap where it was missed.
    ASSERT_EQ(report.history.size(), 1u);
    ASSERT_EQ(report.history[0].points.size(), 2u);
    EXPECT_EQ(report.history[0].points[0].position, row.previous);
    EXPECT_EQ(report.history[0].points[1].position, row.position);
    EXPECT_LT(report.history[0].points[0].atMs, report.history[0].points[1].atMs);
    // Without the history only the two harvests are looked at: the same rows.
    PositionScope lean{PositionScope::Kind::Run, second, {}};
    lean.history = false;
    const PositionReport quick = positions(watch("mine.example\n"), lean);
    EXPECT_EQ(quick.rows, report.rows);
    EXPECT_TRUE(quick.history.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovementTest,
    ::testing::Values(MoveCase{"improved", 7, 2, Movement::Moved, 5}, MoveCase{"declined", 2, 9, Movement::Moved, -7},
                      MoveCase{"stable", 4, 4, Movement::Moved, 0}, MoveCase{"new", std::nullopt, 3, Movement::New, 0},
                      MoveCase{"lost", 6, std::nullopt, Movement::Lost, 0},
                      MoveCase{"missed_twice", std::nullopt, std::nullopt, Movement::None, 0}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// A batch's searches in the batch's order, over the batch's runs; the latest
// harvest of each search when no scope is given.
TEST_F(PositionsTest, ABatchsSearchesInItsOrder)
{
    std::int64_t batch = 0;
    {
        auto store = run();
        const std::int64_t handle =
            store->writer().beginBatch(RunOrigin::Command, "{}", {{"b", "Baidu"}, {"a", "Baidu"}, {"a", "Bing"}});
        page(*store, "a", "Bing", 1, {{1, "http://x.example/"}, {2, "http://w.example/"}}, -1, handle, 2);
        page(*store, "b", "Baidu", 1, {{1, "http://w.example/"}}, -1, handle, 0);
        ASSERT_TRUE(store->writer().flush());
        batch = store->writer().batchId(handle);
    }
    {
        // Continued in a later run: still the batch's harvest.
        auto store = run();
        store->writer().takeOverBatch(batch);
        page(*store, "a", "Baidu", 1, {{1, "http://x.example/"}, {2, "http://y.example/"}, {3, "http://w.example/"}},
             -1, batch, 1);
        // Outside the batch, later.
        page(*store, "a", "Baidu", 1, {{1, "http://w.example/"}});
    }
    const PositionScope scope{PositionScope::Kind::Batch, batch, {{"b", "Baidu"}, {"a", "Baidu"}, {"a", "Bing"}}};
    const PositionReport report = positions(watch("w.example\n"), scope);
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.rows[0].pair, (SearchPair{"b", "Baidu"}));
    EXPECT_EQ(report.rows[1].pair, (SearchPair{"a", "Baidu"}));
    EXPECT_EQ(placesOf(report), (std::vector<std::optional<std::int32_t>>{1, 3, 2}));
    PositionScope lean = scope;
    lean.history = false;
    EXPECT_EQ(positions(watch("w.example\n"), lean).rows, report.rows);
    // The latest harvest of "a" on Baidu is the run's, after the batch.
    const PositionReport latest = positions(watch("w.example\n"));
    ASSERT_EQ(latest.rows.size(), 3u);
    PositionScope leanLatest;
    leanLatest.history = false;
    EXPECT_EQ(positions(watch("w.example\n"), leanLatest).rows, latest.rows);
    const auto row = std::find_if(latest.rows.begin(), latest.rows.end(),
                                  [](const PositionRow& r) { return r.pair == SearchPair{"a", "Baidu"}; });
    ASSERT_NE(row, latest.rows.end());
    EXPECT_EQ(row->position, 1);
    EXPECT_EQ(row->previous, 3);
}

// A list brought back into a later run is no harvest of its own: its
// entries have no pages.
TEST_F(PositionsTest, AListBroughtBackIsNoHarvest)
{
    LinkRecord restored{"http://w.example/"};
    {
        auto store = run();
        page(*store, "kw", "Baidu", 1, {{1, "http://a.example/"}, {2, "http://w.example/"}});
    }
    std::int64_t later = 0;
    {
        auto store = run();
        restored.keyword = "kw";
        restored.engine = "Baidu";
        restored.page = 1;
        restored.rank = 2;
        restored.harvestedAt = "2026-12-12T10:00:00+08:00";
        store->writer().recordAppend(restored);
        ASSERT_TRUE(store->writer().flush());
        later = store->writer().runId();
    }
    EXPECT_TRUE(positions(watch("w.example\n"), {PositionScope::Kind::Run, later, {}}).rows.empty());
    const PositionReport latest = positions(watch("w.example\n"));
    ASSERT_EQ(latest.rows.size(), 1u);
    EXPECT_EQ(latest.history[0].points.size(), 1u);
}

} // namespace
