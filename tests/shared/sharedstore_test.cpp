// The shared store against a private PostgreSQL server: the libpq layer, the
// schema, batches by name, the queue of pairs with its leases, pages written
// once, and the export in the batch's order.

#include "shared/pq.h"
#include "shared/sharedcommand.h"
#include "shared/sharedsource.h"
#include "shared/sharedstore.h"
#include "harvest/exportformats.h"
#include "search/engines.h"

#include "common/dead_port.h"
#include "common/files.h"
#include "common/pg_cluster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <thread>

using namespace gleaner;
using gleaner::testing::PgCluster;
using namespace std::chrono_literals;

namespace {

PgCluster* cluster = nullptr;

class ClusterEnvironment : public ::testing::Environment {
public:
    void SetUp() override { cluster = new PgCluster; }
    void TearDown() override
    {
        delete cluster;
        cluster = nullptr;
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// Each test in a database of its own.
class SharedStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cluster->error().empty()) << cluster->error();
        static int next = 0;
        const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++next);
        const std::string failure = cluster->createDatabase(name);
        ASSERT_TRUE(failure.empty()) << failure;
        m_uri = cluster->uri(name);
    }

    SharedStore open()
    {
        SharedStoreError error;
        std::optional<SharedStore> store = SharedStore::open(m_uri, error);
        EXPECT_TRUE(store.has_value()) << error.message;
        if (!store)
            throw std::runtime_error(error.message);
        return std::move(*store);
    }

    static BatchSettings settings(std::vector<Text> keywords, std::vector<EngineIndex> engines, int pages = 2)
    {
        BatchSettings s;
        s.keywords = std::move(keywords);
        s.engines = std::move(engines);
        s.pages = pages;
        s.options = HarvestOptions{};
        return s;
    }

    static LinkRecord record(const Text& keyword, EngineIndex engine, int page, int rank, const Text& address)
    {
        LinkRecord r(address);
        r.keyword = keyword;
        r.engine = Text(engines::nameOf(engine));
        r.page = page;
        r.rank = rank;
        r.title = "title " + std::to_string(rank);
        r.pageLink = "http://link/" + std::to_string(rank);
        r.harvestedAt = "2026-12-12T16:40:05+08:00";
        return r;
    }

    static LinkRecords exported(SharedStore& store, std::int64_t batch, int chunk = 10000)
    {
        LinkRecords all;
        SharedStoreError error;
        EXPECT_TRUE(store.exportRecords(
            batch,
            [&](const LinkRecords& part) {
                EXPECT_LE(part.size(), static_cast<std::size_t>(chunk));
                all.insert(all.end(), part.begin(), part.end());
                return true;
            },
            error, chunk))
            << error.message;
        return all;
    }

    std::string m_uri;
};

// --- the libpq layer ---------------------------------------------------------

TEST_F(SharedStoreTest, ParametersAndResultsKeepTheirBytes)
{
    pq::Error error;
    std::optional<pq::Connection> db = pq::Connection::open(m_uri, error);
    ASSERT_TRUE(db) << error.message;
    const std::string bytes("\x00\x01\xFF\x80'\"\\x", 8);
    const std::string chinese = "\xE6\x8B\xBE\xE7\xA9\x97 \xF0\x9F\x98\x80";
    for (int round = 0; round < 2; ++round) { // prepared the first time, reused the second
        const std::optional<pq::Result> r = db->prepared(
            "SELECT $1::bytea, $2::text, $3::text IS NULL, $4::bigint + 1",
            {pq::Param::bytes(bytes), pq::Param::text(chinese), pq::Param::null(), pq::Param::integer(41 + round)},
            error);
        ASSERT_TRUE(r) << error.message;
        EXPECT_EQ(r->bytes(0, 0), bytes);
        EXPECT_EQ(r->text(0, 1), chinese);
        EXPECT_TRUE(r->boolean(0, 2));
        EXPECT_EQ(r->integer(0, 3), 42 + round);
    }
}

TEST_F(SharedStoreTest, TransactionsRollBackUnlessCommittedAndAFailedOneDoesNotCommit)
{
    pq::Error error;
    std::optional<pq::Connection> db = pq::Connection::open(m_uri, error);
    ASSERT_TRUE(db) << error.message;
    ASSERT_TRUE(db->exec("CREATE TABLE t(x integer PRIMARY KEY)", error)) << error.message;
    {
        pq::Transaction t(*db, error);
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)", error));
    } // dropped: rolled back
    {
        pq::Transaction t(*db, error);
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (2)", error));
        EXPECT_FALSE(db->exec("INSERT INTO t VALUES (2)", error));
        EXPECT_EQ(error.kind, pq::Error::Kind::Statement);
        EXPECT_EQ(error.sqlState, "23505");
        // The server answers COMMIT of a failed transaction with a rollback.
        EXPECT_FALSE(t.commit(error));
    }
    {
        pq::Transaction t(*db, error);
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (3)", error));
        ASSERT_TRUE(t.commit(error)) << error.message;
    }
    const std::optional<pq::Result> r = db->query("SELECT string_agg(x::text, ',') FROM t", {}, error);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(0, 0), "3");
}

TEST(SharedAddress, DescribesWithoutThePassword)
{
    struct Case {
        std::string uri;
        std::string described;
    };
    const std::vector<Case> cases = {
        {"postgresql://ann:pw%40x@db.example:6432/harvest", "db.example:6432/harvest as ann"},
        {"postgresql://ann:topsecret@db.example/harvest?sslmode=require", "db.example:5432/harvest as ann"},
        {"host=10.0.0.1 port=5433 dbname=h user=bob password=topsecret", "10.0.0.1:5433/h as bob"},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<pq::Address> address = pq::addressOf(c.uri, error);
        ASSERT_TRUE(address) << c.uri << ": " << error;
        EXPECT_EQ(address->describe(), c.described) << c.uri;
    }
    EXPECT_EQ(pq::withoutPassword("could not use postgresql://ann:topsecret@h/db", "postgresql://ann:topsecret@h/db"),
              "could not use postgresql://ann:***@h/db");
}

