#pragma once

#include "batch/batchrunner.h"
#include "store/harvestfilter.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>

namespace gleaner {

class HarvestSession;
class SessionPage;

// A batch on harvest sessions: the runner with the main session's state,
// list, waits and store, and (engines side by side) a session of its own
// for each further engine, made the first time it is needed and kept. The
// sessions' loads are told to the runner; what happens is said as Qt signals
// for whoever shows it (the main and batch windows, or the command line's
// progress lines).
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
    void ended();

private:
    struct Lane {
        std::unique_ptr<HarvestSession> session;
        std::size_t number = 0; // its lane in the batch under way; 0: none
    };

    HarvestSession& m_session;
    HarvestStore* m_store;
    PageMaker m_newPage;
    std::map<EngineIndex, Lane> m_lanes;
    std::optional<HarvestOptions> m_options;
    std::unique_ptr<BatchRunner> m_runner;
};

} // namespace gleaner
