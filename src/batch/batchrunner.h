#pragma once

// Runs a batch on harvest sessions: each engine's pairs in a session of its
// own, the engines at once (or, one at a time, every pair on one session in
// the listed order), each pair a search followed by the one-click harvest of
// its pages, with the same Collect, list, records and captcha waits as a
// harvest by hand. The runner is not a loop of its own: it hooks into each
// session's one-click chain (the page limit and the pause before each page,
// verification, the end of a run) and waits on the sessions' timers, so it
// never nests one pair inside another.
//
// A pair's states (PairState) move only here:
//   Waiting -> Collecting                at its search
//   Collecting <-> AwaitingVerification  while a verification page is shown
//   Collecting -> Done                   at its last page or its page limit
//   Collecting -> Failed                 its page fails to load or does not
//                                        load in time, or its first page
//                                        holds no result link
//   Collecting/Awaiting -> Stopped       the batch is stopped
//   Waiting/Awaiting -> Blocked          its engine asked for verification
//                                        longer than the batch waits
//
// A verification page parks its engine alone: the page is asked for again
// after a delay that doubles each time, and an engine parked too long in all
// gives up its unfinished pairs, which a continue takes up again.
//
// With a pool of proxies each address has a lane for each engine. An
// address that meets a verification page (or status 403 or 429) rests for
// that engine, for a delay that doubles as a parked engine's does, and the
// page goes at once to a lane of the engine on another address, at the same
// page; the engine parks only when every address rests for it. A page that
// fails to load goes to an address it has not failed on; an address that
// fails kFailuresToRetire pages in a row is retired, and the batch stops
// once every address is.

#include "batch/addresspool.h"
#include "batch/batch.h"
#include "batch/pageclock.h"
#include "batch/pairsource.h"
#include "batch/verificationpark.h"
#include "harvest/runhost.h"
#include "search/runhooks.h"
#include "store/harveststore.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

