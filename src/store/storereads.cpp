#include "store/storereads.h"

#include "harvest/addressurl.h"
#include "store/process.h"
#include "store/schema.h"
#include "store/seen.h"
#include "store/sqlite.h"
#include "store/storetext.h"
#include "store/storewriter.h"

#include <algorithm>
#include <unistd.h>

namespace gleaner {

namespace {

// keyword, engine, page, rank, title, page_link, address, harvested_at, url;
// a store older than the url column gives its rows' URL form made from
// their addresses, as its migration would.
LinkRecord recordAt(const sqlite::Statement& row, bool hasUrl)
{
    LinkRecord r;
    r.keyword = storeTextAt(row, 0);
    r.engine = storeTextAt(row, 1);
    r.page = static_cast<std::int32_t>(row.integer(2));
    r.rank = static_cast<std::int32_t>(row.integer(3));
    r.title = storeTextAt(row, 4);
    r.pageLink = storeTextAt(row, 5);
    r.address = storeTextAt(row, 6);
    r.harvestedAt = std::string(row.bytes(7));
    if (hasUrl)
        r.url = storeTextAt(row, 8);
    else
        r.url = urlWhereDifferent(r.address);
    return r;
}

} // namespace

StoreReads::StoreReads(std::string path, StoreSettings settings, const StoreWriter& writer)
    : m_path(std::move(path)), m_settings(std::move(settings)), m_writer(writer)
{
}

StoreReads::~StoreReads() { close(); }

void StoreReads::close()
{
    // A job under way is finished, the others are dropped, so that no read
    // outlives the store.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_jobsMutex);
        m_jobsStopping = true;
        dropped.swap(m_jobs);
    }
    m_jobsWake.notify_one();
    if (m_readerThread.joinable())
        m_readerThread.join();
    dropped.clear();
}

void StoreReads::readInBackground(std::function<void()> job)
{
    {
        std::lock_guard lock(m_jobsMutex);
        if (m_jobsStopping)
            return;
        m_jobs.push_back(std::move(job));
        if (!m_readerThread.joinable())
            m_readerThread = std::thread([this] { readerLoop(); });
    }
    m_jobsWake.notify_one();
}

void StoreReads::readerLoop()
{
    std::unique_lock lock(m_jobsMutex);
    for (;;) {
        m_jobsWake.wait(lock, [this] { return m_jobsStopping || !m_jobs.empty(); });
        if (m_jobsStopping)
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what it holds goes before the next job starts
        lock.lock();
    }
}

sqlite::Database* StoreReads::reader()
{
    if (m_reader)
        return m_reader.get();
    // What the store holds is known once the writer has opened it: a
    // damaged file moved aside, old journals imported.
    m_writer.waitUntilOpened();
    if (m_path.empty() || ::access(m_path.c_str(), F_OK) != 0)
        return nullptr;
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(m_path, true, error);
    if (!db)
        return nullptr;
    const auto version = db->integer("PRAGMA user_version", error);
    db->exec("PRAGMA busy_timeout = " + std::to_string(m_settings.busyTimeout.count()), error);
    if (!version || *version < 1 || *version > kStoreSchemaVersion)
        return nullptr;
    m_reader = std::make_unique<sqlite::Database>(std::move(*db));
    m_readerVersion = *version;
    return m_reader.get();
}

std::vector<RunSummary> StoreReads::endedRuns(int limit)
{
    std::vector<RunSummary> out;
    std::lock_guard lock(m_readMutex);
    sqlite::Database* db = reader();
    if (!db)
        return out;
    sqlite::Error error;
    // A run's end: when it closed, or its last write when its process is gone.
    auto runs = db->prepare("SELECT id, started_ms, coalesce(ended_ms, last_write_ms), ended_ms IS NOT NULL, pid, "
                            "process_tag, origin FROM runs WHERE id != ? "
                            "ORDER BY coalesce(ended_ms, last_write_ms) DESC, id DESC",
                            error);
    auto size = db->prepare("SELECT count(*) FROM entries WHERE run_id = ?1 AND cleared = 0 AND seq > "
                            "coalesce((SELECT max(seq) FROM entries WHERE run_id = ?1 AND cleared = 1), 0)",
                            error);
    // The first record of a search, or else the first with an engine.
    auto first = db->prepare("SELECT keyword, engine FROM entries WHERE run_id = ? AND cleared = 0 AND "
                             "engine IS NOT NULL AND engine != '' "
                             "ORDER BY keyword IS NULL OR keyword = '', seq LIMIT 1",
                             error);
    if (!runs || !size || !first)
        return out;
    runs->bind(1, m_writer.runId());
    while (static_cast<int>(out.size()) < limit && runs->step() == sqlite::Statement::Step::Row) {
        const bool closed = runs->integer(3) != 0;
        if (!closed && processAlive(static_cast<int>(runs->integer(4)), std::string(runs->bytes(5))))
            continue;
        RunSummary run;
        run.id = runs->integer(0);
        run.startedMs = runs->integer(1);
        run.endedMs = runs->integer(2);
        run.origin = runOriginFromName(runs->bytes(6)).value_or(RunOrigin::Window);
        size->bind(1, run.id);
        if (size->step() == sqlite::Statement::Step::Row)
            run.links = size->integer(0);
        size->reset();
        if (run.links == 0)
            continue;
        first->bind(1, run.id);
        if (first->step() == sqlite::Statement::Step::Row) {
            run.firstKeyword = storeTextAt(*first, 0);
            run.engine = storeTextAt(*first, 1);
        }
        first->reset();
        out.push_back(std::move(run));
    }
    return out;
}

