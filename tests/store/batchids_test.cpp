// Batches get their ids from SQLite; their words are stored as the texts
// older stores hold; reads can be made off the caller's thread.

#include "store/harveststore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

// Each test works in a folder of its own, named from the process id and the test's name, so tests
// run side by side or in separate processes never share a store file.
class BatchIdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("gleaner-batchids-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left behind by an earlier run that was cut short is cleared, so each test
        // begins with no store at all.
        fs::remove_all(folder);
        // Short intervals keep the store's timed commits, retries and close waits well inside the
        // waits the tests themselves allow.
        settings.commitInterval = std::chrono::milliseconds(20);
        settings.retryInterval = std::chrono::milliseconds(20);
        settings.closeGrace = std::chrono::milliseconds(100);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Every row of `sql`'s first column, as text.
    std::vector<std::string> column(const std::string& sql)
    {
        // Opens the database file directly, beside HarvestStore, so tests can see the exact texts
        // and numbers the store wrote rather than what its reads turn them back into.
        sqlite3* db = nullptr;
        std::vector<std::string> out;
        if (sqlite3_open((folder / "harvest.sqlite3").c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            // If preparing fails, `st` stays null: the loop is skipped and finalizing a null
            // statement does nothing, so the result is just empty.
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
        }
        // Closed even when opening failed, because SQLite can hand back a handle on a failed open;
        // closing a null handle does nothing.
        sqlite3_close(db);
        return out;
    }

    fs::path folder;
    HarvestStore::Settings settings;
};

// Every pair in these tests has the same keyword and engine, and only its state changes, so a test
// tells pairs apart only by their index and state.
StoredPair pair(PairState state) { return StoredPair{"kw", "Bing", state, 0, 0, {}}; }

// Copies beginning batches in the same moment never share an id, and each
// copy's handle leads to its own row and links.
TEST_F(BatchIdTest, CopiesBeginningTogetherGetIdsOfTheirOwn)
{
    // Four store objects on one folder act like four copies of the program starting at the same
    // moment.
    constexpr int kCopies = 4;
    std::vector<std::unique_ptr<HarvestStore>> copies;
    for (int i = 0; i < kCopies; ++i)
        copies.push_back(std::make_unique<HarvestStore>(folder.string(), settings));
    std::vector<std::int64_t> handles;
    for (int i = 0; i < kCopies; ++i) {
        HarvestStore& store = *copies[static_cast<std::size_t>(i)];
        // beginBatch gives a handle, not yet the stored id; the id is only read back after a
        // flush.
        const std::int64_t handle = store.writer().beginBatch(RunOrigin::Window, "{}", {pair(PairState::Waiting)});
        handles.push_back(handle);
        // Tagging ties the next appended record to this batch, and resetting the tag to 0
        // afterwards keeps later appends out of it.
        store.writer().setBatchTag(handle, 0);
        store.writer().recordAppend(LinkRecord{"http://copy" + std::to_string(i) + ".example/"});
        store.writer().setBatchTag(0, 0);
        store.writer().recordPair(handle, 0, pair(PairState::Done));
    }
    std::set<std::int64_t> ids;
    for (int i = 0; i < kCopies; ++i) {
        HarvestStore& store = *copies[static_cast<std::size_t>(i)];
        // The flush comes before batchId so that the row, and the id SQLite gave it, exist by the
        // time the id is asked for.
        ASSERT_TRUE(store.writer().flush());
        const std::int64_t id = store.writer().batchId(handles[static_cast<std::size_t>(i)]);
        EXPECT_GT(id, 0);
        ids.insert(id);
        const LinkRecords list = store.reads().batchList(id);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].address, "http://copy" + std::to_string(i) + ".example/");
        // A stored id stands for itself.
        EXPECT_EQ(store.writer().batchId(id), id);
    }
    // Four distinct ids in the set prove that no two copies were given the same row.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCopies));
    // One done pair per copy, four in total, shows that each copy's recordPair reached its own
    // batch's row and no other.
    EXPECT_EQ(column("SELECT count(*) FROM batch_pairs WHERE state = 'done'"), std::vector<std::string>{"4"});
}

