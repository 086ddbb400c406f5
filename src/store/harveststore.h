#pragma once

// The harvest store: every run of the program and every change of its
// harvest list (a link appended with its record, the list cleared), kept in
// an SQLite database in the user's data folder, so that a harvest survives
// the program's end, clean or not, and several copies of the program can
// harvest at once, each into a run of its own.
//
// The window's thread only queues changes; a writer thread of the store's own
// commits them at least once a second and whenever a page ends, so a slow,
// full or locked disk never holds up the window. What cannot be written for
// now (a busy, full or unwritable file) stays queued and is tried again until
// it can be, and the problem is reported once. A change that can never be
// written (it breaks a rule of the schema) is set aside and reported, and the
// changes after it are written as usual. A run's row is made with its first
// change: a run that changes nothing leaves no trace.
//
// The writer (queue and commits), the reads and the upkeep of the folder
// (old runs, damaged files, old journals) each have a file of their own.

#include "harvest/record.h"
#include "harvest/resultpage.h"
#include "store/packedrecord.h"
#include "store/schema.h"
#include "store/states.h"
#include "store/storenotice.h"
#include "support/text.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace gleaner {

namespace sqlite {
class Database;
}

// `$XDG_DATA_HOME/gleaner`, or `$HOME/.local/share/gleaner` when the variable
// is not set or not absolute; empty when neither can be found.
std::string dataFolder();

// One run as the history shows it.
struct RunSummary {
    std::int64_t id = 0;
    std::int64_t startedMs = 0;  // Unix time in milliseconds
    std::int64_t endedMs = 0;    // when it closed, or its last write when its process is gone
    Text firstKeyword;
    Text engine;                 // of its first record with an engine
    std::int64_t links = 0;      // entries in its list as it stood at the end
    RunOrigin origin = RunOrigin::Window;
};

// A row of the history: a run outside any batch, or a batch over all the
// runs that harvested for it (a batch continued three times is one row).
struct HistoryRow {
    enum class Kind { Run, Batch };
    Kind kind = Kind::Run;
    std::int64_t id = 0;          // the run's or the batch's
    std::int64_t startedMs = 0;
    std::int64_t endedMs = 0;     // a run's end or last write; a batch's last change
    std::int64_t durationMs = 0;  // a batch: the time of its runs, the gaps between continues left out
    bool current = false;         // this copy's own run, or a batch it is running
    RunOrigin origin = RunOrigin::Window;
    Text firstKeyword;            // a run's
    Text engine;                  // a run's first engine
    std::int64_t links = 0;       // a run's list at its end; every link a batch harvested
    std::int64_t keywords = 0;    // a batch's
    std::vector<std::string> engines; // a batch's, in its pairs' order
    BatchState state = BatchState::Done;
};

// A batch as the store keeps it: its settings as the batch code wrote them,
// and each pair's progress.
struct StoredPair {
    Text keyword;
    std::string engine;      // the engine's name
    PairState state = PairState::Waiting;
    std::int32_t pagesDone = 0;
    std::int32_t links = 0;
    Text reason;
    friend bool operator==(const StoredPair&, const StoredPair&) = default;
};

struct StoredBatch {
    std::int64_t id = 0;
    RunOrigin source = RunOrigin::Window;
    std::string settings;    // JSON, UTF-8
    BatchState state = BatchState::Running;
    std::int64_t startedMs = 0;
    // How long it has run so far, over every copy that ran it: the time a
    // continued batch goes on counting from.
    std::int64_t elapsedMs = 0;
    std::vector<StoredPair> pairs;
};

class HarvestStore final {
public:
    struct Settings {
        std::string programVersion = "1.0.0";
        RunOrigin origin = RunOrigin::Window;
        std::chrono::milliseconds commitInterval{1000};
        std::chrono::milliseconds retryInterval{2000};
        // How long closing waits for changes that cannot be written.
        std::chrono::milliseconds closeGrace{3000};
        std::chrono::milliseconds busyTimeout{5000};
        // Old runs are kept up to these limits; past them the oldest go.
        int keepRuns = 100;
        std::int64_t keepEntries = 1000000;
    };