std::vector<HistoryRow> StoreReads::history(int limit)
{
    std::vector<HistoryRow> out;
    // The runs first: this copy's own among them, shown as under way.
    std::vector<RunSummary> runs = endedRuns(limit);
    const std::int64_t own = m_writer.runId();
    std::lock_guard lock(m_readMutex);
    sqlite::Database* db = reader();
    if (!db)
        return out;
    sqlite::Error error;
    auto ownRun = db->prepare("SELECT started_ms, last_write_ms FROM runs WHERE id = ?", error);
    auto outside = db->prepare("SELECT count(*) FROM entries WHERE run_id = ? AND cleared = 0 AND batch_id IS NULL",
                               error);
    auto size = db->prepare("SELECT count(*) FROM entries WHERE run_id = ?1 AND cleared = 0 AND seq > "
                            "coalesce((SELECT max(seq) FROM entries WHERE run_id = ?1 AND cleared = 1), 0)",
                            error);
    auto first = db->prepare("SELECT keyword, engine FROM entries WHERE run_id = ? AND cleared = 0 AND "
                             "engine IS NOT NULL AND engine != '' ORDER BY keyword IS NULL OR keyword = '', seq LIMIT 1",
                             error);
    // A batch's own time over its runs, where the store keeps it: the runs
    // that harvested for it may have done other things before and after.
    auto batches = db->prepare(std::string("SELECT id, source, state, started_ms, updated_ms, pid, process_tag, ") +
                                   (m_readerVersion >= 5 ? "elapsed_ms" : "0") + " FROM batches",
                               error);
    auto batchLinks = db->prepare("SELECT count(*) FROM entries WHERE batch_id = ? AND cleared = 0", error);
    auto batchPairs = db->prepare("SELECT count(DISTINCT keyword) FROM batch_pairs WHERE batch_id = ?", error);
    auto batchEngines = db->prepare("SELECT engine FROM batch_pairs WHERE batch_id = ? GROUP BY engine ORDER BY min(idx)",
                                    error);
    // Each run's share of a batch: from its start to its last write.
    auto batchTime = db->prepare("SELECT coalesce(sum(coalesce(ended_ms, last_write_ms) - started_ms), 0) FROM runs "
                                 "WHERE id IN (SELECT DISTINCT run_id FROM entries WHERE batch_id = ?)",
                                 error);
    if (!ownRun || !outside || !size || !first || !batches || !batchLinks || !batchPairs || !batchEngines ||
        !batchTime)
        return out;
    if (own != 0) {
        RunSummary run;
        run.id = own;
        ownRun->bind(1, own);
        if (ownRun->step() == sqlite::Statement::Step::Row) {
            run.startedMs = ownRun->integer(0);
            run.endedMs = ownRun->integer(1);
            run.origin = m_settings.origin;
            size->bind(1, own);
            if (size->step() == sqlite::Statement::Step::Row)
                run.links = size->integer(0);
            size->reset();
            first->bind(1, own);
            if (first->step() == sqlite::Statement::Step::Row) {
                run.firstKeyword = storeTextAt(*first, 0);
                run.engine = storeTextAt(*first, 1);
            }
            first->reset();
            if (run.links > 0)
                runs.insert(runs.begin(), run);
        }
    }
    for (const RunSummary& run : runs) {
        outside->bind(1, run.id);
        const bool ownLinks = outside->step() == sqlite::Statement::Step::Row && outside->integer(0) > 0;
        outside->reset();
        // A run that only harvested for batches is seen in their rows.
        if (!ownLinks)
            continue;
        HistoryRow row;
        row.kind = HistoryRow::Kind::Run;
        row.id = run.id;
        row.startedMs = run.startedMs;
        row.endedMs = run.endedMs;
        row.durationMs = std::max<std::int64_t>(0, run.endedMs - run.startedMs);
        row.current = run.id == own;
        row.origin = run.origin;
        row.firstKeyword = run.firstKeyword;
        row.engine = run.engine;
        row.links = run.links;
        out.push_back(std::move(row));
    }
    while (batches->step() == sqlite::Statement::Step::Row) {
        HistoryRow row;
        row.kind = HistoryRow::Kind::Batch;
        row.id = batches->integer(0);
        row.origin = runOriginFromName(batches->bytes(1)).value_or(RunOrigin::Window);
        row.state = batchStateFromName(batches->bytes(2)).value_or(BatchState::Stopped);
        row.startedMs = batches->integer(3);
        row.endedMs = batches->integer(4);
        // A batch marked running whose copy is gone was interrupted.
        if (row.state == BatchState::Running) {
            row.current = processAlive(static_cast<int>(batches->integer(5)), std::string(batches->bytes(6)));
            if (!row.current)
                row.state = BatchState::Stopped;
        }
        batchLinks->bind(1, row.id);
        if (batchLinks->step() == sqlite::Statement::Step::Row)
            row.links = batchLinks->integer(0);
        batchLinks->reset();
        batchPairs->bind(1, row.id);
        if (batchPairs->step() == sqlite::Statement::Step::Row)
            row.keywords = batchPairs->integer(0);
        batchPairs->reset();
        batchEngines->bind(1, row.id);
        while (batchEngines->step() == sqlite::Statement::Step::Row)
            row.engines.emplace_back(batchEngines->bytes(0));
        batchEngines->reset();
        row.durationMs = batches->integer(7);
        if (row.durationMs <= 0) {
            // Kept before its own time was: its runs' time is all there is.
            batchTime->bind(1, row.id);
            if (batchTime->step() == sqlite::Statement::Step::Row)
                row.durationMs = std::max<std::int64_t>(0, batchTime->integer(0));
            batchTime->reset();
        }
        out.push_back(std::move(row));
    }
    std::stable_sort(out.begin(), out.end(), [](const HistoryRow& a, const HistoryRow& b) {
        return a.current != b.current ? a.current : a.startedMs > b.startedMs;
    });
    if (static_cast<int>(out.size()) > limit)
        out.resize(static_cast<std::size_t>(limit));
    return out;
}

