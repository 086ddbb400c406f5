/*
 * Reads a run's or a batch's summary out of the store: its head row from runs or batches, its
 * entries counted by page and by site, its pauses when the store has that table, its failed pairs
 * and, for a batch, its address figures. Every read of one summary happens inside one read
 * transaction that is rolled back on each way out, so the figures agree even while a writer goes
 * on. The path overload opens the file read-only and puts the path before SQLite's reason.
 */
#include "store/summary.h"

#include "store/sqlite.h"
#include "store/storetext.h"

#include <string_view>

namespace gleaner {

namespace {

using Step = sqlite::Statement::Step;

// The site of an address, written exactly as the index entries_sites and
// batch_entries_sites are made, so that SQLite reads it from them.
constexpr std::string_view kSite =
    "(CASE WHEN instr(substr(address, 10), '/') > 0 THEN substr(address, 1, instr(substr(address, 10), '/') + 8) "
    "ELSE address END)";

// The owner column is pasted into the text and only the id is a parameter. Rows with cleared = 1,
// like the one the import of unsaved changes writes for a clear, are left out. min(harvested_at)
// compares the text, which gives the earliest time when the offsets agree.
std::string pagesSql(const std::string& owner)
{
    return "SELECT engine, keyword, page, count(*), min(harvested_at) FROM entries WHERE " + owner +
           " = ?1 AND cleared = 0 GROUP BY engine, keyword, page";
}

std::string sitesSql(const std::string& owner)
{
    return "SELECT " + std::string(kSite) + ", count(*) FROM entries WHERE " + owner + " = ?1 AND cleared = 0 GROUP BY " +
           std::string(kSite);
}

std::string ownerColumn(SummaryScope::Kind kind) { return kind == SummaryScope::Kind::Run ? "run_id" : "batch_id"; }

// It always yields false, so `step == Failed && !fail(...)` is true just when the step failed,
// with the error already taken.
bool fail(sqlite::Statement& st, sqlite::Error& error)
{
    error = st.error();
    return false;
}

// A missing row sets code 0 and a message naming the id, e.g. "no run 7 in the store". A run
// without an end takes its last write instead. The pid and tag come back for the run's failures
// query.
bool readHead(sqlite::Database& db, SummaryScope scope, StoreSummary& out, std::int64_t& pid, std::string& tag,
              sqlite::Error& error)
{
    const bool run = scope.kind == SummaryScope::Kind::Run;
    std::optional<sqlite::Statement> head =
        db.prepare(run ? "SELECT started_ms, coalesce(ended_ms, last_write_ms), origin, pid, process_tag "
                         "FROM runs WHERE id = ?"
                       : "SELECT started_ms, updated_ms, source, pid, process_tag FROM batches WHERE id = ?",
                   error);
    if (!head)
        return false;
    head->bind(1, scope.id);
    const Step step = head->step();
    if (step == Step::Failed)
        return fail(*head, error);
    if (step == Step::Done) {
        error.code = 0;
        error.message = std::string(run ? "no run " : "no batch ") + std::to_string(scope.id) + " in the store";
        return false;
    }
    out.startedMs = head->integer(0);
    out.endedMs = head->integer(1);
    out.origin = std::string(head->bytes(2));
    pid = head->integer(3);
    tag = std::string(head->bytes(4));
    return true;
}

} // namespace

std::optional<StoreSummary> readSummary(sqlite::Database& db, SummaryScope scope, sqlite::Error& error)
{
    StoreSummary out;
    out.scope = scope;
    const bool run = scope.kind == SummaryScope::Kind::Run;
    const std::string owner = ownerColumn(scope.kind);

    // One snapshot for every figure, even while a writer goes on.
    if (!db.exec("BEGIN", error))
        return std::nullopt;
    // This guard is built only once BEGIN has succeeded, so every later return, the successful one
    // too, ends the snapshot. A failed ROLLBACK is ignored, since nothing was written.
    struct Rollback {
        sqlite::Database& db;
        ~Rollback()
        {
            sqlite::Error ignored;
            db.exec("ROLLBACK", ignored);
        }
    } rollback{db};

    std::int64_t pid = 0;
    std::string tag;
    if (!readHead(db, scope, out, pid, tag, error))
        return std::nullopt;

    std::optional<sqlite::Statement> pages = db.prepare(pagesSql(owner), error);
    if (!pages)
        return std::nullopt;
    pages->bind(1, scope.id);
    Step step;
    while ((step = pages->step()) == Step::Row)
        out.pages.push_back(SummaryPage{storeTextAt(*pages, 0), storeTextAt(*pages, 1),
                                        static_cast<std::int32_t>(pages->integer(2)), pages->integer(3),
                                        std::string(pages->bytes(4))});
    if (step == Step::Failed && !fail(*pages, error))
        return std::nullopt;

    std::optional<sqlite::Statement> sites = db.prepare(sitesSql(owner), error);
    if (!sites)
        return std::nullopt;
    sites->bind(1, scope.id);
    while ((step = sites->step()) == Step::Row)
        out.sites.push_back(SummarySite{storeTextAt(*sites, 0), sites->integer(1)});
    if (step == Step::Failed && !fail(*sites, error))
        return std::nullopt;

    // A store made before the pauses table existed gives no pauses rather than an error.
    const std::optional<std::int64_t> kept =
        db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'pauses'", error);
    if (!kept)
        return std::nullopt;
    if (*kept > 0) {
        std::optional<sqlite::Statement> pauses =
            db.prepare("SELECT started_ms, ended_ms, engine, keyword, page FROM pauses WHERE " + owner +
                           " = ?1 ORDER BY started_ms",
                       error);
        if (!pauses)
            return std::nullopt;
        pauses->bind(1, scope.id);
        // A NULL ended_ms means the pause is still waiting, and it is kept as 0.
        while ((step = pauses->step()) == Step::Row)
            out.pauses.push_back(SummaryPause{pauses->integer(0), pauses->isNull(1) ? 0 : pauses->integer(1),
                                              storeTextAt(*pauses, 2), storeTextAt(*pauses, 3),
                                              static_cast<std::int32_t>(pauses->integer(4))});
        if (step == Step::Failed && !fail(*pauses, error))
            return std::nullopt;
    }

    // A run's failures are those of the batches its process ran.
    std::optional<sqlite::Statement> failures =
        db.prepare(run ? "SELECT p.keyword, p.engine, p.reason FROM batch_pairs p JOIN batches b ON b.id = p.batch_id "
                         "WHERE b.pid = ?2 AND b.process_tag = ?3 AND p.state = 'failed' ORDER BY p.batch_id, p.idx"
                       : "SELECT keyword, engine, reason FROM batch_pairs WHERE batch_id = ?1 AND state = 'failed' "
                         "ORDER BY idx",
                   error);
    if (!failures)
        return std::nullopt;
    // A run's failures are matched through the process that ran it, by the pid and tag read with
    // the head, so only ?2 and ?3 are bound.
    if (run) {
        failures->bind(2, pid);
        failures->bindText(3, tag);
    } else {
        failures->bind(1, scope.id);
    }
    while ((step = failures->step()) == Step::Row)
        out.failures.push_back(
            SummaryFailure{storeTextAt(*failures, 0), storeTextAt(*failures, 1), storeTextAt(*failures, 2)});
    if (step == Step::Failed && !fail(*failures, error))
        return std::nullopt;
    if (!run) {
        std::optional<std::vector<AddressFigures>> addresses = readAddressFigures(db, scope.id, error);
        if (!addresses)
            return std::nullopt;
        out.addresses = std::move(*addresses);
    }
    return out;
}

// This is the same SQL text readSummary runs, so a query plan checked on it is the one used.
std::vector<std::string> summaryAggregates(SummaryScope::Kind kind)
{
    return {pagesSql(ownerColumn(kind)), sitesSql(ownerColumn(kind))};
}

std::optional<StoreSummary> readSummary(const std::string& path, SummaryScope scope, std::string& error)
{
    sqlite::Error sqlError;
    std::optional<sqlite::Database> db = sqlite::Database::open(path, true, sqlError);
    std::optional<StoreSummary> out;
    if (db && db->exec("PRAGMA busy_timeout = 5000", sqlError))
        out = readSummary(*db, scope, sqlError);
    if (!out)
        error = path + ": " + sqlError.message;
    return out;
}

} // namespace gleaner