    // Keeps its database in `folder` (made when needed). An empty folder
    // makes a store that keeps nothing, which it reports once.
    explicit HarvestStore(std::string folder);
    HarvestStore(std::string folder, Settings settings);
    // Writes what is queued (waiting at most the close grace when it cannot),
    // marks this copy's run ended and stops the writer. What it never took
    // goes to a file beside the store, which the next copy imports.
    ~HarvestStore();
    // The same, with the notice handler still told what the close finds (a
    // file of what the store never took, old runs trimmed). Once; after it
    // the store takes nothing more.
    void close();
    HarvestStore(const HarvestStore&) = delete;
    HarvestStore& operator=(const HarvestStore&) = delete;

    // Called on the writer's thread with what happened to the file: once
    // when the store cannot be opened or written, again when writing works
    // once more, when a damaged file is moved aside and when a change is set
    // aside. What was said before the handler was set is passed to it at
    // once, on the caller's thread.
    void setNoticeHandler(std::function<void(const StoreNotice&)> handler);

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
    const std::string& path() const { return m_path; }

    // Reading, on the caller's thread (any thread), from a connection of
    // the store's own that one reader at a time uses.
    // The newest run that has ended (closed cleanly, or its process is gone)
    // and is not this copy's, with a list that is not empty.
    std::optional<RunSummary> lastEndedRun();
    // The newest runs that have ended and hold a list, newest first.
    std::vector<RunSummary> endedRuns(int limit);
    // The history, newest first: this copy's run (when it holds a list),
    // the ended runs with a list of links outside any batch, and every batch,
    // at most `limit` rows.
    std::vector<HistoryRow> history(int limit);
    // A run's list as it stood at its end, in order.
    LinkRecords runList(std::int64_t run);
    // The newest batch from `source` that is not done and not running in a
    // live copy (stopped, or its process is gone).
    std::optional<StoredBatch> lastUnfinishedBatch(RunOrigin source);
    // Every such batch, newest first, at most `limit` of them.
    std::vector<StoredBatch> unfinishedBatches(RunOrigin source, std::size_t limit = 1000);
    // The newest batch from `source` kept under `name`, in whatever state;
    // `runningElsewhere` says whether a live copy is running it now.
    std::optional<StoredBatch> namedBatch(RunOrigin source, const std::string& name,
                                          bool* runningElsewhere = nullptr);
    // Every link a batch has appended, in the order they were appended.
    LinkRecords batchList(std::int64_t batch);
    // For each address, whether a run other than this copy's own harvested
    // it before (its host, when `byHost`); nothing when the store cannot be
    // read. A lookup in the store's tables of seen addresses and hosts.
    std::optional<std::vector<bool>> seenBefore(const std::vector<Text>& addresses, bool byHost);

    // Runs `job` on a reader thread of the store's, after the jobs given
    // before it, so that a window stays responsive while the store is read;
    // the job hands its result back to its caller's thread itself. Jobs not
    // started when the store closes are dropped; one under way is finished.
    void readInBackground(std::function<void()> job);

private:
    struct Append {
        PackedRecord record;
        std::int64_t batch = 0;
        std::int32_t pair = 0;
    };
    struct Clear {};
    struct BatchBegin {
        std::int64_t handle; // below zero
        RunOrigin source;
        std::string settings;
        std::vector<StoredPair> pairs;
    };
    struct BatchTakeOver {
        std::int64_t id;
    };
    struct PairUpdate {
        std::int64_t batch;
        std::int32_t index;
        StoredPair pair;
        std::optional<std::int64_t> elapsedMs;
    };
    struct BatchEnd {
        std::int64_t batch;
        BatchState state;
        std::optional<std::int64_t> elapsedMs;
    };
    struct PauseMark {
        bool waiting;
        std::int64_t atMs;
        std::int64_t batch;
        std::int32_t pair;
        Text engine;
        Text keyword;
        std::int32_t page;
    };
    struct PageShown {
        ResultPage page;
        std::int64_t atMs;
        std::int64_t batch;
        std::int32_t pair;
    };
    using Change = std::variant<Append, Clear, BatchBegin, BatchTakeOver, PairUpdate, BatchEnd, PauseMark, PageShown>;