std::optional<RunSummary> StoreReads::lastEndedRun()
{
    std::vector<RunSummary> runs = endedRuns(1);
    if (runs.empty())
        return std::nullopt;
    return std::move(runs.front());
}

std::optional<StoredBatch> StoreReads::lastUnfinishedBatch(RunOrigin source)
{
    std::vector<StoredBatch> all = unfinishedBatches(source, 1);
    if (all.empty())
        return std::nullopt;
    return std::move(all.front());
}

std::vector<StoredBatch> StoreReads::unfinishedBatches(RunOrigin source, std::size_t limit)
{
    std::vector<StoredBatch> out;
    std::lock_guard lock(m_readMutex);
    readBatches("state != ? ORDER BY updated_ms DESC, id DESC", source, batchStateName(BatchState::Done), limit,
                false, out);
    return out;
}

std::optional<StoredBatch> StoreReads::namedBatch(RunOrigin source, const std::string& name, bool* runningElsewhere)
{
    std::vector<StoredBatch> out;
    std::lock_guard lock(m_readMutex);
    // A row whose settings do not read as JSON is no batch of that name;
    // CASE keeps json_extract from failing the whole query on it.
    const bool live = readBatches("CASE WHEN json_valid(settings) THEN json_extract(settings, '$.name') END = ? "
                                  "ORDER BY id DESC",
                                  source, name, 1, true, out);
    if (runningElsewhere)
        *runningElsewhere = live;
    if (out.empty())
        return std::nullopt;
    return std::move(out.front());
}

