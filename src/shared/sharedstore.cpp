/*
 * Turns the shared store's operations into SQL on one PostgreSQL connection: defining and finding
 * batches, registering workers, claiming, renewing, ending and releasing pairs, writing each
 * page's records, reading them back and summing progress. Texts are kept in the program as CP936
 * bytes; each goes into a text column as UTF-8, and when that conversion would not give the same
 * bytes back, the record's texts also go length-prefixed into a raw byte column, which export
 * prefers. A pair is taken under a lease that claimPair sets, recordPage and renewLease extend,
 * and endPair or releasePair close; once a lease has run out, another worker may claim the pair.
 * Driver errors become store error kinds through fail, and the pair writes also stamp the worker's
 * seen_at.
 */
#include "shared/sharedstore.h"

#include "search/engines.h"
#include "shared/sharedschema.h"
#include "support/codepage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace gleaner {

namespace {

// True when every byte is below 0x80 and none is NUL. Such bytes mean the same in CP936 and UTF-8,
// so they can go both ways with no conversion.
bool plainAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
}

// A text for a text column: its UTF-8 form, and whether that gives back the
// program's own bytes. The server's texts hold no NUL, so a text with one is
// never exact.
struct ColumnText {
    std::string utf8;
    bool exact = true;
};

// Three cases. Plain ASCII such as "abc" goes as it is and is exact. A text that decodes strictly,
// and whose UTF-8 re-encodes to the very same bytes, is exact. Anything else, including every text
// holding a NUL, gets a lossy conversion and exact = false, which makes recordPage store the raw
// bytes beside the columns.
ColumnText columnText(std::string_view cp936)
{
    if (plainAscii(cp936))
        return {std::string(cp936), true};
    if (cp936.find('\0') == std::string_view::npos) {
        const std::optional<std::string> utf8 = cp936ToUtf8Strict(cp936);
        // The round trip must give back the same bytes, because the column alone has to be enough
        // to restore the text when no raw copy is kept.
        if (utf8 && utf8ToCp936(*utf8, Unmappable::Keep) == cp936)
            return {*utf8, true};
    }
    // The NULs are stripped because the column could not hold them; the exact bytes survive only
    // in the raw column.
    std::string lossy = cp936ToUtf8(cp936);
    lossy.erase(std::remove(lossy.begin(), lossy.end(), '\0'), lossy.end());
    return {std::move(lossy), false};
}

// The reverse of columnText. It uses the same Unmappable::Keep conversion that columnText's
// round-trip check accepted, so a text stored as exact comes back to its original bytes.
Text fromColumn(std::string_view utf8)
{
    return plainAscii(utf8) ? Text(utf8) : utf8ToCp936(utf8, Unmappable::Keep);
}

// A record's texts in the order the raw column keeps them.
std::array<const Text*, 7> textsOf(const LinkRecord& r)
{
    return {&r.keyword, &r.engine, &r.title, &r.pageLink, &r.address, &r.url, &r.harvestedAt};
}
// The writable twin, used by readRaw and exportRecords to fill fields in place. Both overloads
// must list the same seven fields in the same order, or raw bytes would be read back into the
// wrong fields.
std::array<Text*, 7> textsOf(LinkRecord& r)
{
    return {&r.keyword, &r.engine, &r.title, &r.pageLink, &r.address, &r.url, &r.harvestedAt};
}

// Each text as a 4-byte little-endian length and its bytes.
std::string rawOf(const LinkRecord& record)
{
    // Example: a title "hi" adds 02 00 00 00 followed by 'h' 'i', and an empty text adds four zero
    // bytes. readRaw expects exactly this layout.
    std::string raw;
    for (const Text* t : textsOf(record)) {
        const auto n = static_cast<std::uint32_t>(t->size());
        for (int shift = 0; shift < 32; shift += 8)
            raw.push_back(static_cast<char>((n >> shift) & 0xFF));
        raw += *t;
    }
    return raw;
}

// False when the bytes are not such texts; the record is then left as the
// text columns gave it.
bool readRaw(std::string_view raw, LinkRecord& record)
{
    // It parses into a copy, so a failure part-way through leaves the caller's record as the
    // columns gave it.
    LinkRecord read = record;
    std::size_t at = 0;
    for (Text* t : textsOf(read)) {
        // `at` never passes raw.size(), so these subtractions cannot wrap around.
        if (raw.size() - at < 4)
            return false;
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + static_cast<std::size_t>(i)])) << (8 * i);
        at += 4;
        if (raw.size() - at < n)
            return false;
        t->assign(raw.substr(at, n));
        at += n;
    }
    // Bytes left over after the seventh text mean the layout is not the expected one, so nothing
    // is taken from it.
    if (at != raw.size())
        return false;
    record = std::move(read);
    return true;
}