namespace gleaner {

class HarvestStore;

// A session an engine's pairs run on, beside the runner's own: its harvest
// state, its waits, and how the links it appends are tagged with their batch
// and pair in the store.
struct LaneSession {
    HarvestState* state = nullptr;
    RunHost* host = nullptr;
    std::function<void(std::int64_t batch, std::int32_t pair)> tag;
    // Leaves whatever the session's run waits on, at once: its pair goes on
    // elsewhere. None: the run is only ended.
    std::function<void()> abandon;
};

// The steps of a lane, the session a batch's pairs run on, one at a time.
// A lane moves only through moveLane, along these edges:
//   Idle    -> Asking              the source is asked for its next pair
//   Asking  -> Idle                the pair given was blocked at once, or
//                                  had every page its batch asks for
//   Asking  -> Pausing | Running   a pair is given (its first, no pause)
//   Pausing -> Running             the pause is over: the pair's search
//   Running <-> Parked             a verification page, and its answer
//   Running | Parked -> Idle       the pair ends, or goes to another address
//   Running | Parked -> Resting    its address rests for its engine; the
//                                  pair goes on on another address
//   Resting -> Idle                the rest is over
//   Asking  -> Standby             no pair now, but the engine's other lanes
//                                  hold some that may come back
//   Standby -> Idle                a pair came back
//   any     -> Done                no pair left, its engine gave up, its
//                                  address was retired, or the batch ended
enum class LaneStep { Idle, Asking, Pausing, Running, Parked, Resting, Standby, Done };

// Whether a lane may move from `from` to `to`.
bool laneMoveAllowed(LaneStep from, LaneStep to);
// Whether a pair may move from `from` to `to` while its batch runs: the
// moves the state list at the top of this file names, a pair handed out
// again by a source (back to waiting), and staying where it is.
bool pairMoveAllowed(PairState from, PairState to);

// What a lane runs on, and which pairs it takes: adding a lane is adding
// one of these.
struct LaneSpec {
    std::optional<EngineIndex> engine; // none: every engine's pairs, in order
    std::size_t address = 0;           // its place in the pool; 0 without one
    LaneSession session;
};

// The addresses a batch's pages go out through, when its driver has a pool
// of proxies.
struct PoolPlan {
    // How messages name each address (host and port, never a password);
    // none: no pool, the program's own connection as it stands.
    std::vector<std::string> names;
    // One address, the program's own browser's: its lanes are the runner's
    // own session and those of laneSession. Otherwise every lane is asked
    // of poolSession.
    bool ownBrowser = false;
};

// Where an engine (or, one at a time, the whole batch) stands.
enum class LaneState {
    Running,      // a page under way or its pause
    Verification, // parked at a verification page
    Retrying,     // parked, the page asked for again at least once
    GaveUp,       // parked too long: its unfinished pairs are blocked
    Finished,     // nothing left to run
    Resting,      // its address rests for the engine; the engine goes on elsewhere
    Retired,      // its address was retired
};

struct LaneView {
    std::optional<EngineIndex> engine; // none: every engine, one at a time
    std::size_t lane = 0;
    std::size_t address = 0;           // in the pool; 0 without one
    LaneState state = LaneState::Running;
    std::ptrdiff_t current = -1;       // its pair under way
    std::int64_t nextRetryInMs = 0;    // while parked or resting: until the page is asked for again
    std::int64_t giveUpInMs = 0;       // while parked: until it gives up, unless the page lets it through
};

// An address of the pool as it stands.
struct AddressView {
    AddressFigures figures;
    bool resting = false;      // for at least one engine
    std::int64_t restLeftMs = 0; // the longest rest left
};

// How long an engine's verification page is waited on: asked for again after
// `firstRetryMs`, each wait after twice as long up to `longestRetryMs`; after
// `giveUpMs` parked in all, the engine gives up its unfinished pairs.
struct VerificationPolicy {
    std::int64_t firstRetryMs = 60'000;
    std::int64_t longestRetryMs = 30 * 60'000;
    std::int64_t giveUpMs = 3'600'000;
};

// What the runner needs of its surroundings beyond the window.
class BatchHost {
public:
    virtual ~BatchHost() = default;
    // A pair waits at a verification page for a person to answer it.
    virtual void verificationNeeded(std::size_t index, const BatchPair& pair) = 0;
    // The engine of a parked pair asks for its page again; the next time is
    // `nextRetryMs` later.
    virtual void verificationRetried(std::size_t index, std::int64_t nextRetryMs)
    {
        (void)index;
        (void)nextRetryMs;
    }
    // An engine was parked too long: its unfinished pairs are blocked.
    virtual void engineGaveUp(EngineIndex engine, std::size_t blockedPairs)
    {
        (void)engine;
        (void)blockedPairs;
    }
    // A session of its own for `engine`'s pairs, lane number `lane` (1 and
    // up: lane 0 is the runner's own session); nothing when the driver has
    // none, and the batch then runs its pairs one after another. Asked at
    // each start; the sessions stay the driver's.
    virtual std::optional<LaneSession> laneSession(EngineIndex engine, std::size_t lane)
    {
        (void)engine;
        (void)lane;
        return std::nullopt;
    }
    // The pool the batch's pages go out through, asked at each start; none
    // by default.
    virtual PoolPlan pool() { return {}; }
    // The session of lane number `lane` for `engine`'s pairs (every
    // engine's: none) on pool address `address`, each address's browser of
    // its own. Nothing when the driver has none: the batch cannot start.
    virtual std::optional<LaneSession> poolSession(std::optional<EngineIndex> engine, std::size_t address,
                                                   std::size_t lane)
    {
        (void)engine;
        (void)address;
        (void)lane;
        return std::nullopt;
    }
    // A pool address rests for `engine` `restMs` from now: it met a
    // verification page, or status `httpStatus` (0 for a page).
    virtual void addressRested(std::size_t address, EngineIndex engine, std::int64_t restMs, int httpStatus)
    {
        (void)address;
        (void)engine;
        (void)restMs;
        (void)httpStatus;
    }
    // A pool address's rest for `engine` is over: its time is up, or
    // (`answered`) a person answered the verification page it met.
    virtual void addressRestEnded(std::size_t address, EngineIndex engine, bool answered)
    {
        (void)address;
        (void)engine;
        (void)answered;
    }
    // A pool address was retired: it takes no page any more.
    virtual void addressRetired(std::size_t address, const Text& reason)
    {
        (void)address;
        (void)reason;
    }
    // Something the queue or the progress shows has changed.
    virtual void batchChanged() = 0;
    // A page of a pair has been collected: `links` appended from it.
    virtual void pageDone(std::size_t pair, std::int32_t page, std::int32_t links) = 0;
    // The batch has ended: every pair has run, or it was stopped.
    virtual void batchEnded() = 0;
    // The options the batch's Collect must read while it runs (its own,
    // kept with it), and nothing once it has ended: the driver's own again.
    virtual void useOptions(const std::optional<HarvestOptions>& options) { (void)options; }
};

class BatchRunner final {
public:
    // How long a result page may take to load before its pair fails.
    static constexpr std::int64_t kLoadLimitMs = 60000;
    // Pages of every engine left failing to load this many times in a row,
    // all for the same reason, stop the batch: the network or the proxy is
    // down, and each further pair would fail the same way.
    static constexpr int kLoadFailuresToStop = 3;

