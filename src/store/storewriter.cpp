/*
 * Keeps one writer thread that owns the SQLite connection, while the recording methods only queue
 * changes under m_mutex. The thread opens the store, runs the upkeep, then loops: it waits for
 * changes, swaps the queue out, and writes everything pending in one transaction per pass. A
 * change that fails for good is set aside and the rest are retried. m_queued and m_committed count
 * changes queued and done with, and flush compares them. Batches get negative handles at once, and
 * these map to SQLite ids after commit. On close, unwritten changes are spilled to a file, the run
 * is ended and old runs are trimmed.
 */
#include "store/storewriter.h"

#include "store/pauses.h"
#include "store/seen.h"
#include "store/process.h"
#include "store/resultpages.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/storetext.h"
#include "store/storeupkeep.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>
#include <unistd.h>

namespace gleaner {

namespace fs = std::filesystem;

namespace {

// Wall-clock milliseconds since the epoch, used for every stored time; the steady clock serves
// only the in-memory deadlines.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

StoreWriter::StoreWriter(std::string folder, std::string path, StoreSettings settings, StoreNotices& notices,
                         StoreUpkeep& upkeep)
    : m_folder(std::move(folder)), m_path(std::move(path)), m_settings(std::move(settings)), m_notices(notices),
      m_upkeep(upkeep)
{
    // The thread starts in the body, after every member is constructed; it opens the store and
    // runs the upkeep before it takes any queued change.
    m_thread = std::thread([this] { writerLoop(); });
}

// Destroying the writer closes it, so queued changes get their last write or spill before the
// members they use are destroyed.
StoreWriter::~StoreWriter() { close(); }

void StoreWriter::close()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock that the writer's wait predicates read it under, so the wake-up
        // cannot be missed; a second close finds the thread no longer joinable and returns.
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

// Without batch arguments the change carries the tags last set by setBatchTag.
void StoreWriter::recordAppend(const LinkRecord& record)
{
    enqueue(change::Append{PackedRecord(record), m_batchTag, m_pairTag});
}

void StoreWriter::recordAppend(const LinkRecord& record, std::int64_t batch, std::int32_t pair)
{
    enqueue(change::Append{PackedRecord(record), batch, pair});
}

void StoreWriter::recordClear() { enqueue(change::Clear{}); }

void StoreWriter::recordResultPage(const ResultPage& page)
{
    // The time is taken when the page is recorded, not when the writer later stores it.
    enqueue(change::PageShown{page, nowMs(), m_batchTag, m_pairTag});
}

void StoreWriter::recordResultPage(const ResultPage& page, std::int64_t batch, std::int32_t pair)
{
    enqueue(change::PageShown{page, nowMs(), batch, pair});
}

void StoreWriter::recordPause(bool waiting, const Text& engine, const Text& keyword, std::int32_t page)
{
    enqueue(change::PauseMark{waiting, nowMs(), m_batchTag, m_pairTag, engine, keyword, page});
}

void StoreWriter::recordPause(bool waiting, const Text& engine, const Text& keyword, std::int32_t page,
                               std::int64_t batch, std::int32_t pair)
{
    enqueue(change::PauseMark{waiting, nowMs(), batch, pair, engine, keyword, page});
}

void StoreWriter::enqueue(StoreChange change)
{
    std::unique_lock lock(m_mutex);
    // m_firstQueued marks the oldest waiting change, so the commit interval counts from it: with
    // 1000 ms, changes queued at 0 ms and 900 ms are written together near 1000 ms.
    const bool wasEmpty = m_queue.empty();
    if (wasEmpty)
        m_firstQueued = std::chrono::steady_clock::now();
    m_queue.push_back(std::move(change));
    // m_queued counts every change ever queued; flush compares it with m_committed.
    ++m_queued;
    lock.unlock();
    // The writer sleeps without a deadline only while the queue is empty.
    if (wasEmpty)
        m_wake.notify_one();
}

std::int64_t StoreWriter::beginBatch(RunOrigin source, const std::string& settings, const std::vector<StoredPair>& pairs)
{
    // The caller has a handle at once; SQLite gives the row its id when the
    // writer inserts it, so that copies beginning batches together never
    // take the same one.
    const std::int64_t handle = m_lastHandle.fetch_sub(1) - 1;
    enqueue(change::BatchBegin{handle, source, settings, pairs});
    return handle;
}

void StoreWriter::takeOverBatch(std::int64_t batch) { enqueue(change::BatchTakeOver{batch}); }

void StoreWriter::recordPair(std::int64_t batch, std::int32_t index, const StoredPair& pair,
                              std::optional<std::int64_t> elapsedMs)
{
    enqueue(change::PairUpdate{batch, index, pair, elapsedMs});
}

void StoreWriter::endBatch(std::int64_t batch, BatchState state, std::optional<std::int64_t> elapsedMs)
{
    enqueue(change::BatchEnd{batch, state, elapsedMs});
}

void StoreWriter::recordAddress(std::int64_t batch, const AddressFigures& figures)
{
    enqueue(change::AddressUpdate{batch, figures});
}

// The tags apply to record calls made after this, not to changes already queued, which carry their
// own copies.
void StoreWriter::setBatchTag(std::int64_t batch, std::int32_t pair)
{
    m_batchTag = batch;
    m_pairTag = pair;
}

void StoreWriter::commitSoon()
{
    {
        std::lock_guard lock(m_mutex);
        // With nothing queued the page's changes are committed already; the
        // checkpoint comes with the next commit.
        m_checkpointDue = true;
        if (m_queue.empty())
            return;
        // Cuts the writer's wait short, so the page's changes commit now rather than at the end of
        // the commit interval.
        m_commitRequested = true;
    }
    m_wake.notify_one();
}

bool StoreWriter::flush()
{
    std::unique_lock lock(m_mutex);
    // Only changes queued so far are waited for; later ones are not part of this flush.
    const std::uint64_t target = m_queued;
    // A closed store writes nothing more.
    if (m_committed >= target || m_stopping)
        return m_committed >= target;
    m_commitRequested = true;
    m_wake.notify_one();
    // A store that cannot write answers after one more try.
    const std::uint64_t tries = m_tries;
    // m_tries moves on after each pass; once a later pass has ended with m_failing set, flush
    // returns false rather than waiting for retries that may not succeed.
    m_written.wait(lock, [&] { return m_committed >= target || (m_tries > tries && m_failing); });
    return m_committed >= target;
}

void StoreWriter::writerLoop()
{
    // An empty path means no data folder: this is reported once, and every pass drops what it
    // takes unwritten.
    if (m_path.empty()) {
        reportFailure(StoreNotice::Kind::NoDataFolder, {}, {});
    } else if (openForWriting()) {
        // Upkeep runs once on the writer's connection before any queued change is written;
        // applyRetention gets the run id as it stands, and a 0 makes it keep the newest ended run
        // instead of this copy's own.
        m_upkeep.importOldJournals(*m_db);
        m_upkeep.importUnsaved(*m_db);
        m_upkeep.applyRetention(*m_db, m_runId.load());
    }
    {
        std::lock_guard lock(m_mutex);
        // Lets waitUntilOpened return once opening and upkeep are over, whether the store opened
        // or not.
        m_started = true;
    }
    m_written.notify_all();

    std::deque<StoreChange> pending; // taken from the queue, not yet committed
    bool checkpointDue = false; // a page has ended since the last checkpoint
    std::unique_lock lock(m_mutex);
    for (;;) {
        // With changes still pending after a failure, the loop does not sleep here but goes on to
        // the retry wait.
        if (pending.empty())
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_failing) {
            // While failing, a retry waits out retryInterval unless closing, a flush or a page's
            // end asks sooner.
            m_wake.wait_for(lock, m_settings.retryInterval, [&] { return m_stopping || m_commitRequested; });
        } else if (!pending.empty() || !m_queue.empty()) {
            // Changes gather for up to a second, unless a page ends or the
            // store closes.
            m_wake.wait_until(lock, m_firstQueued + m_settings.commitInterval,
                              [&] { return m_stopping || m_commitRequested; });
        }
        // Taken whole under the lock, moved outside it: the window's thread
        // never waits for more than a swap.
        std::deque<StoreChange> taken;
        taken.swap(m_queue);
        m_commitRequested = false;
        // A checkpoint asked for stays due across passes until a pass writes something.
        checkpointDue = checkpointDue || std::exchange(m_checkpointDue, false);
        // Read under the same lock hold as the swap, so every change queued before close set
        // m_stopping is in this pass.
        const bool stopping = m_stopping;
        lock.unlock();
        // Changes left from an earlier failed pass stay in front, so their order is kept across
        // retries.
        if (pending.empty())
            pending.swap(taken);
        else
            std::move(taken.begin(), taken.end(), std::back_inserter(pending));

        bool written = true;
        std::size_t setAside = 0; // done with, though not written
        if (!pending.empty()) {
            // Returns how many changes were dropped as failing for good; they are counted as done
            // so that flush does not wait for them forever.
            setAside += writePending(pending, written);
            // A store about to close gets a few more tries before what it
            // holds is given up.
            if (!written && stopping && !m_path.empty() && !m_refused) {
                // Grace bounds the extra tries: with a 2000 ms retry and a 3000 ms grace, tries
                // come at about 2000 ms and 4000 ms, then the loop stops.
                const auto until = std::chrono::steady_clock::now() + m_settings.closeGrace;
                while (!written && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::min(m_settings.retryInterval, m_settings.closeGrace));
                    setAside += writePending(pending, written);
                }
            }
        }
        // After the commit a page's end asked for, before anyone waiting for
        // that commit hears of it: the log is copied into the file while the
        // pause before the next page leaves the disk idle.
        if (written && checkpointDue && m_db && !pending.empty()) {
            m_upkeep.checkpoint(*m_db);
            checkpointDue = false;
        }
        // Counted before the clear, so when written is true it is what this pass committed.
        const std::size_t count = pending.size();
        // Without a data folder there is nowhere to keep anything, ever.
        if (written || m_path.empty())
            pending.clear();