    // The writer's (storewriter.cpp).
    void enqueue(Change change);
    void writerLoop();
    bool openForWriting();
    // Writes what it can of `pending`: on success the queue is empty; a
    // change that can never be written is taken out and reported. Returns
    // how many were taken out; `written` tells whether the rest was.
    std::size_t writePending(std::deque<Change>& pending, bool& written);
    // One transaction for all of `changes`. When one of them failed for good,
    // `setAside` is its index and `why` SQLite's reason.
    bool writeChanges(const std::deque<Change>& changes, std::size_t& setAside, std::string& why);
    bool writeChange(sqlite::Database& db, std::int64_t run, std::int64_t& seq, const Change& change);
    // Copies the committed log into the database file as far as no reader
    // holds it back; a checkpoint that cannot finish now is finished later.
    void checkpoint();
    // A batch handle's stored id, counting rows made in the transaction
    // under way; 0 when it has none.
    std::int64_t storedBatch(std::int64_t batch) const;
    // The batches from `source` that meet `condition` (SQL after "source =
    // ? AND", taking `value` as its one parameter), at most `limit`, with
    // their pairs; one running in a live copy is left out unless
    // `keepLive`. Whether such a one was met. Under the read lock.
    bool readBatches(std::string_view condition, RunOrigin source, std::string_view value, std::size_t limit,
                     bool keepLive, std::vector<StoredBatch>& out);
    void endRun();
    void reportFailure(StoreNotice::Kind kind, const std::string& path, const std::string& reason);

    // The folder's upkeep (storemaintenance.cpp), on the writer's thread.
    void applyRetention();
    void importOldJournals();
    // What the store never took by its close goes to a file beside it
    // (unsaved.cpp), and the next copy imports such files.
    void spillUnwritten(const std::deque<Change>& pending);
    void importUnsaved();
    // Moves a damaged or foreign file aside (with its journal files) and says
    // so; false when it could not be moved.
    bool moveDamagedAside(const std::string& reason);

    void notice(StoreNotice notice);
    void readerLoop();

    // The reads' (storequeries.cpp).
    sqlite::Database* reader();
    // The records of the entries that `condition` (SQL, with ?1 for `id`)
    // picks, in its order; with `afterLastClear`, those after the last clear.
    LinkRecords recordsWhere(std::string_view condition, std::int64_t id, bool afterLastClear);

    const std::string m_folder;
    const std::string m_path;
    const Settings m_settings;
    std::atomic<std::int64_t> m_runId{0};

    mutable std::mutex m_mutex; // guards everything below up to the writer
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<Change> m_queue;
    std::chrono::steady_clock::time_point m_firstQueued;
    std::uint64_t m_queued = 0;   // changes ever queued
    std::uint64_t m_committed = 0; // changes ever committed
    bool m_commitRequested = false;
    bool m_checkpointDue = false; // a page has ended since the last checkpoint
    bool m_stopping = false;
    bool m_started = false;       // the writer has opened the store, or failed to
    bool m_failing = false;       // the last try to write failed
    std::uint64_t m_tries = 0;    // tries to write so far
    std::function<void(const StoreNotice&)> m_noticeHandler;
    std::vector<StoreNotice> m_earlyNotices;
    std::unordered_map<std::int64_t, std::int64_t> m_batchIds; // handle -> stored id

    // The writer's own, touched only on its thread.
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

    std::mutex m_readMutex;
    std::unique_ptr<sqlite::Database> m_reader;
    std::int64_t m_readerVersion = 0; // the schema of the store the reader has open

    // Jobs for the reader thread, started with the first.
    std::mutex m_jobsMutex;
    std::condition_variable m_jobsWake;
    std::deque<std::function<void()>> m_jobs;
    bool m_jobsStopping = false;
    std::thread m_readerThread;

    std::thread m_writer;
};

} // namespace gleaner
