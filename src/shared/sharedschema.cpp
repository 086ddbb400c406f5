/*
 * Keeps the shared database's tables at the version this program knows, using a list of SQL
 * migration scripts run in order. prepareSharedSchema takes a transaction-level advisory lock and
 * makes sure the version table exists. It then reads the highest version recorded. From there it
 * either stops at a newer version, commits at the current one, or runs each missing migration and
 * records the new version, committing only at the end.
 */
#include "shared/sharedschema.h"

#include "shared/pq.h"

#include <array>
#include <string>

namespace gleaner {

namespace {

// Taken for the length of the migration's transaction: "GLNR" in ASCII.
constexpr const char* kSchemaLock = "1196183122";

// Migration i takes the database from version i to version i + 1.
constexpr std::array<const char*, kSharedSchemaVersion> kMigrations = {
    // 1: batches by name, their pairs as a queue, the workers and the records.
    R"sql(
    CREATE TABLE gleaner_batches(
        id bigserial PRIMARY KEY,
        name text NOT NULL UNIQUE,
        content text NOT NULL,       -- what decides the records, compared on a second definition
        settings text NOT NULL,      -- JSON: keywords, engines, pages, pauses, options
        created_at timestamptz NOT NULL DEFAULT now()
    );
    CREATE TABLE gleaner_workers(
        id bigserial PRIMARY KEY,
        name text NOT NULL,          -- host and process, for people
        started_at timestamptz NOT NULL DEFAULT now(),
        seen_at timestamptz NOT NULL DEFAULT now()
    );
    -- A pair is held by the worker whose lease has not run out; a pair
    -- blocked by verification is not handed again to the workers it blocked.
    CREATE TABLE gleaner_pairs(
        batch_id bigint NOT NULL REFERENCES gleaner_batches ON DELETE CASCADE,
        idx integer NOT NULL,
        keyword text NOT NULL,
        engine smallint NOT NULL,    -- the engine list's index
        state text NOT NULL DEFAULT 'waiting',
        pages_done integer NOT NULL DEFAULT 0,
        links bigint NOT NULL DEFAULT 0,
        reason text,
        worker bigint REFERENCES gleaner_workers,
        lease_until timestamptz,
        blocked_for bigint[] NOT NULL DEFAULT '{}',
        PRIMARY KEY(batch_id, idx)
    );
    CREATE INDEX gleaner_pairs_open ON gleaner_pairs(batch_id, idx) WHERE state NOT IN ('done', 'failed');
    -- Texts are UTF-8; a record with a text that UTF-8 cannot carry exactly
    -- keeps all its texts' own bytes in raw as well.
    CREATE TABLE gleaner_records(
        batch_id bigint NOT NULL,
        pair integer NOT NULL,
        page integer NOT NULL,
        rank integer NOT NULL,
        keyword text NOT NULL,
        engine text NOT NULL,
        title text NOT NULL,
        page_link text NOT NULL,
        address text NOT NULL,
        url text NOT NULL,
        harvested_at text NOT NULL,
        raw bytea,
        worker bigint,
        PRIMARY KEY(batch_id, pair, page, rank),
        FOREIGN KEY(batch_id, pair) REFERENCES gleaner_pairs ON DELETE CASCADE
    );
    )sql",
};

} // namespace

SharedSchemaCheck prepareSharedSchema(pq::Connection& db, int& found, pq::Error& error)
{
    found = 0;
    // The lock below is tied to this transaction, so it lasts until the commit or the
    // transaction's end.
    pq::Transaction transaction(db, error);
    if (!transaction.begun())
        return SharedSchemaCheck::Failed;
    // The lock is taken before anything else, so a second worker blocks here until the first one's
    // transaction ends, and then reads the version that worker left.
    if (!db.exec(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLock + ")", error) ||
        !db.exec("CREATE TABLE IF NOT EXISTS gleaner_schema(version integer NOT NULL)", error))
        return SharedSchemaCheck::Failed;
    const std::optional<pq::Result> version = db.query("SELECT max(version) FROM gleaner_schema", {}, error);
    if (!version)
        return SharedSchemaCheck::Failed;
    found = static_cast<int>(version->integer(0, 0));
    // A newer database is left as it is: nothing is committed, and the caller must not write to
    // it.
    if (found > kSharedSchemaVersion)
        return SharedSchemaCheck::Newer;
    if (found == kSharedSchemaVersion)
        return transaction.commit(error) ? SharedSchemaCheck::Ready : SharedSchemaCheck::Failed;
    // Each step runs the script at its own index. From found 0 with version 1, only kMigrations[0]
    // runs; from 1 the loop does nothing, but that case has already returned.
    for (int step = found; step < kSharedSchemaVersion; ++step) {
        if (!db.exec(kMigrations[static_cast<std::size_t>(step)], error))
            return SharedSchemaCheck::Failed;
    }
    // The table is emptied before the insert, so it always holds exactly one row: the version just
    // reached.
    if (!db.exec("DELETE FROM gleaner_schema", error) ||
        !db.query("INSERT INTO gleaner_schema(version) VALUES ($1)", {pq::Param::integer(kSharedSchemaVersion)}, error))
        return SharedSchemaCheck::Failed;
    return transaction.commit(error) ? SharedSchemaCheck::Ready : SharedSchemaCheck::Failed;
}

} // namespace gleaner