// The address the window shows and remembers holds no password; the password
// goes back in only for libpq, which reads it as it was typed.
TEST(SharedAddress, ThePasswordIsTakenOutAndPutBackForTheConnection)
{
    struct Case {
        std::string typed;
        std::string address;  // shown and remembered
        std::string password; // as libpq reads it from the typed text
    };
    const std::vector<Case> cases = {
        {"postgresql://ann:topsecret@db.example:6432/harvest", "postgresql://ann@db.example:6432/harvest", "topsecret"},
        {"postgresql://ann:p%40ss%3Aw%2Fd@db/h?sslmode=require", "postgresql://ann@db/h?sslmode=require", "p@ss:w/d"},
        {"postgres://ann@db/h?password=q%26r&sslmode=require", "postgres://ann@db/h?sslmode=require", "q&r"},
        {"postgresql://db/h?password=only", "postgresql://db/h", "only"},
        {"postgresql://ann@db/h", "postgresql://ann@db/h", ""},
        {"postgresql://ann:pw@db/h?password=x", "postgresql://ann@db/h", "x"},
        {"host=10.0.0.1 password=topsecret dbname=h", "host=10.0.0.1 dbname=h", "topsecret"},
        {"password = 'it\\'s \\\\ x' host=h", "host=h", "it's \\ x"},
        {"host=h password='a b\\\\c'", "host=h", "a b\\c"},
        {"host=h dbname=h", "host=h dbname=h", ""},
    };
    for (const Case& c : cases) {
        const pq::AddressAndPassword split = pq::takePassword(c.typed);
        EXPECT_EQ(split.address, c.address) << c.typed;
        EXPECT_EQ(split.password, c.password) << c.typed;
        std::string error;
        const std::optional<pq::Address> before = pq::addressOf(c.typed, error);
        const std::optional<pq::Address> after = pq::addressOf(split.address, error);
        ASSERT_TRUE(before && after) << c.typed << ": " << error;
        EXPECT_EQ(after->describe(), before->describe()) << c.typed;
        // libpq itself reads the password from what the connection gets.
        const std::string connection = pq::withPassword(split.address, split.password);
        EXPECT_EQ(pq::takePassword(connection).password, c.password) << connection;
        EXPECT_EQ(pq::takePassword(split.address).password, "") << split.address;
    }
    // Typed beside the address, the password overrides one the address holds.
    EXPECT_EQ(pq::takePassword(pq::withPassword("postgresql://a:old@h/d", "n&w 'x'")).password, "n&w 'x'");
    EXPECT_EQ(pq::takePassword(pq::withPassword("host=h password=old", "n&w 'x'")).password, "n&w 'x'");
    EXPECT_EQ(pq::withPassword("host=h", ""), "host=h");
    EXPECT_EQ(pq::takePassword(pq::withPassword("postgresql://db/h?", "x y")).password, "x y");
}

TEST_F(SharedStoreTest, ThePasswordKeptApartStillLogsIn)
{
    const pq::AddressAndPassword split = pq::takePassword(m_uri);
    ASSERT_EQ(split.password, PgCluster::kPassword);
    ASSERT_EQ(split.address.find(PgCluster::kPassword), std::string::npos);
    SharedStoreError error;
    EXPECT_FALSE(SharedStore::open(split.address, error)) << "the server asks for a password";
    EXPECT_EQ(error.kind, SharedStoreError::Kind::Refused) << error.message;
    EXPECT_TRUE(SharedStore::open(pq::withPassword(split.address, split.password), error)) << error.message;
}

TEST_F(SharedStoreTest, ConnectionFailuresAreToldApartAndNeverShowThePassword)
{
    const int deadPort = gleaner::testing::deadPort();
    const std::string port = std::to_string(cluster->port());
    struct Case {
        const char* what;
        std::string uri;
        SharedStoreError::Kind kind;
        int status;
        std::string named; // what the message must name
    };
    const std::vector<Case> cases = {
        {"unreadable", "postgresql://gleaner_test:Zq9-secret@127.0.0.1:notaport/db", SharedStoreError::Kind::BadAddress,
         2, ""},
        {"unknown option", "postgresql://gleaner_test:Zq9-secret@127.0.0.1/db?nosuchoption=1",
         SharedStoreError::Kind::BadAddress, 2, ""},
        {"wrong password", "postgresql://gleaner_test:Zq9-secret@127.0.0.1:" + port + "/gleaner_test",
         SharedStoreError::Kind::Refused, 2, "127.0.0.1:" + port + "/gleaner_test as gleaner_test"},
        {"no such database",
         std::string("postgresql://gleaner_test:") + PgCluster::kPassword + "@127.0.0.1:" + port + "/nosuchdb",
         SharedStoreError::Kind::Refused, 2, "127.0.0.1:" + port + "/nosuchdb"},
        {"no server", "postgresql://gleaner_test:Zq9-secret@127.0.0.1:" + std::to_string(deadPort) + "/gleaner_test",
         SharedStoreError::Kind::Unreachable, 4, "127.0.0.1:" + std::to_string(deadPort) + "/gleaner_test"},
    };
    for (const Case& c : cases) {
        SharedStoreError error;
        EXPECT_FALSE(SharedStore::open(c.uri, error)) << c.what;
        EXPECT_EQ(error.kind, c.kind) << c.what << ": " << error.message;
        EXPECT_EQ(error.exitStatus(), c.status) << c.what;
        EXPECT_EQ(error.message.find("Zq9-secret"), std::string::npos) << c.what << ": " << error.message;
        EXPECT_EQ(error.message.find(PgCluster::kPassword), std::string::npos) << c.what << ": " << error.message;
        if (!c.named.empty())
            EXPECT_NE(error.message.find(c.named), std::string::npos) << c.what << ": " << error.message;
    }
}

// --- the schema ----------------------------------------------------------------

TEST_F(SharedStoreTest, WorkersStartingAtOnceMakeTheSchemaOnce)
{
    std::atomic<int> opened{0};
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            SharedStoreError error;
            if (SharedStore::open(m_uri, error))
                ++opened;
            else
                failures[static_cast<std::size_t>(i)] = error.message;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(opened, 4) << failures[0] << failures[1] << failures[2] << failures[3];
    SharedStore store = open();
    pq::Error error;
    const std::optional<pq::Result> r = store.connection().query("SELECT count(*), max(version) FROM gleaner_schema", {}, error);
    ASSERT_TRUE(r) << error.message;
    EXPECT_EQ(r->integer(0, 0), 1);
    EXPECT_EQ(r->integer(0, 1), kSharedSchemaVersion);
}

TEST_F(SharedStoreTest, ANewerSchemaIsRefusedAndLeftAsItIs)
{
    {
        SharedStore store = open();
        SharedStoreError error;
        ASSERT_TRUE(store.defineBatch("b", settings({"k"}, {0}), nullptr, error)) << error.message;
        pq::Error e;
        ASSERT_TRUE(store.connection().exec("UPDATE gleaner_schema SET version = 99", e)) << e.message;
    }
    SharedStoreError error;
    EXPECT_FALSE(SharedStore::open(m_uri, error));
    EXPECT_EQ(error.kind, SharedStoreError::Kind::NewerSchema);
    EXPECT_EQ(error.exitStatus(), 2);
    EXPECT_NE(error.message.find("newer"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("99"), std::string::npos) << error.message;
    pq::Error e;
    std::optional<pq::Connection> db = pq::Connection::open(m_uri, e);
    ASSERT_TRUE(db);
    const std::optional<pq::Result> r =
        db->query("SELECT (SELECT version FROM gleaner_schema), (SELECT count(*) FROM gleaner_batches)", {}, e);
    ASSERT_TRUE(r) << e.message;
    EXPECT_EQ(r->integer(0, 0), 99);
    EXPECT_EQ(r->integer(0, 1), 1);
}

// --- batches by name -------------------------------------------------------------

TEST_F(SharedStoreTest, ABatchIsDefinedOnceAndOtherContentUnderItsNameIsRefused)
{
    SharedStore store = open();
    const BatchSettings first = settings({"\xCA\xB0\xCB\xEB", "beta"}, {1, 0});
    SharedStoreError error;
    SharedStore::Definition how{};
    const std::optional<std::int64_t> id = store.defineBatch("autumn", first, &how, error);
    ASSERT_TRUE(id) << error.message;
    EXPECT_EQ(how, SharedStore::Definition::Created);

    BatchSettings samePacedOtherwise = first;
    samePacedOtherwise.pauseMinSeconds = 20;
    samePacedOtherwise.pauseMaxSeconds = 30;
    samePacedOtherwise.engines = {0, 1};
    samePacedOtherwise.output = "/tmp/elsewhere.csv";
    EXPECT_EQ(store.defineBatch("autumn", samePacedOtherwise, &how, error), id) << error.message;
    EXPECT_EQ(how, SharedStore::Definition::Existing);

    struct Case {
        const char* what;
        BatchSettings settings;
    };
    BatchSettings otherOptions = first;
    otherOptions.options->domainOnly = !otherOptions.options->domainOnly;
    const std::vector<Case> different = {
        {"keywords", settings({"\xCA\xB0\xCB\xEB"}, {1, 0})},
        {"engines", settings({"\xCA\xB0\xCB\xEB", "beta"}, {1})},
        {"pages", settings({"\xCA\xB0\xCB\xEB", "beta"}, {1, 0}, 3)},
        {"options", otherOptions},
    };
    for (const Case& c : different) {
        EXPECT_FALSE(store.defineBatch("autumn", c.settings, nullptr, error)) << c.what;
        EXPECT_EQ(error.kind, SharedStoreError::Kind::Conflict) << c.what;
        EXPECT_EQ(error.exitStatus(), 2);
    }

    // The first definition stands: its pairs in the batch's order.
    const auto found = store.findBatch("autumn", error);
    ASSERT_TRUE(found) << error.message;
    EXPECT_EQ(found->first, *id);
    EXPECT_EQ(found->second.pauseMinSeconds, first.pauseMinSeconds);
    const auto pairs = store.pairs(*id, error);
    ASSERT_TRUE(pairs);
    const std::vector<BatchPair> expected = pairsOf(first);
    ASSERT_EQ(pairs->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*pairs)[i].index, static_cast<int>(i));
        EXPECT_EQ((*pairs)[i].pair, expected[i]) << i;
    }
    EXPECT_FALSE(store.findBatch("winter", error));
    EXPECT_EQ(error.kind, SharedStoreError::Kind::NoBatch);
}

