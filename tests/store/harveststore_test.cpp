// The harvest store: runs and their lists kept in SQLite, written off the
// caller's thread, with the files and failures a user's data folder may hold.

#include "common/fault_vfs.h"
#include "common/files.h"

#include "store/storemessages.h"
#include "support/literals.h"
#include "store/harveststore.h"
#include "store/oldjournal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace gleaner;
using gleaner::testing::FaultVfs;
using gleaner::testing::readFile;
namespace fs = std::filesystem;

namespace {

LinkRecord record(const std::string& address, std::int32_t rank = 1)
{
    LinkRecord r;
    r.address = address;
    r.keyword = literals::cp936("关键字 one");
    r.engine = "Baidu";
    r.page = 2;
    r.rank = rank;
    r.title = literals::cp936("标题, with \"quotes\"");
    r.pageLink = "http://www.baidu.com/link?url=" + address;
    r.harvestedAt = "2026-12-12T16:40:05+08:00";
    return r;
}

std::vector<Text> addresses(const LinkRecords& records)
{
    std::vector<Text> out;
    for (const LinkRecord& r : records)
        out.push_back(r.address);
    return out;
}

// Notices said by a store, from whatever thread, as the window words them.
struct Notices {
    std::mutex mutex;
    std::vector<StoreNotice> told;
    std::vector<Text> said;
    void operator()(const StoreNotice& notice)
    {
        std::lock_guard lock(mutex);
        told.push_back(notice);
        said.push_back(storeMessage(notice));
    }
    std::vector<Text> all()
    {
        std::lock_guard lock(mutex);
        return said;
    }
    std::vector<StoreNotice> facts()
    {
        std::lock_guard lock(mutex);
        return told;
    }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FaultVfs::install();
        FaultVfs::diskFull() = false;
        folder = fs::temp_directory_path() / ("gleaner-store-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        settings.commitInterval = std::chrono::milliseconds(50);
        settings.retryInterval = std::chrono::milliseconds(50);
        settings.closeGrace = std::chrono::milliseconds(200);
    }
    void TearDown() override
    {
        FaultVfs::diskFull() = false;
        fs::remove_all(folder);
    }

    std::unique_ptr<HarvestStore> open(Notices* notices = nullptr)
    {
        auto store = std::make_unique<HarvestStore>(folder.string(), settings);
        if (notices)
            store->setNoticeHandler([notices](const StoreNotice& n) { (*notices)(n); });
        return store;
    }

    // What a new copy of the program would restore.
    LinkRecords lastList()
    {
        HarvestStore next(folder.string(), settings);
        const std::optional<RunSummary> run = next.reads().lastEndedRun();
        return run ? next.reads().runList(run->id) : LinkRecords{};
    }

    fs::path folder;
    HarvestStore::Settings settings;
};

TEST_F(StoreTest, TheNextCopyRestoresTheListAsItStoodAtTheEnd)
{
    // Bytes that UTF-8 cannot carry and back come back as they were.
    LinkRecord odd = record("http://odd.example/\x81\x30");
    odd.title = "\xFF\x80 \xD6\xD0";
    LinkRecords expected = {record("http://c.example/"), odd, record("http://\xD6\xD0.cn/")};
    {
        auto store = open();
        EXPECT_FALSE(store->reads().lastEndedRun());
        store->writer().recordAppend(record("http://a.example/"));
        store->writer().recordClear();
        // What came between two clears is gone as well.
        store->writer().recordAppend(record("http://b.example/"));
        store->writer().recordClear();
        for (const LinkRecord& r : expected)
            store->writer().recordAppend(r);
        EXPECT_TRUE(store->writer().flush());
        EXPECT_NE(store->writer().runId(), 0);
        // Its own run is not one to restore while it goes on.
        EXPECT_FALSE(store->reads().lastEndedRun());
    }
    EXPECT_EQ(lastList(), expected);

    // An address without a record stays one.
    {
        auto store = open();
        store->writer().recordAppend(LinkRecord{"http://bare.example/"});
    }
    const LinkRecords bare = lastList();
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0], LinkRecord{"http://bare.example/"});
    EXPECT_FALSE(bare[0].hasOrigin());
}

TEST_F(StoreTest, ARunThatChangesNothingLeavesTheLastHarvestInPlace)
{
    {
        auto store = open();
        store->writer().recordAppend(record("http://kept.example/"));
    }
    { auto idle = open(); }
    EXPECT_EQ(addresses(lastList()), std::vector<Text>{"http://kept.example/"});
    HarvestStore store(folder.string(), settings);
    EXPECT_EQ(store.reads().endedRuns(10).size(), 1u);
}

