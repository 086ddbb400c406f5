#include "store/schema.h"

#include "harvest/addressurl.h"
#include "store/seen.h"
#include "store/sqlite.h"

#include <sqlite3.h>

#include <array>
#include <optional>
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
    // 3: what a run's or a batch's summary counts, read from indexes alone:
    // its pages (engine, keyword, page, the time of the page's first link),
    // its sites (the address up to its first "/" from the tenth byte on, as
    // the domain-only option cuts it) and its verification pauses.
    R"sql(
    -- SQLite reads an indexed expression from the index only when the
    -- columns it is made of are there too, hence address and cleared beside it.
    CREATE INDEX entries_pages ON entries(run_id, engine, keyword, page, harvested_at, cleared) WHERE cleared = 0;
    CREATE INDEX entries_sites ON entries(run_id,
        (CASE WHEN instr(substr(address, 10), '/') > 0 THEN substr(address, 1, instr(substr(address, 10), '/') + 8)
              ELSE address END), address, cleared) WHERE cleared = 0;
    CREATE INDEX batch_entries_pages ON entries(batch_id, engine, keyword, page, harvested_at, cleared)
        WHERE batch_id IS NOT NULL AND cleared = 0;
    CREATE INDEX batch_entries_sites ON entries(batch_id,
        (CASE WHEN instr(substr(address, 10), '/') > 0 THEN substr(address, 1, instr(substr(address, 10), '/') + 8)
              ELSE address END), address, cleared) WHERE batch_id IS NOT NULL AND cleared = 0;
    -- Each time an engine asked for verification and the harvest waited:
    -- from when it was seen to when the page was answered (NULL while waiting).
    CREATE TABLE pauses(
        run_id INTEGER NOT NULL,
        started_ms INTEGER NOT NULL,
        ended_ms INTEGER,
        batch_id INTEGER,
        pair INTEGER,
        engine TEXT,
        keyword,
        page INTEGER,
        PRIMARY KEY(run_id, started_ms)
    ) WITHOUT ROWID;
    CREATE INDEX pauses_by_batch ON pauses(batch_id, started_ms) WHERE batch_id IS NOT NULL;
    -- Every address and every host ever harvested, with the first run that
    -- did (filled from the entries after this step, see fillSeen).
    CREATE TABLE seen(address TEXT PRIMARY KEY, first_run INTEGER NOT NULL) WITHOUT ROWID;
    CREATE TABLE seen_hosts(host TEXT PRIMARY KEY, first_run INTEGER NOT NULL) WITHOUT ROWID;
    )sql",
    // 4: each link as a valid URL, for the exports, where it differs from
    // the address (the column is added first, see addMissingColumn). Links kept
    // before get the URL form of their address.
    R"sql(
    UPDATE entries SET url = gleaner_address_url(address) WHERE cleared = 0 AND address IS NOT NULL;
    )sql",
    // 5: the time each batch has run, summed over the copies that continued
    // it (the column is added by addMissingColumn, as the url column is).
    R"sql(
    -- batches.elapsed_ms INTEGER NOT NULL DEFAULT 0
    )sql",
    // 6: every result page a search harvested, with the results it showed
    // (taken or not), and the results the list did not take: the filters',
    // de-duplication's and those that could not be resolved. With the
    // entries they give each result's place on its search's pages. A store
    // that a later copy made and an earlier one took back keeps the tables.
    R"sql(
    CREATE TABLE IF NOT EXISTS result_pages(
        run_id INTEGER NOT NULL,
        batch_id INTEGER,
        pair INTEGER,
        keyword, engine TEXT NOT NULL,
        page INTEGER NOT NULL,
        results INTEGER NOT NULL,
        at_ms INTEGER NOT NULL            -- when it was collected, Unix time in milliseconds
    );
    CREATE INDEX IF NOT EXISTS result_pages_by_run ON result_pages(run_id);
    CREATE TABLE IF NOT EXISTS left_out(
        run_id INTEGER NOT NULL,
        batch_id INTEGER,
        pair INTEGER,
        keyword, engine TEXT NOT NULL,
        page INTEGER NOT NULL,
        rank INTEGER NOT NULL,
        address                           -- NULL: the link could not be resolved
    );
    CREATE INDEX IF NOT EXISTS left_out_by_run ON left_out(run_id);
    )sql",
    // 7: what each address of a proxy pool did for a batch, one row for
    // each run of the batch (see addressfigures.h). A store that a copy of
    // an earlier version took back keeps the table.
    R"sql(
    CREATE TABLE IF NOT EXISTS batch_addresses(
        batch_id INTEGER NOT NULL,
        run_id INTEGER NOT NULL,
        address TEXT NOT NULL,            -- host:port, never a password
        first_ms INTEGER NOT NULL,        -- when this run first wrote it
        pages INTEGER NOT NULL,
        links INTEGER NOT NULL,
        verifications INTEGER NOT NULL,
        failures INTEGER NOT NULL,
        rest_ms INTEGER NOT NULL,
        retired,                          -- why it was retired; NULL while it worked
        PRIMARY KEY(batch_id, run_id, address)
    ) WITHOUT ROWID;
    )sql",
};