TEST_F(SharedStoreTest, TwoDefinitionsAtOnceMakeOneBatch)
{
    std::vector<std::optional<std::int64_t>> ids(2);
    std::vector<SharedStore::Definition> how(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            SharedStoreError error;
            std::optional<SharedStore> store = SharedStore::open(m_uri, error);
            if (store)
                ids[i] = store->defineBatch("race", settings({"a", "b", "c"}, {0, 1, 2}), &how[i], error);
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(ids[0] && ids[1]);
    EXPECT_EQ(*ids[0], *ids[1]);
    EXPECT_NE(how[0], how[1]);
    SharedStore store = open();
    SharedStoreError error;
    EXPECT_EQ(store.pairs(*ids[0], error)->size(), 9u);
}

// --- the queue -------------------------------------------------------------------

TEST_F(SharedStoreTest, WorkersNeverHoldTheSamePairAndEachEngineOncePerWorker)
{
    std::int64_t batch = 0;
    {
        SharedStore store = open();
        SharedStoreError error;
        std::vector<Text> keywords;
        for (int i = 0; i < 40; ++i)
            keywords.push_back("k" + std::to_string(i));
        batch = *store.defineBatch("queue", settings(keywords, {0, 1, 4}), nullptr, error);
    }
    constexpr int kWorkers = 3;
    std::vector<std::vector<int>> taken(kWorkers);
    std::vector<std::string> failures(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            SharedStoreError error;
            std::optional<SharedStore> store = SharedStore::open(m_uri, error);
            if (!store) {
                failures[static_cast<std::size_t>(w)] = error.message;
                return;
            }
            const std::int64_t worker = *store->registerWorker("w" + std::to_string(w), error);
            for (;;) {
                // Hold up to one pair per engine, as lanes do, then end them.
                std::vector<EngineIndex> busy;
                std::vector<SharedPair> held;
                while (auto pair = store->claimPair(batch, worker, busy, 30s, error)) {
                    for (EngineIndex e : busy)
                        if (e == pair->pair.engine)
                            failures[static_cast<std::size_t>(w)] = "an engine held twice";
                    busy.push_back(pair->pair.engine);
                    held.push_back(*pair);
                }
                if (error.failed())
                    failures[static_cast<std::size_t>(w)] = error.message;
                if (held.empty())
                    return;
                for (const SharedPair& p : held) {
                    taken[static_cast<std::size_t>(w)].push_back(p.index);
                    if (!store->endPair(batch, p.index, worker, PairState::Done, {}, error))
                        failures[static_cast<std::size_t>(w)] = "a held pair could not be ended";
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::multiset<int> all;
    for (int w = 0; w < kWorkers; ++w) {
        EXPECT_TRUE(failures[static_cast<std::size_t>(w)].empty()) << failures[static_cast<std::size_t>(w)];
        all.insert(taken[static_cast<std::size_t>(w)].begin(), taken[static_cast<std::size_t>(w)].end());
    }
    ASSERT_EQ(all.size(), 120u);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(all.count(i), 1u) << "pair " << i;
}

TEST_F(SharedStoreTest, ALapsedLeaseIsTakenByAnotherWorkerFromItsFirstUnfinishedPage)
{
    SharedStore a = open();
    SharedStore b = open();
    SharedStoreError error;
    const std::int64_t batch = *a.defineBatch("lease", settings({"only"}, {0}, 5), nullptr, error);
    const std::int64_t wa = *a.registerWorker("a", error);
    const std::int64_t wb = *b.registerWorker("b", error);
    const auto held = a.claimPair(batch, wa, {}, 300ms, error);
    ASSERT_TRUE(held) << error.message;
    ASSERT_TRUE(a.recordPage(batch, held->index, wa, 1, {record("only", 0, 1, 1, "http://a/1")}, 300ms, error));
    ASSERT_TRUE(a.renewLease(batch, held->index, wa, 300ms, error));
    // While the lease runs, no one else gets the pair.
    EXPECT_FALSE(b.claimPair(batch, wb, {}, 30s, error));
    EXPECT_FALSE(error.failed()) << error.message;

    std::optional<SharedPair> taken;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        taken = b.claimPair(batch, wb, {}, 30s, error);
    }
    ASSERT_TRUE(taken) << "the lapsed pair was not handed out again";
    EXPECT_EQ(taken->index, held->index);
    EXPECT_EQ(taken->pair.pagesDone, 1);
    EXPECT_EQ(taken->pair.links, 1);
    // The first worker has lost it: no renewal, no end; its late page is
    // still kept, once.
    EXPECT_FALSE(a.renewLease(batch, held->index, wa, 300ms, error));
    EXPECT_FALSE(a.endPair(batch, held->index, wa, PairState::Done, {}, error));
    const auto late = a.recordPage(batch, held->index, wa, 2, {record("only", 0, 2, 1, "http://a/2")}, 300ms, error);
    ASSERT_TRUE(late) << error.message;
    EXPECT_FALSE(late->leaseHeld);
    EXPECT_EQ(late->stored, 1);
    EXPECT_TRUE(b.endPair(batch, taken->index, wb, PairState::Done, {}, error));
    const auto pairs = b.pairs(batch, error);
    EXPECT_EQ((*pairs)[0].pair.state, PairState::Done);
    EXPECT_EQ((*pairs)[0].pair.pagesDone, 2);
    EXPECT_EQ((*pairs)[0].worker, wb);
}

// A worker writes the last page its batch asks for and dies before it can
// end the pair: once its lease lapses, the pair is closed as done, never
// handed out again (the next page would be past the limit), and a pair that
// is still short of its pages is handed out in its place.
TEST_F(SharedStoreTest, APairWithAllItsPagesIsClosedNotHandedOutAgain)
{
    SharedStore a = open();
    SharedStore b = open();
    SharedStoreError error;
    const std::int64_t batch = *a.defineBatch("full", settings({"w1", "w2"}, {4}, 2), nullptr, error);
    const std::int64_t wa = *a.registerWorker("a", error);
    const std::int64_t wb = *b.registerWorker("b", error);
    const auto held = a.claimPair(batch, wa, {}, 200ms, error);
    ASSERT_TRUE(held) << error.message;
    ASSERT_EQ(held->index, 0);
    for (int page = 1; page <= 2; ++page)
        ASSERT_TRUE(a.recordPage(batch, 0, wa, page, {record("w1", 4, page, 1, "http://w1/" + std::to_string(page))},
                                 200ms, error))
            << error.message;
    std::this_thread::sleep_for(400ms); // a's lease lapses; a says nothing more
    const auto taken = b.claimPair(batch, wb, {}, 30s, error);
    ASSERT_TRUE(taken) << error.message;
    EXPECT_EQ(taken->index, 1);
    EXPECT_EQ(taken->pair.pagesDone, 0);
    const auto pairs = b.pairs(batch, error);
    ASSERT_TRUE(pairs) << error.message;
    EXPECT_EQ((*pairs)[0].pair.state, PairState::Done);
    EXPECT_EQ((*pairs)[0].pair.pagesDone, 2);
    // The one that went says nothing that reopens it.
    EXPECT_FALSE(a.endPair(batch, 0, wa, PairState::Stopped, {}, error));
    EXPECT_FALSE(a.releasePair(batch, 0, wa, error));
    EXPECT_TRUE(b.endPair(batch, 1, wb, PairState::Done, {}, error));
    EXPECT_FALSE(b.claimPair(batch, wb, {}, 30s, error));
    EXPECT_FALSE(error.failed()) << error.message;
    EXPECT_EQ((*b.pairs(batch, error))[0].pair.state, PairState::Done);
    EXPECT_EQ(exported(b, batch).size(), 2u);
}

TEST_F(SharedStoreTest, ABlockedPairGoesToAnotherWorkerOnly)
{
    SharedStore a = open();
    SharedStore b = open();
    SharedStoreError error;
    const std::int64_t batch = *a.defineBatch("blocked", settings({"x"}, {3}), nullptr, error);
    const std::int64_t wa = *a.registerWorker("a", error);
    const std::int64_t wb = *b.registerWorker("b", error);
    const auto held = a.claimPair(batch, wa, {}, 30s, error);
    ASSERT_TRUE(held);
    ASSERT_TRUE(a.recordPage(batch, held->index, wa, 1, {record("x", 3, 1, 1, "http://x/1")}, 30s, error));
    ASSERT_TRUE(a.endPair(batch, held->index, wa, PairState::Blocked, "verification", error)) << error.message;
    EXPECT_EQ((*a.pairs(batch, error))[0].pair.reason, "verification");
    EXPECT_FALSE(a.claimPair(batch, wa, {}, 30s, error));
    const auto again = b.claimPair(batch, wb, {}, 30s, error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pair.pagesDone, 1);
    // Blocked for the second as well: no one is left to take it.
    ASSERT_TRUE(b.endPair(batch, again->index, wb, PairState::Blocked, "verification", error));
    EXPECT_FALSE(a.claimPair(batch, wa, {}, 30s, error));
    EXPECT_FALSE(b.claimPair(batch, wb, {}, 30s, error));
    EXPECT_EQ((*a.pairs(batch, error))[0].pair.state, PairState::Blocked);
}

TEST_F(SharedStoreTest, AReleasedPairIsTakenAgainWithItsProgress)
{
    SharedStore a = open();
    SharedStoreError error;
    const std::int64_t batch = *a.defineBatch("released", settings({"x", "y"}, {0}), nullptr, error);
    const std::int64_t wa = *a.registerWorker("a", error);
    const auto held = a.claimPair(batch, wa, {}, 30s, error);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->index, 0);
    // The same engine is busy: the next pair of engine 0 is not handed out.
    EXPECT_FALSE(a.claimPair(batch, wa, {0}, 30s, error));
    ASSERT_TRUE(a.recordPage(batch, 0, wa, 1, {record("x", 0, 1, 1, "http://x/1")}, 30s, error));
    ASSERT_TRUE(a.releasePair(batch, 0, wa, error));
    const auto again = a.claimPair(batch, wa, {}, 30s, error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index, 0);
    EXPECT_EQ(again->pair.pagesDone, 1);
}

// --- records -------------------------------------------------------------------

TEST_F(SharedStoreTest, APageWrittenTwiceIsStoredOnceWithEveryByteOfItsTexts)
{
    SharedStore store = open();
    SharedStoreError error;
    const Text keyword = "\xCA\xB0\xCB\xEB"; // 拾穗
    const std::int64_t batch = *store.defineBatch("texts", settings({keyword}, {0}), nullptr, error);
    const std::int64_t worker = *store.registerWorker("w", error);
    ASSERT_TRUE(store.claimPair(batch, worker, {}, 30s, error));
    LinkRecords page;
    page.push_back(record(keyword, 0, 1, 1, "http://plain.example/"));
    page.push_back(record(keyword, 0, 1, 2, "http://\xD6\xD0\xCE\xC4.example/")); // 中文
    page.back().url = "http://%E4%B8%AD%E6%96%87.example/";
    page.push_back(record(keyword, 0, 1, 3, "http://odd.example/"));
    page.back().title = std::string("lone lead \x81 and a NUL \0 byte", 29); // not a text UTF-8 carries
    page.push_back(record(keyword, 0, 1, 4, "http://gb.example/"));
    page.back().title = "\x81\x30\x81\x30"; // a character only GB18030 has
    const auto first = store.recordPage(batch, 0, worker, 1, page, 30s, error);
    ASSERT_TRUE(first) << error.message;
    EXPECT_EQ(first->stored, 4);
    EXPECT_TRUE(first->leaseHeld);
    const auto second = store.recordPage(batch, 0, worker, 1, page, 30s, error);
    ASSERT_TRUE(second) << error.message;
    EXPECT_EQ(second->stored, 0);
    EXPECT_EQ((*store.pairs(batch, error))[0].pair.links, 4);
    EXPECT_EQ(exported(store, batch), page);
}

TEST_F(SharedStoreTest, TheExportGoesInTheBatchsOrderWhateverOrderPagesCameIn)
{
    SharedStore store = open();
    SharedStoreError error;
    const std::int64_t batch = *store.defineBatch("order", settings({"b", "a"}, {4, 0}), nullptr, error);
    const std::int64_t worker = *store.registerWorker("w", error);
    // Pairs: 0 (b, Baidu), 1 (b, google), 2 (a, Baidu), 3 (a, google).
    const std::vector<std::pair<int, BatchPair>> pairs = {
        {3, {"a", 4}}, {0, {"b", 0}}, {2, {"a", 0}}, {1, {"b", 4}}};
    for (const auto& [index, pair] : pairs) {
        for (int page = 2; page >= 1; --page) {
            LinkRecords records;
            for (int rank = 3; rank >= 1; --rank)
                records.push_back(record(pair.keyword, pair.engine, page, rank,
                                         "http://" + pair.keyword + std::to_string(pair.engine) + "/" +
                                             std::to_string(page) + "/" + std::to_string(rank)));
            ASSERT_TRUE(store.recordPage(batch, index, worker, page, records, 30s, error)) << error.message;
        }
    }
    for (const int chunk : {1, 4, 10000}) {
        const LinkRecords all = exported(store, batch, chunk);
        ASSERT_EQ(all.size(), 24u) << chunk;
        std::vector<std::string> got;
        for (const LinkRecord& r : all)
            got.push_back(r.address);
        std::vector<std::string> expected;
        for (const auto& [k, e] : std::vector<std::pair<std::string, int>>{{"b", 0}, {"b", 4}, {"a", 0}, {"a", 4}})
            for (int page = 1; page <= 2; ++page)
                for (int rank = 1; rank <= 3; ++rank)
                    expected.push_back("http://" + k + std::to_string(e) + "/" + std::to_string(page) + "/" +
                                       std::to_string(rank));
        EXPECT_EQ(got, expected) << chunk;
    }
    int calls = 0;
    EXPECT_FALSE(store.exportRecords(batch, [&](const LinkRecords&) { return ++calls < 2; }, error, 5));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(error.failed());
}

} // namespace

// --- the command line's work on the store ---------------------------------------

namespace {

// --- what the window shows of a store ------------------------------------------

// Pairs (keyword by keyword, engines 0 and 1): 0 k1/0, 1 k1/1, 2 k2/0, 3 k2/1,
// 4 k3/0, 5 k3/1. Worker A ends 0 done over two pages and 2 failed, and holds
// 4 under a lease that has run out; worker B holds 1 and blocked 3; 5 waits.
TEST_F(SharedStoreTest, TheBatchesAndTheirProgressPerEngineAndWorkerAreCounted)
{
    SharedStore store = open();
    SharedStoreError error;
    const std::int64_t batch = *store.defineBatch("counted", settings({"k1", "k2", "k3"}, {0, 1}), nullptr, error);
    const std::int64_t a = *store.registerWorker("host-a:101", error);
    const std::int64_t b = *store.registerWorker("host-b:202", error);
    *store.registerWorker("idle:303", error); // takes no part: not listed
    const auto claim = [&](std::int64_t worker, std::chrono::milliseconds lease, int expected,
                           std::vector<EngineIndex> busy = {}) {
        const std::optional<SharedPair> p = store.claimPair(batch, worker, busy, lease, error);
        ASSERT_TRUE(p) << error.message;
        ASSERT_EQ(p->index, expected);
    };
    const auto page = [&](std::int64_t worker, int pair, EngineIndex engine, int pageNo, int links,
                          std::chrono::milliseconds lease = 30s) {
        LinkRecords records;
        for (int rank = 1; rank <= links; ++rank)
            records.push_back(record("k", engine, pageNo, rank,
                                     "http://p" + std::to_string(pair) + "-" + std::to_string(pageNo) + "-" +
                                         std::to_string(rank) + ".example/"));
        ASSERT_TRUE(store.recordPage(batch, pair, worker, pageNo, records, lease, error)) << error.message;
    };
    claim(a, 30s, 0);
    claim(b, 30s, 1);
    page(a, 0, 0, 1, 2);
    page(a, 0, 0, 2, 1);
    ASSERT_TRUE(store.endPair(batch, 0, a, PairState::Done, {}, error));
    page(b, 0, 0, 1, 2); // the same page again: stored once, and A's
    claim(a, 30s, 2);
    page(a, 2, 0, 1, 1);
    ASSERT_TRUE(store.endPair(batch, 2, a, PairState::Failed, "gone", error));
    page(b, 1, 1, 1, 3);
    claim(b, 30s, 3);
    ASSERT_TRUE(store.endPair(batch, 3, b, PairState::Blocked, "verification", error));
    claim(a, -1s, 4, {1}); // not 3: blocked for B only, A would take it
    page(a, 4, 0, 1, 2, -1s);
    // A later batch with nothing done, listed first.
    const std::int64_t later = *store.defineBatch("later", settings({"z"}, {4}), nullptr, error);

    const std::optional<std::vector<SharedBatchInfo>> batches = store.batches(error);
    ASSERT_TRUE(batches) << error.message;
    ASSERT_EQ(batches->size(), 2u);
    EXPECT_EQ((*batches)[0].id, later);
    EXPECT_EQ((*batches)[0].name, "later");
    EXPECT_EQ((*batches)[0].pairs.total(), 1);
    EXPECT_EQ((*batches)[0].pairs.count(PairState::Waiting), 1);
    EXPECT_EQ((*batches)[0].records, 0);
    const SharedBatchInfo& counted = (*batches)[1];
    EXPECT_EQ(counted.id, batch);
    EXPECT_EQ(counted.name, "counted");
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_LE(std::abs(counted.createdMs - nowMs), 60000) << counted.createdMs << " vs " << nowMs;
    struct StateCount {
        PairState state;
        std::int64_t batch, engine0, engine1;
    };
    const std::vector<StateCount> states = {
        {PairState::Waiting, 1, 0, 1}, {PairState::Collecting, 2, 1, 1}, {PairState::AwaitingVerification, 0, 0, 0},
        {PairState::Done, 1, 1, 0},    {PairState::Failed, 1, 1, 0},     {PairState::Stopped, 0, 0, 0},
        {PairState::Blocked, 1, 0, 1},
    };
    EXPECT_EQ(counted.pairs.total(), 6);
    EXPECT_EQ(counted.records, 9);

    const std::optional<SharedBatchProgress> progress = store.progress(batch, error);
    ASSERT_TRUE(progress) << error.message;
    ASSERT_EQ(progress->engines.size(), 2u);
    const SharedEngineProgress& e0 = progress->engines[0];
    const SharedEngineProgress& e1 = progress->engines[1];
    EXPECT_EQ(e0.engine, 0);
    EXPECT_EQ(e1.engine, 1);
    for (const StateCount& s : states) {
        EXPECT_EQ(counted.pairs.count(s.state), s.batch) << pairStateName(s.state);
        EXPECT_EQ(e0.pairs.count(s.state), s.engine0) << pairStateName(s.state);
        EXPECT_EQ(e1.pairs.count(s.state), s.engine1) << pairStateName(s.state);
    }
    EXPECT_EQ(e0.pagesDone, 4);
    EXPECT_EQ(e0.links, 6);
    EXPECT_EQ(e1.pagesDone, 1);
    EXPECT_EQ(e1.links, 3);

    ASSERT_EQ(progress->workers.size(), 2u);
    const SharedWorkerProgress& wa = progress->workers[0];
    const SharedWorkerProgress& wb = progress->workers[1];
    EXPECT_EQ(wa.id, a);
    EXPECT_EQ(wa.name, "host-a:101");
    EXPECT_EQ(wa.holding, 0) << "a lease that ran out is no longer held";
    EXPECT_EQ(wa.done, 1);
    EXPECT_EQ(wa.pages, 4);
    EXPECT_EQ(wb.id, b);
    EXPECT_EQ(wb.name, "host-b:202");
    EXPECT_EQ(wb.holding, 1);
    EXPECT_EQ(wb.done, 0);
    EXPECT_EQ(wb.pages, 1);

    // Another batch's progress is its own.
    const std::optional<SharedBatchProgress> other = store.progress(later, error);
    ASSERT_TRUE(other) << error.message;
    ASSERT_EQ(other->engines.size(), 1u);
    EXPECT_EQ(other->engines[0].engine, 4);
    EXPECT_EQ(other->engines[0].pairs.count(PairState::Waiting), 1);
    EXPECT_TRUE(other->workers.empty());
}

// Whatever a worker tells the store, the store notes when it last heard from it.
TEST_F(SharedStoreTest, EveryWordOfAWorkerIsItsLastSeen)
{
    SharedStore store = open();
    SharedStoreError error;
    const std::int64_t batch = *store.defineBatch("seen", settings({"k1", "k2", "k3"}, {0}), nullptr, error);
    const std::int64_t w = *store.registerWorker("seen:1", error);
    const auto lastSeen = [&]() -> std::int64_t {
        const std::optional<SharedBatchProgress> p = store.progress(batch, error);
        EXPECT_TRUE(p) << error.message;
        return p && p->workers.size() == 1 ? p->workers[0].lastSeenMs : -1;
    };
    struct Word {
        const char* what;
        std::function<bool()> say;
    };
    const std::vector<Word> words = {
        {"claim", [&] { return store.claimPair(batch, w, {}, 30s, error).has_value(); }},
        {"renew", [&] { return store.renewLease(batch, 0, w, 30s, error); }},
        {"page", [&] { return store.recordPage(batch, 0, w, 1, {record("k1", 0, 1, 1, "http://a/")}, 30s, error).has_value(); }},
        {"end", [&] { return store.endPair(batch, 0, w, PairState::Done, {}, error); }},
        {"claim again", [&] { return store.claimPair(batch, w, {}, 30s, error).has_value(); }},
        {"release", [&] { return store.releasePair(batch, 1, w, error); }},
    };
    for (const Word& word : words) {
        pq::Error e;
        ASSERT_TRUE(store.connection().exec("UPDATE gleaner_workers SET seen_at = '2000-01-01Z'", e)) << e.message;
        ASSERT_TRUE(word.say()) << word.what << ": " << error.message;
        const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        EXPECT_LE(std::abs(lastSeen() - nowMs), 60000) << word.what;
    }
}

TEST_F(SharedStoreTest, AStoreThatWentAwayIsAFailureNotAnEmptyList)
{
    SharedStore store = open();
    SharedStoreError error;
    const std::int64_t batch = *store.defineBatch("gone", settings({"k"}, {0}), nullptr, error);
    ASSERT_TRUE(store.batches(error)) << error.message;
    pq::Error e;
    // The server ends this very connection: the statement itself fails.
    EXPECT_FALSE(store.connection().exec("SELECT pg_terminate_backend(pg_backend_pid())", e));
    EXPECT_FALSE(store.batches(error));
    EXPECT_EQ(error.kind, SharedStoreError::Kind::Unreachable) << error.message;
    EXPECT_FALSE(store.progress(batch, error));
    EXPECT_EQ(error.kind, SharedStoreError::Kind::Unreachable) << error.message;
}

class SharedCommandTest : public SharedStoreTest {
protected:
    void SetUp() override
    {
        SharedStoreTest::SetUp();
        char folder[] = "/tmp/gleaner-shared-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        m_folder = folder;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    int run(SharedCommand command, std::string* said = nullptr)
    {
        std::ostringstream messages;
        const int status = exitStatus(runSharedCommand(command, messages));
        if (said)
            *said = messages.str();
        return status;
    }

    std::filesystem::path m_folder;
};

TEST_F(SharedCommandTest, ABatchDefinedAndExportedWritesEveryWorkersRecordsInOrder)
{
    const BatchSettings batch = settings({"\xCA\xB0\xCB\xEB", "=1+1"}, {1, 0});
    std::string said;
    ASSERT_EQ(run({m_uri, "harvest", batch, false, {}, false}, &said), 0) << said;
    EXPECT_NE(said.find("defined"), std::string::npos) << said;
    EXPECT_EQ(said.find(PgCluster::kPassword), std::string::npos) << said;
    EXPECT_EQ(run({m_uri, "harvest", batch, false, {}, true}, &said), 0) << said;

    // Two workers harvest the pairs, the second one's pages first.
    SharedStore a = open();
    SharedStore b = open();
    SharedStoreError error;
    const std::int64_t id = a.findBatch("harvest", error)->first;
    const std::int64_t wa = *a.registerWorker("a", error);
    const std::int64_t wb = *b.registerWorker("b", error);
    const std::vector<BatchPair> pairs = pairsOf(batch);
    LinkRecords expected;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        for (int page = 1; page <= 2; ++page)
            for (int rank = 1; rank <= 2; ++rank)
                expected.push_back(record(pairs[i].keyword, pairs[i].engine, page, rank,
                                          "http://h" + std::to_string(i) + ".example/" + std::to_string(page) + "/" +
                                              std::to_string(rank)));
    for (std::size_t n = expected.size(); n-- > 0;) {
        SharedStore& store = n % 2 ? a : b;
        const std::size_t pair = n / 4;
        ASSERT_TRUE(store.recordPage(id, static_cast<std::int32_t>(pair), n % 2 ? wa : wb, expected[n].page,
                                     {expected[n]}, 30s, error))
            << error.message;
    }
    // Read a few records at a time too: the CSV's header comes once.
    for (const auto& [name, chunk] : std::vector<std::pair<std::string, int>>{
             {"all.csv", 10000}, {"all.jsonl", 10000}, {"all.txt", 10000}, {"few.csv", 3}, {"few.jsonl", 5}}) {
        const std::string path = (m_folder / name).string();
        ASSERT_EQ(run({m_uri, "harvest", std::nullopt, true, path, false, chunk}, &said), 0) << said;
        EXPECT_NE(said.find("16 records"), std::string::npos) << said;
        EXPECT_EQ(gleaner::testing::readFile(path), exportBytes(exportFormatFor(path), expected)) << name;
    }
}

// Each worker lists a link once, but two workers may both find it: the
// export of a de-duplicating batch keeps its first in the batch's order,
// across the chunks it is read in; a batch that keeps repeats keeps them.
TEST_F(SharedCommandTest, ADeduplicatingBatchIsExportedWithEachLinkOnce)
{
    for (const bool deduplicate : {true, false}) {
        BatchSettings batch = settings({"a", "b"}, {0});
        batch.options->deduplicate = deduplicate;
        const std::string name = deduplicate ? "once" : "repeats";
        ASSERT_EQ(run({m_uri, name, batch, false, {}, false}), 0);
        SharedStore a = open();
        SharedStore b = open();
        SharedStoreError error;
        const std::int64_t id = a.findBatch(name, error)->first;
        const std::int64_t wa = *a.registerWorker("a", error);
        const std::int64_t wb = *b.registerWorker("b", error);
        // Worker B harvests the second keyword first; both find "shared".
        ASSERT_TRUE(b.recordPage(id, 1, wb, 1,
                                 {record("b", 0, 1, 1, "http://shared/"), record("b", 0, 1, 2, "http://b-only/")},
                                 30s, error));
        ASSERT_TRUE(a.recordPage(id, 0, wa, 1,
                                 {record("a", 0, 1, 1, "http://a-only/"), record("a", 0, 1, 2, "http://shared/")},
                                 30s, error));
        const std::vector<std::string> expected =
            deduplicate ? std::vector<std::string>{"http://a-only/", "http://shared/", "http://b-only/"}
                        : std::vector<std::string>{"http://a-only/", "http://shared/", "http://shared/",
                                                   "http://b-only/"};
        for (const int chunk : {1, 10000}) {
            const std::string path = (m_folder / (name + std::to_string(chunk) + ".txt")).string();
            std::string said;
            ASSERT_EQ(run({m_uri, name, std::nullopt, true, path, false, chunk}, &said), 0) << said;
            std::vector<std::string> got;
            std::istringstream lines(gleaner::testing::readFile(path));
            for (std::string line; std::getline(lines, line);)
                got.push_back(line.substr(0, line.find('\r')));
            EXPECT_EQ(got, expected) << name << " " << chunk;
            EXPECT_NE(said.find(std::to_string(expected.size()) + " records"), std::string::npos) << said;
        }
    }
}

TEST_F(SharedCommandTest, FailuresGiveTheCommandLinesStatusesAndLeaveTheOutputAlone)
{
    const std::string output = (m_folder / "kept.csv").string();
    std::ofstream(output) << "what was there";
    ASSERT_EQ(run({m_uri, "known", settings({"k"}, {0}), false, {}, true}), 0);
    struct Case {
        const char* what;
        SharedCommand command;
        int status;
    };
    const std::string dead = "postgresql://u:Zq9-secret@127.0.0.1:" + std::to_string(gleaner::testing::deadPort()) + "/x";
    const std::vector<Case> cases = {
        {"no such batch", {m_uri, "unknown", std::nullopt, true, output, false}, 2},
        {"other content", {m_uri, "known", settings({"k", "l"}, {0}), true, output, false}, 2},
        {"unreadable address", {"postgresql://u:Zq9-secret@h:port/x", "known", std::nullopt, true, output, false}, 2},
        {"wrong password", {"postgresql://gleaner_test:Zq9-secret@127.0.0.1:" + std::to_string(cluster->port()) +
                                "/gleaner_test",
                            "known", std::nullopt, true, output, false},
         2},
        {"no server", {dead, "known", std::nullopt, true, output, false}, 4},
        {"an output that cannot be written",
         {m_uri, "known", std::nullopt, true, (m_folder / "no-folder" / "x.csv").string(), false}, 4},
    };
    for (const Case& c : cases) {
        std::string said;
        EXPECT_EQ(run(c.command, &said), c.status) << c.what << ": " << said;
        EXPECT_FALSE(said.empty()) << c.what;
        EXPECT_EQ(said.find("Zq9-secret"), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(gleaner::testing::readFile(output), "what was there") << c.what;
    }
}

} // namespace

// --- a worker's pairs from the shared store ---------------------------------

namespace {

namespace fs = std::filesystem;

// The runner's thread as these tests see it: calls posted from the source's
// writer thread wait here until the test runs them.
struct Posted {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> calls;

    void post(std::function<void()> call)
    {
        {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
        }
        wake.notify_all();
    }
    // Runs posted calls until `done` holds; false when it still does not
    // after `limit`.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(mutex);
            if (!wake.wait_until(lock, until, [&] { return !calls.empty(); }))
                return done();
            std::function<void()> call = std::move(calls.front());
            calls.pop_front();
            lock.unlock();
            call();
        }
        return true;
    }
};

// Two keywords on two engines, two pages each: pairs 0 k1/Baidu, 1 k1/Bing,
// 2 k2/Baidu, 3 k2/Bing; each page three records naming their pair and page.
class SharedSourceTest : public SharedStoreTest {
protected:
    void SetUp() override
    {
        SharedStoreTest::SetUp();
        if (HasFatalFailure())
            return;
        SharedStore store = open();
        SharedStoreError error;
        const std::optional<std::int64_t> id = store.defineBatch("shared", batchSettings(), nullptr, error);
        ASSERT_TRUE(id) << error.message;
        batch = *id;
        pairs = pairsOf(batchSettings());
        spillFolder = fs::temp_directory_path() / ("gleaner-spill-" + std::to_string(::getpid()));
        fs::remove_all(spillFolder);
        fs::create_directories(spillFolder);
    }
    void TearDown() override
    {
        // A test that failed with the server stopped leaves it running for the next.
        if (stopped)
            cluster->restart();
        fs::remove_all(spillFolder);
    }

    static BatchSettings batchSettings() { return settings({"k1", "k2"}, {0, 1}, 2); }

    LinkRecords pageRecords(std::size_t index, std::int32_t page) const
    {
        LinkRecords out;
        for (int rank = 1; rank <= 3; ++rank)
            out.push_back(record(pairs[index].keyword, pairs[index].engine, page, rank,
                                 "http://" + pairs[index].keyword + ".e" + std::to_string(pairs[index].engine) + "/p" +
                                     std::to_string(page) + "r" + std::to_string(rank)));
        return out;
    }
    std::vector<Text> expectedAddresses() const
    {
        std::vector<Text> out;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            for (int page = 1; page <= 2; ++page)
                for (const LinkRecord& r : pageRecords(i, page))
                    out.push_back(r.address);
        return out;
    }

    std::unique_ptr<SharedPairSource> source(const std::string& name, SharedSourceSettings s = {})
    {
        SharedStore store = open();
        SharedStoreError error;
        s.uri = m_uri;
        s.batchName = "shared";
        s.batch = batch;
        s.worker = *store.registerWorker(name, error);
        s.engines = {0, 1};
        s.spillFolder = spillFolder.string();
        if (s.firstRetry == SharedSourceSettings{}.firstRetry)
            s.firstRetry = std::chrono::milliseconds(50);
        s.longestRetry = std::chrono::milliseconds(200);
        return std::make_unique<SharedPairSource>(
            s, [this](std::function<void()> call) { posted.post(std::move(call)); },
            [this](std::size_t index, std::int32_t page) { return pageRecords(index, page); },
            [this](const std::string& line) {
                std::lock_guard lock(sayMutex);
                said.push_back(line);
            });
    }

    // A lane of `engine` on `source`, as the runner drives it: each pair
    // claimed runs its pages left, then ends; `stopAfterPage` ends nothing
    // after that page (a worker that stops dead). Runs through `posted`.
    struct Lane {
        std::vector<std::string> log; // "pair from page"
        bool done = false;
    };
    void runLane(SharedPairSource& on, EngineIndex engine, Lane& lane, int stopAfterPage = -1)
    {
        on.next(engine, [this, &on, engine, &lane, stopAfterPage](std::optional<PairClaim> claim) {
            if (!claim) {
                lane.done = true;
                return;
            }
            lane.log.push_back(std::to_string(claim->index) + " from " + std::to_string(claim->pagesDone + 1));
            BatchPair pair = pairs[claim->index];
            for (int page = claim->pagesDone + 1; page <= 2; ++page) {
                pair.pagesDone = page;
                on.pageDone(claim->index, pair, page);
                if (page == stopAfterPage) {
                    lane.done = true;
                    return;
                }
            }
            pair.state = PairState::Done;
            on.ended(claim->index, pair);
            runLane(on, engine, lane, stopAfterPage);
        });
    }
    SharedSourceEnd finished(SharedPairSource& on)
    {
        std::optional<SharedSourceEnd> end;
        on.finish([&](const SharedSourceEnd& e) { end = e; });
        EXPECT_TRUE(posted.pumpUntil([&] { return end.has_value(); }));
        return end.value_or(SharedSourceEnd{true, {}, 0, "never finished"});
    }
    std::vector<Text> exportedAddresses()
    {
        SharedStore store = open();
        std::vector<Text> out;
        for (const LinkRecord& r : exported(store, batch))
            out.push_back(r.address);
        return out;
    }
    std::string saidText()
    {
        std::lock_guard lock(sayMutex);
        std::string all;
        for (const std::string& line : said)
            all += line + "\n";
        return all;
    }

    std::int64_t batch = 0;
    std::vector<BatchPair> pairs;
    fs::path spillFolder;
    bool stopped = false; // the server, by the test
    Posted posted;
    std::mutex sayMutex;
    std::vector<std::string> said;
};

} // namespace

// Two workers, each with a lane per engine: every pair is run once, and the
// store holds each page's records once, in the batch's order.
TEST_F(SharedSourceTest, TwoWorkersRunEachPairOnceAndTheStoreHoldsEveryPage)
{
    auto a = source("a");
    auto b = source("b");
    Lane lanes[4];
    runLane(*a, 0, lanes[0]);
    runLane(*a, 1, lanes[1]);
    runLane(*b, 0, lanes[2]);
    runLane(*b, 1, lanes[3]);
    ASSERT_TRUE(posted.pumpUntil([&] { return lanes[0].done && lanes[1].done && lanes[2].done && lanes[3].done; }));
    EXPECT_FALSE(finished(*a).lost);
    EXPECT_FALSE(finished(*b).lost);
    std::multiset<std::string> ran;
    for (const Lane& lane : lanes)
        ran.insert(lane.log.begin(), lane.log.end());
    EXPECT_EQ(ran, (std::multiset<std::string>{"0 from 1", "1 from 1", "2 from 1", "3 from 1"}));
    EXPECT_EQ(exportedAddresses(), expectedAddresses());
    SharedStore store = open();
    SharedStoreError error;
    const std::optional<std::vector<SharedPair>> inStore = store.pairs(batch, error);
    ASSERT_TRUE(inStore) << error.message;
    for (const SharedPair& p : *inStore) {
        EXPECT_EQ(p.pair.state, PairState::Done) << p.index;
        EXPECT_EQ(p.pair.pagesDone, 2) << p.index;
    }
}

// A worker holds its pair past several leases by renewing it; once it is
// gone without a word, its lease runs out and the other worker, which had
// waited rather than ended, takes the pair up at its first page not written.
TEST_F(SharedSourceTest, ALeaseIsRenewedWhileHeldAndTakenOverOnceItsHolderIsGone)
{
    SharedSourceSettings s;
    s.lease = std::chrono::milliseconds(600);
    s.renewEvery = std::chrono::milliseconds(150);
    auto a = source("a", s);
    auto b = source("b", s);
    Lane first;
    runLane(*a, 0, first, 1); // pair 0, page 1 written, then nothing more
    ASSERT_TRUE(posted.pumpUntil([&] { return first.done; }));
    // Three leases long: A's claim holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    Lane second;
    runLane(*b, 0, second);
    ASSERT_TRUE(posted.pumpUntil([&] { return second.log.size() == 1; }));
    EXPECT_EQ(second.log[0], "2 from 1");
    a.reset(); // gone: nothing given back
    ASSERT_TRUE(posted.pumpUntil([&] { return second.done; }));
    EXPECT_EQ(second.log, (std::vector<std::string>{"2 from 1", "0 from 2"}));
    EXPECT_FALSE(finished(*b).lost);
    SharedStore store = open();
    LinkRecords records = exported(store, batch);
    EXPECT_EQ(records.size(), 12u); // pairs 0 and 2, two pages of three, each once
}

// The database goes away in the middle of a pair and comes back: the pages
// harvested meanwhile are written once it answers, and that is said.
TEST_F(SharedSourceTest, ADatabaseThatComesBackLosesNothing)
{
    auto a = source("a");
    std::optional<PairClaim> claim;
    a->next(0, [&](std::optional<PairClaim> c) { claim = c; });
    ASSERT_TRUE(posted.pumpUntil([&] { return claim.has_value(); }));
    stopped = true;
    ASSERT_TRUE(cluster->stop());
    BatchPair pair = pairs[claim->index];
    for (int page = 1; page <= 2; ++page) {
        pair.pagesDone = page;
        a->pageDone(claim->index, pair, page);
    }
    pair.state = PairState::Done;
    a->ended(claim->index, pair);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(cluster->restart(), "");
    stopped = false;
    const SharedSourceEnd end = finished(*a);
    EXPECT_FALSE(end.lost) << end.error;
    const std::vector<Text> all = expectedAddresses();
    EXPECT_EQ(exportedAddresses(), std::vector<Text>(all.begin(), all.begin() + 6));
    const std::string text = saidText();
    EXPECT_NE(text.find("does not answer"), std::string::npos) << text;
    EXPECT_NE(text.find("answers again; the 6 records"), std::string::npos) << text;
    EXPECT_EQ(text.find(PgCluster::kPassword), std::string::npos) << text;
}

// Away past the limit: the worker is told to stop, the records not written
// are in a file named on standard error, and importing the file (twice:
// harmless) puts them in the store.
TEST_F(SharedSourceTest, PastTheLimitTheRecordsGoToAFileThatImportAddsOnce)
{
    SharedSourceSettings s;
    s.offlineLimit = std::chrono::milliseconds(800);
    auto a = source("a", s);
    std::optional<SharedSourceEnd> lost;
    a->lost = [&](const SharedSourceEnd& end) { lost = end; };
    std::optional<PairClaim> claim;
    a->next(1, [&](std::optional<PairClaim> c) { claim = c; });
    ASSERT_TRUE(posted.pumpUntil([&] { return claim.has_value(); }));
    ASSERT_EQ(claim->index, 1u);
    stopped = true;
    ASSERT_TRUE(cluster->stop());
    BatchPair pair = pairs[1];
    for (int page = 1; page <= 2; ++page) {
        pair.pagesDone = page;
        a->pageDone(1, pair, page);
    }
    ASSERT_TRUE(posted.pumpUntil([&] { return lost.has_value(); }));
    ASSERT_EQ(cluster->restart(), "");
    stopped = false;
    EXPECT_TRUE(lost->lost);
    EXPECT_EQ(lost->spilledRecords, 6);
    ASSERT_FALSE(lost->spillPath.empty());
    EXPECT_TRUE(fs::exists(lost->spillPath));
    EXPECT_NE(saidText().find(lost->spillPath), std::string::npos) << saidText();
    a.reset();
    EXPECT_TRUE(exportedAddresses().empty());

    SharedStore store = open();
    SharedStoreError error;
    EXPECT_EQ(importSpilled(store, lost->spillPath, error), std::optional<std::int64_t>(6)) << error.message;
    EXPECT_EQ(importSpilled(store, lost->spillPath, error), std::optional<std::int64_t>(0)) << error.message;
    const std::vector<Text> all = expectedAddresses();
    EXPECT_EQ(exportedAddresses(), std::vector<Text>(all.begin() + 6, all.begin() + 12));
    const LinkRecords back = exported(store, batch);
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(back[0].title, "title 1");
    EXPECT_EQ(back[0].harvestedAt, "2026-12-12T16:40:05+08:00");
    // A file that is not one is refused with its reason.
    const fs::path other = spillFolder / "other.jsonl";
    std::ofstream(other) << "{\"address\":\"x\"}\n";
    EXPECT_FALSE(importSpilled(store, other.string(), error));
    EXPECT_NE(error.message.find("not a file of records"), std::string::npos) << error.message;
}