// Builds a PostgreSQL array literal that goes in as a text parameter and is cast to text[] in SQL.
// Each item is quoted, with its quotes and backslashes escaped: {"a","b\"c"}. An empty list gives
// {}.
std::string arrayOf(const std::vector<std::string>& items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out.push_back(',');
        out.push_back('"');
        for (const char c : items[i]) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out + "}";
}

// Numbers need no quoting: engines 0 and 3 give {0,3}. The busy list in claimPair may be empty,
// and {} then excludes no engine.
std::string integerArrayOf(const std::vector<EngineIndex>& items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + std::to_string(items[i]);
    return out + "}";
}

// Bound as a plain count; the SQL multiplies it by an interval of one millisecond.
pq::Param milliseconds(std::chrono::milliseconds length) { return pq::Param::integer(length.count()); }

// Rows of one INSERT of records: twelve parameters a row, well within the
// protocol's limit of 65,535.
constexpr std::size_t kRowsPerInsert = 500;
// The twelve are pair, page, rank, the seven texts, raw and worker. The batch id is shared by
// every row as $1.
constexpr int kRecordParams = 12;

// For rows = 2 this gives VALUES ($1,$2,…,$13),($1,$14,…,$25), matching recordPage's parameter
// order of the batch id followed by twelve per row.
std::string insertRecordsSql(std::size_t rows)
{
    std::string sql = "INSERT INTO gleaner_records(batch_id, pair, page, rank, keyword, engine, title, page_link, "
                      "address, url, harvested_at, raw, worker) VALUES ";
    for (std::size_t r = 0; r < rows; ++r) {
        sql += r ? ",(" : "(";
        sql += "$1";
        for (int c = 0; c < kRecordParams; ++c)
            sql += ",$" + std::to_string(2 + static_cast<int>(r) * kRecordParams + c);
        sql += ")";
    }
    // The worker writes its id into the last column of every row.
    return sql + " ON CONFLICT DO NOTHING";
}

} // namespace

// Faults in the caller's input or in what the store holds end the run as bad arguments, and None
// ends it as done. Unreachable and Failed fall out of the switch and end it as an output error.
RunEnd SharedStoreError::runEnd() const
{
    switch (kind) {
    case Kind::BadAddress:
    case Kind::Refused:
    case Kind::NewerSchema:
    case Kind::Conflict:
    case Kind::NoBatch:
    case Kind::BadFile:
        return RunEnd::BadArguments;
    case Kind::None:
        return RunEnd::Done;
    case Kind::Unreachable:
    case Kind::Failed:
        break;
    }
    return RunEnd::Output;
}

// The count of pairs over every state.
std::int64_t PairTally::total() const
{
    std::int64_t sum = 0;
    for (const std::int64_t n : byState)
        sum += n;
    return sum;
}

// Three steps: read the address (used only to describe it in messages), connect, then check or
// create the schema. Each failure is given its own kind, and on success the store keeps the
// connection and that description.
std::optional<SharedStore> SharedStore::open(const std::string& uri, SharedStoreError& error)
{
    error = {};
    std::string unreadable;
    const std::optional<pq::Address> address = pq::addressOf(uri, unreadable);
    if (!address) {
        error = {SharedStoreError::Kind::BadAddress, "the shared store's address cannot be read: " + unreadable};
        return std::nullopt;
    }
    const std::string where = address->describe();
    pq::Error pqError;
    std::optional<pq::Connection> db = pq::Connection::open(uri, pqError);
    if (!db) {
        using K = pq::Error::Kind;
        switch (pqError.kind) {
        case K::BadAddress:
            error.kind = SharedStoreError::Kind::BadAddress;
            error.message = "the shared store's address cannot be used (" + where + "): " + pqError.message;
            break;
        case K::Refused:
            error.kind = SharedStoreError::Kind::Refused;
            error.message = "the shared store at " + where + " refused the connection: " + pqError.message;
            break;
        default:
            error.kind = SharedStoreError::Kind::Unreachable;
            error.message = "the shared store at " + where + " cannot be reached: " + pqError.message;
            break;
        }
        return std::nullopt;
    }
    int found = 0;
    switch (prepareSharedSchema(*db, found, pqError)) {
    case SharedSchemaCheck::Ready:
        break;
    case SharedSchemaCheck::Newer:
        error.kind = SharedStoreError::Kind::NewerSchema;
        error.message = "the shared store at " + where + " was made by a newer version of gleaner (schema version " +
                        std::to_string(found) + "; this one knows up to " + std::to_string(kSharedSchemaVersion) +
                        "): upgrade gleaner to use it";
        return std::nullopt;
    case SharedSchemaCheck::Failed:
        // A connection lost while preparing counts as unreachable, like a failed connect, rather
        // than as a failed statement.
        error.kind = pqError.kind == pq::Error::Kind::Lost ? SharedStoreError::Kind::Unreachable
                                                           : SharedStoreError::Kind::Failed;
        error.message = "the shared store at " + where + " cannot be prepared: " + pqError.message;
        return std::nullopt;
    }
    return SharedStore(std::move(*db), where);
}