bool StoreReads::readBatches(std::string_view condition, RunOrigin source, std::string_view value,
                               std::size_t limit, bool keepLive, std::vector<StoredBatch>& out)
{
    sqlite::Database* db = reader();
    if (!db)
        return false;
    sqlite::Error error;
    // A store that could not be migrated has no time kept: its batches
    // count from nothing.
    auto batches = db->prepare(std::string("SELECT id, settings, state, started_ms, pid, process_tag, ") +
                                   (m_readerVersion >= 5 ? "elapsed_ms" : "0") + " FROM batches WHERE source = ? AND " +
                                   std::string(condition),
                               error);
    auto pairs = db->prepare("SELECT keyword, engine, state, pages_done, links, reason FROM batch_pairs "
                             "WHERE batch_id = ? ORDER BY idx",
                             error);
    if (!batches || !pairs)
        return false;
    batches->bindText(1, runOriginName(source));
    batches->bindText(2, value);
    bool live = false;
    while (out.size() < limit && batches->step() == sqlite::Statement::Step::Row) {
        StoredBatch batch;
        batch.id = batches->integer(0);
        // A state this program does not know is taken for one that was
        // interrupted: the batch can be continued.
        batch.state = batchStateFromName(batches->bytes(2)).value_or(BatchState::Stopped);
        // A batch still running in a live copy is that copy's.
        if (batch.state == BatchState::Running &&
            processAlive(static_cast<int>(batches->integer(4)), std::string(batches->bytes(5)))) {
            live = true;
            if (!keepLive)
                continue;
        }
        batch.source = source;
        batch.settings = std::string(batches->bytes(1));
        batch.startedMs = batches->integer(3);
        batch.elapsedMs = batches->integer(6);
        pairs->bind(1, batch.id);
        while (pairs->step() == sqlite::Statement::Step::Row) {
            StoredPair pair;
            pair.keyword = storeTextAt(*pairs, 0);
            pair.engine = std::string(pairs->bytes(1));
            // A state this program does not know waits to be harvested again.
            pair.state = pairStateFromName(pairs->bytes(2)).value_or(PairState::Waiting);
            pair.pagesDone = static_cast<std::int32_t>(pairs->integer(3));
            pair.links = static_cast<std::int32_t>(pairs->integer(4));
            pair.reason = storeTextAt(*pairs, 5);
            batch.pairs.push_back(std::move(pair));
        }
        pairs->reset();
        out.push_back(std::move(batch));
    }
    return live;
}

LinkRecords StoreReads::recordsWhere(std::string_view condition, std::int64_t id, bool afterLastClear)
{
    LinkRecords out;
    std::lock_guard lock(m_readMutex);
    sqlite::Database* db = reader();
    if (!db)
        return out;
    sqlite::Error error;
    // One read transaction, so that a writer in the middle cannot split it.
    db->exec("BEGIN", error);
    // A store that could not be migrated (a folder without the right to
    // write) is read as it is.
    const bool hasUrl = m_readerVersion >= 4;
    auto rows = db->prepare(std::string("SELECT keyword, engine, page, rank, title, page_link, address, harvested_at, ") +
                                (hasUrl ? "url" : "NULL") + ", cleared FROM entries WHERE " + std::string(condition),
                            error);
    if (rows) {
        rows->bind(1, id);
        while (rows->step() == sqlite::Statement::Step::Row) {
            if (rows->integer(9) == 0)
                out.push_back(recordAt(*rows, hasUrl));
            else if (afterLastClear)
                out.clear();
        }
    }
    db->exec("COMMIT", error);
    return out;
}

LinkRecords StoreReads::batchList(std::int64_t batch)
{
    return recordsWhere("batch_id = ?1 ORDER BY run_id, seq", batch, false);
}

LinkRecords StoreReads::runList(std::int64_t run)
{
    // The list as it stood at the end: what came after its last clear, read
    // in one pass over the run rather than a second one to find that clear.
    return recordsWhere("run_id = ?1 ORDER BY seq", run, true);
}

std::optional<std::vector<bool>> StoreReads::seenBefore(const std::vector<Text>& addresses, bool byHost)
{
    std::lock_guard lock(m_readMutex);
    sqlite::Database* db = reader();
    if (!db)
        return std::nullopt;
    // A store made before the tables were kept fills them when it is first
    // written by this program; until then nothing counts as seen.
    if (m_readerVersion < 3)
        return std::vector<bool>(addresses.size(), false);
    // This copy's links carry its own run, which the lookup leaves out;
    // before its first commit every stored run is an earlier one.
    const std::int64_t own = m_writer.runId();
    const std::int64_t before = own != 0 ? own : INT64_MAX;
    SeenLookup lookup(*db);
    sqlite::Error error;
    std::optional<std::vector<bool>> seen =
        byHost ? lookup.hostsSeen(addresses, before, error) : lookup.addressesSeen(addresses, before, error);
    return seen;
}

} // namespace gleaner
