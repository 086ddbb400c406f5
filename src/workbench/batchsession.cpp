#include "workbench/batchsession.h"

#include "harvest/proxylist.h"
#include "lane/laneprocess.h"
#include "session/harvestsession.h"
#include "session/qtext.h"
#include "store/harveststore.h"

#include <QCoreApplication>
#include <QDir>

namespace gleaner {

BatchSession::BatchSession(HarvestSession& session, HarvestStore* store, PageMaker newPage, QObject* parent)
    : QObject(parent), m_session(session), m_store(store), m_newPage(std::move(newPage)),
      m_runner(std::make_unique<BatchRunner>(session.state(), session.runHost(), *this, store))
{
    connect(&session.page(), &SessionPage::documentComplete, this, [this] {
        if (m_ownLane)
            m_runner->pageLoaded(*m_ownLane);
    });
    // Taken from the event loop, as the session takes it: the pair ends
    // outside the browser's own signal.
    connect(&session.page(), &SessionPage::loadFailed, this,
            [this](const QString&, const QString& reason, int status) {
                if (m_ownLane)
                    m_runner->pageLoadFailed(fromQString(reason), *m_ownLane, status);
            },
            Qt::QueuedConnection);
    m_byLane[0] = &m_session;
}

// The runner goes first: it lets go of the sessions' states. The lanes'
// pages go before their processes, which are all told to end at once.
BatchSession::~BatchSession()
{
    m_runner.reset();
    m_poolLanes.clear();
    for (auto& [proxy, process] : m_processes)
        process->closePipe();
    for (auto& [proxy, process] : m_processes)
        process->endWithin(3000);
}

HarvestSession& BatchSession::sessionOf(EngineIndex engine)
{
    const auto it = m_lanes.find(engine);
    return it != m_lanes.end() && it->second.number != Lane::kNone ? *it->second.session : m_session;
}

HarvestSession& BatchSession::sessionOfLane(std::size_t lane)
{
    const auto it = m_byLane.find(lane);
    return it != m_byLane.end() && it->second ? *it->second : m_session;
}

HarvestSession& BatchSession::sessionOfPair(std::size_t pair)
{
    for (const LaneView& lane : m_runner->lanes())
        if (lane.current == static_cast<std::ptrdiff_t>(pair))
            return sessionOfLane(lane.lane);
    return m_session;
}

std::vector<qint64> BatchSession::laneProcessIds() const
{
    std::vector<qint64> ids;
    for (const auto& [proxy, process] : m_processes)
        if (process->processId() > 0)
            ids.push_back(process->processId());
    return ids;
}

void BatchSession::setPool(std::vector<std::string> proxies) { m_pool = std::move(proxies); }

bool BatchSession::start(const BatchSettings& settings, RunOrigin source)
{
    for (auto& [engine, lane] : m_lanes)
        lane.number = Lane::kNone;
    prunePool();
    if (!m_runner->start(settings, source))
        return false;
    emit started();
    emit changed();
    return true;
}

bool BatchSession::resume(const StoredBatch& batch)
{
    for (auto& [engine, lane] : m_lanes)
        lane.number = Lane::kNone;
    prunePool();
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
    for (auto& [key, lane] : m_poolLanes)
        lane.session->abandon();
    m_session.abandon();
}

LeftOutCounts BatchSession::leftOut()
{
    LeftOutCounts all = m_session.filter().total();
    const auto add = [&all](HarvestSession& session) {
        const LeftOutCounts& own = session.filter().total();
        all.excluded += own.excluded;
        all.notListed += own.notListed;
        all.notNew += own.notNew;
    };
    for (auto& [engine, lane] : m_lanes)
        add(*lane.session);
    for (auto& [key, lane] : m_poolLanes)
        add(*lane.session);
    return all;
}

void BatchSession::wire(Lane& lane)
{
    HarvestSession* session = lane.session.get();
    session->shareListOf(m_session);
    connect(session, &HarvestSession::messageSaid, this, &BatchSession::laneMessage);
    connect(session, &HarvestSession::linkCountLabelChanged, this, &BatchSession::laneCountLabel);
    // The lane a session runs is looked up at each load: a later batch may
    // give it another.
    Lane* entry = &lane;
    connect(&session->page(), &SessionPage::documentComplete, this, [this, entry] {
        if (const std::size_t n = entry->number; n != Lane::kNone)
            m_runner->pageLoaded(n);
    });
    connect(&session->page(), &SessionPage::loadFailed, this,
            [this, entry](const QString&, const QString& reason, int status) {
                if (const std::size_t n = entry->number; n != Lane::kNone)
                    m_runner->pageLoadFailed(fromQString(reason), n, status);
            },
            Qt::QueuedConnection);
}

LaneSession BatchSession::laneOf(HarvestSession& session)
{
    // The main session's driver has the say on what the engines are asked:
    // the page size, google's address, the options and the rules for
    // today's pages; the runner gives each pair its keyword and engine.
    session.setRequest(m_session.request());
    session.setOptions(m_options);
    return LaneSession{&session.state(), &session.runHost(),
                       [&session](std::int64_t batch, std::int32_t pair) { session.setBatchTag(batch, pair); },
                       [&session] { session.abandon(); }};
}

PoolPlan BatchSession::pool()
{
    if (!m_pool.empty())
        return PoolPlan{proxyNames(m_pool), false};
    // A proxy the program's own browser goes through is a pool of one.
    if (const std::string& own = redirectSettings().proxy; !own.empty())
        return PoolPlan{proxyNames({own}), true};
    return {};
}

void BatchSession::prunePool()
{
    m_byLane.clear();
    m_byLane[0] = &m_session;
    m_ownLane = 0;
    for (auto& [key, lane] : m_poolLanes)
        lane.number = Lane::kNone;
    const auto wanted = [this](const std::string& proxy) {
        const auto it = m_processes.find(proxy);
        return std::find(m_pool.begin(), m_pool.end(), proxy) != m_pool.end() && it != m_processes.end() &&
               !it->second->lost();
    };
    for (auto it = m_poolLanes.begin(); it != m_poolLanes.end();)
        it = wanted(it->first.second) ? std::next(it) : m_poolLanes.erase(it);
    for (auto it = m_processes.begin(); it != m_processes.end();)
        it = wanted(it->first) ? std::next(it) : m_processes.erase(it);
}

LaneProcess& BatchSession::processFor(const std::string& proxy)
{
    std::unique_ptr<LaneProcess>& process = m_processes[proxy];
    if (!process) {
        const QString program = m_laneProgram.isEmpty() ? QCoreApplication::applicationFilePath() : m_laneProgram;
        const std::string folder =
            (QDir(QString::fromStdString(dataFolder())).filePath(QStringLiteral("lanes/")) +
             QString::fromStdString(proxyFolderName(proxy)))
                .toStdString();
        process = std::make_unique<LaneProcess>(program, proxy, folder);
        // A lane that goes away while a batch runs takes its address with it.
        connect(process.get(), &LaneProcess::laneLost, this, [this, proxy](const QString& reason) {
            const auto at = std::find(m_pool.begin(), m_pool.end(), proxy);
            if (at != m_pool.end() && m_runner->active())
                m_runner->retireAddress(static_cast<std::size_t>(at - m_pool.begin()), fromQString(reason));
        });
    }
    return *process;
}

std::optional<LaneSession> BatchSession::poolSession(std::optional<EngineIndex> engine, std::size_t address,
                                                     std::size_t number)
{
    if (address >= m_pool.size())
        return std::nullopt;
    const std::string& proxy = m_pool[address];
    Lane& lane = m_poolLanes[{engine, proxy}];
    if (!lane.session) {
        lane.session = std::make_unique<HarvestSession>(processFor(proxy).newPage(), m_store);
        wire(lane);
    }
    lane.number = number;
    // The main session runs no lane of a pool's: its loads are its own.
    m_ownLane.reset();
    m_byLane[number] = lane.session.get();
    return laneOf(*lane.session);
}

void BatchSession::addressRested(std::size_t address, EngineIndex engine, std::int64_t restMs, int httpStatus)
{
    emit addressResting(static_cast<int>(address), engine, restMs, httpStatus);
}

void BatchSession::addressRestEnded(std::size_t address, EngineIndex engine, bool answered)
{
    emit addressRestOver(static_cast<int>(address), engine, answered);
}

HarvestSession* BatchSession::sessionOfAddress(std::size_t address, EngineIndex engine)
{
    if (address >= m_pool.size())
        return nullptr;
    for (const std::optional<EngineIndex> group : {std::optional<EngineIndex>(engine), std::optional<EngineIndex>()}) {
        const auto it = m_poolLanes.find({group, m_pool[address]});
        if (it != m_poolLanes.end() && it->second.number != Lane::kNone)
            return it->second.session.get();
    }
    return nullptr;
}

void BatchSession::addressRetired(std::size_t address, const Text& reason)
{
    emit addressGone(static_cast<int>(address), toQString(reason));
}

std::optional<LaneSession> BatchSession::laneSession(EngineIndex engine, std::size_t number)
{
    if (!m_newPage)
        return std::nullopt;
    Lane& lane = m_lanes[engine];
    if (!lane.session) {
        lane.session = std::make_unique<HarvestSession>(m_newPage(), m_store);
        wire(lane);
    }
    lane.number = number;
    m_byLane[number] = lane.session.get();
    return laneOf(*lane.session);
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
        if (lane.number != Lane::kNone)
            lane.session->abandon();
    for (auto& [key, lane] : m_poolLanes)
        if (lane.number != Lane::kNone) {
            lane.session->abandon();
            lane.session->page().hideApart();
        }
    emit ended();
}

void BatchSession::useOptions(const std::optional<HarvestOptions>& options)
{
    m_options = options;
    m_session.setOptions(options);
    for (auto& [engine, lane] : m_lanes)
        lane.session->setOptions(options);
    for (auto& [key, lane] : m_poolLanes)
        lane.session->setOptions(options);
}

} // namespace gleaner