// Always returns false, so callers that return bool can write `return fail(...)`. A statement
// error becomes Failed and any other error Unreachable.
bool SharedStore::fail(const pq::Error& pqError, SharedStoreError& error) const
{
    error.kind = pqError.kind == pq::Error::Kind::Statement ? SharedStoreError::Kind::Failed
                                                            : SharedStoreError::Kind::Unreachable;
    error.message = "the shared store at " + m_where + ": " + pqError.message;
    return false;
}

// Creates the batch and all its pairs in one transaction, or returns the id of a batch already
// stored under the name when its content is the same. `definition`, when given, tells which of the
// two happened.
std::optional<std::int64_t> SharedStore::defineBatch(const std::string& name, const BatchSettings& settings,
                                                     Definition* definition, SharedStoreError& error)
{
    error = {};
    const std::string content = batchContentOf(settings);
    pq::Error e;
    // With the transaction, the batch row never appears without its pairs, and a failed pair
    // insert leaves no batch behind.
    pq::Transaction transaction(m_db, e);
    if (!transaction.begun()) {
        fail(e, error);
        return std::nullopt;
    }
    // A second definition at the same moment waits for the first's commit
    // and then inserts nothing.
    const std::optional<pq::Result> inserted = m_db.query(
        "INSERT INTO gleaner_batches(name, content, settings) VALUES ($1, $2, $3) ON CONFLICT (name) DO NOTHING "
        "RETURNING id",
        {pq::Param::text(name), pq::Param::text(content), pq::Param::text(settingsToJson(settings))}, e);
    if (!inserted) {
        fail(e, error);
        return std::nullopt;
    }
    // No returned row means the name was already taken, whether earlier or by the concurrent
    // definition the comment above describes.
    if (inserted->rows() == 0) {
        const std::optional<pq::Result> existing =
            m_db.query("SELECT id, content FROM gleaner_batches WHERE name = $1", {pq::Param::text(name)}, e);
        if (!existing || existing->rows() != 1) {
            if (!existing)
                fail(e, error);
            else
                error = {SharedStoreError::Kind::Failed, "the batch " + name + " vanished while it was defined"};
            return std::nullopt;
        }
        // The same name with the same content is a repeat of one definition and is reused; the
        // same name with other content is refused.
        if (existing->text(0, 1) != content) {
            error = {SharedStoreError::Kind::Conflict,
                     "the shared store at " + m_where + " already holds a batch named " + name +
                         " with other keywords, engines, pages or options; give it another name"};
            return std::nullopt;
        }
        if (definition)
            *definition = Definition::Existing;
        return existing->integer(0, 0);
    }
    const std::int64_t id = inserted->integer(0, 0);
    std::vector<std::string> keywords;
    std::vector<EngineIndex> engines;
    // Only the column text of each keyword is stored for the pair, and claimPair and pairs read it
    // back through fromColumn.
    for (const BatchPair& pair : pairsOf(settings)) {
        keywords.push_back(columnText(pair.keyword).utf8);
        engines.push_back(pair.engine);
    }
    // WITH ORDINALITY numbers the rows from 1, and n - 1 makes idx zero-based in pairsOf order.
    // Keywords {"a","b"} with engines {0,1} give the pairs (id,0,a,0) and (id,1,b,1).
    if (!m_db.query("INSERT INTO gleaner_pairs(batch_id, idx, keyword, engine) "
                    "SELECT $1, (n - 1)::integer, k, e FROM unnest($2::text[], $3::smallint[]) WITH ORDINALITY "
                    "AS t(k, e, n)",
                    {pq::Param::integer(id), pq::Param::text(arrayOf(keywords)),
                     pq::Param::text(integerArrayOf(engines))},
                    e) ||
        !transaction.commit(e)) {
        fail(e, error);
        return std::nullopt;
    }
    if (definition)
        *definition = Definition::Created;
    return id;
}

// NoBatch when the name is unknown, and Failed when the stored settings JSON cannot be read.
std::optional<std::pair<std::int64_t, BatchSettings>> SharedStore::findBatch(const std::string& name,
                                                                            SharedStoreError& error)
{
    error = {};
    pq::Error e;
    const std::optional<pq::Result> found =
        m_db.query("SELECT id, settings FROM gleaner_batches WHERE name = $1", {pq::Param::text(name)}, e);
    if (!found) {
        fail(e, error);
        return std::nullopt;
    }
    if (found->rows() == 0) {
        error = {SharedStoreError::Kind::NoBatch, "the shared store at " + m_where + " holds no batch named " + name};
        return std::nullopt;
    }
    std::optional<BatchSettings> settings = settingsFromJson(found->text(0, 1));
    if (!settings) {
        error = {SharedStoreError::Kind::Failed, "the batch " + name + " in the shared store at " + m_where +
                                                     " has settings this program cannot read"};
        return std::nullopt;
    }
    return std::make_pair(found->integer(0, 0), std::move(*settings));
}