// The batch given back for continuing carries the id SQLite gave it, and a
// copy that takes it over goes on writing to that row.
TEST_F(BatchIdTest, AStoppedBatchIsContinuedUnderItsStoredId)
{
    // The id is kept outside the block because the first store is destroyed, and so closed, at the
    // block's end.
    std::int64_t id = 0;
    {
        HarvestStore store(folder.string(), settings);
        const std::int64_t handle = store.writer().beginBatch(RunOrigin::Command, R"({"pages":1})",
                                                     {pair(PairState::Done), pair(PairState::Waiting)});
        // Ending as Stopped, not Done, leaves the batch unfinished, so a later store offers it for
        // continuing.
        store.writer().endBatch(handle, BatchState::Stopped);
        ASSERT_TRUE(store.writer().flush());
        id = store.writer().batchId(handle);
    }
    HarvestStore store(folder.string(), settings);
    // The lookup is by origin: a stopped Command batch is not offered to the window.
    EXPECT_FALSE(store.reads().lastUnfinishedBatch(RunOrigin::Window));
    const std::optional<StoredBatch> batch = store.reads().lastUnfinishedBatch(RunOrigin::Command);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->id, id);
    EXPECT_EQ(batch->source, RunOrigin::Command);
    EXPECT_EQ(batch->state, BatchState::Stopped);
    ASSERT_EQ(batch->pairs.size(), 2u);
    EXPECT_EQ(batch->pairs[0].state, PairState::Done);
    EXPECT_EQ(batch->pairs[1].state, PairState::Waiting);

    // A new store object has to take the batch over before it writes pairs or an end to a row it
    // did not begin.
    store.writer().takeOverBatch(batch->id);
    store.writer().recordPair(batch->id, 1, pair(PairState::Done));
    store.writer().endBatch(batch->id, BatchState::Done);
    ASSERT_TRUE(store.writer().flush());
    EXPECT_FALSE(store.reads().lastUnfinishedBatch(RunOrigin::Command));
    // A single row shows that continuing wrote to the stored batch rather than starting a second
    // one.
    EXPECT_EQ(column("SELECT count(*) FROM batches"), std::vector<std::string>{"1"});
}

// A batch is found by the name its settings carry: the newest of that name
// and origin, done or not; a row whose settings are not JSON at all, or a
// batch of another origin, neither matches nor hides the others.
TEST_F(BatchIdTest, ABatchIsFoundByItsName)
{
    std::int64_t older = 0, newer = 0;
    {
        HarvestStore store(folder.string(), settings);
        const std::int64_t a = store.writer().beginBatch(RunOrigin::Command, R"({"pages":1,"name":"tide"})",
                                                {pair(PairState::Waiting)});
        store.writer().endBatch(a, BatchState::Stopped);
        // This batch's settings are not JSON and it is never ended, so it stays running between
        // the two named ones.
        store.writer().beginBatch(RunOrigin::Command, "not json {", {pair(PairState::Waiting)});
        const std::int64_t b = store.writer().beginBatch(RunOrigin::Command, R"({"pages":2,"name":"tide"})",
                                                {pair(PairState::Done)});
        store.writer().endBatch(b, BatchState::Done);
        // Same name, but of the window's origin, so it must neither be found for Command nor hide
        // the Command batches.
        const std::int64_t w = store.writer().beginBatch(RunOrigin::Window, R"({"pages":3,"name":"tide"})",
                                                {pair(PairState::Waiting)});
        store.writer().endBatch(w, BatchState::Stopped);
        ASSERT_TRUE(store.writer().flush());
        older = store.writer().batchId(a);
        newer = store.writer().batchId(b);
    }
    HarvestStore store(folder.string(), settings);
    // Set to true first, so the check below shows that namedBatch itself wrote false into it.
    bool running = true;
    const std::optional<StoredBatch> found = store.reads().namedBatch(RunOrigin::Command, "tide", &running);
    ASSERT_TRUE(found);
    // The newer batch wins by age alone: the older one is stopped and so unfinished, yet it is not
    // chosen.
    EXPECT_EQ(found->id, newer);
    EXPECT_NE(found->id, older);
    EXPECT_EQ(found->state, BatchState::Done);
    EXPECT_EQ(found->settings, R"({"pages":2,"name":"tide"})");
    ASSERT_EQ(found->pairs.size(), 1u);
    EXPECT_FALSE(running);
    // The flag argument can be left out; an unknown name gives nothing.
    EXPECT_FALSE(store.reads().namedBatch(RunOrigin::Command, "ebb"));
    // Names are matched case-sensitively, so "Tide" does not find "tide".
    EXPECT_FALSE(store.reads().namedBatch(RunOrigin::Command, "Tide"));
}