    BatchRunner(HarvestState& state, RunHost& window, BatchHost& host, HarvestStore* store);
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Starts a new batch; `source` tells which kind of batch it is when it
    // is continued. Nothing when it has no pair.
    bool start(const BatchSettings& settings, RunOrigin source);
    // Continues a stored batch: its list comes back (through the
    // de-duplicate option), and each unfinished pair goes on at its first
    // unfinished page; the results of that page already in the list are not
    // appended again.
    bool resume(const StoredBatch& batch);

    // Holds the batch before its next page, and lets it go on.
    void pause();
    void proceed();
    // Ends the batch: the pairs under way are marked stopped, the others wait.
    void stop();

    // The browser of lane `lane` finished loading a page, or failed to
    // (`reason` in its words): a page of the pair under way there that fails
    // fails its pair at once.
    // `httpStatus`: the error status the server answered with, 0 for none.
    void pageLoaded(std::size_t lane = 0);
    void pageLoadFailed(const Text& reason, std::size_t lane = 0, int httpStatus = 0);
    // A pool address can take no more pages (its browser went away):
    // retired at once, its pairs under way going on elsewhere.
    void retireAddress(std::size_t address, const Text& reason);
    // Why the batch stopped of itself: the reason every engine's pages
    // failed to load with; empty when it was not stopped that way.
    const Text& stopReason() const { return m_stopReason; }

    bool active() const { return m_active; }
    bool paused() const { return m_paused; }
    const std::vector<BatchPair>& pairs() const { return m_pairs; }
    const BatchSettings& settings() const { return m_settings; }
    // A pair under way (the first lane's that has one); -1 when none is.
    std::ptrdiff_t current() const;
    // Each lane as it stands: one per engine side by side (for each pool
    // address), one in all one at a time; none after the end.
    std::vector<LaneView> lanes() const;
    // Each pool address as it stands, in the pool's order; none without a
    // pool. Its figures stay after the end.
    std::vector<AddressView> addresses() const;
    // The pool address of the lane that holds `pair` now; nothing when none
    // does, or without a pool.
    std::optional<std::size_t> addressOf(std::size_t pair) const;
    std::int64_t batchId() const { return m_batchId; }
    std::int64_t totalLinks() const;
    // The time the batch has run, over every run of it (a continued batch
    // goes on from the time stored with it); it stands still once it ends.
    std::int64_t elapsedMs() const;
    // An estimate of the time the batch still takes: the pages still to do,
    // each at its engine's measured time per page (the mean over the engines
    // measured, for one not yet measured) and the mean pause; side by side,
    // the longest of the engines' times. With no page limit a pair's pages
    // are not known: each pair left counts the pages the pairs done so far
    // had on average (one at least), and the estimate is a lower bound
    // (`atLeast`). An engine parked at a verification page adds the time
    // until it asks for the page again. Nothing before a page has been
    // measured or once the batch has ended.
    struct TimeLeft {
        std::int64_t ms = 0;
        bool atLeast = false;
    };
    std::optional<TimeLeft> timeLeft() const;
    // A batch has run here and ended before all its pairs were done (it was
    // stopped, or engines gave up): it can be continued.
    bool unfinished() const;
    // How many pairs are in this state.
    std::size_t countIn(PairState state) const;

    // Seams for tests: the clock (milliseconds, steady), the pause's random
    // draw in [0, 1), and the page-load limit.
    void setClock(std::function<std::int64_t()> nowMs) { m_now = std::move(nowMs); }
    void setRandom(std::function<double()> draw) { m_random = std::move(draw); }
    void setLoadLimitMs(std::int64_t limit) { m_loadLimitMs = limit; }
    void setVerificationPolicy(const VerificationPolicy& policy) { m_verification = policy; }
    const VerificationPolicy& verificationPolicy() const { return m_verification; }

