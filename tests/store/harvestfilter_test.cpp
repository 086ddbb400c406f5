// The filters a harvest applies before a link is listed or stored, with the
// store behind new-only: what the writer remembers, what a later run leaves
// out, and the verification pauses kept beside the links.

#include "store/harvestfilter.h"
#include "store/harveststore.h"
#include "store/oldjournal.h"
#include "store/sqlite.h"
#include "support/literals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

class HarvestFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("gleaner-filter-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // One run of the program that harvests `links`.
    void harvest(const std::vector<Text>& links)
    {
        HarvestStore store(folder.string());
        for (const Text& link : links)
            store.writer().recordAppend(LinkRecord(link));
        ASSERT_TRUE(store.writer().flush());
    }
    // What a filter over the store keeps of one page.
    std::vector<Text> kept(HarvestFilter& filter, const std::vector<Text>& page, bool domainOnly)
    {
        filter.pageLinks(page);
        std::vector<Text> out;
        for (const Text& link : page)
            if (filter.keeps(link, domainOnly))
                out.push_back(link);
        return out;
    }
    std::int64_t count(const std::string& sql)
    {
        sqlite::Error error;
        std::optional<sqlite::Database> db = sqlite::Database::open((folder / "harvest.sqlite3").string(), true, error);
        if (!db) {
            ADD_FAILURE() << error.message;
            return -1;
        }
        return db->integer(sql, error).value_or(-1);
    }

    fs::path folder;
    HarvestOptions options;
};

TEST_F(HarvestFilterTest, DomainListsLeaveOutAndCountEachList)
{
    options.excludeDomains = "baidu.com\n# portals\nQQ.com\n";
    options.onlyDomains = "example.com\nbaidu.com\nqq.com\n";
    HarvestFilter filter(nullptr, [this] { return options; });
    const std::vector<Text> page = {"http://zhidao.baidu.com/q", "http://www.example.com/a", "https://news.qq.com:8080/",
                                    "http://other.org/", "http://user@Shop.Example.COM/x", "http://notbaidu.com/"};
    EXPECT_EQ(kept(filter, page, false),
              (std::vector<Text>{"http://www.example.com/a", "http://user@Shop.Example.COM/x"}));
    EXPECT_EQ(filter.pageNote(), literals::cp936("排除域名滤去 2 个; 仅限域名滤去 2 个"));
    EXPECT_EQ(filter.pageNote(), "") << "the note is the page's; the next page starts from nothing";
    EXPECT_EQ(filter.total(), (LeftOutCounts{2, 2, 0}));

    // A list changed between pages applies from the next page on.
    options.excludeDomains.clear();
    options.onlyDomains.clear();
    EXPECT_EQ(kept(filter, page, false), page);
    EXPECT_EQ(filter.pageNote(), "");
    EXPECT_EQ(filter.total(), (LeftOutCounts{2, 2, 0}));
}

TEST_F(HarvestFilterTest, NewOnlyLeavesOutWhatAnEarlierRunFound)
{
    harvest({"http://old.example/a", "http://host.example/first"});
    HarvestStore store(folder.string());
    options.newOnly = true;
    HarvestFilter filter(&store, [this] { return options; });
    const std::vector<Text> page = {"http://old.example/a", "http://old.example/b", "http://host.example/other",
                                    "http://fresh.example/"};
    // By address: another page of a seen host is new.
    EXPECT_EQ(kept(filter, page, false),
              (std::vector<Text>{"http://old.example/b", "http://host.example/other", "http://fresh.example/"}));
    EXPECT_EQ(filter.pageNote(), literals::cp936("仅新链接滤去 1 个"));
    // By host when the list keeps domains alone.
    EXPECT_EQ(kept(filter, page, true), std::vector<Text>{"http://fresh.example/"});

    // What this run itself takes is not "earlier": it stays new to it, and
    // is not new to the next run.
    store.writer().recordAppend(LinkRecord("http://fresh.example/"));
    ASSERT_TRUE(store.writer().flush());
    EXPECT_EQ(kept(filter, {"http://fresh.example/"}, false), std::vector<Text>{"http://fresh.example/"});
    store.close();
    HarvestStore next(folder.string());
    HarvestFilter later(&next, [this] { return options; });
    EXPECT_TRUE(kept(later, {"http://fresh.example/"}, false).empty());

    options.newOnly = false;
    EXPECT_EQ(kept(later, page, true), page) << "off: nothing is asked of the store";
}

TEST_F(HarvestFilterTest, AnEmptyOrMissingStoreTakesEverythingAsNew)
{
    HarvestStore store(folder.string());
    options.newOnly = true;
    HarvestFilter filter(&store, [this] { return options; });
    EXPECT_EQ(kept(filter, {"http://a.example/"}, false), std::vector<Text>{"http://a.example/"});
    HarvestFilter without(nullptr, [this] { return options; });
    EXPECT_EQ(kept(without, {"http://a.example/"}, true), std::vector<Text>{"http://a.example/"});
}

TEST_F(HarvestFilterTest, ImportedLinksAreSeenToo)
{
    fs::create_directories(folder);
    std::ofstream(folder / "harvest.journal", std::ios::binary)
        << std::string(kJournalHeader) + appendRecord("http://journal.example/x");
    HarvestStore store(folder.string());
    store.writer().recordAppend(LinkRecord("http://now.example/"));
    ASSERT_TRUE(store.writer().flush());
    EXPECT_EQ(store.reads().seenBefore({"http://journal.example/x", "http://now.example/"}, false),
              (std::vector<bool>{true, false}));
}

TEST_F(HarvestFilterTest, PausesAreKeptWithTheirBatchAndGoWithTheirRun)
{
    HarvestStore::Settings settings;
    settings.keepRuns = 1;
    {
        HarvestStore store(folder.string(), settings);
        const std::int64_t batch = store.writer().beginBatch(RunOrigin::Command, "{}", {});
        store.writer().setBatchTag(batch, 2);
        store.writer().recordPause(true, "Baidu", "k", 3);
        // A start in the same millisecond would be the same pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Side by side, with a session's own tag; never answered.
        store.writer().recordPause(true, "Bing", "k", 1, batch, 4);
        store.writer().recordPause(false, "Baidu"); // Baidu's ends, not the later one of Bing
        store.writer().recordAppend(LinkRecord("http://a.example/"));
        // A finished batch's runs are kept on the usual account.
        store.writer().endBatch(batch, BatchState::Done);
        ASSERT_TRUE(store.writer().flush());
    }
    EXPECT_EQ(count("SELECT count(*) FROM pauses"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM pauses WHERE batch_id IS NOT NULL AND pair = 2 AND engine = 'Baidu' AND "
                    "page = 3 AND ended_ms >= started_ms"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM pauses WHERE engine = 'Bing' AND pair = 4 AND ended_ms IS NULL"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM seen WHERE address = 'http://a.example/'"), 1);

    // Two more runs: the first, past the limit, goes with its pauses; what
    // it found is still remembered.
    for (const char* link : {"http://b.example/", "http://c.example/"}) {
        HarvestStore store(folder.string(), settings);
        store.writer().recordAppend(LinkRecord(link));
        ASSERT_TRUE(store.writer().flush());
    }
    { HarvestStore store(folder.string(), settings); }
    EXPECT_EQ(count("SELECT count(*) FROM runs WHERE id = 1"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM pauses"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM seen WHERE address = 'http://a.example/'"), 1);
}

} // namespace