// Any batch, from the window or the command line, is found again by its id,
// and the listing holds every batch, oldest first, with its state and the
// records it kept.
TEST_F(BatchIdTest, BatchesAreFoundByIdAndListed)
{
    std::int64_t command = 0, window = 0;
    {
        HarvestStore store(folder.string(), settings);
        const std::int64_t a = store.writer().beginBatch(RunOrigin::Command, R"({"pages":1})", {pair(PairState::Done)});
        store.writer().setBatchTag(a, 0);
        LinkRecord r("http://kept.example/");
        r.keyword = "kw";
        r.engine = "Bing";
        // The same record is appended twice under the tag, and the listing below counts both, so
        // duplicates are counted and not merged.
        store.writer().recordAppend(r);
        store.writer().recordAppend(r);
        store.writer().setBatchTag(0, 0);
        store.writer().endBatch(a, BatchState::Done);
        const std::int64_t w = store.writer().beginBatch(RunOrigin::Window, R"({"pages":3})", {pair(PairState::Waiting)});
        store.writer().endBatch(w, BatchState::Stopped);
        ASSERT_TRUE(store.writer().flush());
        command = store.writer().batchId(a);
        window = store.writer().batchId(w);
    }
    HarvestStore store(folder.string(), settings);
    bool running = true;
    // The third tuple member is a `const char*`; comparing it with the stored `std::string`
    // compares the texts.
    for (const auto& [id, source, json] : {std::tuple{command, RunOrigin::Command, R"({"pages":1})"},
                                           std::tuple{window, RunOrigin::Window, R"({"pages":3})"}}) {
        const std::optional<StoredBatch> found = store.reads().batchById(id, &running);
        ASSERT_TRUE(found) << id;
        EXPECT_EQ(found->id, id);
        EXPECT_EQ(found->source, source);
        EXPECT_EQ(found->settings, json);
        EXPECT_EQ(found->pairs.size(), 1u);
        EXPECT_FALSE(running);
    }
    // An id past the newest batch matches nothing and gives an empty optional.
    EXPECT_FALSE(store.reads().batchById(window + 1000));
    // The listing runs oldest first: the command batch, begun first, comes before the window
    // batch.
    const std::vector<BatchListing> all = store.reads().batchListing();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, command);
    EXPECT_EQ(all[0].state, BatchState::Done);
    EXPECT_EQ(all[0].records, 2);
    EXPECT_EQ(all[1].id, window);
    EXPECT_EQ(all[1].source, RunOrigin::Window);
    EXPECT_EQ(all[1].state, BatchState::Stopped);
    EXPECT_EQ(all[1].records, 0);
}

// The enums become the very texts older programs wrote, and those texts come
// back as the same enums.
TEST_F(BatchIdTest, WordsAreStoredAsTheTextsOlderStoresHold)
{
    // The store's own origin decides the text written into the run row, which is checked below as
    // "command".
    settings.origin = RunOrigin::Command;
    {
        HarvestStore store(folder.string(), settings);
        const std::int64_t batch = store.writer().beginBatch(
            RunOrigin::Command, "{}",
            {pair(PairState::Waiting), pair(PairState::Collecting), pair(PairState::AwaitingVerification),
             pair(PairState::Done), pair(PairState::Failed), pair(PairState::Stopped)});
        store.writer().recordAppend(LinkRecord{"http://a.example/"});
        ASSERT_TRUE(store.writer().flush());
        // Flushed but not yet ended, the batch is stored with the text "running".
        EXPECT_EQ(column("SELECT state FROM batches"), std::vector<std::string>{"running"});
        // The end is written when the store closes at the end of the block, so no flush is needed
        // here.
        store.writer().endBatch(batch, BatchState::Stopped);
    }
    EXPECT_EQ(column("SELECT origin FROM runs"), std::vector<std::string>{"command"});
    EXPECT_EQ(column("SELECT source FROM batches"), std::vector<std::string>{"command"});
    EXPECT_EQ(column("SELECT state FROM batches"), std::vector<std::string>{"stopped"});
    // AwaitingVerification is stored as "verifying", not under a text built from its enum name.
    EXPECT_EQ(column("SELECT state FROM batch_pairs ORDER BY idx"),
              (std::vector<std::string>{"waiting", "collecting", "verifying", "done", "failed", "stopped"}));

    HarvestStore store(folder.string(), settings);
    // Only the first store's run has ended; the run of the store just opened is still open, so the
    // limit of 10 returns one run.
    ASSERT_EQ(store.reads().endedRuns(10).size(), 1u);
    EXPECT_EQ(store.reads().endedRuns(10)[0].origin, RunOrigin::Command);
    const std::optional<StoredBatch> batch = store.reads().lastUnfinishedBatch(RunOrigin::Command);
    ASSERT_TRUE(batch);
    std::vector<PairState> states;
    for (const StoredPair& p : batch->pairs)
        states.push_back(p.state);
    EXPECT_EQ(states, (std::vector<PairState>{PairState::Waiting, PairState::Collecting,
                                              PairState::AwaitingVerification, PairState::Done, PairState::Failed,
                                              PairState::Stopped}));
}