    // A batch shared with other workers: the pairs the whole batch still has
    // open (each one's engine and pages done) and how many workers took part
    // lately, this one among them. The time left then counts those pairs,
    // shared among the workers, instead of this runner's own.
    struct SharedOutlook {
        std::vector<std::pair<EngineIndex, std::int32_t>> openPairs;
        std::int32_t workers = 1;
    };
    void setSharedOutlook(std::optional<SharedOutlook> outlook) { m_outlook = std::move(outlook); }

    // Where the lanes get their pairs from, for the batches started after;
    // nothing (the default): the batch's own list, in its order. The
    // source is the caller's and outlives the batch.
    void setPairSource(PairSource* source) { m_source = source; }

private:
    struct Lane;
    // What a lane's session tells the runner through its run's hooks.
    void beforePageTurn(Lane& lane, std::function<void(bool turn)> turn);
    void runEnded(Lane& lane);
    void verificationWait(Lane& lane, bool waiting);
    void pageCollected(Lane& lane, std::int32_t found, std::int32_t appended);

    void begin();
    // The lanes the batch runs on: one per engine with a pair to run, when
    // the driver has sessions for them, or the runner's own alone; with a
    // pool, those for each address.
    std::vector<LaneSpec> laneSpecs();
    std::vector<LaneSpec> poolLaneSpecs(const std::vector<std::optional<EngineIndex>>& groups);
    void makeLanes();
    // The one place a lane's step and a pair's state are written.
    void moveLane(Lane& lane, LaneStep to);
    void movePair(std::size_t index, PairState to);
    Lane* laneOfPair(std::size_t pair);
    bool laneTakes(const Lane& lane, const BatchPair& pair) const;
    // Asks the source for the lane's next pair and starts it, or ends the
    // lane; from the event loop, never inside the run that ended the pair
    // before.
    void startNextSoon(Lane& lane);
    void startNext(Lane& lane);
    void claimed(Lane& lane, std::optional<PairClaim> claim);
    void startPair(Lane& lane, std::size_t index);
    PairSource& source();
    // Fails the lane's pair when its page has not loaded `m_loadLimitMs`
    // from now.
    void armLoadLimit(Lane& lane);
    void endPair(Lane& lane, PairState state, Text reason = {});

    // The pool. Lanes of one group take the same pairs (one engine's, or
    // every engine's one at a time).
    bool pooled() const { return !m_pool.empty(); }
    std::vector<Lane*> group(const Lane& lane) const;
    // Whether another lane of the group can take the lane's pair: its
    // address is not retired and the pair's page has not failed there; with
    // `freeNow`, and it does not rest for the engine either.
    bool anotherTakes(const Lane& lane, bool freeNow) const;
    // The lane's pair goes to the group's queue, to go on at its page on
    // another lane; the lane rests (`rest`), or takes its next pair.
    // From the event loop: the lane's run may be in the middle of a step.
    void moveOffSoon(Lane& lane, bool rest);
    void moveOff(Lane& lane, bool rest);
    // A verification page, or status 403 or 429, met by a pool lane.
    void blockedAt(Lane& lane, int httpStatus);
    // The lane's page failed to load (`pairReason` for its pair, `reason`
    // in the browser's words): on another address, or the pair fails.
    void failedAt(Lane& lane, const Text& pairReason, const Text& reason);
    // The address takes no more pages; every address retired stops the batch.
    void retire(std::size_t address, const Text& reason, const Text& stopReason);
    void finishIfAllDone();
    // The lane's address rests for its engine: the next delay, doubled from
    // the last one as a parked engine's is; and the rest's end.
    std::int64_t nextRestDelay(Lane& lane);
    void beginRest(Lane& lane, std::int64_t delayMs);
    void restOver(Lane& lane, std::uint64_t token);
    // A page loaded while the lane rests for a verification page: when it
    // asks for nothing any more, a person has answered, and the rest ends.
    void checkAnswered(Lane& lane);
    // Resting -> Idle, the rest over (`answered`: by a person's answer).
    void leaveRest(Lane& lane, bool answered);
    void armRestTimer(Lane& lane);
    void endRest(Lane& lane);
    // Pairs parked on the group's lanes go to its queue: one lane is free.
    void releaseParked(const Lane& free);
    // The first pair of the group's queue that the lane may take.
    std::optional<std::size_t> takeQueued(Lane& lane);
    // The lane found no pair: it waits for one coming back, or is done.
    void noPairFor(Lane& lane);
    // Lanes waiting for pairs coming back: asking again.
    void wakeGroup(const Lane& lane);
    // Queued pairs no lane can take any more fail.
    void failStranded();
    void saveAddress(std::size_t address);
    // Every lane has run out of pairs: the batch ends.
    void laneDone(Lane& lane);
    void finish();
    // The page under way has come to its end: its time counts for its engine.
    void notePageTime(Lane& lane);
    // Whether `failed`, and every engine with a pair still to run, have
    // failed to load their pages `kLoadFailuresToStop` times in a row for
    // `reason`.
    bool networkDown(EngineIndex failed, const Text& reason) const;
    // The wait before a result page: the pause drawn from the settings, and
    // while the batch is held, until it goes on. Then `go`, unless the batch
    // was stopped meanwhile: then `stopped`.
    void pauseBeforePage(Lane& lane, std::function<void()> go, std::function<void()> stopped);
    // Verification: parking the lane's pair at its page, asking for the page
    // again, and giving up.
    void park(Lane& lane, std::int64_t firstRetryMs);
    void armVerificationTimers(Lane& lane);
    void retryVerification(Lane& lane);
    void giveUp(Lane& lane);
    // The lane's verification wait is over (answered, or its pair ended):
    // its time counts for its engine, and its timers are void.
    void unpark(Lane& lane);
    void save(std::size_t index);
    StoredPair stored(const BatchPair& pair) const;
    std::int32_t pauseLowSeconds() const;
    std::int32_t pauseHighSeconds() const;