// Two copies at once, in one process here: the one that ends last is the one
// restored, and neither list holds the other's links.
TEST_F(StoreTest, CopiesWriteTheirOwnRuns)
{
    auto a = open();
    auto b = open();
    for (int i = 0; i < 200; ++i) {
        a->writer().recordAppend(record("http://alpha" + std::to_string(i) + ".example/"));
        b->writer().recordAppend(record("http://beta" + std::to_string(i) + ".example/"));
    }
    EXPECT_TRUE(a->writer().flush());
    EXPECT_TRUE(b->writer().flush());
    EXPECT_NE(a->writer().runId(), b->writer().runId());
    b.reset();
    // A is still open: B's run is the one that has ended.
    EXPECT_EQ(addresses(lastList()).front(), "http://beta0.example/");
    a->writer().recordAppend(record("http://alpha-last.example/"));
    a.reset();
    const std::vector<Text> restored = addresses(lastList());
    ASSERT_EQ(restored.size(), 201u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(restored[static_cast<std::size_t>(i)], "http://alpha" + std::to_string(i) + ".example/");
    EXPECT_EQ(restored.back(), "http://alpha-last.example/");
}

TEST_F(StoreTest, TheFileIsAVersionedStoreInWalMode)
{
    { open()->writer().recordAppend(record("http://a.example/")); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    const auto integer = [&](const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        sqlite3_step(st);
        const std::string value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return value;
    };
    EXPECT_EQ(integer("PRAGMA user_version"), std::to_string(kStoreSchemaVersion));
    EXPECT_EQ(integer("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(integer("SELECT count(*) FROM runs WHERE ended_ms IS NOT NULL AND pid = " + std::to_string(::getpid())),
              "1");
    // Texts are UTF-8 for whoever reads the file.
    EXPECT_EQ(integer("SELECT keyword FROM entries"), "关键字 one");
    sqlite3_close(db);
}

// Characters that code page 936 lacks are kept in the file as UTF-8 text,
// readable by any reader, and come back as the same texts.
TEST_F(StoreTest, CharactersBeyondTheCodePageAreStoredAsThemselves)
{
    LinkRecord wide = record(literals::cp936("http://e.example/emoji/\U0001F600"));
    wide.keyword = literals::cp936("\u5496\u5561\u2615");
    wide.title = literals::cp936("\uD55C\uAD6D\uC5B4 \u0645\u0631\u062D\u0628\u0627 \u20AC");
    wide.pageLink = literals::cp936("/link?url=\U0001F601");
    {
        auto store = open();
        store->writer().recordAppend(wide);
        EXPECT_TRUE(store->writer().flush());
    }
    EXPECT_EQ(lastList(), LinkRecords{wide});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT keyword, title, page_link, typeof(title) FROM entries", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const auto column = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
    EXPECT_EQ(column(0), "\u5496\u5561\u2615");
    EXPECT_EQ(column(1), "\uD55C\uAD6D\uC5B4 \u0645\u0631\u062D\u0628\u0627 \u20AC");
    EXPECT_EQ(column(2), "/link?url=\U0001F601");
    EXPECT_EQ(column(3), "text");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(StoreTest, AFullDiskKeepsChangesQueuedUntilSpaceComesBack)
{
    {
        auto before = open();
        before->writer().recordAppend(record("http://previous.example/"));
    }
    Notices notices;
    {
        auto store = open(&notices);
        store->writer().recordAppend(record("http://first.example/"));
        EXPECT_TRUE(store->writer().flush());
        FaultVfs::diskFull() = true;
        for (int i = 0; i < 50; ++i)
            store->writer().recordAppend(record("http://full" + std::to_string(i) + ".example/"));
        EXPECT_FALSE(store->writer().flush());
        EXPECT_FALSE(store->writer().flush()); // tried again, said once
        ASSERT_EQ(notices.all().size(), 1u);
        EXPECT_NE(notices.all()[0].find(literals::cp936("采集记录无法写入")), std::string::npos);
        EXPECT_NE(notices.all()[0].find((folder / "harvest.sqlite3").string()), std::string::npos);
        // The previous run stays whole and restorable meanwhile.
        EXPECT_EQ(addresses(lastList()), std::vector<Text>{"http://previous.example/"});

        FaultVfs::diskFull() = false;
        store->writer().recordAppend(record("http://after.example/"));
        EXPECT_TRUE(store->writer().flush());
        ASSERT_EQ(notices.all().size(), 2u);
        EXPECT_NE(notices.all()[1].find(literals::cp936("恢复写入")), std::string::npos);
    }
    const std::vector<Text> restored = addresses(lastList());
    ASSERT_EQ(restored.size(), 52u);
    EXPECT_EQ(restored.front(), "http://first.example/");
    EXPECT_EQ(restored[1], "http://full0.example/");
    EXPECT_EQ(restored.back(), "http://after.example/");
}

// A disk full until the store closes: what it never took goes to a file
// beside it, named once, and the next copy imports it as a run, every
// record as it was, the batch's links still the batch's.
TEST_F(StoreTest, WhatAFullDiskNeverTookIsKeptBesideAndImportedNextTime)
{
    Notices notices;
    LinkRecord odd = record("http://odd.example/\x81\x30");
    odd.title = "\xFF\x80 \xD6\xD0";
    odd.url = "http://odd.example/full";
    std::int64_t batch = 0;
    {
        auto store = open(&notices);
        batch = store->writer().beginBatch(RunOrigin::Window, "{}", {StoredPair{"kw", "Bing", PairState::Waiting, 0, 0, {}}});
        store->writer().recordAppend(record("http://first.example/"));
        ASSERT_TRUE(store->writer().flush());
        batch = store->writer().batchId(batch);
        FaultVfs::diskFull() = true;
        store->writer().setBatchTag(batch, 0);
        for (int i = 0; i < 5; ++i)
            store->writer().recordAppend(record("http://full" + std::to_string(i) + ".example/", i + 1));
        store->writer().setBatchTag(0, 0);
        store->writer().recordClear();
        store->writer().recordAppend(odd);
        EXPECT_FALSE(store->writer().flush());
        store->close();
    }
    FaultVfs::diskFull() = false;
    std::vector<StoreNotice> kept;
    for (const StoreNotice& n : notices.facts())
        if (n.kind == StoreNotice::Kind::UnsavedKeptInFile)
            kept.push_back(n);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].entries, 6);
    EXPECT_EQ(fs::path(kept[0].movedTo).parent_path(), folder);
    ASSERT_TRUE(fs::exists(kept[0].movedTo));

    Notices next;
    auto store = open(&next);
    // A read waits for the store to have opened (and imported).
    const std::vector<RunSummary> runs = store->reads().endedRuns(10);
    EXPECT_FALSE(fs::exists(kept[0].movedTo));
    // The first copy's run could not even be marked ended on the full disk,
    // and its process (this one) lives on: only the imported run has ended.
    ASSERT_EQ(runs.size(), 1u);
    // The imported run's list as it stood at its end: the clear, then the odd one.
    const LinkRecords list = store->reads().runList(runs[0].id);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], odd);
    const LinkRecords ofBatch = store->reads().batchList(batch);
    ASSERT_EQ(ofBatch.size(), 5u);
    EXPECT_EQ(ofBatch[4], record("http://full4.example/", 5));
    bool imported = false;
    for (const StoreNotice& n : next.facts())
        imported = imported || (n.kind == StoreNotice::Kind::UnsavedImported && n.movedTo == kept[0].movedTo && n.entries == 6);
    EXPECT_TRUE(imported);
}