        lock.lock();
        // m_committed counts changes done with, whether written or set aside.
        m_committed += setAside;
        if (written)
            m_committed += count;
        // Together with m_tries this tells a waiting flush that a pass has ended in failure.
        m_failing = !written;
        ++m_tries;
        m_written.notify_all();
        if (stopping) {
            // Whatever could not be written goes to a file of its own, and
            // nobody waits for it any more.
            if (!written && !m_path.empty()) {
                lock.unlock();
                // The lock is released for the file work, so recording threads can still queue
                // meanwhile.
                spillUnwritten(pending);
                lock.lock();
            }
            // Everything queued now counts as done, so any flush waiting returns at once.
            m_committed = m_queued;
            m_written.notify_all();
            lock.unlock();
            if (m_db && !m_refused) {
                // The run gets its end time first; applyRetention then keeps it as ownRun and
                // trims older runs past the limits.
                endRun();
                m_upkeep.applyRetention(*m_db, m_runId.load());
            }
            return;
        }
    }
}

void StoreWriter::waitUntilOpened() const
{
    std::unique_lock lock(m_mutex);
    // Waits until the writer thread has opened the store and run its upkeep, or has given up on
    // opening.
    m_written.wait(lock, [this] { return m_started; });
}

// Handles mean nothing to the copy that imports the file, so each append's handle becomes its
// stored id, or 0 for a batch never stored.
void StoreWriter::spillUnwritten(std::deque<StoreChange>& pending)
{
    // The file knows a batch by its stored id.
    for (StoreChange& change : pending)
        if (auto* append = std::get_if<change::Append>(&change))
            append->batch = storedBatch(append->batch);
    m_upkeep.spillUnwritten(pending);
}

