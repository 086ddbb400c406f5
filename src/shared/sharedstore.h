#pragma once

// A batch shared by workers on several machines through one PostgreSQL
// database: the batch by its name, its pairs as a queue that hands each pair
// to one worker at a time under a lease, and every worker's records, each
// page's once. One SharedStore is one connection; a thread that writes holds
// its own.

#include "batch/batch.h"
#include "batch/runend.h"
#include "harvest/record.h"
#include "shared/pq.h"
#include "shared/sharedschema.h"
#include "store/states.h"
#include "support/engineindex.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gleaner {

struct SharedStoreError {
    enum class Kind {
        None,
        BadAddress,   // the URI cannot be read
        Unreachable,  // no server answered, or the connection broke
        Refused,      // the server refused the login or the database
        NewerSchema,  // the database was made by a newer program
        Conflict,     // a batch of that name holds other content
        NoBatch,      // no batch of that name
        Failed,       // the server refused a statement
        BadFile,      // a file to read is no regular file, or too large
    };
    Kind kind = Kind::None;
    std::string message; // English, never with the password

    bool failed() const { return kind != Kind::None; }
    // How the command line ends for it: bad arguments for what the user
    // must correct (the address, the login, the batch's name or content,
    // the program's version), the output for what may pass on a later try.
    RunEnd runEnd() const;
    int exitStatus() const { return gleaner::exitStatus(runEnd()); }
};

// A pair as the shared store holds it.
struct SharedPair {
    std::int32_t index = 0; // its place in the batch's order
    BatchPair pair;
    std::int64_t worker = 0; // the worker holding or last holding it; 0 for none
};

// What the store did with one harvested page.
struct PageWritten {
    std::int64_t stored = 0; // records new to the store (a page written twice stores none)
    bool leaseHeld = false;  // false when another worker holds the pair by now
};

// How many pairs stand in each state.
struct PairTally {
    std::array<std::int64_t, 7> byState{}; // indexed by PairState
    std::int64_t count(PairState state) const { return byState[static_cast<std::size_t>(state)]; }
    void add(PairState state, std::int64_t n) { byState[static_cast<std::size_t>(state)] += n; }
    std::int64_t total() const;
};

// A batch in the shared store, for a list of them.
struct SharedBatchInfo {
    std::int64_t id = 0;
    std::string name;           // as the store holds it (UTF-8)
    std::int64_t createdMs = 0; // milliseconds since the epoch
    PairTally pairs;
    std::int64_t records = 0; // records stored, from every worker
};

// One engine's share of a batch.
struct SharedEngineProgress {
    EngineIndex engine = 0;
    PairTally pairs;
    std::int64_t pagesDone = 0; // over its pairs
    std::int64_t links = 0;     // records its pairs stored
};

// One worker's share of a batch.
struct SharedWorkerProgress {
    std::int64_t id = 0;
    std::string name;            // host and process, as it registered (UTF-8)
    std::int64_t holding = 0;    // pairs it holds now under a lease that has not run out
    std::int64_t done = 0;       // pairs it ended done
    std::int64_t pages = 0;      // pages whose records it stored first
    std::int64_t lastSeenMs = 0; // its last word to the store, milliseconds since the epoch
};

// What a batch still has open, for a worker's estimate of the time left.
struct SharedRemaining {
    std::vector<std::pair<EngineIndex, std::int32_t>> openPairs; // each one's engine and pages done
    std::int32_t workers = 0; // that held one of its pairs and were heard from lately
};

struct SharedBatchProgress {
    std::vector<SharedEngineProgress> engines; // by engine index, engines with pairs only
    std::vector<SharedWorkerProgress> workers; // in the order they registered
};

class SharedStore final {
public:
    SharedStore(SharedStore&&) noexcept = default;
    SharedStore& operator=(SharedStore&&) noexcept = default;
    SharedStore(const SharedStore&) = delete;
    SharedStore& operator=(const SharedStore&) = delete;

    // Connects and brings the schema up to date (creating it in an empty
    // database); refuses a database of a newer schema.
    static std::optional<SharedStore> open(const std::string& uri, SharedStoreError& error);

    // "host:port/database as user", for messages.
    const std::string& where() const { return m_where; }
    bool connected() const { return m_db.healthy(); }

