#include "workbench/batchsession.h"

#include "session/harvestsession.h"
#include "session/qtext.h"

namespace gleaner {

BatchSession::BatchSession(HarvestSession& session, HarvestStore* store, PageMaker newPage, QObject* parent)
    : QObject(parent), m_session(session), m_store(store), m_newPage(std::move(newPage)),
      m_runner(std::make_unique<BatchRunner>(session.state(), session.runHost(), *this, store))
{
    connect(&session.page(), &SessionPage::documentComplete, this, [this] { m_runner->pageLoaded(0); });
    // Taken from the event loop, as the session takes it: the pair ends
    // outside the browser's own signal.
    connect(&session.page(), &SessionPage::loadFailed, this,
            [this](const QString&, const QString& reason) { m_runner->pageLoadFailed(fromQString(reason), 0); },
            Qt::QueuedConnection);
}

// The runner goes first: it lets go of the sessions' states.
BatchSession::~BatchSession() { m_runner.reset(); }

HarvestSession& BatchSession::sessionOf(EngineIndex engine)
{
    const auto it = m_lanes.find(engine);
    return it != m_lanes.end() && it->second.number > 0 ? *it->second.session : m_session;
}

bool BatchSession::start(const BatchSettings& settings, RunOrigin source)
{
    for (auto& [engine, lane] : m_lanes)
        lane.number = 0;
    if (!m_runner->start(settings, source))
        return false;
    emit started();
    emit changed();
    return true;
}

bool BatchSession::resume(const StoredBatch& batch)
{
    for (auto& [engine, lane] : m_lanes)
        lane.number = 0;
    if (!m_runner->resume(batch))
        return false;
    emit started();
    emit changed();
    return true;
}

void BatchSession::abandon()
{
    for (auto& [engine, lane] : m_lanes)
        lane.session->abandon();
    m_session.abandon();
}

LeftOutCounts BatchSession::leftOut()
{
    LeftOutCounts all = m_session.filter().total();
    for (auto& [engine, lane] : m_lanes) {
        const LeftOutCounts& own = lane.session->filter().total();
        all.excluded += own.excluded;
        all.notListed += own.notListed;
        all.notNew += own.notNew;
    }
    return all;
}

std::optional<LaneSession> BatchSession::laneSession(EngineIndex engine, std::size_t number)
{
    if (!m_newPage)
        return std::nullopt;
    Lane& lane = m_lanes[engine];
    if (!lane.session) {
        lane.session = std::make_unique<HarvestSession>(m_newPage(), m_store);
        HarvestSession* session = lane.session.get();
        session->shareListOf(m_session);
        connect(session, &HarvestSession::messageSaid, this, &BatchSession::laneMessage);
        connect(session, &HarvestSession::linkCountLabelChanged, this, &BatchSession::laneCountLabel);
        // The lane a session runs is looked up at each load: a later batch
        // may give it another.
        connect(&session->page(), &SessionPage::documentComplete, this, [this, engine] {
            if (const std::size_t n = m_lanes[engine].number; n > 0)
                m_runner->pageLoaded(n);
        });
        connect(&session->page(), &SessionPage::loadFailed, this,
                [this, engine](const QString&, const QString& reason) {
                    if (const std::size_t n = m_lanes[engine].number; n > 0)
                        m_runner->pageLoadFailed(fromQString(reason), n);
                },
                Qt::QueuedConnection);
    }
    lane.number = number;
    HarvestSession& session = *lane.session;
    // The main session's driver has the say on what the engines are asked:
    // the page size, google's address, the options and the rules for
    // today's pages; the runner gives each pair its keyword and engine.
    session.setRequest(m_session.request());
    session.setOptions(m_options);
    return LaneSession{&session.state(), &session.runHost(),
                       [&session](std::int64_t batch, std::int32_t pair) { session.setBatchTag(batch, pair); }};
}

void BatchSession::verificationNeeded(std::size_t index, const BatchPair&) { emit verification(static_cast<int>(index)); }

void BatchSession::verificationRetried(std::size_t index, std::int64_t nextRetryMs)
{
    emit verificationRetry(static_cast<int>(index), nextRetryMs);
}

void BatchSession::engineGaveUp(EngineIndex engine, std::size_t blockedPairs)
{
    emit gaveUp(engine, static_cast<int>(blockedPairs));
}

void BatchSession::batchChanged() { emit changed(); }

void BatchSession::pageDone(std::size_t pair, std::int32_t page, std::int32_t links)
{
    emit pageCollected(static_cast<int>(pair), page, links);
}

void BatchSession::batchEnded()
{
    // A session beside the main one is nobody's to look at once the batch
    // is over: whatever it still waits on (a captcha a stop left) goes.
    for (auto& [engine, lane] : m_lanes)
        if (lane.number > 0)
            lane.session->abandon();
    emit ended();
}

void BatchSession::useOptions(const std::optional<HarvestOptions>& options)
{
    m_options = options;
    m_session.setOptions(options);
    for (auto& [engine, lane] : m_lanes)
        lane.session->setOptions(options);
}

} // namespace gleaner