bool StoreWriter::openForWriting()
{
    std::error_code ec;
    // The error is ignored; a folder that cannot be made shows up as an open failure below.
    fs::create_directories(m_folder, ec);
    sqlite::Error error;
    // Two attempts: the first may find a damaged or foreign file and move it aside, and the second
    // opens a new store at the same path.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<sqlite::Database> db = sqlite::Database::open(m_path, false, error);
        if (!db) {
            reportFailure(StoreNotice::Kind::CannotOpen, m_path, error.message);
            return false;
        }
        // m_suspectDamage, set after a write hit corruption, is passed on so that the schema check
        // knows of it.
        const SchemaCheck check = prepareSchema(*db, m_settings.busyTimeout, m_suspectDamage, error);
        if (check == SchemaCheck::Ready) {
            m_db = std::make_unique<sqlite::Database>(std::move(*db));
            m_suspectDamage = false;
            if (m_reported) {
                m_reported = false;
                m_notices.say({StoreNotice::Kind::WritingAgain, m_path, {}, {}});
            }
            return true;
        }
        if (check == SchemaCheck::Newer) {
            // m_refused stops every later write, and the close's extra tries.
            m_refused = true;
            reportFailure(StoreNotice::Kind::NewerStore, m_path, "made by a newer version of the program; left as it is");
            return false;
        }
        if (check == SchemaCheck::Failed) {
            reportFailure(StoreNotice::Kind::CannotOpen, m_path, error.message);
            return false;
        }
        // Damaged, or not a store at all: keep it for whoever wants to look,
        // and start a new one. This copy's run starts again there.
        db.reset();
        // The old run's rows went with the moved file, so the next write begins a new run at seq
        // 1.
        m_runId = 0;
        m_nextSeq = 1;
        m_suspectDamage = false;
        std::string failure;
        if (!m_upkeep.moveDamagedAside(check == SchemaCheck::Foreign ? "not a harvest store" : error.message,
                                       failure)) {
            reportFailure(StoreNotice::Kind::CannotOpen, m_path, failure);
            return false;
        }
    }
    // Reached when the second attempt also finds a damaged or foreign file.
    return false;
}