// Each enum value turned into its name and back must come out as itself.
TEST(StoreWords, NamesRoundTripAndUnknownNamesAreNone)
{
    for (const BatchState s : {BatchState::Running, BatchState::Stopped, BatchState::Done})
        EXPECT_EQ(batchStateFromName(batchStateName(s)), s);
    for (const RunOrigin o : {RunOrigin::Window, RunOrigin::Command, RunOrigin::Journal})
        EXPECT_EQ(runOriginFromName(runOriginName(o)), o);
    for (const PairState s : {PairState::Waiting, PairState::Collecting, PairState::AwaitingVerification,
                              PairState::Done, PairState::Failed, PairState::Stopped})
        EXPECT_EQ(pairStateFromName(pairStateName(s)), s);
    // Names are not matched loosely: a different case, an empty text, or a word other than the
    // stored one gives nothing.
    EXPECT_FALSE(batchStateFromName("Running"));
    EXPECT_FALSE(runOriginFromName(""));
    EXPECT_FALSE(pairStateFromName("awaiting"));
}

// A read handed to the store runs on another thread, in order, and gives
// what the same read on the caller's thread gives.
TEST_F(BatchIdTest, ReadsInTheBackgroundRunOffTheCallersThreadInOrder)
{
    {
        // The first store appends two links and closes, which ends its run, so lastEndedRun below
        // has a run to find.
        HarvestStore store(folder.string(), settings);
        store.writer().recordAppend(LinkRecord{"http://a.example/"});
        store.writer().recordAppend(LinkRecord{"http://b.example/"});
    }
    HarvestStore store(folder.string(), settings);
    std::promise<std::pair<std::thread::id, LinkRecords>> first;
    std::promise<int> second;
    std::vector<int> order;
    // Both lambdas capture locals by reference; this is sound only because the test waits on both
    // futures before the locals go out of scope.
    store.reads().readInBackground([&] {
        const std::optional<RunSummary> run = store.reads().lastEndedRun();
        order.push_back(1);
        // The thread id is taken inside the read, so it can be compared with the test's own thread
        // below.
        first.set_value({std::this_thread::get_id(), run ? store.reads().runList(run->id) : LinkRecords{}});
    });
    store.reads().readInBackground([&] {
        order.push_back(2);
        second.set_value(2);
    });
    auto got = first.get_future();
    auto done = second.get_future();
    // A ten-second wait turns a read that never runs into a failure instead of a hang.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [thread, list] = got.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(list, store.reads().runList(store.reads().lastEndedRun()->id));
    EXPECT_EQ(list.size(), 2u);
    // `order` is written on the store's thread and read here only after both futures are ready,
    // which orders those writes before this read.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Closing the store while a read is under way finishes that read; the ones
// behind it are dropped, never run against a closed store.
TEST_F(BatchIdTest, ClosingFinishesTheReadUnderWayAndDropsTheRest)
{
    // State shared between the test thread and the store's read thread, always touched under
    // `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    bool finished = false;
    bool laterRan = false;
    auto store = std::make_unique<HarvestStore>(folder.string(), settings);
    // The first read reports that it has begun and then blocks until the test releases it, so it
    // is certain to be under way when the close starts.
    store->reads().readInBackground([&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
    });
    // Queued behind the blocked read, this one must never run once the store is closing.
    store->reads().readInBackground([&] { laterRan = true; });
    {
        std::unique_lock lock(mutex);
        // Waiting until the first read has started matters: a close begun earlier could drop that
        // read too, and the test would prove nothing.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
    }
    // The reset happens on another thread because closing waits for the running read, and only
    // this thread can release that read.
    std::thread closer([&] { store.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the close begin
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    closer.join();
    // The read that was under way ran to its end, while the one queued behind it never ran.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(laterRan);
}

// The time a batch has run is kept with its pairs and its end, and only
// where the writer gives one: a take-over or a pair written without a time
// leaves what is stored.
TEST_F(BatchIdTest, ElapsedTimeIsKeptWithTheBatch)
{
    std::int64_t id = 0;
    {
        HarvestStore store(folder.string(), settings);
        const std::int64_t handle =
            store.writer().beginBatch(RunOrigin::Window, "{}", {pair(PairState::Waiting), pair(PairState::Waiting)});
        ASSERT_TRUE(store.writer().flush());
        id = store.writer().batchId(handle);
        ASSERT_GT(id, 0);
        // A newly begun batch is stored with zero elapsed time.
        EXPECT_EQ(column("SELECT elapsed_ms FROM batches"), std::vector<std::string>{"0"});
        // The last argument is the elapsed time in milliseconds; 1500 reaches the batch row once
        // flushed.
        store.writer().recordPair(handle, 0, pair(PairState::Collecting), 1500);
        ASSERT_TRUE(store.writer().flush());
        EXPECT_EQ(column("SELECT elapsed_ms FROM batches"), std::vector<std::string>{"1500"});
        // Ending with 4200 is written when the store closes at the block's end.
        store.writer().endBatch(handle, BatchState::Stopped, 4200);
    }
    HarvestStore store(folder.string(), settings);
    const std::optional<StoredBatch> stopped = store.reads().lastUnfinishedBatch(RunOrigin::Window);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->id, id);
    EXPECT_EQ(stopped->elapsedMs, 4200);

    // Each step makes one change, then the stored elapsed text is checked against `stored`, with
    // `what` naming the step in any failure.
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* stored;
    };
    // Traced: 4200 survives the take-over and a pair with no time, a pair at 5100 replaces it, an
    // end with no time keeps 5100, and an end at 6000 replaces that.
    const std::vector<Step> steps = {
        {"take-over", [&] { store.writer().takeOverBatch(id); }, "4200"},
        {"pair without a time", [&] { store.writer().recordPair(id, 0, pair(PairState::Done)); }, "4200"},
        {"pair with a time", [&] { store.writer().recordPair(id, 1, pair(PairState::Collecting), 5100); }, "5100"},
        {"end without a time", [&] { store.writer().endBatch(id, BatchState::Stopped); }, "5100"},
        {"end with a time", [&] { store.writer().endBatch(id, BatchState::Stopped, 6000); }, "6000"},
    };
    for (const Step& step : steps) {
        step.change();
        ASSERT_TRUE(store.writer().flush()) << step.what;
        EXPECT_EQ(column("SELECT elapsed_ms FROM batches"), std::vector<std::string>{step.stored}) << step.what;
    }
    // The last end was Stopped, so the batch is still unfinished and still offered, now with 6000.
    const std::optional<StoredBatch> again = store.reads().lastUnfinishedBatch(RunOrigin::Window);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->elapsedMs, 6000);
}