    enum class Definition { Created, Existing };
    // Puts the batch under `name` with its pairs, or finds it there. A batch
    // of that name with the same keywords, engines, pages and options is
    // taken as it is (its pauses and the rest stay the first definition's);
    // one with other content is refused (Conflict). The batch's id.
    std::optional<std::int64_t> defineBatch(const std::string& name, const BatchSettings& settings,
                                            Definition* definition, SharedStoreError& error);
    // The batch of that name (NoBatch when there is none) and its settings.
    std::optional<std::pair<std::int64_t, BatchSettings>> findBatch(const std::string& name, SharedStoreError& error);

    // A worker taking part, named for people (host and process); its id.
    std::optional<std::int64_t> registerWorker(const std::string& name, SharedStoreError& error);

    // Hands the worker the first pair in the batch's order that no one holds:
    // one waiting, one whose holder's lease ran out, or one blocked by
    // verification for another worker; never a pair of an engine in `busy`.
    // It goes on from its first unfinished page (pagesDone is kept). A pair
    // that has all the pages its batch asks for is closed as done instead,
    // never handed out. Nothing, without an error, when no pair is left to
    // take.
    std::optional<SharedPair> claimPair(std::int64_t batch, std::int64_t worker, const std::vector<EngineIndex>& busy,
                                        std::chrono::milliseconds lease, SharedStoreError& error);
    // Extends the worker's lease on the pair; false (without an error) when
    // the worker no longer holds it.
    bool renewLease(std::int64_t batch, std::int32_t pair, std::int64_t worker, std::chrono::milliseconds lease,
                    SharedStoreError& error);
    // Stores a page's records and the pair's progress (pages done up to
    // `page`, links counted) in one transaction, renewing the lease. The
    // records are kept whoever holds the pair by then: a page is the same
    // page whoever harvested it, and is stored once.
    std::optional<PageWritten> recordPage(std::int64_t batch, std::int32_t pair, std::int64_t worker,
                                          std::int32_t page, const LinkRecords& records,
                                          std::chrono::milliseconds lease, SharedStoreError& error);
    // Ends the worker's pair: Done, Failed (with the reason) or Blocked (with
    // the reason; the pair is then left to other workers). False (without an
    // error) when the worker no longer holds it.
    bool endPair(std::int64_t batch, std::int32_t pair, std::int64_t worker, PairState state, const Text& reason,
                 SharedStoreError& error);
    // Gives the pair back, waiting, its progress kept (a worker that stops).
    bool releasePair(std::int64_t batch, std::int32_t pair, std::int64_t worker, SharedStoreError& error);

    // The batch's pairs in its order.
    std::optional<std::vector<SharedPair>> pairs(std::int64_t batch, SharedStoreError& error);

    // Hands the batch's records, from every worker, to `sink` in the batch's
    // order (keyword, engine, page, rank), up to `chunk` at a time, never all
    // at once. A de-duplicating batch gives each link once, at its first
    // place. False when the sink stopped it or the store failed (`error` set).
    bool exportRecords(std::int64_t batch, const std::function<bool(const LinkRecords&)>& sink,
                       SharedStoreError& error, std::int32_t chunk = 10000);

    // Every batch in the store, newest first.
    std::optional<std::vector<SharedBatchInfo>> batches(SharedStoreError& error);
    // The batch's progress per engine and per worker: every worker that
    // holds or held one of its pairs or stored one of its pages.
    std::optional<SharedBatchProgress> progress(std::int64_t batch, SharedStoreError& error);

    // The batch's pairs not done or failed, and its workers heard from
    // within `lately`.
    std::optional<SharedRemaining> remaining(std::int64_t batch, std::chrono::milliseconds lately,
                                             SharedStoreError& error);

    pq::Connection& connection() { return m_db; }

private:
    SharedStore(pq::Connection db, std::string where) : m_db(std::move(db)), m_where(std::move(where)) {}
    bool fail(const pq::Error& pqError, SharedStoreError& error) const;
    // The pages each pair of the batch asks for (0: to the last page).
    std::optional<std::int32_t> pageLimit(std::int64_t batch, SharedStoreError& error);
    pq::Connection m_db;
    std::string m_where;
    std::map<std::int64_t, std::int32_t> m_pageLimits;
};

} // namespace gleaner