TEST_F(StoreTest, AFolderThatCannotBeMadeIsReportedOnce)
{
    fs::create_directories(folder);
    std::ofstream(folder / "file") << "x";
    const fs::path where = folder / "file" / "gleaner";
    HarvestStore store(where.string(), settings);
    Notices notices;
    store.setNoticeHandler([&](const StoreNotice& n) { notices(n); });
    store.writer().recordAppend(record("http://a.example/"));
    EXPECT_FALSE(store.writer().flush());
    store.writer().recordClear();
    EXPECT_FALSE(store.writer().flush());
    ASSERT_EQ(notices.all().size(), 1u);
    EXPECT_NE(notices.all()[0].find(where.string()), std::string::npos) << notices.all()[0];
    EXPECT_FALSE(store.reads().lastEndedRun());
}

// No data folder at all (neither HOME nor XDG_DATA_HOME): said once, in
// words a user can read, and nothing is held for ever.
TEST_F(StoreTest, WithoutADataFolderItSaysSoAndKeepsNothing)
{
    HarvestStore store("", settings);
    Notices notices;
    store.setNoticeHandler([&](const StoreNotice& n) { notices(n); });
    store.writer().recordAppend(record("http://a.example/"));
    EXPECT_FALSE(store.writer().flush());
    ASSERT_EQ(notices.all().size(), 1u);
    EXPECT_NE(notices.all()[0].find(literals::cp936("HOME 与 XDG_DATA_HOME 均未设置")), std::string::npos)
        << notices.all()[0];
    EXPECT_FALSE(store.reads().lastEndedRun());
}