// Returns the id the INSERT generates for the name; nothing is looked up first.
std::optional<std::int64_t> SharedStore::registerWorker(const std::string& name, SharedStoreError& error)
{
    error = {};
    pq::Error e;
    const std::optional<pq::Result> r =
        m_db.query("INSERT INTO gleaner_workers(name) VALUES ($1) RETURNING id", {pq::Param::text(name)}, e);
    if (!r) {
        fail(e, error);
        return std::nullopt;
    }
    return r->integer(0, 0);
}

// Takes the lowest-idx pair this worker may work on, under a lease of `lease`. No value with error
// kind None means nothing is claimable; no value with another kind means the call failed.
std::optional<SharedPair> SharedStore::claimPair(std::int64_t batch, std::int64_t worker,
                                                 const std::vector<EngineIndex>& busy, std::chrono::milliseconds lease,
                                                 SharedStoreError& error)
{
    error = {};
    // The page limit is read first: claimPair's SQL needs it both to close full pairs and to skip
    // them.
    const std::optional<std::int32_t> limit = pageLimit(batch, error);
    if (!limit)
        return std::nullopt;
    // Example with a limit of 3: a stopped pair with pages_done 3 is closed as done by full_pairs
    // and is not returned. With a limit of 0, which means no limit, no pair counts as full. Pairs
    // whose engine is in `busy` are skipped, and a blocked pair goes only to a worker not named in
    // its blocked_for.
    pq::Error e;
    // SKIP LOCKED: a pair another worker is taking at this moment is passed
    // over rather than waited for; the row's conditions are checked again
    // once it is locked, so a pair just taken is never handed out twice.
    // A pair that has every page its batch asks for is done, whatever its
    // holder managed to say before it went: it is closed, never handed out,
    // so that no page past the limit is harvested. The two sets of rows
    // never meet, so the statement changes no row twice.
    const std::optional<pq::Result> r = m_db.prepared(
        "WITH seen AS (UPDATE gleaner_workers SET seen_at = now() WHERE id = $2), "
        "full_pairs AS (UPDATE gleaner_pairs SET state = 'done', reason = NULL, lease_until = NULL "
        "  WHERE batch_id = $1 AND $5::integer > 0 AND pages_done >= $5::integer "
        "  AND (state IN ('waiting', 'stopped', 'blocked') "
        "       OR (state IN ('collecting', 'verifying') AND lease_until < now()))) "
        "UPDATE gleaner_pairs SET worker = $2, state = 'collecting', reason = NULL, "
        "lease_until = now() + $3::bigint * interval '1 millisecond' "
        "WHERE (batch_id, idx) = (SELECT batch_id, idx FROM gleaner_pairs "
        "  WHERE batch_id = $1 AND NOT (engine = ANY($4::smallint[])) "
        "  AND ($5::integer = 0 OR pages_done < $5::integer) "
        "  AND (state IN ('waiting', 'stopped') "
        "       OR (state IN ('collecting', 'verifying') AND lease_until < now()) "
        "       OR (state = 'blocked' AND NOT ($2 = ANY(blocked_for)))) "
        "  ORDER BY idx LIMIT 1 FOR UPDATE SKIP LOCKED) "
        "RETURNING idx, keyword, engine, pages_done, links",
        {pq::Param::integer(batch), pq::Param::integer(worker), milliseconds(lease),
         pq::Param::text(integerArrayOf(busy)), pq::Param::integer(*limit)},
        e);
    if (!r) {
        fail(e, error);
        return std::nullopt;
    }
    // Every pair is done, failed, leased, blocked for this worker, of a busy engine, or full.
    if (r->rows() == 0)
        return std::nullopt;
    SharedPair claimed;
    claimed.index = static_cast<std::int32_t>(r->integer(0, 0));
    claimed.pair.keyword = fromColumn(r->text(0, 1));
    claimed.pair.engine = static_cast<EngineIndex>(r->integer(0, 2));
    // Set here to match the state the UPDATE wrote, without reading it back.
    claimed.pair.state = PairState::Collecting;
    claimed.pair.pagesDone = static_cast<std::int32_t>(r->integer(0, 3));
    claimed.pair.links = static_cast<std::int32_t>(r->integer(0, 4));
    claimed.worker = worker;
    return claimed;
}

