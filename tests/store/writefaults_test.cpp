// Failures while writing: a change that can never be written is set aside
// and the changes after it are written; a file that cannot be written for
// now keeps everything queued until it can.

#include "store/storemessages.h"
#include "store/harveststore.h"
#include "store/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

struct Told {
    std::mutex mutex;
    std::vector<StoreNotice> notices;
    void operator()(const StoreNotice& n)
    {
        std::lock_guard lock(mutex);
        notices.push_back(n);
    }
    std::vector<StoreNotice> all()
    {
        std::lock_guard lock(mutex);
        return notices;
    }
    std::size_t count(StoreNotice::Kind kind)
    {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(notices.begin(), notices.end(), [&](const StoreNotice& n) { return n.kind == kind; }));
    }
};

std::vector<Text> addresses(const LinkRecords& records)
{
    std::vector<Text> out;
    for (const LinkRecord& r : records)
        out.push_back(r.address);
    return out;
}

// A second connection to the store's file, as another program would hold.
class Raw {
public:
    explicit Raw(const fs::path& file) { sqlite3_open(file.c_str(), &m_db); }
    ~Raw() { sqlite3_close(m_db); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The first column of the first row, as text; "" when there is none.
    std::string text(const std::string& sql)
    {
        sqlite3_stmt* st = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

class WriteFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("gleaner-faults-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        settings.commitInterval = std::chrono::milliseconds(20);
        settings.retryInterval = std::chrono::milliseconds(20);
        settings.closeGrace = std::chrono::milliseconds(100);
        settings.busyTimeout = std::chrono::milliseconds(50);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path file() const { return folder / "harvest.sqlite3"; }

    // A store whose file exists with its tables, its notices told to `told`.
    std::unique_ptr<HarvestStore> open(Told& told)
    {
        auto store = std::make_unique<HarvestStore>(folder.string(), settings);
        store->setNoticeHandler([&told](const StoreNotice& n) { told(n); });
        store->writer().recordAppend(LinkRecord{"http://first.example/"});
        EXPECT_TRUE(store->writer().flush());
        return store;
    }

    LinkRecords lastList()
    {
        HarvestStore next(folder.string(), settings);
        const std::optional<RunSummary> run = next.reads().lastEndedRun();
        return run ? next.reads().runList(run->id) : LinkRecords{};
    }

    fs::path folder;
    HarvestStore::Settings settings;
};

// A rule of the file's own (a trigger, as a stricter schema would have)
// refuses one change; what it is, and what else the store holds after.
struct SetAsideCase {
    const char* name;
    const char* trigger; // raises "refused" for the change to set aside
    std::function<void(HarvestStore&)> changes;
    std::vector<Text> list;      // the run's list at its end
    const char* batchState;      // the batch's stored state, or nullptr when it has no row
    const char* pairState;       // its pair's stored state
};

class SetAsideTest : public WriteFaultTest, public ::testing::WithParamInterface<SetAsideCase> {};

TEST_P(SetAsideTest, TheChangeIsSaidOnceAndTheRestAreWritten)
{
    const SetAsideCase& c = GetParam();
    Told told;
    {
        auto store = open(told);
        {
            Raw raw(file());
            ASSERT_TRUE(raw.exec(c.trigger));
        }
        c.changes(*store);
        // Nothing waits to be written: the refused change is not retried.
        EXPECT_TRUE(store->writer().flush());
        store->writer().recordAppend(LinkRecord{"http://after.example/"});
        EXPECT_TRUE(store->writer().flush());
    }
    const std::vector<StoreNotice> notices = told.all();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, StoreNotice::Kind::ChangeSetAside);
    EXPECT_EQ(notices[0].path, file().string());
    EXPECT_NE(notices[0].reason.find("refused"), std::string::npos) << notices[0].reason;

    std::vector<Text> expected = {"http://first.example/"};
    expected.insert(expected.end(), c.list.begin(), c.list.end());
    expected.push_back("http://after.example/");
    EXPECT_EQ(addresses(lastList()), expected);

    Raw raw(file());
    EXPECT_EQ(raw.text("SELECT state FROM batches"), c.batchState ? c.batchState : "");
    EXPECT_EQ(raw.text("SELECT state FROM batch_pairs"), c.pairState ? c.pairState : "");
    if (!c.batchState) { // links of a batch that has no row are kept without one
        EXPECT_EQ(raw.text("SELECT count(*) FROM entries WHERE batch_id IS NOT NULL"), "0");
    }
}

void batchOfOne(HarvestStore& store)
{
    const std::int64_t batch =
        store.writer().beginBatch(RunOrigin::Window, "{}", {StoredPair{"kw", "Bing", PairState::Waiting, 0, 0, {}}});
    store.writer().setBatchTag(batch, 0);
    store.writer().recordAppend(LinkRecord{"http://a.example/"});
    store.writer().setBatchTag(0, 0);
    store.writer().recordPair(batch, 0, StoredPair{"kw", "Bing", PairState::Done, 1, 1, {}});
    store.writer().endBatch(batch, BatchState::Stopped);
    store.writer().recordAppend(LinkRecord{"http://b.example/"});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SetAsideTest,
    ::testing::Values(
        SetAsideCase{"ALink",
                     "CREATE TRIGGER no BEFORE INSERT ON entries WHEN NEW.address = 'http://refused.example/' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     [](HarvestStore& s) {
                         s.writer().recordAppend(LinkRecord{"http://a.example/"});
                         s.writer().recordAppend(LinkRecord{"http://refused.example/"});
                         s.writer().recordAppend(LinkRecord{"http://b.example/"});
                     },
                     {"http://a.example/", "http://b.example/"}, nullptr, nullptr},
        SetAsideCase{"AClear",
                     "CREATE TRIGGER no BEFORE INSERT ON entries WHEN NEW.cleared = 1 "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     [](HarvestStore& s) {
                         s.writer().recordAppend(LinkRecord{"http://a.example/"});
                         s.writer().recordClear();
                         s.writer().recordAppend(LinkRecord{"http://b.example/"});
                     },
                     {"http://a.example/", "http://b.example/"}, nullptr, nullptr},
        // The batch's later changes have nothing to update and are not said
        // again; its link is kept.
        SetAsideCase{"ABatchsBeginning",
                     "CREATE TRIGGER no BEFORE INSERT ON batches BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     batchOfOne, {"http://a.example/", "http://b.example/"}, nullptr, nullptr},
        // A pair's progress is refused: the batch's row and its end stay.
        SetAsideCase{"APairsProgress",
                     "CREATE TRIGGER no BEFORE INSERT ON batch_pairs WHEN NEW.state = 'done' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     batchOfOne, {"http://a.example/", "http://b.example/"}, "stopped", "waiting"}),
    [](const ::testing::TestParamInfo<SetAsideCase>& info) { return std::string(info.param.name); });

// A file whose rules refuse many changes at once is said once, and every
// change it takes is written, in order.
TEST_F(WriteFaultTest, ManyRefusedChangesAreSaidOnce)
{
    settings.commitInterval = std::chrono::seconds(10); // all of them in one commit
    Told told;
    {
        auto store = open(told);
        {
            Raw raw(file());
            ASSERT_TRUE(raw.exec("CREATE TRIGGER no BEFORE INSERT ON entries WHEN NEW.address LIKE '%refused%' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        }
        for (int i = 0; i < 40; ++i)
            store->writer().recordAppend(LinkRecord{"http://" + std::string(i % 2 ? "refused" : "kept") + std::to_string(i) +
                                           ".example/"});
        EXPECT_TRUE(store->writer().flush());
    }
    EXPECT_EQ(told.count(StoreNotice::Kind::ChangeSetAside), 1u);
    const std::vector<Text> list = addresses(lastList());
    ASSERT_EQ(list.size(), 21u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(list[static_cast<std::size_t>(i) + 1], "http://kept" + std::to_string(2 * i) + ".example/");
}

// A file another program holds locked is busy for now: the changes stay
// queued, nothing is set aside, and all of them are written once it lets go.
TEST_F(WriteFaultTest, ABusyFileIsTriedAgainAndLosesNothing)
{
    Told told;
    auto store = open(told);
    {
        Raw other(file());
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
        for (int i = 0; i < 20; ++i)
            store->writer().recordAppend(LinkRecord{"http://busy" + std::to_string(i) + ".example/"});
        EXPECT_FALSE(store->writer().flush());
        EXPECT_FALSE(store->writer().flush()); // tried again, said once
        EXPECT_EQ(told.count(StoreNotice::Kind::CannotWrite), 1u);
        ASSERT_TRUE(other.exec("COMMIT"));
    }
    EXPECT_TRUE(store->writer().flush());
    EXPECT_EQ(told.count(StoreNotice::Kind::WritingAgain), 1u);
    EXPECT_EQ(told.count(StoreNotice::Kind::ChangeSetAside), 0u);
    store.reset();
    const std::vector<Text> list = addresses(lastList());
    ASSERT_EQ(list.size(), 21u);
    EXPECT_EQ(list[1], "http://busy0.example/");
    EXPECT_EQ(list.back(), "http://busy19.example/");
}

// Which of SQLite's answers mean the change itself is at fault.
TEST(SqliteError, PermanentOnlyWhenTheChangeIsAtFault)
{
    const std::pair<int, bool> cases[] = {
        {SQLITE_BUSY, false},
        {SQLITE_BUSY_SNAPSHOT, false},
        {SQLITE_LOCKED, false},
        {SQLITE_FULL, false},
        {SQLITE_IOERR_WRITE, false},
        {SQLITE_IOERR_FSYNC, false},
        {SQLITE_CANTOPEN, false},
        {SQLITE_READONLY, false},
        {SQLITE_PROTOCOL, false},
        {SQLITE_NOMEM, false},
        {SQLITE_INTERRUPT, false},
        {SQLITE_CORRUPT, false},
        {SQLITE_NOTADB, false},
        {SQLITE_CONSTRAINT_PRIMARYKEY, true},
        {SQLITE_CONSTRAINT_UNIQUE, true},
        {SQLITE_CONSTRAINT_NOTNULL, true},
        {SQLITE_CONSTRAINT_TRIGGER, true},
        {SQLITE_MISMATCH, true},
        {SQLITE_TOOBIG, true},
        {SQLITE_RANGE, true},
        {SQLITE_ERROR, true},
    };
    for (const auto& [code, permanent] : cases)
        EXPECT_EQ((sqlite::Error{code, {}}.permanent()), permanent) << sqlite3_errstr(code) << " (" << code << ")";
}

} // namespace
