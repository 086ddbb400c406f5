// The summary of a run and of a batch, counted by the store from a harvest
// written through the store itself, checked against figures counted by hand.

#include "report/runreport.h"
#include "store/harveststore.h"
#include "store/pauses.h"
#include "store/sqlite.h"
#include "store/summary.h"
#include "support/codepage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

const Text kZhongwen = "\xD6\xD0\xCE\xC4"; // 中文, code page 936

LinkRecord link(const char* address, const char* engine, const Text& keyword, int page, int rank, const char* at)
{
    LinkRecord r(address);
    r.engine = engine;
    r.keyword = keyword;
    r.page = page;
    r.rank = rank;
    r.title = "t";
    r.pageLink = address;
    r.harvestedAt = at;
    return r;
}

// Unix seconds of a UTC date and time, by the standard library's calendar.
std::int64_t utc(int y, unsigned mo, unsigned d, int h, int mi, int s)
{
    using namespace std::chrono;
    const sys_days date{year{y} / month{mo} / std::chrono::day{d}};
    return duration_cast<seconds>(date.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

class SummaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("gleaner-summary-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        HarvestStore store(folder.string());
        path = store.path();
        // Baidu "alpha", two pages; the same host written three ways.
        store.writer().recordAppend(link("http://www.x.com/1", "Baidu", "alpha", 1, 1, "2026-12-12T10:00:05+08:00"));
        store.writer().recordAppend(link("HTTPS://WWW.X.COM:443/2", "Baidu", "alpha", 1, 2, "2026-12-12T10:00:06+08:00"));
        store.writer().recordAppend(link("http://y.com/a", "Baidu", "alpha", 1, 3, "2026-12-12T10:00:07+08:00"));
        store.writer().recordAppend(link("http://y.com/b", "Baidu", "alpha", 2, 1, "2026-12-12T10:01:10+08:00"));
        store.writer().recordAppend(link("http://user@z.org/", "Baidu", "alpha", 2, 2, "2026-12-12T10:01:11+08:00"));
        // A clear takes links off the list, not out of the harvest.
        store.writer().recordClear();
        batch = store.writer().beginBatch(RunOrigin::Window, "{}",
                                 {StoredPair{"beta", "Bing", PairState::Collecting, 0, 0, {}},
                                  StoredPair{"gamma", "Bing", PairState::Waiting, 0, 0, {}}});
        store.writer().setBatchTag(batch, 0);
        store.writer().recordAppend(link("http://www.x.com/3", "Bing", "beta", 1, 1, "2026-12-12T10:01:50+08:00"));
        store.writer().recordAppend(link("http://www.x.com/4", "Bing", "beta", 1, 2, "2026-12-12T10:01:51+08:00"));
        store.writer().recordAppend(link("http://q.cn", "Bing", "beta", 1, 3, "2026-12-12T10:01:52+08:00"));
        store.writer().recordAppend(link("http://r.cn/x", "Bing", "beta", 1, 4, "2026-12-12T10:01:53+08:00"));
        store.writer().recordPair(batch, 0, StoredPair{"beta", "Bing", PairState::Done, 1, 4, {}});
        store.writer().recordPair(batch, 1, StoredPair{"gamma", "Bing", PairState::Failed, 0, 0, "\xB3\xAC\xCA\xB1"}); // 超时
        store.writer().setBatchTag(0, 0);
        store.writer().recordAppend(link("http://www.x.com/5", "google", kZhongwen, 1, 1, "2026-12-12T10:03:00+08:00"));
        // A link known by its address alone.
        store.writer().recordAppend(LinkRecord("http://old.example/"));
        ASSERT_TRUE(store.writer().flush());
        run = store.writer().runId();
        batch = store.writer().batchId(batch); // the handle's stored id, now that it is committed

        sqlite::Error error;
        std::optional<sqlite::Database> db = sqlite::Database::open(path, false, error);
        ASSERT_TRUE(db) << error.message;
        ASSERT_TRUE(db->exec("PRAGMA busy_timeout = 5000", error));
        PauseStart first{run, 1'000'000, 0, 0, "Baidu", "alpha", 2};
        ASSERT_TRUE(recordPauseStart(*db, first, error)) << error.message;
        ASSERT_TRUE(recordPauseStart(*db, first, error)) << "the same start twice is one pause";
        ASSERT_TRUE(recordPauseEnd(*db, run, 1'030'000, error));
        ASSERT_TRUE(recordPauseEnd(*db, run, 9'999'999, error)) << "no pause open: nothing changes";
        PauseStart second{run, 2'000'000, batch, 0, "Bing", "beta", 1};
        ASSERT_TRUE(recordPauseStart(*db, second, error));
        ASSERT_TRUE(recordPauseEnd(*db, run, 2'012'500, error));
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    std::string path;
    std::int64_t run = 0;
    std::int64_t batch = 0;
};

TEST_F(SummaryTest, RunFiguresMatchTheHandCount)
{
    std::string error;
    const std::optional<StoreSummary> summary = readSummary(path, {SummaryScope::Kind::Run, run}, error);
    ASSERT_TRUE(summary) << error;
    const RunReport report = buildReport(*summary);

    EXPECT_EQ(report.links, 11);
    EXPECT_EQ(report.pages, 5);
    EXPECT_EQ(report.engines, (std::vector<Tally>{{"Baidu", 5}, {"Bing", 4}, {"", 1}, {"google", 1}}));
    EXPECT_EQ(report.keywords, (std::vector<Tally>{{"alpha", 5}, {"beta", 4}, {"", 1}, {kZhongwen, 1}}));
    EXPECT_EQ(report.domains, (std::vector<Tally>{{"www.x.com", 5},
                                                  {"y.com", 2},
                                                  {"old.example", 1},
                                                  {"q.cn", 1},
                                                  {"r.cn", 1},
                                                  {"z.org", 1}}));
    EXPECT_EQ(report.domainCount, 6);

    // First links at 10:00:05, 10:01:10, 10:01:50 and 10:03:00 (+08:00).
    EXPECT_EQ(report.timeline.startMinute, utc(2026, 12, 12, 2, 0, 0) / 60);
    EXPECT_EQ(report.timeline.bucketMinutes, 1);
    EXPECT_EQ(report.timeline.offsetSeconds, 8 * 3600);
    EXPECT_EQ(report.timeline.pages, (std::vector<std::int64_t>{1, 2, 0, 1}));
    EXPECT_EQ(report.pagesWithoutTime, 1);

    EXPECT_EQ(report.pauseCount, 2);
    EXPECT_EQ(report.pauseMs, 42'500);
    EXPECT_EQ(report.openPauses, 0);

    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].keyword, "gamma");
    EXPECT_EQ(report.failures[0].engine, "Bing");
    EXPECT_EQ(report.failures[0].reason, "\xB3\xAC\xCA\xB1");
    EXPECT_EQ(report.origin, "window");
    EXPECT_GT(report.endedMs, 0);
}

TEST_F(SummaryTest, BatchCountsItsOwnLinksOnly)
{
    std::string error;
    const std::optional<StoreSummary> summary = readSummary(path, {SummaryScope::Kind::Batch, batch}, error);
    ASSERT_TRUE(summary) << error;
    const RunReport report = buildReport(*summary);
    EXPECT_EQ(report.links, 4);
    EXPECT_EQ(report.pages, 1);
    EXPECT_EQ(report.engines, (std::vector<Tally>{{"Bing", 4}}));
    EXPECT_EQ(report.keywords, (std::vector<Tally>{{"beta", 4}}));
    EXPECT_EQ(report.domains, (std::vector<Tally>{{"www.x.com", 2}, {"q.cn", 1}, {"r.cn", 1}}));
    EXPECT_EQ(report.pauseCount, 1);
    EXPECT_EQ(report.pauseMs, 12'500);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].keyword, "gamma");
    EXPECT_EQ(report.origin, "window");
}

TEST_F(SummaryTest, MissingRunIsAnErrorNotAnEmptySummary)
{
    std::string error;
    EXPECT_FALSE(readSummary(path, {SummaryScope::Kind::Run, run + 1000}, error));
    EXPECT_NE(error.find("no run"), std::string::npos) << error;
    EXPECT_FALSE(readSummary((folder / "absent.sqlite3").string(), {SummaryScope::Kind::Run, run}, error));
    EXPECT_FALSE(error.empty());
}

// The aggregates read their indexes and never the table's rows.
TEST_F(SummaryTest, AggregatesReadCoveringIndexes)
{
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(path, true, error);
    ASSERT_TRUE(db);
    const auto plan = [&](const std::string& sql) {
        std::optional<sqlite::Statement> st = db->prepare("EXPLAIN QUERY PLAN " + sql, error);
        EXPECT_TRUE(st) << error.message;
        std::string all;
        while (st && st->step() == sqlite::Statement::Step::Row)
            all += std::string(st->bytes(3)) + "\n";
        return all;
    };
    const std::vector<std::string> runSql = summaryAggregates(SummaryScope::Kind::Run);
    const std::vector<std::string> batchSql = summaryAggregates(SummaryScope::Kind::Batch);
    ASSERT_EQ(runSql.size(), 2u);
    ASSERT_EQ(batchSql.size(), 2u);
    const std::string expected[4] = {"COVERING INDEX entries_pages", "COVERING INDEX entries_sites",
                                     "COVERING INDEX batch_entries_pages", "COVERING INDEX batch_entries_sites"};
    const std::string sql[4] = {runSql[0], runSql[1], batchSql[0], batchSql[1]};
    for (int i = 0; i < 4; ++i) {
        const std::string p = plan(sql[i]);
        EXPECT_NE(p.find(expected[i]), std::string::npos) << sql[i] << "\n" << p;
        EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << "grouped without sorting: " << p;
    }
}

TEST(BuildReport, OpenPauseCountsUpToTheEnd)
{
    StoreSummary summary;
    summary.endedMs = 100'000;
    summary.pauses = {{10'000, 20'000, "Baidu", "k", 1}, {90'000, 0, "Baidu", "k", 2}};
    const RunReport report = buildReport(summary);
    EXPECT_EQ(report.pauseCount, 2);
    EXPECT_EQ(report.openPauses, 1);
    EXPECT_EQ(report.pauseMs, 20'000);
}

TEST(BuildReport, LongRunsGetWiderBucketsAndTopDomainsAreCut)
{
    StoreSummary summary;
    // Pages 10 hours apart: 601 minutes need buckets of 5 minutes.
    summary.pages = {{"Baidu", "k", 1, 10, "2026-01-01T00:00:00Z"},
                     {"Baidu", "k", 2, 10, "2026-01-01T00:04:59Z"},
                     {"Baidu", "k", 3, 10, "2026-01-01T10:00:30Z"}};
    for (int i = 0; i < 30; ++i)
        summary.sites.push_back({"http://d" + std::to_string(i) + ".com", 100 - i});
    const RunReport report = buildReport(summary, 20);
    EXPECT_EQ(report.timeline.bucketMinutes, 5);
    ASSERT_EQ(report.timeline.pages.size(), 121u);
    EXPECT_EQ(report.timeline.pages.front(), 2);
    EXPECT_EQ(report.timeline.pages.back(), 1);
    EXPECT_DOUBLE_EQ(report.timeline.perMinute(0), 0.4);
    ASSERT_EQ(report.domains.size(), 20u);
    EXPECT_EQ(report.domains.front(), (Tally{"d0.com", 100}));
    EXPECT_EQ(report.domains.back(), (Tally{"d19.com", 81}));
    EXPECT_EQ(report.domainCount, 30);
}

struct TimestampCase {
    const char* text;
    std::optional<std::int64_t> seconds;
    std::int32_t offset;
};

TEST(ParseTimestamp, Table)
{
    const TimestampCase cases[] = {
        {"2026-12-12T16:40:05+08:00", utc(2026, 12, 12, 8, 40, 5), 8 * 3600},
        {"2026-12-12T16:40:05Z", utc(2026, 12, 12, 16, 40, 5), 0},
        {"2026-12-12T16:40:05.123-05:30", utc(2026, 12, 12, 22, 10, 5), -(5 * 3600 + 30 * 60)},
        {"1969-12-31T23:59:59Z", -1, 0},
        {"2024-02-29T00:00:00+00:00", utc(2024, 2, 29, 0, 0, 0), 0},
        {"2026-12-12T16:40:05", std::nullopt, 0},
        {"2026-13-12T16:40:05Z", std::nullopt, 0},
        {"2026-12-12T16:40:05+08:00x", std::nullopt, 0},
        {"", std::nullopt, 0},
        {"garbage", std::nullopt, 0},
    };
    for (const TimestampCase& c : cases) {
        std::int32_t offset = 12345;
        EXPECT_EQ(parseTimestamp(c.text, &offset), c.seconds) << c.text;
        if (c.seconds) {
            EXPECT_EQ(offset, c.offset) << c.text;
        }
    }
}

} // namespace
