// Addresses and hosts seen by earlier runs: recorded, asked, and filled in
// once for a store made before they were kept.

#include "store/harveststore.h"
#include "store/seen.h"
#include "store/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

const Text kChinesePath = "http://www.example.com/\xD6\xD0\xCE\xC4";     // .../中文
const Text kNotCp936 = "http://bytes.example.com/\xFF\xFE";              // kept as a blob
const Text kChineseHost = "http://\xD6\xD0\xCE\xC4.com/page";            // 中文.com

class SeenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("gleaner-seen-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        {
            HarvestStore store(folder.string());
            store.writer().recordAppend(LinkRecord("http://made.example/"));
            ASSERT_TRUE(store.writer().flush());
            path = store.path();
        }
        sqlite::Error error;
        db = sqlite::Database::open(path, false, error);
        ASSERT_TRUE(db) << error.message;
    }
    void TearDown() override
    {
        db.reset();
        fs::remove_all(folder);
    }

    void record(std::int64_t run, const Text& address)
    {
        sqlite::Error error;
        ASSERT_TRUE(recordSeen(*db, run, address, error)) << error.message;
    }
    std::vector<bool> addresses(const std::vector<Text>& asked, std::int64_t run)
    {
        SeenLookup lookup(*db);
        sqlite::Error error;
        const std::optional<std::vector<bool>> out = lookup.addressesSeen(asked, run, error);
        EXPECT_TRUE(out) << error.message;
        return out.value_or(std::vector<bool>());
    }
    std::vector<bool> hosts(const std::vector<Text>& asked, std::int64_t run)
    {
        SeenLookup lookup(*db);
        sqlite::Error error;
        const std::optional<std::vector<bool>> out = lookup.hostsSeen(asked, run, error);
        EXPECT_TRUE(out) << error.message;
        return out.value_or(std::vector<bool>());
    }

    fs::path folder;
    std::string path;
    std::optional<sqlite::Database> db;
};

// Questions asked, the reading connection holds no snapshot: a writer's
// checkpoint afterwards copies its whole log into the file, whichever answer
// (seen or not) came last.
TEST_F(SeenTest, AnsweredQuestionsHoldNoSnapshot)
{
    record(1, "http://a.com/x");
    for (const bool lastSeen : {true, false}) {
        SCOPED_TRACE(lastSeen);
        sqlite::Error error;
        std::optional<sqlite::Database> reading = sqlite::Database::open(path, true, error);
        ASSERT_TRUE(reading) << error.message;
        SeenLookup lookup(*reading);
        const std::vector<Text> asked = {"http://b.com/", lastSeen ? "http://a.com/x" : "http://c.com/"};
        ASSERT_TRUE(lookup.addressesSeen(asked, 2, error)) << error.message;
        ASSERT_TRUE(lookup.hostsSeen(asked, 2, error)) << error.message;
        record(3, "http://later" + std::to_string(lastSeen) + ".com/");
        int logFrames = -1;
        int copied = -2;
        ASSERT_EQ(sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied),
                  SQLITE_OK);
        EXPECT_GT(logFrames, 0);
        EXPECT_EQ(copied, logFrames);
    }
}

TEST_F(SeenTest, OnlyEarlierRunsCount)
{
    record(5, "http://a.com/x");
    // Asked by a later run, by the run itself, by an earlier one.
    EXPECT_EQ(addresses({"http://a.com/x", "http://a.com/x", "http://a.com/y"}, 6),
              (std::vector<bool>{true, true, false}));
    EXPECT_EQ(addresses({"http://a.com/x"}, 5), std::vector<bool>{false});
    EXPECT_EQ(addresses({"http://a.com/x"}, 4), std::vector<bool>{false});
    // An earlier run that writes it later becomes its first run; a later one does not.
    record(3, "http://a.com/x");
    record(9, "http://a.com/x");
    EXPECT_EQ(addresses({"http://a.com/x"}, 4), std::vector<bool>{true});
    EXPECT_EQ(addresses({"http://a.com/x"}, 3), std::vector<bool>{false});
}

