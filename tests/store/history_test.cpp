// The history as the window lists it: a batch is one row over all the runs
// that harvested for it, a run shows only when it has links of its own, and
// the copy's current run is listed first.

#include "store/harveststore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

LinkRecord link(const std::string& address, const char* keyword, const char* engine)
{
    LinkRecord r(address);
    r.keyword = keyword;
    r.engine = engine;
    r.page = 1;
    r.rank = 1;
    r.harvestedAt = "2026-12-12T10:00:00+08:00";
    return r;
}

TEST(HistoryTest, ABatchIsOneRowOverItsContinues)
{
    const fs::path folder = fs::temp_directory_path() / ("gleaner-history-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    std::int64_t batch = 0;
    {
        HarvestStore window(folder.string());
        window.writer().recordAppend(link("http://w1.example/", "own", "Baidu"));
        window.writer().recordAppend(link("http://w2.example/", "own", "Baidu"));
    }
    {
        HarvestStore first(folder.string());
        const std::int64_t handle = first.writer().beginBatch(RunOrigin::Window, "{}",
                                                     {{"a", "Baidu"}, {"b", "Baidu"}, {"a", "Bing"}, {"b", "Bing"}});
        first.writer().setBatchTag(handle, 0);
        for (const char* address : {"http://b1.example/", "http://b2.example/", "http://b3.example/"})
            first.writer().recordAppend(link(address, "a", "Baidu"));
        first.writer().endBatch(handle, BatchState::Stopped);
        ASSERT_TRUE(first.writer().flush());
        batch = first.writer().batchId(handle);
        ASSERT_NE(batch, 0);
    }
    HarvestStore next(folder.string());
    next.writer().takeOverBatch(batch);
    next.writer().setBatchTag(batch, 2);
    next.writer().recordAppend(link("http://b4.example/", "a", "Bing"));
    next.writer().recordAppend(link("http://b5.example/", "a", "Bing"));
    next.writer().endBatch(batch, BatchState::Done);
    next.writer().setBatchTag(0, 0);
    next.writer().recordAppend(link("http://mine.example/", "now", "Sougou"));
    ASSERT_TRUE(next.writer().flush());

    const std::vector<HistoryRow> rows = next.reads().history(30);
    ASSERT_EQ(rows.size(), 3u);
    // This copy's run first, with its whole list.
    EXPECT_EQ(rows[0].kind, HistoryRow::Kind::Run);
    EXPECT_TRUE(rows[0].current);
    EXPECT_EQ(rows[0].id, next.writer().runId());
    EXPECT_EQ(rows[0].links, 3);
    // The batch once, over both its runs; the run that only harvested for
    // it has no row of its own.
    EXPECT_EQ(rows[1].kind, HistoryRow::Kind::Batch);
    EXPECT_EQ(rows[1].id, batch);
    EXPECT_EQ(rows[1].links, 5);
    EXPECT_EQ(rows[1].keywords, 2);
    EXPECT_EQ(rows[1].engines, (std::vector<std::string>{"Baidu", "Bing"}));
    EXPECT_EQ(rows[1].state, BatchState::Done);
    EXPECT_FALSE(rows[1].current);
    EXPECT_GE(rows[1].durationMs, 0);
    EXPECT_EQ(rows[2].kind, HistoryRow::Kind::Run);
    EXPECT_EQ(rows[2].links, 2);
    EXPECT_EQ(rows[2].firstKeyword, "own");
    EXPECT_FALSE(rows[2].current);

    EXPECT_EQ(next.reads().history(1).size(), 1u);
    next.close();
    fs::remove_all(folder);
}

// Two batches run by one copy, one after the other: each row's time is the
// batch's own, not that of the run that harvested for both.
TEST(HistoryTest, EachBatchShowsItsOwnTimeNotItsRuns)
{
    const fs::path folder = fs::temp_directory_path() / ("gleaner-history-time-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    HarvestStore store(folder.string());
    std::vector<std::int64_t> ids;
    for (const std::int64_t elapsed : {19'000, 66'000}) {
        const std::int64_t handle = store.writer().beginBatch(RunOrigin::Window, "{}", {{"a", "Baidu"}});
        store.writer().setBatchTag(handle, 0);
        store.writer().recordAppend(link("http://t" + std::to_string(elapsed) + ".example/", "a", "Baidu"));
        store.writer().setBatchTag(0, 0);
        store.writer().endBatch(handle, BatchState::Done, elapsed);
        ASSERT_TRUE(store.writer().flush());
        ids.push_back(store.writer().batchId(handle));
    }
    std::map<std::int64_t, std::int64_t> times;
    for (const HistoryRow& row : store.reads().history(30))
        if (row.kind == HistoryRow::Kind::Batch)
            times[row.id] = row.durationMs;
    EXPECT_EQ(times, (std::map<std::int64_t, std::int64_t>{{ids[0], 19'000}, {ids[1], 66'000}}));
    store.close();
    fs::remove_all(folder);
}

} // namespace
