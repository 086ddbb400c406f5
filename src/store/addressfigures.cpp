#include "store/addressfigures.h"

#include "store/sqlite.h"
#include "store/storetext.h"

#include <algorithm>
#include <chrono>

namespace gleaner {

bool writeAddressFigures(sqlite::Database& db, std::int64_t run, std::int64_t batch, const AddressFigures& figures,
                         sqlite::Error& error)
{
    // One row for each run of the batch and address, replaced as it goes:
    // a continued batch adds a row, and its first write keeps its place.
    sqlite::Statement* put = db.cached(
        "INSERT INTO batch_addresses(batch_id, run_id, address, first_ms, pages, links, verifications, failures, "
        "rest_ms, retired) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(batch_id, run_id, address) DO UPDATE SET pages = excluded.pages, links = excluded.links, "
        "verifications = excluded.verifications, failures = excluded.failures, rest_ms = excluded.rest_ms, "
        "retired = excluded.retired",
        error);
    if (!put)
        return false;
    // Each write a millisecond after the one before at least, so that the
    // addresses are listed in the order they were first written even when
    // they were written in the same millisecond (a store writes on one
    // thread of its own).
    thread_local std::int64_t last = 0;
    const std::int64_t now = std::max<std::int64_t>(
        last + 1, std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
    last = now;
    put->bind(1, batch);
    put->bind(2, run);
    put->bindText(3, figures.address);
    put->bind(4, now);
    put->bind(5, figures.pages);
    put->bind(6, figures.links);
    put->bind(7, figures.verifications);
    put->bind(8, figures.failures);
    put->bind(9, figures.restMs);
    if (figures.retired.empty())
        put->bindNull(10);
    else
        bindStoreText(*put, 10, figures.retired);
    if (put->step() == sqlite::Statement::Step::Done)
        return true;
    error = db.lastError();
    return false;
}

std::optional<std::vector<AddressFigures>> readAddressFigures(sqlite::Database& db, std::int64_t batch,
                                                              sqlite::Error& error)
{
    const std::optional<std::int64_t> kept =
        db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'batch_addresses'", error);
    if (!kept)
        return std::nullopt;
    std::vector<AddressFigures> out;
    if (*kept == 0)
        return out;
    // The retirement that counts is the one of the address's latest run.
    std::optional<sqlite::Statement> rows = db.prepare(
        "SELECT address, sum(pages), sum(links), sum(verifications), sum(failures), sum(rest_ms), "
        "(SELECT retired FROM batch_addresses AS last WHERE last.batch_id = a.batch_id AND last.address = a.address "
        " ORDER BY last.first_ms DESC LIMIT 1) "
        "FROM batch_addresses AS a WHERE batch_id = ? GROUP BY address ORDER BY min(first_ms), address",
        error);
    if (!rows)
        return std::nullopt;
    rows->bind(1, batch);
    sqlite::Statement::Step step;
    while ((step = rows->step()) == sqlite::Statement::Step::Row)
        out.push_back(AddressFigures{std::string(rows->bytes(0)), rows->integer(1), rows->integer(2),
                                     rows->integer(3), rows->integer(4), rows->integer(5), storeTextAt(*rows, 6)});
    if (step == sqlite::Statement::Step::Failed) {
        error = db.lastError();
        return std::nullopt;
    }
    return out;
}

} // namespace gleaner