// Cached per batch on the first read, so claimPair queries the settings only once per batch. A
// negative page count is treated as 0, which claimPair reads as no limit.
std::optional<std::int32_t> SharedStore::pageLimit(std::int64_t batch, SharedStoreError& error)
{
    if (const auto known = m_pageLimits.find(batch); known != m_pageLimits.end())
        return known->second;
    pq::Error e;
    const std::optional<pq::Result> r =
        m_db.prepared("SELECT settings FROM gleaner_batches WHERE id = $1", {pq::Param::integer(batch)}, e);
    if (!r) {
        fail(e, error);
        return std::nullopt;
    }
    std::optional<BatchSettings> settings;
    if (r->rows() == 1)
        settings = settingsFromJson(r->text(0, 0));
    if (!settings) {
        error = {SharedStoreError::Kind::Failed,
                 "the shared store at " + m_where + " holds no batch " + std::to_string(batch) + " it can read"};
        return std::nullopt;
    }
    // A batch's pages never change once it is defined.
    m_pageLimits.emplace(batch, std::max(0, settings->pages));
    return std::max(0, settings->pages);
}

// True only while this worker still holds the pair in collecting or verifying. False with error
// kind None means the pair has ended, been released or been taken over after its lease ran out.
bool SharedStore::renewLease(std::int64_t batch, std::int32_t pair, std::int64_t worker,
                             std::chrono::milliseconds lease, SharedStoreError& error)
{
    error = {};
    pq::Error e;
    const std::optional<pq::Result> r =
        m_db.prepared("WITH seen AS (UPDATE gleaner_workers SET seen_at = now() WHERE id = $3) "
                      "UPDATE gleaner_pairs SET lease_until = now() + $4::bigint * interval '1 millisecond' "
                      "WHERE batch_id = $1 AND idx = $2 AND worker = $3 AND state IN ('collecting', 'verifying')",
                      {pq::Param::integer(batch), pq::Param::integer(pair), pq::Param::integer(worker),
                       milliseconds(lease)},
                      e);
    if (!r)
        return fail(e, error);
    return r->affected() == 1;
}

// Writes a page's records and the pair's progress in one transaction, so either both are visible
// or neither is.
std::optional<PageWritten> SharedStore::recordPage(std::int64_t batch, std::int32_t pair, std::int64_t worker,
                                                   std::int32_t page, const LinkRecords& records,
                                                   std::chrono::milliseconds lease, SharedStoreError& error)
{
    error = {};
    pq::Error e;
    pq::Transaction transaction(m_db, e);
    if (!transaction.begun()) {
        fail(e, error);
        return std::nullopt;
    }
    PageWritten written;
    // Records go in chunks of at most kRowsPerInsert: 1,200 records take three INSERTs of 500, 500
    // and 200. An empty page skips the loop and only updates progress.
    for (std::size_t first = 0; first < records.size(); first += kRowsPerInsert) {
        const std::size_t rows = std::min(kRowsPerInsert, records.size() - first);
        pq::Params params;
        params.reserve(1 + rows * kRecordParams);
        params.push_back(pq::Param::integer(batch));
        for (std::size_t i = first; i < first + rows; ++i) {
            const LinkRecord& r = records[i];
            params.push_back(pq::Param::integer(pair));
            params.push_back(pq::Param::integer(r.page));
            params.push_back(pq::Param::integer(r.rank));
            bool exact = true;
            for (const Text* t : textsOf(r)) {
                ColumnText column = columnText(*t);
                exact = exact && column.exact;
                params.push_back(pq::Param::text(column.utf8));
            }
            // The raw copy is stored only when at least one of the record's texts is not exact.
            params.push_back(exact ? pq::Param::null() : pq::Param::bytes(rawOf(r)));
            params.push_back(pq::Param::integer(worker));
        }
        const std::optional<pq::Result> inserted = m_db.prepared(insertRecordsSql(rows), params, e);
        if (!inserted) {
            fail(e, error);
            return std::nullopt;
        }
        // ON CONFLICT DO NOTHING leaves rows already present uncounted, so writing the same page
        // again adds no links.
        written.stored += inserted->affected();
    }
    // The progress is written whatever worker holds the pair: GREATEST keeps pages_done from going
    // back when pages arrive out of order, and links grows by the new rows only. The lease is
    // extended only while this worker holds it in collecting or verifying.
    const std::optional<pq::Result> progress = m_db.prepared(
        "WITH seen AS (UPDATE gleaner_workers SET seen_at = now() WHERE id = $3) "
        "UPDATE gleaner_pairs SET pages_done = GREATEST(pages_done, $4), links = links + $5, "
        "lease_until = CASE WHEN worker = $3 AND state IN ('collecting', 'verifying') "
        "  THEN now() + $6::bigint * interval '1 millisecond' ELSE lease_until END "
        "WHERE batch_id = $1 AND idx = $2 "
        "RETURNING worker = $3 AND state IN ('collecting', 'verifying')",
        {pq::Param::integer(batch), pq::Param::integer(pair), pq::Param::integer(worker), pq::Param::integer(page),
         pq::Param::integer(written.stored), milliseconds(lease)},
        e);
    if (!progress || !transaction.commit(e)) {
        fail(e, error);
        return std::nullopt;
    }
    if (progress->rows() != 1) {
        error = {SharedStoreError::Kind::Failed, "the shared store at " + m_where + " holds no pair " +
                                                     std::to_string(pair) + " in that batch"};
        return std::nullopt;
    }
    // False tells the caller the pair is no longer its own, even though its records were stored.
    written.leaseHeld = progress->boolean(0, 0);
    return written;
}