void StoreWriter::reportFailure(StoreNotice::Kind kind, const std::string& path, const std::string& reason)
{
    // One notice per failure streak: a successful open or commit clears m_reported and says
    // WritingAgain.
    if (m_reported)
        return;
    m_reported = true;
    m_notices.say({kind, path, reason, {}});
}

bool StoreWriter::writeChanges(const std::deque<StoreChange>& changes, std::size_t& setAside, std::string& why)
{
    sqlite::Database& db = *m_db;
    sqlite::Error error;
    m_newBatchIds.clear();
    // Any failure rolls back the whole transaction, with a run row made in it, so the same changes
    // are tried again on a later pass.
    const auto fail = [&] {
        const sqlite::Error last = error.code != 0 ? error : db.lastError();
        sqlite::Error ignored;
        db.exec("ROLLBACK", ignored);
        m_newBatchIds.clear();
        // A file that turned bad under us is checked through before it is
        // written again.
        if (last.corrupt()) {
            m_suspectDamage = true;
            // With m_db gone, writePending reopens the file next time through the schema check.
            m_db.reset();
        }
        reportFailure(StoreNotice::Kind::CannotWrite, m_path, last.message);
        return false;
    };
    // Takes the write lock at the start rather than at the first insert.
    if (!db.exec("BEGIN IMMEDIATE", error)) {
        reportFailure(StoreNotice::Kind::CannotWrite, m_path, error.message);
        return false;
    }
    std::int64_t run = m_runId.load();
    // The run row is made inside the first transaction that writes; if that transaction fails, the
    // row goes too and is made again.
    if (run == 0) {
        sqlite::Statement* insert = db.cached("INSERT INTO runs(started_ms, last_write_ms, program_version, pid, "
                                              "process_tag, origin) VALUES (?, ?, ?, ?, ?, ?)",
                                              error);
        if (!insert)
            return fail();
        const std::int64_t now = nowMs();
        insert->bind(1, now);
        insert->bind(2, now);
        insert->bindText(3, m_settings.programVersion);
        insert->bind(4, ::getpid());
        insert->bindText(5, processTag(::getpid()));
        insert->bindText(6, runOriginName(m_settings.origin));
        if (insert->step() != sqlite::Statement::Step::Done) {
            error = insert->error();
            return fail();
        }
        run = db.lastInsertId();
    }
    // A local copy, so a rolled-back pass leaves m_nextSeq as it was and retried entries get the
    // same numbers.
    std::int64_t seq = m_nextSeq;
    std::int64_t entries = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const StoreChange& change = changes[i];
        if (!writeChange(db, run, seq, change)) {
            const sqlite::Error last = db.lastError();
            // A passing error fails the whole pass; a permanent one marks the change at index i
            // for writePending to remove.
            if (!last.permanent())
                return fail();
            // Writing it again would fail again: the caller takes it out and
            // writes the others.
            sqlite::Error ignored;
            db.exec("ROLLBACK", ignored);
            m_newBatchIds.clear();
            // Example: for changes 0 to 4 with change 2 failing for good, this gives 2, and
            // writePending erases it and writes the four left in a new transaction.
            setAside = i;
            why = last.message;
            return false;
        }
        // Only appends and clears are entries, and the run's entry_count grows by them.
        entries += std::holds_alternative<change::Append>(change) || std::holds_alternative<change::Clear>(change);
    }
    sqlite::Statement* touch =
        db.cached("UPDATE runs SET last_write_ms = ?, entry_count = entry_count + ? WHERE id = ?", error);
    if (!touch)
        return fail();
    touch->bind(1, nowMs());
    touch->bind(2, entries);
    touch->bind(3, run);
    if (touch->step() != sqlite::Statement::Step::Done) {
        error = touch->error();
        return fail();
    }
    if (!db.exec("COMMIT", error))
        return fail();
    // Run id and sequence are kept only once the commit has succeeded.
    m_runId = run;
    m_nextSeq = seq;
    m_setAsideSaid = false;
    if (!m_newBatchIds.empty()) {
        std::lock_guard lock(m_mutex);
        // New stored ids join m_batchIds under the lock, where batchId reads them from other
        // threads.
        m_batchIds.merge(m_newBatchIds);
        m_newBatchIds.clear();
    }
    if (m_reported) {
        m_reported = false;
        m_notices.say({StoreNotice::Kind::WritingAgain, m_path, {}, {}});
    }
    return true;
}

