#pragma once

// The store's writer: callers on any thread queue changes of the list and of
// batches, and a thread of the writer's own commits them at least once a
// second and whenever a page ends, so a slow, full or locked disk never holds
// up the window. What cannot be written for now (a busy, full or unwritable
// file) stays queued and is tried again until it can be, and the problem is
// reported once. A change that can never be written (it breaks a rule of the
// schema) is set aside and reported, and the changes after it are written as
// usual. A run's row is made with its first change: a run that changes
// nothing leaves no trace. The folder's upkeep runs on this thread too.

#include "harvest/record.h"
#include "store/storechange.h"
#include "store/storedbatch.h"
#include "store/storenotice.h"
#include "store/storesettings.h"
#include "support/text.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace gleaner {

namespace sqlite {
class Database;
}

class StoreUpkeep;

class StoreWriter final {
public:
    // Starts the writer's thread, which opens (or makes) the store at `path`
    // in `folder`; an empty path keeps nothing, which it reports once.
    StoreWriter(std::string folder, std::string path, StoreSettings settings, StoreNotices& notices,
                StoreUpkeep& upkeep);
    // close().
    ~StoreWriter();
    // Writes what is queued (waiting at most the close grace when it cannot),
    // marks this copy's run ended and stops the thread. What it never took
    // goes to a file beside the store. Once; after it nothing more is taken.
    void close();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Queue a change of the list; they return at once.
    void recordAppend(const LinkRecord& record);
    // An entry appended for a batch's pair (a batch handle or stored id, as
    // setBatchTag takes them), whatever the tag set below says: sessions
    // running side by side tag their own links.
    void recordAppend(const LinkRecord& record, std::int64_t batch, std::int32_t pair);
    void recordClear();
    // A result page a search opened has been gone through: the results it
    // showed and those the list did not take, kept with the batch and pair
    // the links are tagged with, or with those given (a session's own tag).
    void recordResultPage(const ResultPage& page);
    void recordResultPage(const ResultPage& page, std::int64_t batch, std::int32_t pair);
    // A page has ended: commit what is queued without waiting for the second,
    // then copy what the log holds into the database file (a passive
    // checkpoint, which never waits for a reader), so that the log of a long
    // batch does not grow without end.
    void commitSoon();
    // A verification wait of `engine` (its name) has begun (`waiting`) on
    // the page of `keyword`, or has ended; kept with the batch and pair the
    // links are tagged with, or with those given (a session's own tag).
    void recordPause(bool waiting, const Text& engine, const Text& keyword = {}, std::int32_t page = 0);
    void recordPause(bool waiting, const Text& engine, const Text& keyword, std::int32_t page, std::int64_t batch,
                     std::int32_t pair);

    // Batches. Their changes are queued with the list's, in order, so that
    // a pair's progress is never kept ahead of its links.
    // A new batch, run by this copy. Its row, and the id SQLite gives it,
    // come with the next commit; what comes back at once is a handle (below
    // zero) that the calls below take as they take a stored batch's id.
    std::int64_t beginBatch(RunOrigin source, const std::string& settings, const std::vector<StoredPair>& pairs);
    // This copy goes on with a stored batch.
    void takeOverBatch(std::int64_t batch);
    // `elapsedMs`, when given, is the time the batch has run so far (over
    // all its runs); without it the stored time stays as it is.
    void recordPair(std::int64_t batch, std::int32_t index, const StoredPair& pair,
                    std::optional<std::int64_t> elapsedMs = std::nullopt);
    // state: Stopped or Done.
    void endBatch(std::int64_t batch, BatchState state, std::optional<std::int64_t> elapsedMs = std::nullopt);
    // What an address of the batch's proxy pool did in this run so far.
    void recordAddress(std::int64_t batch, const AddressFigures& figures);
    // The links appended from now on belong to this batch's pair (0: none).
    void setBatchTag(std::int64_t batch, std::int32_t pair);
    // The stored id of a batch given by beginBatch (or a stored id itself);
    // 0 until its row is committed, and for a batch that was set aside.
    std::int64_t batchId(std::int64_t batch) const;

    // Waits until everything queued so far is committed; false when the
    // store cannot write it (it stays queued). For shutdown and tests.
    bool flush();

    // This copy's run; 0 until its first change is committed.
    std::int64_t runId() const { return m_runId.load(); }
    // Returns once the thread has opened the store, or failed to: what the
    // store holds is known from then on (a damaged file moved aside, old
    // journals imported).
    void waitUntilOpened() const;

private:
    void enqueue(StoreChange change);
    void writerLoop();
    bool openForWriting();
    // Writes what it can of `pending`: on success the queue is empty; a
    // change that can never be written is taken out and reported. Returns
    // how many were taken out; `written` tells whether the rest was.
    std::size_t writePending(std::deque<StoreChange>& pending, bool& written);
    // One transaction for all of `changes`. When one of them failed for good,
    // `setAside` is its index and `why` SQLite's reason.
    bool writeChanges(const std::deque<StoreChange>& changes, std::size_t& setAside, std::string& why);
    bool writeChange(sqlite::Database& db, std::int64_t run, std::int64_t& seq, const StoreChange& change);
    // A batch handle's stored id, counting rows made in the transaction
    // under way; 0 when it has none.
    std::int64_t storedBatch(std::int64_t batch) const;
    // What the store never took by its close, handed to the upkeep's file.
    void spillUnwritten(std::deque<StoreChange>& pending);
    void endRun();
    void reportFailure(StoreNotice::Kind kind, const std::string& path, const std::string& reason);

    const std::string m_folder;
    const std::string m_path;
    const StoreSettings m_settings;
    StoreNotices& m_notices;
    StoreUpkeep& m_upkeep;
    std::atomic<std::int64_t> m_runId{0};

    mutable std::mutex m_mutex; // guards everything below up to the thread's own
    std::condition_variable m_wake;
    mutable std::condition_variable m_written;
    std::deque<StoreChange> m_queue;
    std::chrono::steady_clock::time_point m_firstQueued;
    std::uint64_t m_queued = 0;   // changes ever queued
    std::uint64_t m_committed = 0; // changes ever committed
    bool m_commitRequested = false;
    bool m_checkpointDue = false; // a page has ended since the last checkpoint
    bool m_stopping = false;
    bool m_started = false;       // the thread has opened the store, or failed to
    bool m_failing = false;       // the last try to write failed
    std::uint64_t m_tries = 0;    // tries to write so far
    std::unordered_map<std::int64_t, std::int64_t> m_batchIds; // handle -> stored id

    // The thread's own, touched only on it.
    std::unique_ptr<sqlite::Database> m_db;
    std::int64_t m_nextSeq = 1;
    bool m_reported = false; // a failure has been reported and not yet healed
    bool m_refused = false;  // a newer program's store: never written
    bool m_suspectDamage = false; // the file reported damage: check it through on opening
    // A change set aside has been said since the last commit: a file whose
    // schema refuses every change is said once, not once a change.
    bool m_setAsideSaid = false;
    // Rows made in the transaction under way, kept only if it commits.
    std::unordered_map<std::int64_t, std::int64_t> m_newBatchIds;

    // The caller's: the batch and pair that appends belong to.
    std::int64_t m_batchTag = 0;
    std::int32_t m_pairTag = 0;
    std::atomic<std::int64_t> m_lastHandle{0};

    std::thread m_thread;
};

} // namespace gleaner