// Waiting and Stopped hand the pair back through releasePair. Other states are written only while
// this worker still holds the pair, and the result is false with error kind None when it no longer
// does.
bool SharedStore::endPair(std::int64_t batch, std::int32_t pair, std::int64_t worker, PairState state,
                          const Text& reason, SharedStoreError& error)
{
    error = {};
    if (state == PairState::Waiting || state == PairState::Stopped)
        return releasePair(batch, pair, worker, error);
    // pairSettled decides whether the lease is cleared. A blocked pair also records this worker in
    // blocked_for, so that claimPair never gives it back to the same worker.
    const bool ends = pairSettled(state);
    pq::Error e;
    const std::optional<pq::Result> r = m_db.prepared(
        "WITH seen AS (UPDATE gleaner_workers SET seen_at = now() WHERE id = $3) "
        "UPDATE gleaner_pairs SET state = $4, reason = $5, "
        "lease_until = CASE WHEN $6 THEN NULL ELSE lease_until END, "
        "blocked_for = CASE WHEN $4 = 'blocked' THEN array_append(blocked_for, $3::bigint) ELSE blocked_for END "
        "WHERE batch_id = $1 AND idx = $2 AND worker = $3 AND state IN ('collecting', 'verifying')",
        {pq::Param::integer(batch), pq::Param::integer(pair), pq::Param::integer(worker),
         pq::Param::text(pairStateName(state)),
         reason.empty() ? pq::Param::null() : pq::Param::text(columnText(reason).utf8),
         pq::Param::text(ends ? "true" : "false")},
        e);
    if (!r)
        return fail(e, error);
    return r->affected() == 1;
}

// Puts the pair back to waiting with no worker, which lets any worker claim it again in idx order.
// False when this worker no longer holds it.
bool SharedStore::releasePair(std::int64_t batch, std::int32_t pair, std::int64_t worker, SharedStoreError& error)
{
    error = {};
    pq::Error e;
    const std::optional<pq::Result> r = m_db.prepared(
        "WITH seen AS (UPDATE gleaner_workers SET seen_at = now() WHERE id = $3) "
        "UPDATE gleaner_pairs SET state = 'waiting', worker = NULL, lease_until = NULL "
        "WHERE batch_id = $1 AND idx = $2 AND worker = $3 AND state IN ('collecting', 'verifying')",
        {pq::Param::integer(batch), pq::Param::integer(pair), pq::Param::integer(worker)}, e);
    if (!r)
        return fail(e, error);
    return r->affected() == 1;
}

// Every pair of the batch in idx order, for reports.
std::optional<std::vector<SharedPair>> SharedStore::pairs(std::int64_t batch, SharedStoreError& error)
{
    error = {};
    pq::Error e;
    const std::optional<pq::Result> r =
        m_db.query("SELECT idx, keyword, engine, state, pages_done, links, reason, COALESCE(worker, 0) "
                   "FROM gleaner_pairs WHERE batch_id = $1 ORDER BY idx",
                   {pq::Param::integer(batch)}, e);
    if (!r) {
        fail(e, error);
        return std::nullopt;
    }
    std::vector<SharedPair> out;
    out.reserve(static_cast<std::size_t>(r->rows()));
    for (int row = 0; row < r->rows(); ++row) {
        SharedPair p;
        p.index = static_cast<std::int32_t>(r->integer(row, 0));
        p.pair.keyword = fromColumn(r->text(row, 1));
        p.pair.engine = static_cast<EngineIndex>(r->integer(row, 2));
        // A state name this program does not know is read as waiting.
        p.pair.state = pairStateFromName(r->text(row, 3)).value_or(PairState::Waiting);
        p.pair.pagesDone = static_cast<std::int32_t>(r->integer(row, 4));
        p.pair.links = static_cast<std::int32_t>(r->integer(row, 5));
        p.pair.reason = fromColumn(r->text(row, 6));
        // 0 stands for a pair nobody holds, from the COALESCE in the query.
        p.worker = r->integer(row, 7);
        out.push_back(std::move(p));
    }
    return out;
}

