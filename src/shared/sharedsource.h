#pragma once

// A worker's pairs from a batch shared through the shared store: each lane
// claims its engine's next pair under a lease, each page's records are
// written as the page ends, each pair's end is written when it ends, and a
// stop gives the pairs under way back. The store's calls wait on the
// network, so they run on a writer thread of this source's own, with a
// connection of its own; the answers come back through `post` to the
// thread the runner runs on.
//
// The database may go away: the pages not yet written are kept in memory,
// in the order they came, and the writer connects again after a wait that
// doubles each time. Once it answers, they are written and that is said.
// After `offlineLimit` without an answer the source gives up: every record
// not written goes to a JSON Lines file (importSpilled adds it to the store
// later), and `lost` is told of it.

#include "batch/pairsource.h"
#include "harvest/record.h"
#include "shared/sharedstore.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace gleaner {

struct SharedSourceSettings {
    std::string uri;
    std::string batchName;
    std::int64_t batch = 0;
    std::int64_t worker = 0;
    // The engines the batch runs: a lane of one engine claims no pair of
    // the others.
    std::vector<EngineIndex> engines;
    std::chrono::milliseconds lease{30'000};
    std::chrono::milliseconds renewEvery{10'000};
    std::chrono::milliseconds offlineLimit{10 * 60'000};
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds longestRetry{30'000};
    std::chrono::milliseconds remainingEvery{30'000};
    // Where the file of the records not written goes.
    std::string spillFolder = ".";
};

// How the source's work ended.
struct SharedSourceEnd {
    bool lost = false;            // records could not be written: they are in `spillPath`
    std::string spillPath;
    std::int64_t spilledRecords = 0;
    std::string error;            // why, in English, never with the password
};

class SharedPairSource final : public PairSource {
public:
    // Runs `call` on the runner's thread; called from the writer thread.
    using Post = std::function<void(std::function<void()> call)>;
    // The records of a pair's page just collected, read on the runner's thread.
    using PageRecords = std::function<LinkRecords(std::size_t index, std::int32_t page)>;
    // A line for standard error, on the writer thread.
    using Say = std::function<void(const std::string& line)>;

    SharedPairSource(SharedSourceSettings settings, Post post, PageRecords records, Say say);
    // Waits for the writer: what is still queued is given up to the spill
    // file, as at the limit.
    ~SharedPairSource() override;
    SharedPairSource(const SharedPairSource&) = delete;
    SharedPairSource& operator=(const SharedPairSource&) = delete;

    void next(std::optional<EngineIndex> engine, std::function<void(std::optional<PairClaim>)> answer) override;
    void pageDone(std::size_t index, const BatchPair& pair, std::int32_t page) override;
    void ended(std::size_t index, const BatchPair& pair) override;
    void released(std::size_t index, const BatchPair& pair) override;

    // Once everything handed over has been written (or given up to the
    // file), `done` hears how it ended, on the runner's thread; the writer
    // then ends.
    void finish(std::function<void(const SharedSourceEnd&)> done);
    // Told (on the runner's thread) when the database stayed away past the
    // limit, or refused a page: the worker must stop. Set before the first
    // call.
    std::function<void(const SharedSourceEnd&)> lost;
    // Told (on the runner's thread) what the whole batch still has open, at
    // a worker's first pair and then at most every `remainingEvery`, after
    // a page: for the estimate of the time left. Set before the first call.
    std::function<void(const SharedRemaining&)> remaining;

private:
    struct Job {
        enum class Kind { Claim, Page, End, Release } kind = Kind::Claim;
        std::optional<EngineIndex> engine;
        std::function<void(std::optional<PairClaim>)> answer;
        std::int32_t pair = 0;
        std::int32_t page = 0;
        LinkRecords records;
        PairState state = PairState::Done;
        Text reason;
    };
    enum class Outcome { Done, Retry, Refused };

    void push(Job job);
    void work();
    bool connect();
    Outcome run(Job& job);
    void renew();
    // Reads what the batch has open, when it is time to, and tells it.
    void tellRemaining();
    // Everything queued is given up: its records go to the spill file.
    void giveUp(const std::string& why);
    std::string spill(const std::vector<const Job*>& pages, std::int64_t& records, std::string& why);

    const SharedSourceSettings m_settings;
    const Post m_post;
    const PageRecords m_records;
    const Say m_say;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_finishing = false;
    bool m_quit = false;
    std::function<void(const SharedSourceEnd&)> m_done;

    // The writer thread's own.
    std::optional<SharedStore> m_store;
    std::set<std::int32_t> m_held;
    std::chrono::steady_clock::time_point m_downSince{};
    bool m_down = false;
    std::int64_t m_writtenWhileDown = 0;
    std::chrono::milliseconds m_retry{0};
    std::chrono::steady_clock::time_point m_nextRenew{};
    std::chrono::steady_clock::time_point m_nextRemaining{};
    std::vector<Job> m_refused; // pages the store refused: spilled at the end
    SharedSourceEnd m_end;
    std::thread m_thread;
};

// Spill files larger than this are refused unread.
inline constexpr std::size_t kMaxSpillFileBytes = std::size_t{256} << 20;

// Adds the records of a spill file to the store's batch of its name; pages
// already there are stored once. The records new to the store.
std::optional<std::int64_t> importSpilled(SharedStore& store, const std::string& path, SharedStoreError& error);

} // namespace gleaner
