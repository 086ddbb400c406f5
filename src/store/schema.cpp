#include "store/schema.h"

#include "store/harveststore.h"
#include "store/sqlite.h"

#include <array>
#include <string>

namespace gleaner {

namespace {

// "GLNR": marks the file as a harvest store, so that another program's
// database is never taken for one.
constexpr std::int64_t kApplicationId = 0x474C4E52;

// Migration i takes a store from version i to version i + 1.
constexpr std::array<const char*, kStoreSchemaVersion> kMigrations = {
    // 1: runs and the changes of their lists.
    R"sql(
    CREATE TABLE runs(
        id INTEGER PRIMARY KEY,
        started_ms INTEGER NOT NULL,      -- Unix time, milliseconds
        ended_ms INTEGER,                 -- set when the run closed cleanly
        last_write_ms INTEGER NOT NULL,   -- its end when its process is gone
        program_version TEXT NOT NULL,
        pid INTEGER NOT NULL,
        process_tag TEXT NOT NULL,        -- tells the process from a later one with its id
        origin TEXT NOT NULL,             -- window, journal (imported) or batch
        entry_count INTEGER NOT NULL DEFAULT 0
    );
    -- The list's changes in order: a link with its record, or a clear. Texts
    -- are UTF-8; a text that UTF-8 cannot carry exactly is kept as the
    -- program's own bytes (a blob).
    CREATE TABLE entries(
        run_id INTEGER NOT NULL,
        seq INTEGER NOT NULL,
        cleared INTEGER NOT NULL DEFAULT 0,
        keyword, engine, page INTEGER, rank INTEGER, title, page_link, address, harvested_at TEXT,
        PRIMARY KEY(run_id, seq)
    ) WITHOUT ROWID;
    )sql",
    // 2: batches of keywords and engines, their pairs' progress, and the
    // batch and pair each harvested link belongs to.
    R"sql(
    ALTER TABLE entries ADD COLUMN batch_id INTEGER;
    ALTER TABLE entries ADD COLUMN pair INTEGER;
    CREATE INDEX entries_by_batch ON entries(batch_id, run_id, seq) WHERE batch_id IS NOT NULL;
    CREATE TABLE batches(
        id INTEGER PRIMARY KEY,
        source TEXT NOT NULL,             -- window or command
        settings TEXT NOT NULL,           -- JSON
        state TEXT NOT NULL,              -- running, stopped or done
        started_ms INTEGER NOT NULL,
        updated_ms INTEGER NOT NULL,
        pid INTEGER NOT NULL,             -- the process running it
        process_tag TEXT NOT NULL
    );
    CREATE TABLE batch_pairs(
        batch_id INTEGER NOT NULL,
        idx INTEGER NOT NULL,
        keyword, engine TEXT NOT NULL,
        state TEXT NOT NULL,
        pages_done INTEGER NOT NULL,
        links INTEGER NOT NULL,
        reason,
        PRIMARY KEY(batch_id, idx)
    ) WITHOUT ROWID;
    )sql",
};

} // namespace

SchemaCheck prepareSchema(sqlite::Database& db, std::chrono::milliseconds busyTimeout, bool thorough,
                          sqlite::Error& error)
{
    const auto failure = [&] { return error.corrupt() ? SchemaCheck::Damaged : SchemaCheck::Failed; };
    if (!db.exec("PRAGMA busy_timeout = " + std::to_string(busyTimeout.count()), error))
        return failure();
    const std::optional<std::int64_t> application = db.integer("PRAGMA application_id", error);
    const std::optional<std::int64_t> version = application ? db.integer("PRAGMA user_version", error) : std::nullopt;
    if (!version)
        return failure();
    if (thorough) {
        std::optional<sqlite::Statement> check = db.prepare("PRAGMA quick_check", error);
        if (!check)
            return failure();
        if (check->step() != sqlite::Statement::Step::Row || check->bytes(0) != "ok") {
            error.message = check->isNull(0) ? error.message : std::string(check->bytes(0));
            return SchemaCheck::Damaged;
        }
    }
    if (*application != 0 && *application != kApplicationId)
        return SchemaCheck::Foreign;
    if (*version == 0) {
        const std::optional<std::int64_t> objects = db.integer("SELECT count(*) FROM sqlite_schema", error);
        if (!objects)
            return failure();
        if (*objects > 0 && *application != kApplicationId)
            return SchemaCheck::Foreign;
    }
    if (*version > kStoreSchemaVersion)
        return SchemaCheck::Newer;

    // Readers never wait for the writers, and a commit survives a crash of
    // the program (not of the machine) without a sync of its own.
    if (!db.exec("PRAGMA journal_mode = WAL", error) || !db.exec("PRAGMA synchronous = NORMAL", error))
        return failure();
    if (*version == kStoreSchemaVersion)
        return SchemaCheck::Ready;

    if (!db.exec("BEGIN IMMEDIATE", error))
        return failure();
    // Another copy may have migrated the store meanwhile.
    std::optional<std::int64_t> current = db.integer("PRAGMA user_version", error);
    bool ok = current.has_value();
    for (std::int64_t v = current.value_or(0); ok && v < kStoreSchemaVersion; ++v)
        ok = db.exec(kMigrations[static_cast<std::size_t>(v)], error);
    ok = ok && db.exec("PRAGMA application_id = " + std::to_string(kApplicationId), error) &&
         db.exec("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion), error) && db.exec("COMMIT", error);
    if (!ok) {
        sqlite::Error ignored;
        db.exec("ROLLBACK", ignored);
        return failure();
    }
    return SchemaCheck::Ready;
}

} // namespace gleaner
