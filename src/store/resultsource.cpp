#include "store/resultsource.h"

#include "store/sqlite.h"
#include "support/codepage.h"

namespace gleaner {

namespace {

using Step = sqlite::Statement::Step;

// A search's harvest: its batch, or minus its run outside any batch.
constexpr std::string_view kHarvest = "coalesce(batch_id, -run_id)";

StoredText textAt(const sqlite::Statement& st, int column)
{
    return StoredText{st.bytes(column), st.isBlob(column)};
}

// Runs `sql` and hands each row to `row`; false on failure.
template <typename Row>
bool eachRow(sqlite::Database& db, const std::string& sql, sqlite::Error& error, Row row)
{
    std::optional<sqlite::Statement> st = db.prepare(sql, error);
    if (!st)
        return false;
    Step step;
    while ((step = st->step()) == Step::Row)
        row(*st);
    if (step == Step::Failed) {
        error = st->error();
        return false;
    }
    return true;
}

} // namespace

Text storeText(StoredText text)
{
    if (text.blob || isAscii(text.bytes))
        return Text(text.bytes);
    return utf8ToCp936(text.bytes, Unmappable::Keep);
}

bool readResults(sqlite::Database& db, ResultVisitor& visitor, sqlite::Error& error)
{
    // One snapshot for every table, even while a writer goes on.
    if (!db.exec("BEGIN", error))
        return false;
    struct Rollback {
        sqlite::Database& db;
        ~Rollback()
        {
            sqlite::Error ignored;
            db.exec("ROLLBACK", ignored);
        }
    } rollback{db};

    const auto started = [&](const sqlite::Statement& st) { visitor.harvestStarted(st.integer(0), st.integer(1)); };
    if (!eachRow(db, "SELECT -id, started_ms FROM runs", error, started) ||
        !eachRow(db, "SELECT id, started_ms FROM batches", error, started))
        return false;
    // A store of an older version, opened here only to be read, has no
    // pages and nothing left out yet.
    const std::optional<std::int64_t> kept =
        db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'result_pages'", error);
    if (!kept)
        return false;
    const std::string harvest(kHarvest);
    if (*kept > 0) {
        StoredResultPage page;
        if (!eachRow(db, "SELECT " + harvest + ", keyword, engine, page, results, at_ms FROM result_pages", error,
                     [&](const sqlite::Statement& st) {
                         page.harvest = st.integer(0);
                         page.keyword = textAt(st, 1);
                         page.engine = st.bytes(2);
                         page.page = static_cast<std::int32_t>(st.integer(3));
                         page.results = static_cast<std::int32_t>(st.integer(4));
                         page.atMs = st.integer(5);
                         visitor.resultPage(page);
                     }))
            return false;
    }
    StoredResult result;
    const auto take = [&](const sqlite::Statement& st) {
        result.harvest = st.integer(0);
        result.keyword = textAt(st, 1);
        result.engine = st.bytes(2);
        result.page = static_cast<std::int32_t>(st.integer(3));
        result.rank = static_cast<std::int32_t>(st.integer(4));
        result.address = textAt(st, 5);
        visitor.result(result);
    };
    // The list's entries of searches: a page opened by hand has no page.
    // Read in the table's own order: "+cleared" keeps SQLite from walking a
    // partial index that holds none of the columns and looking up each row.
    if (!eachRow(db,
                 "SELECT " + harvest + ", keyword, engine, page, rank, address FROM entries WHERE +cleared = 0 AND "
                                       "page IS NOT NULL AND rank IS NOT NULL AND engine IS NOT NULL",
                 error, take))
        return false;
    return *kept == 0 ||
           eachRow(db, "SELECT " + harvest + ", keyword, engine, page, rank, address FROM left_out", error, take);
}

bool readResults(const std::string& path, ResultVisitor& visitor, std::string& error)
{
    sqlite::Error sqlError;
    std::optional<sqlite::Database> db = sqlite::Database::open(path, true, sqlError);
    if (db && db->exec("PRAGMA busy_timeout = 5000", sqlError) && readResults(*db, visitor, sqlError))
        return true;
    error = path + ": " + sqlError.message;
    return false;
}

} // namespace gleaner