    HarvestState& m_state;
    RunHost& m_window;
    BatchHost& m_host;
    HarvestStore* m_store;

    BatchSettings m_settings;
    std::vector<BatchPair> m_pairs;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::int64_t m_batchId = 0;
    bool m_active = false;
    bool m_paused = false;
    bool m_stopRequested = false;
    std::uint64_t m_epoch = 0;        // moves on at each start and stop: older waits are void
    std::int64_t m_startedMs = 0;
    std::int64_t m_endedMs = 0;        // when this run of it ended
    std::int64_t m_elapsedBeforeMs = 0; // the time a continued batch had run before
    // By engine: the reason its pages last failed to load, and how many
    // times in a row they failed for it.
    std::map<EngineIndex, std::pair<Text, int>> m_loadFailures;
    Text m_stopReason;
    // By engine: the time its pages took, from the start of loading to the
    // run asking for the next one, and how many; pages that waited on a
    // verification are left out.
    std::map<EngineIndex, std::pair<std::int64_t, std::int32_t>> m_pageTimes;
    std::int64_t m_loadLimitMs = kLoadLimitMs;
    VerificationPolicy m_verification;
    // By engine: the time it has been parked at verification pages in all,
    // and since when it is parked now (lanes of a pool park together).
    std::map<EngineIndex, std::int64_t> m_parkedMs;
    std::map<EngineIndex, std::pair<int, std::int64_t>> m_parkedNow; // lanes parked, since
    // The pool, and by lane group the pairs moved off an address waiting
    // for a lane, in the batch's order; by pair, the addresses its page
    // failed to load on.
    AddressPool m_pool;
    bool m_poolInLanes = false;
    std::map<std::optional<EngineIndex>, std::set<std::size_t>> m_queued;
    std::map<std::size_t, std::set<std::size_t>> m_failedOn;
    // By engine: it gave up in this run, and why (its pairs' reason).
    std::map<EngineIndex, Text> m_gaveUp;
    // For resumed batches: (pair, page) -> ranks already in the list.
    std::map<std::pair<std::size_t, std::int32_t>, std::set<std::int32_t>> m_keptByPage;
    std::optional<SharedOutlook> m_outlook;
    PairSource* m_source = nullptr;             // the caller's; none: m_localSource
    std::unique_ptr<LocalPairSource> m_localSource; // over m_pairs, made at each start
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true); // gone with the runner

    std::function<std::int64_t()> m_now;
    std::function<double()> m_random;
    std::mt19937_64 m_engine{std::random_device{}()};
};

} // namespace gleaner