// A store of the schema before batches kept their time is brought up to
// date: its batches have run for no time known. One that a copy of that
// version took back, and that already has the column, keeps it as it is.
TEST_F(BatchIdTest, AStoreWithoutElapsedTimesIsMigrated)
{
    struct Case {
        const char* what;
        bool hasColumn;
        const char* elapsed;
    };
    // Two cases: the column is dropped, so 0 is expected; or the column is kept, so 777 is
    // expected.
    for (const Case& c : {Case{"column missing", false, "0"}, Case{"column left by a later copy", true, "777"}}) {
        // Each case starts from an empty folder, so the first case's migrated store does not carry
        // into the second.
        fs::remove_all(folder);
        {
            HarvestStore store(folder.string(), settings);
            const std::int64_t handle = store.writer().beginBatch(RunOrigin::Window, "{}", {pair(PairState::Waiting)});
            store.writer().endBatch(handle, BatchState::Stopped, 777);
        }
        // Back to the older schema, as that version left it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
        // Dropping elapsed_ms and setting user_version to 4 rebuilds the older schema; with the
        // column kept, only the version is lowered, so the upgrade has to cope with a column that
        // already exists.
        const std::string older = std::string(c.hasColumn ? "" : "ALTER TABLE batches DROP COLUMN elapsed_ms;") +
                                  "PRAGMA user_version = 4;";
        ASSERT_EQ(sqlite3_exec(db, older.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << c.what;
        sqlite3_close(db);

        HarvestStore store(folder.string(), settings);
        const std::optional<StoredBatch> batch = store.reads().lastUnfinishedBatch(RunOrigin::Window);
        ASSERT_TRUE(batch) << c.what;
        // With the column gone the batch reads 0; with it kept, the 777 written before is still
        // there.
        EXPECT_EQ(batch->elapsedMs, std::stoll(c.elapsed)) << c.what;
        // Opening the store raises user_version to the current schema version.
        EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{std::to_string(kStoreSchemaVersion)})
            << c.what;
        // After the upgrade, writing elapsed time to the batch row works in both cases.
        store.writer().takeOverBatch(batch->id);
        store.writer().endBatch(batch->id, BatchState::Stopped, 1234);
        ASSERT_TRUE(store.writer().flush()) << c.what;
        EXPECT_EQ(column("SELECT elapsed_ms FROM batches"), std::vector<std::string>{"1234"}) << c.what;
    }
}

// A store of the two schemas before the pool's per-address figures (the one
// that added the result pages, and the one before it) is brought up to date:
// what it kept stays, and the pool's figures can be written and read back.
TEST_F(BatchIdTest, AStoreBeforeThePoolFiguresIsMigrated)
{
    struct Case {
        const char* what;
        int version;
        const char* older;
        std::vector<std::string> pagesKept;
    };
    // Version 6 lacks only batch_addresses; version 5 also lacks result_pages and left_out, so its
    // result page is lost and none is expected back.
    const std::vector<Case> cases = {
        {"with result pages", 6, "DROP TABLE batch_addresses;", {"alpha"}},
        {"before result pages", 5,
         "DROP TABLE batch_addresses; DROP TABLE result_pages; DROP TABLE left_out;", {}},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        {
            HarvestStore store(folder.string(), settings);
            const std::int64_t handle = store.writer().beginBatch(RunOrigin::Window, "{}", {pair(PairState::Waiting)});
            // One result page with keyword "alpha" is what the version 6 case must still hold
            // after the upgrade.
            store.writer().recordResultPage(ResultPage{"alpha", "Baidu", 1, 10, {}});
            store.writer().endBatch(handle, BatchState::Stopped, 10);
            ASSERT_TRUE(store.writer().flush()) << c.what;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "harvest.sqlite3").c_str(), &db), SQLITE_OK);
        // The case's DROP statements run first, then the version is set, in one exec call.
        const std::string older = std::string(c.older) + "PRAGMA user_version = " + std::to_string(c.version) + ";";
        ASSERT_EQ(sqlite3_exec(db, older.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << c.what;
        sqlite3_close(db);

        HarvestStore store(folder.string(), settings);
        const std::optional<StoredBatch> batch = store.reads().lastUnfinishedBatch(RunOrigin::Window);
        ASSERT_TRUE(batch) << c.what;
        EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{std::to_string(kStoreSchemaVersion)})
            << c.what;
        // Version 6 keeps "alpha"; version 5's table was recreated empty, so the list is empty.
        EXPECT_EQ(column("SELECT keyword FROM result_pages"), c.pagesKept) << c.what;
        store.writer().takeOverBatch(batch->id);
        AddressFigures figures;
        figures.address = "127.0.0.1:3128";
        figures.pages = 3;
        // The pool's figures are written only after the batch has been taken over, as with any
        // write to a batch this store did not begin.
        store.writer().recordAddress(batch->id, figures);
        ASSERT_TRUE(store.writer().flush()) << c.what;
        // Address and page count are joined in SQL, so one text checks that both columns were
        // written.
        EXPECT_EQ(column("SELECT address || ' ' || pages FROM batch_addresses"),
                  std::vector<std::string>{"127.0.0.1:3128 3"})
            << c.what;
    }
}

} // namespace
