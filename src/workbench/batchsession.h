#pragma once

#include "batch/batchrunner.h"
#include "store/harvestfilter.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gleaner {

class HarvestSession;
class LaneProcess;
class SessionPage;

// A batch on harvest sessions: the runner with the main session's state,
// list, waits and store, and (engines side by side) a session of its own
// for each further engine, made the first time it is needed and kept. The
// sessions' loads are told to the runner; what happens is said as Qt signals
// for whoever shows it (the main and batch windows, or the command line's
// progress lines).
//
// With a pool of proxies, each address has a lane: a copy of the program
// with a browser of its own (LaneProcess), and a session on it for each
// engine, all appending to the main session's list. Without one, a proxy
// the program's own browser goes through is a pool of one.
class BatchSession final : public QObject, public BatchHost {
    Q_OBJECT
public:
    // `newPage` makes the browser page of each further session; without it
    // the batch runs its engines one after another on the main session.
    using PageMaker = std::function<std::unique_ptr<SessionPage>()>;
    BatchSession(HarvestSession& session, HarvestStore* store, PageMaker newPage = {}, QObject* parent = nullptr);
    ~BatchSession() override;

    BatchRunner& runner() { return *m_runner; }
    const BatchRunner& runner() const { return *m_runner; }
    HarvestSession& session() { return m_session; }
    // The session an engine's pairs run on in the batch under way.
    HarvestSession& sessionOf(EngineIndex engine);

    // The proxies the batches started from now on go out through, each
    // address a lane of its own (logins included; kept in memory only).
    // Empty: the program's own browser.
    void setPool(std::vector<std::string> proxies);
    const std::vector<std::string>& poolProxies() const { return m_pool; }
    // The program the lanes are copies of: this one unless set.
    void setLaneProgram(const QString& program) { m_laneProgram = program; }
    // The session of the runner's lane `lane`; the main one when there is
    // none such.
    HarvestSession& sessionOfLane(std::size_t lane);
    // The session holding `pair` now; the main one when none does.
    HarvestSession& sessionOfPair(std::size_t pair);
    // The session of pool address `address` for `engine` in the batch
    // under way; none when it runs no lane.
    HarvestSession* sessionOfAddress(std::size_t address, EngineIndex engine);
    // The lanes' processes running now, for tests and measures.
    std::vector<qint64> laneProcessIds() const;

    bool start(const BatchSettings& settings, RunOrigin source);
    bool resume(const StoredBatch& batch);
    // Ends whatever every session of the batch is waiting on, at once.
    void abandon();
    // What the filters of all its sessions left out so far.
    LeftOutCounts leftOut();

    // BatchHost
    void verificationNeeded(std::size_t index, const BatchPair& pair) override;
    void verificationRetried(std::size_t index, std::int64_t nextRetryMs) override;
    void engineGaveUp(EngineIndex engine, std::size_t blockedPairs) override;
    std::optional<LaneSession> laneSession(EngineIndex engine, std::size_t lane) override;
    PoolPlan pool() override;
    std::optional<LaneSession> poolSession(std::optional<EngineIndex> engine, std::size_t address,
                                           std::size_t lane) override;
    void addressRested(std::size_t address, EngineIndex engine, std::int64_t restMs, int httpStatus) override;
    void addressRestEnded(std::size_t address, EngineIndex engine, bool answered) override;
    void addressRetired(std::size_t address, const Text& reason) override;
    void batchChanged() override;
    void pageDone(std::size_t pair, std::int32_t page, std::int32_t links) override;
    void batchEnded() override;
    void useOptions(const std::optional<HarvestOptions>& options) override;

signals:
    void started();
    void changed();
    // A pair waits at a verification page: its index.
    void verification(int pair);
    // Its engine asks for the page again, and will next after `nextRetryMs`.
    void verificationRetry(int pair, qint64 nextRetryMs);
    // An engine waited too long: `blockedPairs` of its pairs are blocked.
    void gaveUp(int engine, int blockedPairs);
    // A message of a session beside the main one (the main one's go to its
    // own controls).
    void laneMessage(const QString& text, bool errorIcon);
    // The list's count as a session beside the main one words it (they
    // append to the main one's list).
    void laneCountLabel(const QString& text);
    void pageCollected(int pair, int page, int links);
    // A pool address rests for `engine`: a verification page, or status
    // `httpStatus`; or it was retired, for `reason`.
    void addressResting(int address, int engine, qint64 restMs, int httpStatus);
    void addressGone(int address, const QString& reason);
    // That rest is over: its time is up, or (`answered`) a person answered
    // the verification page it met.
    void addressRestOver(int address, int engine, bool answered);
    void ended();

private:
    struct Lane {
        static constexpr std::size_t kNone = SIZE_MAX;
        std::unique_ptr<HarvestSession> session;
        std::size_t number = kNone; // its lane in the batch under way
    };
    // Makes `session` tell the runner of its loads as lane `lane.number`,
    // and say its messages.
    void wire(Lane& lane);
    // Lanes of the pool no batch uses any more go, with their processes;
    // so do lanes whose process was lost.
    void prunePool();
    LaneProcess& processFor(const std::string& proxy);
    LaneSession laneOf(HarvestSession& session);

    HarvestSession& m_session;
    HarvestStore* m_store;
    PageMaker m_newPage;
    std::map<EngineIndex, Lane> m_lanes;
    std::vector<std::string> m_pool;
    QString m_laneProgram;
    // By proxy: its lane's process; by engine (none: every engine) and
    // proxy: its session. The sessions go before the processes.
    std::map<std::string, std::unique_ptr<LaneProcess>> m_processes;
    std::map<std::pair<std::optional<EngineIndex>, std::string>, Lane> m_poolLanes;
    // By the runner's lane number: its session in the batch under way; and
    // the main session's lane, when it runs one.
    std::map<std::size_t, HarvestSession*> m_byLane;
    std::optional<std::size_t> m_ownLane = 0;
    std::optional<HarvestOptions> m_options;
    std::unique_ptr<BatchRunner> m_runner;
};

} // namespace gleaner