// Not a store: moved aside whole, never read as links, and a new store begins.
TEST_F(StoreTest, AFileThatIsNotAStoreIsMovedAsideAndKept)
{
    fs::create_directories(folder);
    std::mt19937 random(3);
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::ofstream(folder / "harvest.sqlite3", std::ios::binary) << noise;

    Notices notices;
    {
        auto store = open(&notices);
        EXPECT_FALSE(store->reads().lastEndedRun());
        store->writer().recordAppend(record("http://new.example/"));
        EXPECT_TRUE(store->writer().flush());
    }
    ASSERT_EQ(notices.all().size(), 1u);
    EXPECT_NE(notices.all()[0].find(literals::cp936("已移至")), std::string::npos);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("harvest.sqlite3.damaged-", 0) == 0)
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), noise);
    EXPECT_EQ(addresses(lastList()), std::vector<Text>{"http://new.example/"});
}

TEST_F(StoreTest, AnotherProgramsDatabaseIsNotTakenForAStore)
{
    fs::create_directories(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES ('mine');", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    { open()->writer().recordAppend(record("http://a.example/")); }
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        aside += entry.path().filename().string().rfind("harvest.sqlite3.damaged-", 0) == 0;
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(addresses(lastList()), std::vector<Text>{"http://a.example/"});
}

TEST_F(StoreTest, ANewerProgramsStoreIsLeftAlone)
{
    { open()->writer().recordAppend(record("http://a.example/")); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const auto written = fs::last_write_time(folder / "harvest.sqlite3");

    Notices notices;
    {
        auto store = open(&notices);
        store->writer().recordAppend(record("http://b.example/"));
        EXPECT_FALSE(store->writer().flush());
    }
    ASSERT_EQ(notices.all().size(), 1u);
    EXPECT_NE(notices.all()[0].find("newer"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(folder / "harvest.sqlite3"), written);
}

// A store of the first schema, as the first version of the store left it, is
// brought up to date and keeps its runs.
TEST_F(StoreTest, AStoreOfTheFirstSchemaIsMigrated)
{
    fs::create_directories(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    const char* first = R"sql(
        CREATE TABLE runs(id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL, ended_ms INTEGER,
            last_write_ms INTEGER NOT NULL, program_version TEXT NOT NULL, pid INTEGER NOT NULL,
            process_tag TEXT NOT NULL, origin TEXT NOT NULL, entry_count INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE entries(run_id INTEGER NOT NULL, seq INTEGER NOT NULL, cleared INTEGER NOT NULL DEFAULT 0,
            keyword, engine, page INTEGER, rank INTEGER, title, page_link, address, harvested_at TEXT,
            PRIMARY KEY(run_id, seq)) WITHOUT ROWID;
        INSERT INTO runs VALUES (1, 1000, 2000, 2000, '1.0.0', 1, 'x', 'window', 2);
        INSERT INTO entries VALUES (1, 1, 0, 'kw', 'Bing', 1, 1, 't', 'l', 'http://old.example/', '2026-01-01T00:00:00+08:00');
        INSERT INTO entries VALUES (1, 2, 0, 'kw', 'Bing', 1, 2, 't', 'l', 'http://old2.example/', '2026-01-01T00:00:00+08:00');
        PRAGMA application_id = 0x474C4E52;
        PRAGMA user_version = 1;
    )sql";
    ASSERT_EQ(sqlite3_exec(db, first, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    {
        auto store = open();
        store->writer().recordAppend(record("http://new.example/"));
        EXPECT_TRUE(store->writer().flush());
    }
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    sqlite3_step(st);
    EXPECT_EQ(sqlite3_column_int(st, 0), kStoreSchemaVersion);
    sqlite3_finalize(st);
    sqlite3_close(db);
    HarvestStore store(folder.string(), settings);
    const std::vector<RunSummary> runs = store.reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(addresses(store.reads().runList(runs[1].id)), (std::vector<Text>{"http://old.example/", "http://old2.example/"}));
}

// A store of the second schema: made as that version made it, with a list
// whose addresses hold a space, Chinese (as UTF-8 text), bytes UTF-8 cannot
// carry (a blob), a kept escape and a stray "%".
void makeSecondSchemaStore(const fs::path& folder)
{
    fs::create_directories(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    const char* second = R"sql(
        CREATE TABLE runs(id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL, ended_ms INTEGER,
            last_write_ms INTEGER NOT NULL, program_version TEXT NOT NULL, pid INTEGER NOT NULL,
            process_tag TEXT NOT NULL, origin TEXT NOT NULL, entry_count INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE entries(run_id INTEGER NOT NULL, seq INTEGER NOT NULL, cleared INTEGER NOT NULL DEFAULT 0,
            keyword, engine, page INTEGER, rank INTEGER, title, page_link, address, harvested_at TEXT,
            batch_id INTEGER, pair INTEGER, PRIMARY KEY(run_id, seq)) WITHOUT ROWID;
        CREATE TABLE batches(id INTEGER PRIMARY KEY, source TEXT NOT NULL, settings TEXT NOT NULL,
            state TEXT NOT NULL, started_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, pid INTEGER NOT NULL,
            process_tag TEXT NOT NULL);
        CREATE TABLE batch_pairs(batch_id INTEGER NOT NULL, idx INTEGER NOT NULL, keyword, engine TEXT NOT NULL,
            state TEXT NOT NULL, pages_done INTEGER NOT NULL, links INTEGER NOT NULL, reason,
            PRIMARY KEY(batch_id, idx)) WITHOUT ROWID;
        INSERT INTO runs VALUES (1, 1000, 2000, 2000, '1.0.0', 1, 'x', 'window', 4);
        INSERT INTO entries(run_id, seq, cleared, address) VALUES (1, 1, 0, 'http://gone.example/');
        INSERT INTO entries(run_id, seq, cleared) VALUES (1, 2, 1);
        INSERT INTO entries(run_id, seq, cleared, engine, address, harvested_at)
            VALUES (1, 3, 0, 'Baidu', 'http://中.cn/手机 推荐?q=a b', '2026-01-01T00:00:00+08:00');
        INSERT INTO entries(run_id, seq, cleared, address) VALUES (1, 4, 0, X'687474703A2F2F6F64642E6578616D706C652F8130');
        INSERT INTO entries(run_id, seq, cleared, address) VALUES (1, 5, 0, 'http://e.example/%F0%9F%98%80/100%');
        PRAGMA application_id = 0x474C4E52;
        PRAGMA user_version = 2;
    )sql";
    ASSERT_EQ(sqlite3_exec(db, second, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Their URL forms, whether the migration made them or the reading did.
const std::vector<Text> kOldUrls = {"http://%E4%B8%AD.cn/%E6%89%8B%E6%9C%BA%20%E6%8E%A8%E8%8D%90?q=a%20b",
                                    "http://odd.example/%810", "http://e.example/%F0%9F%98%80/100%25"};

std::vector<Text> urls(const LinkRecords& records)
{
    std::vector<Text> out;
    for (const LinkRecord& r : records)
        out.push_back(r.url);
    return out;
}

// The migration gives every link kept before the URL form of its address;
// links kept from then on keep the URL they were harvested with.
TEST_F(StoreTest, AStoreOfTheSecondSchemaGetsTheUrlFormOfItsAddresses)
{
    makeSecondSchemaStore(folder);
    LinkRecord fresh = record("http://new.example/a b");
    fresh.url = "http://new.example/a%20b";
    {
        auto store = open();
        store->writer().recordAppend(fresh);
        EXPECT_TRUE(store->writer().flush());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT seq, url FROM entries WHERE run_id = 1 ORDER BY seq", -1, &st, nullptr),
              SQLITE_OK);
    std::vector<std::string> stored;
    while (sqlite3_step(st) == SQLITE_ROW)
        stored.push_back(sqlite3_column_type(st, 1) == SQLITE_NULL
                             ? "NULL"
                             : reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    // In the file itself: the clear has none, nor a link that is its own URL.
    EXPECT_EQ(stored, (std::vector<std::string>{"NULL", "NULL", kOldUrls[0], kOldUrls[1], kOldUrls[2]}));

    HarvestStore store(folder.string(), settings);
    const std::vector<RunSummary> runs = store.reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 2u);
    const LinkRecords old = store.reads().runList(runs[1].id);
    EXPECT_EQ(addresses(old), (std::vector<Text>{"http://\xD6\xD0.cn/\xCA\xD6\xBB\xFA \xCD\xC6\xBC\xF6?q=a b",
                                                 "http://odd.example/\x81\x30", "http://e.example/%F0%9F%98%80/100%"}));
    EXPECT_EQ(urls(old), kOldUrls);
    EXPECT_EQ(store.reads().runList(runs[0].id), LinkRecords{fresh});
}

// A store this copy may not migrate is read as it is: its links get the
// same URL forms as they are read.
TEST_F(StoreTest, AStoreThatCannotBeMigratedGivesUrlFormsWhenRead)
{
    makeSecondSchemaStore(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder / "harvest.sqlite3", fs::perms::owner_read | fs::perms::group_read |
                                                    fs::perms::others_read);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        HarvestStore store(folder.string(), settings);
        const std::vector<RunSummary> runs = store.reads().endedRuns(10);
        if (runs.size() != 1)
            ::_exit(11);
        ::_exit(urls(store.reads().runList(runs[0].id)) == kOldUrls ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    sqlite3_step(st);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2); // left as it was
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A folder the program may not write to: said once, naming the file; the
// harvest there before stays as it was. Checked as a user without rights
// when the tests run as root, who may write anywhere.
TEST_F(StoreTest, AReadOnlyFolderIsReportedAndTheOldStoreKept)
{
    {
        auto store = open();
        store->writer().recordAppend(record("http://before.example/"));
    }
    const std::string before = readFile(folder / "harvest.sqlite3");
    ASSERT_FALSE(before.empty());
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        Notices notices;
        {
            HarvestStore store(folder.string(), settings);
            store.setNoticeHandler([&](const StoreNotice& n) { notices(n); });
            store.writer().recordAppend(record("http://during.example/"));
            if (store.writer().flush())
                ::_exit(11); // written where nothing may be written
            store.writer().recordAppend(record("http://more.example/"));
            store.writer().flush();
        }
        const std::vector<Text> said = notices.all();
        if (said.size() != 1)
            ::_exit(12);
        if (said[0].find((folder / "harvest.sqlite3").string()) == std::string::npos)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(folder / "harvest.sqlite3"), before);
    EXPECT_EQ(addresses(lastList()), std::vector<Text>{"http://before.example/"});
}

// Files the store imports by their names (an old journal, what a store
// could not write) that are named pipes nobody writes to: the store opens
// without waiting on them, imports nothing from them and leaves them there.
TEST_F(StoreTest, ImportsThatAreNamedPipesAreNeverWaitedOn)
{
    fs::create_directories(folder);
    const fs::path pipes[] = {folder / "harvest.journal", folder / "harvest.unsaved-20261212-164005-77.jsonl"};
    for (const fs::path& pipe : pipes)
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    {
        HarvestStore store(folder.string(), settings);
        store.writer().recordAppend(LinkRecord("http://now.example/"));
        ASSERT_TRUE(store.writer().flush());
        EXPECT_TRUE(store.reads().endedRuns(10).empty());
    }
    EXPECT_TRUE(fs::is_fifo(pipes[1]));
    HarvestStore again(folder.string(), settings);
    const std::vector<RunSummary> runs = again.reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(addresses(again.reads().runList(runs[0].id)), std::vector<Text>{"http://now.example/"});
}

TEST_F(StoreTest, OldJournalsAreImportedOnceAsFinishedRuns)
{
    fs::create_directories(folder);
    const std::string header(kJournalHeader);
    std::ofstream(folder / "harvest.journal.last", std::ios::binary)
        << header + appendRecord("http://older.example/");
    std::ofstream(folder / "harvest.journal", std::ios::binary)
        << header + appendRecord("http://x.example/") + clearRecord() + appendRecord("http://\xD6\xD0.cn/") +
               appendRecord("http://newer.example/") + "+http://torn";
    fs::last_write_time(folder / "harvest.journal.last", fs::file_time_type::clock::now() - std::chrono::hours(2));
    {
        HarvestStore store(folder.string(), settings);
        const std::vector<RunSummary> runs = store.reads().endedRuns(10);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(addresses(store.reads().runList(runs[0].id)), (std::vector<Text>{"http://\xD6\xD0.cn/", "http://newer.example/"}));
        EXPECT_EQ(addresses(store.reads().runList(runs[1].id)), std::vector<Text>{"http://older.example/"});
        EXPECT_EQ(runs[0].origin, RunOrigin::Journal);
    }
    EXPECT_FALSE(fs::exists(folder / "harvest.journal"));
    EXPECT_TRUE(fs::exists(folder / "harvest.journal.imported"));
    HarvestStore again(folder.string(), settings);
    EXPECT_EQ(again.reads().endedRuns(10).size(), 2u);
}

TEST_F(StoreTest, AJournalOfRandomBytesIsNotImported)
{
    fs::create_directories(folder);
    std::mt19937 random(5);
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::ofstream(folder / "harvest.journal", std::ios::binary) << noise;
    Notices notices;
    {
        auto store = open(&notices);
        EXPECT_TRUE(store->writer().flush());
        EXPECT_TRUE(store->reads().endedRuns(10).empty());
    }
    EXPECT_EQ(notices.all().size(), 1u);
    EXPECT_FALSE(fs::exists(folder / "harvest.journal"));
}

TEST_F(StoreTest, OldRunsGoPastTheLimits)
{
    settings.keepRuns = 3;
    for (int run = 0; run < 5; ++run)
        open()->writer().recordAppend(record("http://run" + std::to_string(run) + ".example/"));
    HarvestStore store(folder.string(), settings);
    const std::vector<RunSummary> runs = store.reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(addresses(store.reads().runList(runs[0].id)), std::vector<Text>{"http://run4.example/"});
    EXPECT_EQ(addresses(store.reads().runList(runs[2].id)), std::vector<Text>{"http://run2.example/"});

    settings.keepRuns = 100;
    settings.keepEntries = 3;
    {
        auto big = open();
        for (int i = 0; i < 3; ++i)
            big->writer().recordAppend(record("http://big" + std::to_string(i) + ".example/"));
    }
    HarvestStore after(folder.string(), settings);
    ASSERT_EQ(after.reads().endedRuns(10).size(), 1u);
    EXPECT_EQ(after.reads().endedRuns(10)[0].links, 3);
}

// A run over the limit on its own is kept whole while it is the newest that
// has ended; the older runs go first, and what went is said once.
TEST_F(StoreTest, ARunOverTheLimitIsKeptAndTheOldestGoFirst)
{
    settings.keepEntries = 5;
    const auto trims = [](Notices& notices) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out; // runs, entries
        for (const StoreNotice& n : notices.facts())
            if (n.kind == StoreNotice::Kind::OldRunsTrimmed)
                out.emplace_back(n.runs, n.entries);
        return out;
    };
    for (const char* name : {"a", "b"}) {
        auto store = open();
        for (int i = 0; i < 2; ++i)
            store->writer().recordAppend(record("http://" + std::string(name) + std::to_string(i) + ".example/"));
    }
    Notices atBigEnd;
    {
        auto big = open(&atBigEnd);
        for (int i = 0; i < 10; ++i)
            big->writer().recordAppend(record("http://big" + std::to_string(i) + ".example/"));
        big->close(); // what the close finds is said to whoever asks for the close
    }
    EXPECT_EQ(trims(atBigEnd), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 4}}));
    {
        Notices atStart;
        auto store = open(&atStart);
        ASSERT_TRUE(store->writer().flush());
        const std::vector<RunSummary> runs = store->reads().endedRuns(10);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(store->reads().runList(runs[0].id).size(), 10u);
        EXPECT_TRUE(trims(atStart).empty()); // said once, by the copy that trimmed
    }
    // A newer run ends: the big one is now the oldest, and goes.
    Notices next;
    {
        auto c = open(&next);
        c->writer().recordAppend(record("http://c.example/"));
        c->close();
    }
    auto store = open();
    ASSERT_TRUE(store->writer().flush());
    const std::vector<RunSummary> runs = store->reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(addresses(store->reads().runList(runs[0].id)), std::vector<Text>{"http://c.example/"});
    EXPECT_EQ(trims(next), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 10}}));
}

// The runs that hold an unfinished batch's links stay past the limits, so
// that the batch can still be continued whole.
TEST_F(StoreTest, RunsOfAnUnfinishedBatchOutliveTheLimits)
{
    settings.keepRuns = 2;
    std::int64_t batch = 0;
    {
        auto store = open();
        batch = store->writer().beginBatch(RunOrigin::Window, "{}", {StoredPair{"kw", "Bing", PairState::Collecting, 0, 0, {}}});
        store->writer().setBatchTag(batch, 0);
        store->writer().recordAppend(record("http://batch.example/"));
        store->writer().setBatchTag(0, 0);
        store->writer().recordPair(batch, 0, StoredPair{"kw", "Bing", PairState::Stopped, 0, 1, {}});
        store->writer().endBatch(batch, BatchState::Stopped);
        ASSERT_TRUE(store->writer().flush());
        batch = store->writer().batchId(batch);
    }
    for (int run = 0; run < 4; ++run)
        open()->writer().recordAppend(record("http://later" + std::to_string(run) + ".example/"));
    HarvestStore store(folder.string(), settings);
    EXPECT_EQ(addresses(store.reads().batchList(batch)), std::vector<Text>{"http://batch.example/"});
    EXPECT_EQ(store.reads().endedRuns(10).size(), 3u); // the two newest, and the batch's
}

// A history row tells the run apart: when, its first keyword, its engine and
// how many links its list held at the end.
TEST_F(StoreTest, HistoryDescribesEachRun)
{
    {
        auto store = open();
        LinkRecord byHand{"http://hand.example/"};
        byHand.engine = "Bing";
        byHand.harvestedAt = "2026-12-12T10:00:00+08:00"; // no keyword: a page opened by hand
        store->writer().recordAppend(byHand);
        store->writer().recordAppend(record("http://a.example/"));
        store->writer().recordAppend(record("http://b.example/"));
    }
    HarvestStore store(folder.string(), settings);
    const std::vector<RunSummary> runs = store.reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].links, 3);
    EXPECT_EQ(runs[0].firstKeyword, literals::cp936("关键字 one"));
    EXPECT_EQ(runs[0].engine, "Baidu");
    EXPECT_GT(runs[0].startedMs, 0);
    EXPECT_GE(runs[0].endedMs, runs[0].startedMs);
}

// A long harvest, 100,000 links committed page by page while the window
// reads the store now and then (the history, a list): each page's end copies
// the log into the database file, so the file alone holds every page
// committed and the log stays small however long the harvest runs.
TEST_F(StoreTest, EachPageEndCopiesTheLogIntoTheFile)
{
    constexpr int kPages = 1000;
    constexpr int kPerPage = 100;
    constexpr std::uintmax_t kLogLimit = 64u << 20;
    // Only the pages' ends commit, as on a harvest with quick pages.
    settings.commitInterval = std::chrono::hours(1);
    auto store = open();
    const fs::path log = folder / "harvest.sqlite3-wal";
    // The database file as it is on the disk, without its log.
    const auto inFileAlone = [&] {
        const fs::path copy = folder / "alone" / "copy.sqlite3";
        fs::remove_all(copy.parent_path());
        fs::create_directories(copy.parent_path());
        fs::copy_file(folder / "harvest.sqlite3", copy);
        sqlite3* db = nullptr;
        std::int64_t count = -1;
        if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                count = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return count;
    };
    std::uintmax_t largestLog = 0;
    for (int page = 0; page < kPages; ++page) {
        for (int r = 0; r < kPerPage; ++r) {
            const int n = page * kPerPage + r;
            store->writer().recordAppend(record("http://www.host" + std::to_string(n) + ".example.com/path/" +
                                           std::to_string(n),
                                       r + 1));
        }
        store->writer().commitSoon();
        if (page % 100 == 50) {
            // The window reads between pages.
            ASSERT_TRUE(store->writer().flush());
            EXPECT_TRUE(store->reads().endedRuns(5).empty());
            EXPECT_TRUE(store->reads().runList(store->writer().runId() + 1).empty());
        }
        if (page % 100 == 99) {
            ASSERT_TRUE(store->writer().flush());
            largestLog = std::max(largestLog, fs::file_size(log));
            ASSERT_EQ(inFileAlone(), std::int64_t{page + 1} * kPerPage) << "page " << page;
        }
    }
    ASSERT_TRUE(store->writer().flush());
    EXPECT_LE(largestLog, kLogLimit);
    EXPECT_LE(fs::file_size(log), kLogLimit);
    store.reset();
    EXPECT_EQ(lastList().size(), std::size_t{kPages} * kPerPage);
}

} // namespace