// Streams the batch's records to `sink` in chunks, in pair, page and rank order. It returns false
// when a query fails or when the sink returns false; the second case leaves the error kind as
// None.
bool SharedStore::exportRecords(std::int64_t batch, const std::function<bool(const LinkRecords&)>& sink,
                                SharedStoreError& error, std::int32_t chunk)
{
    error = {};
    pq::Error e;
    // Each worker lists a link once when the batch de-duplicates, but two
    // workers may both have found it: the first in the batch's order is
    // kept, across chunks.
    const std::optional<pq::Result> settings =
        m_db.prepared("SELECT settings FROM gleaner_batches WHERE id = $1", {pq::Param::integer(batch)}, e);
    if (!settings)
        return fail(e, error);
    std::optional<BatchSettings> read;
    if (settings->rows() == 1)
        read = settingsFromJson(settings->text(0, 0));
    // De-duplication applies only when the settings can be read and ask for it.
    const bool deduplicate = read && read->options && read->options->deduplicate;
    std::unordered_set<Text> seen;
    // Keyset pages along the primary key, which is the batch's order: each
    // page starts after the last row of the one before, so no page costs
    // more than its own rows, and no snapshot is held open between them.
    std::int64_t pair = -1, page = 0, rank = 0;
    LinkRecords records;
    for (;;) {
        const std::optional<pq::Result> r = m_db.prepared(
            "SELECT pair, page, rank, keyword, engine, title, page_link, address, url, harvested_at, raw "
            "FROM gleaner_records WHERE batch_id = $1 AND (pair, page, rank) > ($2, $3, $4) "
            "ORDER BY pair, page, rank LIMIT $5",
            {pq::Param::integer(batch), pq::Param::integer(pair), pq::Param::integer(page), pq::Param::integer(rank),
             pq::Param::integer(std::max<std::int32_t>(chunk, 1))},
            e);
        if (!r)
            return fail(e, error);
        if (r->rows() == 0)
            return true;
        records.clear();
        for (int row = 0; row < r->rows(); ++row) {
            LinkRecord record;
            record.page = static_cast<std::int32_t>(r->integer(row, 1));
            record.rank = static_cast<std::int32_t>(r->integer(row, 2));
            const std::array<Text*, 7> texts = textsOf(record);
            for (std::size_t i = 0; i < texts.size(); ++i)
                *texts[i] = fromColumn(r->text(row, static_cast<int>(3 + i)));
            record.harvestedAt = std::string(r->text(row, 9));
            // When the raw column holds a record, it replaces the converted texts with the exact
            // bytes; if it cannot be read, the column texts stay.
            if (!r->isNull(row, 10))
                readRaw(r->bytes(row, 10), record);
            // A link counts as seen by its address, and the first record in batch order is the one
            // kept.
            if (deduplicate && !seen.insert(record.address).second)
                continue;
            records.push_back(std::move(record));
        }
        // The cursor moves past the last row read, including rows dropped as duplicates, so the
        // next chunk never repeats them.
        const int last = r->rows() - 1;
        pair = r->integer(last, 0);
        page = r->integer(last, 1);
        rank = r->integer(last, 2);
        // A chunk in which every record was a duplicate is not handed to the sink at all.
        if (!records.empty() && !sink(records))
            return false;
        // A chunk shorter than the limit means the table holds no more rows for the batch.
        if (r->rows() < chunk)
            return true;
    }
}

// Lists every batch, newest first, with its count of pairs in each state and its number of
// records.
std::optional<std::vector<SharedBatchInfo>> SharedStore::batches(SharedStoreError& error)
{
    error = {};
    pq::Error e;
    // One row a batch and pair state; a batch without pairs gives one row
    // with no state. The records are counted along the primary key's index.
    const std::optional<pq::Result> r = m_db.query(
        "SELECT b.id, b.name, (extract(epoch FROM b.created_at) * 1000)::bigint, p.state, count(p.idx), "
        "  (SELECT count(*) FROM gleaner_records r WHERE r.batch_id = b.id) "
        "FROM gleaner_batches b LEFT JOIN gleaner_pairs p ON p.batch_id = b.id "
        "GROUP BY b.id, p.state ORDER BY b.created_at DESC, b.id DESC",
        {}, e);
    if (!r) {
        fail(e, error);
        return std::nullopt;
    }
    std::vector<SharedBatchInfo> out;
    for (int row = 0; row < r->rows(); ++row) {
        const std::int64_t id = r->integer(row, 0);
        // Rows of one batch are adjacent, because they are ordered by created_at and then by id,
        // so a change of id starts a new entry.
        if (out.empty() || out.back().id != id) {
            SharedBatchInfo info;
            info.id = id;
            info.name = std::string(r->text(row, 1));
            info.createdMs = r->integer(row, 2);
            info.records = r->integer(row, 5);
            out.push_back(std::move(info));
        }
        // The LEFT JOIN gives a batch with no pairs a row with a null state; its tally stays
        // empty.
        if (!r->isNull(row, 3))
            out.back().pairs.add(pairStateFromName(r->text(row, 3)).value_or(PairState::Waiting), r->integer(row, 4));
    }
    return out;
}