TEST_F(SeenTest, HostsMatchWhateverTheAddressSays)
{
    record(2, "http://User@A.com:8080/x");
    record(2, kChineseHost);
    EXPECT_EQ(hosts({"https://a.com/other", "http://A.COM.", "http://b.a.com/", "http://xn--fiq228c.com/",
                     "about:blank", ""},
                    3),
              (std::vector<bool>{true, true, false, true, false, false}));
    EXPECT_EQ(hosts({"https://a.com/other"}, 2), std::vector<bool>{false});
}

TEST_F(SeenTest, AddressesComeBackByteForByte)
{
    record(1, kChinesePath);
    record(1, kNotCp936);
    EXPECT_EQ(addresses({kChinesePath, kNotCp936, "http://www.example.com/"}, 2),
              (std::vector<bool>{true, true, false}));
    record(1, "");
    EXPECT_EQ(addresses({""}, 2), std::vector<bool>{false}) << "an empty address is never remembered";
}

// A store of the version before: its links are remembered once it is
// opened by this program, each with the first run that harvested it.
TEST_F(SeenTest, OlderStoreIsFilledWhenMigrated)
{
    sqlite::Error error;
    ASSERT_TRUE(db->exec("DELETE FROM entries; DELETE FROM runs; DELETE FROM seen; DELETE FROM seen_hosts;", error));
    ASSERT_TRUE(db->exec("INSERT INTO runs(id, started_ms, ended_ms, last_write_ms, program_version, pid, process_tag, "
                         "origin) VALUES (7, 1, 2, 2, '1', 1, 'x', 'window'), (8, 3, 4, 4, '1', 1, 'y', 'window')",
                         error));
    ASSERT_TRUE(db->exec("INSERT INTO entries(run_id, seq, cleared, address) VALUES "
                         "(7, 1, 0, 'http://one.com/a'), (7, 2, 0, 'http://Two.com/b'), (7, 3, 1, NULL), "
                         "(8, 1, 0, 'http://one.com/a'), (8, 2, 0, 'http://three.com/')",
                         error));
    ASSERT_TRUE(db->exec("DROP TABLE seen; DROP TABLE seen_hosts; DROP TABLE pauses; DROP INDEX entries_pages; "
                         "DROP INDEX entries_sites; DROP INDEX batch_entries_pages; DROP INDEX batch_entries_sites; "
                         "PRAGMA user_version = 2",
                         error))
        << error.message;
    db.reset();
    {
        HarvestStore store(folder.string());
        store.writer().recordAppend(LinkRecord("http://four.com/"));
        ASSERT_TRUE(store.writer().flush()); // written, so opened and migrated
    }
    db = sqlite::Database::open(path, false, error);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->integer("PRAGMA user_version", error), kStoreSchemaVersion);
    EXPECT_EQ(addresses({"http://one.com/a", "http://Two.com/b", "http://three.com/"}, 8),
              (std::vector<bool>{true, true, false}));
    EXPECT_EQ(hosts({"http://two.com/", "http://three.com/x", "http://one.com/"}, 8),
              (std::vector<bool>{true, false, true}));
    // The old runs' three addresses once each; the new run's link is the
    // writer's, remembered as it is appended.
    EXPECT_EQ(db->integer("SELECT count(*) FROM seen WHERE first_run IN (7, 8)", error), 3);
    EXPECT_EQ(db->integer("SELECT count(*) FROM seen WHERE first_run > 8 AND address = 'http://four.com/'", error), 1);
    EXPECT_EQ(db->integer("SELECT count(*) FROM seen", error), 4);
    EXPECT_EQ(db->integer("SELECT first_run FROM seen WHERE address = 'http://one.com/a'", error), 7);
}

} // namespace