// Adds a column unless the table has it already: a store that a copy of an
// earlier version took back to its own version keeps the columns it did not
// know. `table` and `column` are this file's own names, never a caller's.
bool addMissingColumn(sqlite::Database& db, const std::string& table, const std::string& column,
                      const std::string& declaration, sqlite::Error& error)
{
    const std::optional<std::int64_t> has = db.integer(
        "SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name = '" + column + "'", error);
    return has && (*has > 0 || db.exec("ALTER TABLE " + table + " ADD COLUMN " + column + declaration, error));
}

// gleaner_address_url(address): the URL form of an address as the store
// keeps it, UTF-8 text or (for a text UTF-8 cannot carry) the program's own
// code page 936 bytes as a blob; NULL when the address is a URL as it is.
void addressUrlFunction(sqlite3_context* context, int, sqlite3_value** arguments)
{
    sqlite3_value* address = arguments[0];
    const int type = sqlite3_value_type(address);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* bytes = static_cast<const char*>(type == SQLITE_BLOB ? sqlite3_value_blob(address)
                                                                     : sqlite3_value_text(address));
    const std::string_view view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(address)));
    // UTF-8 text: its bytes are what the URL escapes; the blob is code page 936.
    const Text url = type == SQLITE_BLOB ? urlFromText(view) : urlFromBytes(view);
    if (url == view) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_text(context, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
}

} // namespace

namespace {

// What a file says of itself, read in one transaction: another copy may be
// making the store at the same moment, and its tables, application id and
// version appear together or not at all.
struct Facts {
    std::int64_t application = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;
};

std::optional<Facts> readFacts(sqlite::Database& db, sqlite::Error& error)
{
    Facts facts;
    const std::optional<std::int64_t> application = db.integer("PRAGMA application_id", error);
    const std::optional<std::int64_t> version = application ? db.integer("PRAGMA user_version", error) : std::nullopt;
    const std::optional<std::int64_t> objects =
        version ? db.integer("SELECT count(*) FROM sqlite_schema", error) : std::nullopt;
    if (!objects)
        return std::nullopt;
    return Facts{*application, *version, *objects};
}

// Nothing when the file may be a store of this program's or of an older one.
std::optional<SchemaCheck> verdict(const Facts& facts)
{
    if (facts.application != 0 && facts.application != kApplicationId)
        return SchemaCheck::Foreign;
    if (facts.version == 0 && facts.objects > 0 && facts.application != kApplicationId)
        return SchemaCheck::Foreign;
    if (facts.version > kStoreSchemaVersion)
        return SchemaCheck::Newer;
    return std::nullopt;
}

} // namespace

SchemaCheck prepareSchema(sqlite::Database& db, std::chrono::milliseconds busyTimeout, bool thorough,
                          sqlite::Error& error)
{
    const auto failure = [&] { return error.corrupt() ? SchemaCheck::Damaged : SchemaCheck::Failed; };
    const auto rollback = [&db] {
        sqlite::Error ignored;
        db.exec("ROLLBACK", ignored);
    };
    if (!db.exec("PRAGMA busy_timeout = " + std::to_string(busyTimeout.count()), error))
        return failure();
    if (!db.exec("BEGIN", error))
        return failure();
    const std::optional<Facts> facts = readFacts(db, error);
    rollback();
    if (!facts)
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
    if (const std::optional<SchemaCheck> check = verdict(*facts))
        return *check;

    // Readers never wait for the writers, and a commit survives a crash of
    // the program (not of the machine) without a sync of its own.
    if (!db.exec("PRAGMA journal_mode = WAL", error) || !db.exec("PRAGMA synchronous = NORMAL", error))
        return failure();
    if (facts->version == kStoreSchemaVersion)
        return SchemaCheck::Ready;

    // Under the write lock, looked at again: another copy may have made or
    // migrated the store meanwhile.
    if (!db.exec("BEGIN IMMEDIATE", error))
        return failure();
    const std::optional<Facts> now = readFacts(db, error);
    if (!now) {
        rollback();
        return failure();
    }
    if (const std::optional<SchemaCheck> check = verdict(*now)) {
        rollback();
        return *check;
    }
    bool ok = sqlite3_create_function_v2(db.handle(), "gleaner_address_url", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                         nullptr, addressUrlFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        error = db.lastError();
    for (std::int64_t v = now->version; ok && v < kStoreSchemaVersion; ++v) {
        if (v + 1 == 4)
            ok = addMissingColumn(db, "entries", "url", "", error);
        if (v + 1 == 5)
            ok = addMissingColumn(db, "batches", "elapsed_ms", " INTEGER NOT NULL DEFAULT 0", error);
        ok = ok && db.exec(kMigrations[static_cast<std::size_t>(v)], error);
        // The host of each address is made by the program, not by SQL.
        if (ok && v + 1 == 3)
            ok = fillSeen(db, error);
    }
    ok = ok && db.exec("PRAGMA application_id = " + std::to_string(kApplicationId), error) &&
         db.exec("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion), error) && db.exec("COMMIT", error);
    if (!ok) {
        rollback();
        return failure();
    }
    return SchemaCheck::Ready;
}

} // namespace gleaner