// For each engine, the pairs in each state with their pages and links; for each worker that holds
// a pair or has written a record in the batch, its current work.
std::optional<SharedBatchProgress> SharedStore::progress(std::int64_t batch, SharedStoreError& error)
{
    error = {};
    pq::Error e;
    // Both read in one snapshot, so that the engines and the workers tell
    // of the same moment.
    pq::Transaction transaction(m_db, e);
    if (!transaction.begun() || !m_db.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY", e)) {
        fail(e, error);
        return std::nullopt;
    }
    const std::optional<pq::Result> engines =
        m_db.query("SELECT engine, state, count(*), sum(pages_done), sum(links) FROM gleaner_pairs "
                   "WHERE batch_id = $1 GROUP BY engine, state ORDER BY engine",
                   {pq::Param::integer(batch)}, e);
    if (!engines) {
        fail(e, error);
        return std::nullopt;
    }
    // holding counts only leases that have not run out. pages counts the distinct (pair, page)
    // pairs a worker has written records for, so a page with no records is not counted.
    const std::optional<pq::Result> workers = m_db.query(
        "WITH held AS ("
        "  SELECT worker, "
        "    count(*) FILTER (WHERE state IN ('collecting', 'verifying') AND lease_until >= now()) AS holding, "
        "    count(*) FILTER (WHERE state = 'done') AS done "
        "  FROM gleaner_pairs WHERE batch_id = $1 AND worker IS NOT NULL GROUP BY worker), "
        "pages AS ("
        "  SELECT worker, count(*) AS pages "
        "  FROM (SELECT DISTINCT worker, pair, page FROM gleaner_records WHERE batch_id = $1 AND worker IS NOT NULL) d "
        "  GROUP BY worker) "
        "SELECT w.id, w.name, COALESCE(h.holding, 0), COALESCE(h.done, 0), COALESCE(p.pages, 0), "
        "  (extract(epoch FROM w.seen_at) * 1000)::bigint "
        "FROM gleaner_workers w LEFT JOIN held h ON h.worker = w.id LEFT JOIN pages p ON p.worker = w.id "
        "WHERE h.worker IS NOT NULL OR p.worker IS NOT NULL ORDER BY w.id",
        {pq::Param::integer(batch)}, e);
    if (!workers || !transaction.commit(e)) {
        fail(e, error);
        return std::nullopt;
    }
    SharedBatchProgress out;
    // ORDER BY engine keeps each engine's rows adjacent, so its state rows add into one entry.
    for (int row = 0; row < engines->rows(); ++row) {
        const auto engine = static_cast<EngineIndex>(engines->integer(row, 0));
        if (out.engines.empty() || out.engines.back().engine != engine) {
            out.engines.emplace_back();
            out.engines.back().engine = engine;
        }
        SharedEngineProgress& p = out.engines.back();
        p.pairs.add(pairStateFromName(engines->text(row, 1)).value_or(PairState::Waiting), engines->integer(row, 2));
        p.pagesDone += engines->integer(row, 3);
        p.links += engines->integer(row, 4);
    }
    for (int row = 0; row < workers->rows(); ++row) {
        SharedWorkerProgress w;
        w.id = workers->integer(row, 0);
        w.name = std::string(workers->text(row, 1));
        w.holding = workers->integer(row, 2);
        w.done = workers->integer(row, 3);
        w.pages = workers->integer(row, 4);
        w.lastSeenMs = workers->integer(row, 5);
        out.workers.push_back(std::move(w));
    }
    return out;
}

// The engine and pages_done of each pair not yet done or failed, in idx order, including blocked
// and leased pairs, together with how many workers are active.
std::optional<SharedRemaining> SharedStore::remaining(std::int64_t batch, std::chrono::milliseconds lately,
                                                     SharedStoreError& error)
{
    error = {};
    pq::Error e;
    const std::optional<pq::Result> open =
        m_db.prepared("SELECT engine, pages_done FROM gleaner_pairs WHERE batch_id = $1 AND state NOT IN ('done', "
                      "'failed') ORDER BY idx",
                      {pq::Param::integer(batch)}, e);
    if (!open) {
        fail(e, error);
        return std::nullopt;
    }
    // A worker counts when it was seen within `lately` and is named as the worker of some pair of
    // this batch. Released pairs have no worker, so they name no worker here.
    const std::optional<pq::Result> workers = m_db.prepared(
        "SELECT count(DISTINCT w.id) FROM gleaner_workers w JOIN gleaner_pairs p ON p.worker = w.id "
        "WHERE p.batch_id = $1 AND w.seen_at > now() - $2::bigint * interval '1 millisecond'",
        {pq::Param::integer(batch), milliseconds(lately)}, e);
    if (!workers) {
        fail(e, error);
        return std::nullopt;
    }
    SharedRemaining out;
    for (int row = 0; row < open->rows(); ++row)
        out.openPairs.emplace_back(static_cast<EngineIndex>(open->integer(row, 0)),
                                   static_cast<std::int32_t>(open->integer(row, 1)));
    // An aggregate without GROUP BY always returns exactly one row, so row 0 is always there.
    out.workers = static_cast<std::int32_t>(workers->integer(0, 0));
    return out;
}

} // namespace gleaner
