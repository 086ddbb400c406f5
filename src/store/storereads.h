#pragma once

// The store's reads: the history, a run's or a batch's list, the batches to
// continue and whether a link was seen before. Safe from any thread, one at
// a time, on a read-only connection of their own that is never in the
// writer's way (WAL); and a reader thread for callers that must not wait.

#include "harvest/record.h"
#include "store/storedbatch.h"
#include "store/storesettings.h"
#include "support/text.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace gleaner {

namespace sqlite {
class Database;
}

class StoreWriter;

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

class StoreReads final {
public:
    // Reads the store at `path` once `writer` has opened it; this copy's run
    // is the writer's.
    StoreReads(std::string path, StoreSettings settings, const StoreWriter& writer);
    // close().
    ~StoreReads();
    // The reader thread's jobs not started are dropped; one under way is
    // finished. After it no job is taken.
    void close();
    StoreReads(const StoreReads&) = delete;
    StoreReads& operator=(const StoreReads&) = delete;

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
    // The batch of that id, from the window or the command line, in
    // whatever state; `runningElsewhere` as for namedBatch.
    std::optional<StoredBatch> batchById(std::int64_t id, bool* runningElsewhere = nullptr);
    // Every batch the store keeps, from the window and the command line,
    // oldest first, without their pairs.
    std::vector<BatchListing> batchListing();
    // Every link a batch has appended, in the order they were appended.
    LinkRecords batchList(std::int64_t batch);
    // For each address, whether a run other than this copy's own harvested
    // it before (its host, when `byHost`); nothing when the store cannot be
    // read. A lookup in the store's tables of seen addresses and hosts.
    std::optional<std::vector<bool>> seenBefore(const std::vector<Text>& addresses, bool byHost);

    // Runs `job` on the reader thread, after the jobs given before it, so
    // that a window stays responsive while the store is read; the job hands
    // its result back to its caller's thread itself.
    void readInBackground(std::function<void()> job);

private:
    sqlite::Database* reader();
    // The batches from `source` that meet `condition` (SQL after "source =
    // ? AND", taking `value` as its one parameter), at most `limit`, with
    // their pairs; one running in a live copy is left out unless
    // `keepLive`. Whether such a one was met. Under the read lock.
    bool readBatches(std::string_view condition, RunOrigin source, std::string_view value, std::size_t limit,
                     bool keepLive, std::vector<StoredBatch>& out);
    // The records of the entries that `condition` (SQL, with ?1 for `id`)
    // picks, in its order; with `afterLastClear`, those after the last clear.
    LinkRecords recordsWhere(std::string_view condition, std::int64_t id, bool afterLastClear);
    void readerLoop();

    const std::string m_path;
    const StoreSettings m_settings;
    const StoreWriter& m_writer;

    std::mutex m_readMutex;
    std::unique_ptr<sqlite::Database> m_reader;
    std::int64_t m_readerVersion = 0; // the schema of the store the reader has open

    // Jobs for the reader thread, started with the first.
    std::mutex m_jobsMutex;
    std::condition_variable m_jobsWake;
    std::deque<std::function<void()>> m_jobs;
    bool m_jobsStopping = false;
    std::thread m_readerThread;
};

} // namespace gleaner