std::size_t StoreWriter::writePending(std::deque<StoreChange>& pending, bool& written)
{
    std::size_t takenOut = 0;
    written = false;
    // Each set-aside change is followed by a new transaction, opening the store first if it is
    // closed; the loop stops on no path, a refused store or an open that fails.
    while (!pending.empty() && !m_path.empty() && !m_refused && (m_db || openForWriting())) {
        std::size_t bad = pending.size();
        std::string why;
        written = writeChanges(pending, bad, why);
        // bad equal to pending.size() means the whole pass failed, so everything stays pending for
        // a later try.
        if (written || bad >= pending.size())
            return takenOut;
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(bad));
        ++takenOut;
        // ChangeSetAside is said once until a commit succeeds.
        if (!m_setAsideSaid)
            m_notices.say({StoreNotice::Kind::ChangeSetAside, m_path, why, {}});
        m_setAsideSaid = true;
    }
    // Everything left was set aside: nothing waits to be written.
    written = pending.empty();
    return takenOut;
}

bool StoreWriter::writeChange(sqlite::Database& db, std::int64_t run, std::int64_t& seq, const StoreChange& change)
{
    sqlite::Error error;
    // A statement that could not be prepared counts as a failure.
    const auto done = [](sqlite::Statement* st) { return st && st->step() == sqlite::Statement::Step::Done; };
    if (const auto* append = std::get_if<change::Append>(&change)) {
        sqlite::Statement* add = db.cached("INSERT INTO entries(run_id, seq, cleared, keyword, engine, page, rank, title, "
                              "page_link, address, harvested_at, batch_id, pair, url) "
                              "VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              error);
        if (!add)
            return false;
        const PackedRecord& r = append->record;
        add->bind(1, run);
        add->bind(2, seq++);
        // Without an origin only address and url are bound; the other columns stay NULL.
        if (r.hasOrigin()) {
            bindStoreText(*add, 3, r.keyword());
            bindStoreText(*add, 4, r.engine());
            // A page or rank of 0 is stored as NULL.
            if (r.page() != 0)
                add->bind(5, r.page());
            if (r.rank() != 0)
                add->bind(6, r.rank());
            bindStoreText(*add, 7, r.title());
            bindStoreText(*add, 8, r.pageLink());
            add->bindText(10, r.harvestedAt());
        }
        bindStoreText(*add, 9, r.address());
        if (!r.url().empty())
            bindStoreText(*add, 13, r.url());
        // A link outlives a batch that could not be kept: it is stored
        // without one.
        if (const std::int64_t batch = storedBatch(append->batch)) {
            add->bind(11, batch);
            add->bind(12, append->pair);
        }
        // Later runs ask whether a link is new: it is remembered with its
        // entry, in the same transaction.
        return done(add) && recordSeen(db, run, r.address(), error);
    }
    if (std::holds_alternative<change::Clear>(change)) {
        sqlite::Statement* clear = db.cached("INSERT INTO entries(run_id, seq, cleared) VALUES (?, ?, 1)", error);
        if (!clear)
            return false;
        clear->bind(1, run);
        clear->bind(2, seq++);
        return done(clear);
    }
    const auto writePair = [&](std::int64_t batch, std::int32_t index, const StoredPair& pair) {
        sqlite::Statement* put = db.cached("INSERT OR REPLACE INTO batch_pairs(batch_id, idx, keyword, engine, state, pages_done, "
                              "links, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                              error);
        if (!put)
            return false;
        put->bind(1, batch);
        put->bind(2, index);
        bindStoreText(*put, 3, pair.keyword);
        put->bindText(4, pair.engine);
        put->bindText(5, pairStateName(pair.state));
        put->bind(6, pair.pagesDone);
        put->bind(7, pair.links);
        bindStoreText(*put, 8, pair.reason);
        return done(put);
    };
    const auto touchBatch = [&](std::int64_t batch, std::optional<BatchState> state,
                                std::optional<std::int64_t> elapsedMs) {
        // The text depends on which optional fields are given, so there are up to four cached
        // forms; placeholders are numbered in the same order below.
        sqlite::Statement* up = db.cached(std::string("UPDATE batches SET updated_ms = ?, pid = ?, process_tag = ?") +
                                 (state ? ", state = ?" : "") + (elapsedMs ? ", elapsed_ms = ?" : "") +
                                 " WHERE id = ?",
                             error);
        if (!up)
            return false;
        up->bind(1, nowMs());
        up->bind(2, ::getpid());
        up->bindText(3, processTag(::getpid()));
        int next = 4;
        if (state)
            up->bindText(next++, batchStateName(*state));
        if (elapsedMs)
            up->bind(next++, std::max<std::int64_t>(0, *elapsedMs));
        up->bind(next, batch);
        return done(up);
    };
    if (const auto* begin = std::get_if<change::BatchBegin>(&change)) {
        sqlite::Statement* add = db.cached("INSERT INTO batches(source, settings, state, started_ms, updated_ms, pid, "
                                           "process_tag) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                           error);
        if (!add)
            return false;
        const std::int64_t now = nowMs();
        add->bindText(1, runOriginName(begin->source));
        add->bindText(2, begin->settings);
        add->bindText(3, batchStateName(BatchState::Running));
        add->bind(4, now);
        add->bind(5, now);
        add->bind(6, ::getpid());
        add->bindText(7, processTag(::getpid()));
        if (!done(add))
            return false;
        // The id exists only in the open transaction; it waits in m_newBatchIds until the commit,
        // and later changes of this pass find it through storedBatch.
        const std::int64_t id = db.lastInsertId();
        for (std::size_t i = 0; i < begin->pairs.size(); ++i)
            if (!writePair(id, static_cast<std::int32_t>(i), begin->pairs[i]))
                return false;
        m_newBatchIds[begin->handle] = id;
        return true;
    }
    // A batch whose row was set aside has nothing to update: its loss has
    // been reported once, with its beginning.
    if (const auto* takeOver = std::get_if<change::BatchTakeOver>(&change)) {
        const std::int64_t batch = storedBatch(takeOver->id);
        // A handle with no stored id gives 0, and the change counts as written with nothing to do.
        return batch == 0 || touchBatch(batch, BatchState::Running, std::nullopt);
    }
    if (const auto* update = std::get_if<change::PairUpdate>(&change)) {
        const std::int64_t batch = storedBatch(update->batch);
        return batch == 0 ||
               (writePair(batch, update->index, update->pair) && touchBatch(batch, std::nullopt, update->elapsedMs));
    }
    if (const auto* shown = std::get_if<change::PageShown>(&change))
        return gleaner::recordResultPage(db, run, storedBatch(shown->batch), shown->pair, shown->page, shown->atMs, error);
    if (const auto* pause = std::get_if<change::PauseMark>(&change)) {
        if (!pause->waiting)
            return recordPauseEnd(db, run, pause->atMs, pause->engine, error);
        PauseStart start;
        start.run = run;
        start.startedMs = pause->atMs;
        start.batch = storedBatch(pause->batch);
        start.pair = pause->pair;
        start.engine = pause->engine;
        start.keyword = pause->keyword;
        start.page = pause->page;
        return recordPauseStart(db, start, error);
    }
    if (const auto* address = std::get_if<change::AddressUpdate>(&change)) {
        const std::int64_t batch = storedBatch(address->batch);
        return batch == 0 || writeAddressFigures(db, run, batch, address->figures, error);
    }
    // std::get throws bad_variant_access for any alternative not handled above.
    const auto& end = std::get<change::BatchEnd>(change);
    const std::int64_t batch = storedBatch(end.batch);
    return batch == 0 || touchBatch(batch, end.state, end.elapsedMs);
}

std::int64_t StoreWriter::batchId(std::int64_t batch) const
{
    // Non-negative numbers are already stored ids; negatives are handles looked up in m_batchIds,
    // giving 0 when unknown.
    if (batch >= 0)
        return batch;
    std::lock_guard lock(m_mutex);
    const auto found = m_batchIds.find(batch);
    return found == m_batchIds.end() ? 0 : found->second;
}

std::int64_t StoreWriter::storedBatch(std::int64_t batch) const
{
    if (batch >= 0)
        return batch;
    // Ids made in the open transaction are read without the lock; in this file m_newBatchIds is
    // used only by the writer thread.
    if (const auto found = m_newBatchIds.find(batch); found != m_newBatchIds.end())
        return found->second;
    return batchId(batch);
}

void StoreWriter::endRun()
{
    const std::int64_t run = m_runId.load();
    // No run row was ever written, so there is no run to end.
    if (run == 0)
        return;
    sqlite::Error error;
    if (auto end = m_db->prepare("UPDATE runs SET ended_ms = ? WHERE id = ?", error)) {
        end->bind(1, nowMs());
        end->bind(2, run);
        // The step's result is not checked; if it fails, ended_ms stays NULL.
        end->step();
    }
}

} // namespace gleaner
