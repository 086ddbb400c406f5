#include "batch/batchrunner.h"

#include "harvest/collect.h"
#include "harvest/listcommands.h"
#include "search/autoharvest.h"
#include "search/commands.h"
#include "search/engines.h"
#include "support/literals.h"
#include "store/harveststore.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace gleaner {

bool laneMoveAllowed(LaneStep from, LaneStep to)
{
    switch (to) {
    case LaneStep::Idle:
        return from == LaneStep::Asking || from == LaneStep::Running || from == LaneStep::Parked ||
               from == LaneStep::Resting || from == LaneStep::Standby;
    case LaneStep::Asking:
        return from == LaneStep::Idle;
    case LaneStep::Pausing:
        return from == LaneStep::Asking;
    case LaneStep::Running:
        return from == LaneStep::Asking || from == LaneStep::Pausing || from == LaneStep::Parked;
    case LaneStep::Parked:
        return from == LaneStep::Running;
    case LaneStep::Resting:
        return from == LaneStep::Running || from == LaneStep::Parked;
    case LaneStep::Standby:
        return from == LaneStep::Asking;
    case LaneStep::Done:
        return true;
    }
    return false;
}

bool pairMoveAllowed(PairState from, PairState to)
{
    if (from == to)
        return true; // no move: a pair blocked again, say
    switch (to) {
    case PairState::Waiting:
        return true; // handed out again
    case PairState::Collecting:
        return from == PairState::Waiting || from == PairState::Stopped || from == PairState::AwaitingVerification;
    case PairState::AwaitingVerification:
        return from == PairState::Collecting;
    case PairState::Done:
    case PairState::Failed:
        return from == PairState::Collecting || from == PairState::AwaitingVerification;
    case PairState::Stopped:
        return from == PairState::Waiting || from == PairState::Collecting || from == PairState::AwaitingVerification;
    case PairState::Blocked:
        return !pairFinished(from);
    }
    return false;
}

// One engine's pairs on a session of their own, or (one at a time) every
// pair on the runner's own session: where that session stands in the batch.
// Its session's run tells it of the run's steps.
struct BatchRunner::Lane final : RunHooks {
    Lane(BatchRunner& runner, std::size_t number, LaneSpec entry)
        : runner(runner), number(number), engine(entry.engine), address(entry.address), state(*entry.session.state),
          window(*entry.session.host), tag(std::move(entry.session.tag)), abandon(std::move(entry.session.abandon))
    {
    }

    BatchRunner& runner;
    const std::size_t number;
    const std::optional<EngineIndex> engine; // none: every engine
    const std::size_t address;               // in the pool
    HarvestState& state;
    RunHost& window;
    const std::function<void(std::int64_t batch, std::int32_t pair)> tag;
    const std::function<void()> abandon;

    LaneStep step = LaneStep::Idle;
    // Its pair: given and in its pause (Pausing), or under way (Running,
    // Parked); -1 in the other steps.
    std::ptrdiff_t pair = -1;
    bool firstPair = true;           // its first pair comes without a pause
    bool gaveUp = false;             // an engine of its gave up in this run
    std::function<void()> held;      // what goes on when the batch is let go
    PageClock clock;                 // the page under way: its load and its time
    VerificationPark park;           // while Parked
    // The pair under way: the page being harvested (as a user counts), and
    // whether it is the pair's first; the addresses of its pages collected
    // so far, and whether it collected one of them again; the reason it
    // fails for when its run ends; the results of the page already listed.
    std::int32_t pageOfPair = 0;
    bool pairFirstPage = false;
    std::set<Text> pagesSeen;
    bool cameBack = false;
    Text failPending;
    std::set<std::int32_t> kept;
    // Its address's rest for its engine (Resting, and Parked in a pool):
    // whether it counts as resting, the engine and whether a verification
    // page (not a status) began it, the last delay (the next doubles it),
    // when it ends, and the token of its timer.
    bool resting = false;
    EngineIndex restEngine = 0;
    bool restAtPage = false;
    std::int64_t restDelayMs = 0;
    std::int64_t restUntilMs = 0;
    std::uint64_t restToken = 0;

    // The pair under way; -1 when none is.
    std::ptrdiff_t current() const { return step == LaneStep::Running || step == LaneStep::Parked ? pair : -1; }

    void beforePageTurn(std::function<void(bool turn)> turn) override { runner.beforePageTurn(*this, std::move(turn)); }
    void runEnded() override { runner.runEnded(*this); }
    void verificationWait(bool waiting) override { runner.verificationWait(*this, waiting); }
    void pageCollected(std::int32_t found, std::int32_t appended) override
    {
        runner.pageCollected(*this, found, appended);
    }
    bool alreadyKept(std::int32_t rank) override { return kept.count(rank) > 0; }
};

BatchRunner::BatchRunner(HarvestState& state, RunHost& window, BatchHost& host, HarvestStore* store)
    : m_state(state), m_window(window), m_host(host), m_store(store)
{
    m_now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    m_random = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(m_engine); };
}

BatchRunner::~BatchRunner()
{
    if (m_active) {
        for (const auto& lane : m_lanes)
            if (lane->state.runHooks == lane.get())
                lane->state.runHooks = nullptr;
    }
    if (m_store)
        m_store->writer().setBatchTag(0, 0);
}

StoredPair BatchRunner::stored(const BatchPair& pair) const
{
    return StoredPair{pair.keyword, std::string(engines::nameOf(pair.engine)), pair.state,
                      pair.pagesDone, pair.links, pair.reason};
}

bool BatchRunner::start(const BatchSettings& settings, RunOrigin source)
{
    if (m_active)
        return false;
    std::vector<BatchPair> pairs = pairsOf(settings);
    if (pairs.empty())
        return false;
    m_settings = settings;
    m_pairs = std::move(pairs);
    m_keptByPage.clear();
    m_batchId = 0;
    m_elapsedBeforeMs = 0;
    if (m_store) {
        std::vector<StoredPair> rows;
        for (const BatchPair& pair : m_pairs)
            rows.push_back(stored(pair));
        m_batchId = m_store->writer().beginBatch(source,
                                        settingsToJson(settings), rows);
    }
    begin();
    return true;
}

bool BatchRunner::resume(const StoredBatch& batch)
{
    if (m_active || !m_store)
        return false;
    const std::optional<BatchSettings> settings = settingsFromJson(batch.settings);
    if (!settings)
        return false;
    std::vector<BatchPair> pairs;
    for (const StoredPair& row : batch.pairs) {
        BatchPair pair;
        pair.keyword = row.keyword;
        pair.engine = engines::fromName(row.engine).value_or(-1);
        pair.state = row.state;
        pair.pagesDone = row.pagesDone;
        pair.links = row.links;
        pair.reason = row.reason;
        // A pair that has all the pages it asks for is done, whatever state
        // an interruption left it in: going on would ask for a page past
        // its limit. Whatever else was under way or blocked waits again.
        if (!pairFinished(pair.state))
            pair.state = settings->pages > 0 && pair.pagesDone >= settings->pages ? PairState::Done
                                                                                  : PairState::Waiting;
        if (!engines::isEngine(pair.engine))
            return false;
        pairs.push_back(std::move(pair));
    }
    if (pairs.empty())
        return false;
    m_settings = *settings;
    m_pairs = std::move(pairs);
    m_batchId = batch.id;
    m_elapsedBeforeMs = std::max<std::int64_t>(0, batch.elapsedMs);
    m_store->writer().takeOverBatch(m_batchId);

    // The batch's list comes back as it was; the page that was under way is
    // harvested again, so the results of it already listed are noted.
    LinkRecords list = m_store->reads().batchList(m_batchId);
    m_keptByPage.clear();
    for (const LinkRecord& r : list) {
        for (std::size_t i = 0; i < m_pairs.size(); ++i) {
            if (m_pairs[i].keyword == r.keyword && engines::nameOf(m_pairs[i].engine) == r.engine) {
                m_keptByPage[{i, r.page}].insert(r.rank);
                break;
            }
        }
    }
    m_store->writer().setBatchTag(0, 0);
    // The list comes back through the batch's own de-duplicate option.
    m_host.useOptions(m_settings.options);
    clearLinks(m_state, m_window);
    restoreLastHarvest(m_state, m_window, std::move(list));
    begin();
    return true;
}

void BatchRunner::begin()
{
    m_host.useOptions(m_settings.options);
    m_active = true;
    m_paused = false;
    m_stopRequested = false;
    m_loadFailures.clear();
    m_parkedMs.clear();
    m_parkedNow.clear();
    m_gaveUp.clear();
    m_stopReason.clear();
    m_pageTimes.clear();
    m_queued.clear();
    m_failedOn.clear();
    const PoolPlan plan = m_host.pool();
    m_pool.reset(plan.names);
    // Each address is written at once, in the pool's order: the store lists
    // them in the order they were first written.
    for (std::size_t address = 0; address < m_pool.size(); ++address)
        saveAddress(address);
    m_poolInLanes = !plan.names.empty() && !plan.ownBrowser;
    ++m_epoch;
    m_startedMs = m_now();
    m_localSource = std::make_unique<LocalPairSource>(m_pairs);
    makeLanes();
    for (const auto& lane : m_lanes)
        lane->state.runHooks = lane.get();
    m_host.batchChanged();
    if (m_lanes.empty()) {
        // A pool whose lanes could not be made: nothing goes out past it.
        m_stopReason = literals::cp936("代理没有可用的浏览器");
        finish();
        return;
    }
    for (const auto& lane : m_lanes)
        startNextSoon(*lane);
}

std::vector<LaneSpec> BatchRunner::laneSpecs()
{
    const LaneSession own{&m_state, &m_window, [this](std::int64_t batch, std::int32_t pair) {
                              if (m_store)
                                  m_store->writer().setBatchTag(batch, pair);
                          },
                          {}};
    std::vector<EngineIndex> engines;
    for (const BatchPair& pair : m_pairs)
        if (!pairSettled(pair.state) && std::find(engines.begin(), engines.end(), pair.engine) == engines.end())
            engines.push_back(pair.engine);
    std::sort(engines.begin(), engines.end());
    const bool sideBySide = !m_settings.oneAtATime && engines.size() > 1;
    if (m_poolInLanes) {
        std::vector<std::optional<EngineIndex>> groups = {std::nullopt};
        if (sideBySide)
            groups.assign(engines.begin(), engines.end());
        return poolLaneSpecs(groups);
    }
    if (sideBySide) {
        std::vector<LaneSpec> specs = {LaneSpec{engines[0], 0, own}};
        for (std::size_t i = 1; i < engines.size(); ++i) {
            std::optional<LaneSession> session = m_host.laneSession(engines[i], i);
            if (!session || !session->state || !session->host)
                return {LaneSpec{std::nullopt, 0, own}};
            if (!session->tag)
                session->tag = [](std::int64_t, std::int32_t) {};
            specs.push_back(LaneSpec{engines[i], 0, std::move(*session)});
        }
        return specs;
    }
    return {LaneSpec{std::nullopt, 0, own}};
}

std::vector<LaneSpec> BatchRunner::poolLaneSpecs(const std::vector<std::optional<EngineIndex>>& groups)
{
    // Address by address, each with a lane for every group: the first pairs
    // spread over the addresses.
    std::vector<LaneSpec> specs;
    for (std::size_t address = 0; address < m_pool.size(); ++address) {
        for (const std::optional<EngineIndex>& engine : groups) {
            std::optional<LaneSession> session = m_host.poolSession(engine, address, specs.size());
            if (!session || !session->state || !session->host)
                return {};
            if (!session->tag)
                session->tag = [](std::int64_t, std::int32_t) {};
            specs.push_back(LaneSpec{engine, address, std::move(*session)});
        }
    }
    return specs;
}

void BatchRunner::makeLanes()
{
    // The lanes of an earlier batch are let go only now: whatever of theirs
    // is still queued is void (the epoch has moved on) and never reaches them.
    m_lanes.clear();
    for (LaneSpec& entry : laneSpecs()) {
        // De-duplicating holds across the batch: every lane appends through
        // the one set of links seen.
        entry.session.state->seenLinks = m_state.seenLinks;
        m_lanes.push_back(std::make_unique<Lane>(*this, m_lanes.size(), std::move(entry)));
    }
}

void BatchRunner::moveLane(Lane& lane, LaneStep to)
{
    assert(laneMoveAllowed(lane.step, to));
    lane.step = to;
}

void BatchRunner::movePair(std::size_t index, PairState to)
{
    assert(pairMoveAllowed(m_pairs[index].state, to));
    m_pairs[index].state = to;
}

bool BatchRunner::laneTakes(const Lane& lane, const BatchPair& pair) const
{
    return !lane.engine || *lane.engine == pair.engine;
}

BatchRunner::Lane* BatchRunner::laneOfPair(std::size_t pair)
{
    for (const auto& lane : m_lanes)
        if (laneTakes(*lane, m_pairs[pair]))
            return lane.get();
    return nullptr;
}

void BatchRunner::pause()
{
    if (m_active && !m_paused) {
        m_paused = true;
        m_host.batchChanged();
    }
}

void BatchRunner::proceed()
{
    if (!m_active || !m_paused)
        return;
    m_paused = false;
    m_host.batchChanged();
    std::vector<std::function<void()>> held;
    for (const auto& lane : m_lanes) {
        if (lane->held)
            held.push_back(std::move(lane->held));
        lane->held = nullptr;
    }
    for (const auto& go : held)
        go();
}

void BatchRunner::stop()
{
    if (!m_active)
        return;
    m_stopRequested = true;
    m_paused = false;
    ++m_epoch;
    std::vector<std::function<void()>> held;
    for (const auto& lane : m_lanes) {
        if (lane->held)
            held.push_back(std::move(lane->held));
        lane->held = nullptr;
        endPair(*lane, PairState::Stopped);
        // A pair given to the lane that had not started yet goes back too.
        if (lane->step == LaneStep::Pausing) {
            source().released(static_cast<std::size_t>(lane->pair), m_pairs[static_cast<std::size_t>(lane->pair)]);
            lane->pair = -1;
        }
    }
    // So do the pairs waiting for another address, at their pages.
    for (auto& [group, queued] : m_queued) {
        for (const std::size_t index : queued) {
            movePair(index, PairState::Stopped);
            save(index);
            source().released(index, m_pairs[index]);
        }
        queued.clear();
    }
    // The pairs that never started are stopped too; a continue takes them
    // up again.
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        if (m_pairs[i].state == PairState::Waiting) {
            movePair(i, PairState::Stopped);
            save(i);
        }
    }
    finish();
    // A run held at its page turn hears of the stop now.
    for (const auto& go : held)
        go();
}

void BatchRunner::startNextSoon(Lane& lane)
{
    lane.window.after(0, [this, &lane, epoch = m_epoch] {
        if (epoch == m_epoch)
            startNext(lane);
    });
}

PairSource& BatchRunner::source() { return m_source ? *m_source : *m_localSource; }

void BatchRunner::startNext(Lane& lane)
{
    if (!m_active || lane.step != LaneStep::Idle || m_stopRequested)
        return;
    // An engine that gave up takes no more pairs in this run: it is parked.
    if (lane.gaveUp && lane.engine) {
        laneDone(lane);
        return;
    }
    if (pooled() && m_pool.retired(lane.address)) {
        laneDone(lane);
        return;
    }
    // A pair moved off another address goes on before a new one starts.
    if (const std::optional<std::size_t> queued = takeQueued(lane)) {
        moveLane(lane, LaneStep::Asking);
        claimed(lane, PairClaim{*queued, m_pairs[*queued].pagesDone});
        return;
    }
    moveLane(lane, LaneStep::Asking);
    // A source that answers later may do so after the runner has gone.
    std::weak_ptr<const bool> alive = m_alive;
    source().next(lane.engine, [this, &lane, epoch = m_epoch, alive](std::optional<PairClaim> claim) {
        if (alive.expired())
            return;
        // A batch stopped meantime, or started again, has let go of the
        // lane: the source hears of the pair as let go at once.
        if (epoch != m_epoch) {
            if (claim && claim->index < m_pairs.size())
                source().released(claim->index, m_pairs[claim->index]);
            return;
        }
        claimed(lane, claim);
    });
}

void BatchRunner::claimed(Lane& lane, std::optional<PairClaim> claim)
{
    if (claim && (claim->index >= m_pairs.size() || !laneTakes(lane, m_pairs[claim->index]))) {
        // Not a pair of this lane: given back, and the lane ends.
        if (claim->index < m_pairs.size())
            source().released(claim->index, m_pairs[claim->index]);
        claim.reset();
    }
    // The lane's address was retired while it asked: the pair waits for
    // another lane of the engine.
    if (lane.step != LaneStep::Asking) {
        if (claim) {
            m_pairs[claim->index].pagesDone = std::max(0, claim->pagesDone);
            m_queued[lane.engine].insert(claim->index);
            wakeGroup(lane);
        }
        return;
    }
    if (!claim) {
        noPairFor(lane);
        return;
    }
    const std::size_t index = claim->index;
    BatchPair& pair = m_pairs[index];
    pair.pagesDone = std::max(0, claim->pagesDone);
    // A pair that ends here, before any page: it is told, and the lane
    // looks for the next.
    const auto endBeforeAPage = [&] {
        save(index);
        source().ended(index, pair);
        moveLane(lane, LaneStep::Idle);
        m_host.batchChanged();
        startNextSoon(lane);
    };
    // A pair of an engine that gave up in this run (handed out by a source
    // that does not know it, to a lane of every engine) is blocked at once,
    // as the engine's other pairs were: it is left to whoever can run it.
    if (const auto gaveUp = m_gaveUp.find(pair.engine); gaveUp != m_gaveUp.end()) {
        movePair(index, PairState::Blocked);
        pair.reason = gaveUp->second;
        endBeforeAPage();
        return;
    }
    // A pair handed out with every page it asks for (its last holder went
    // before it could say it was done) is done: its next page would be past
    // the limit.
    if (m_settings.pages > 0 && pair.pagesDone >= m_settings.pages) {
        // Taken, and at its page limit at once.
        if (pair.state != PairState::Waiting && pair.state != PairState::Stopped)
            movePair(index, PairState::Waiting);
        movePair(index, PairState::Collecting);
        movePair(index, PairState::Done);
        pair.reason.clear();
        endBeforeAPage();
        return;
    }
    if (pair.state != PairState::Waiting && pair.state != PairState::Stopped)
        movePair(index, PairState::Waiting);
    if (lane.firstPair) {
        startPair(lane, index);
        return;
    }
    moveLane(lane, LaneStep::Pausing);
    lane.pair = static_cast<std::ptrdiff_t>(index);
    // A lane whose address is retired meanwhile has given the pair on.
    pauseBeforePage(lane, [this, &lane, index] {
        if (lane.step == LaneStep::Pausing && lane.pair == static_cast<std::ptrdiff_t>(index))
            startPair(lane, index);
    }, [] {});
}

void BatchRunner::laneDone(Lane& lane)
{
    endRest(lane);
    moveLane(lane, LaneStep::Done);
    m_host.batchChanged();
    if (std::all_of(m_lanes.begin(), m_lanes.end(), [](const auto& l) { return l->step == LaneStep::Done; }))
        finish();
}

void BatchRunner::pageLoaded(std::size_t laneNumber)
{
    if (!m_active || laneNumber >= m_lanes.size())
        return;
    Lane& lane = *m_lanes[laneNumber];
    if (pooled())
        m_pool.answered(lane.address);
    if (lane.step == LaneStep::Resting && lane.restAtPage) {
        // The lane goes nowhere while it rests: a page it loads now is a
        // person's answer to the verification page it met.
        checkAnswered(lane);
        return;
    }
    if (lane.current() < 0)
        return;
    lane.clock.loaded();
    m_loadFailures.erase(m_pairs[static_cast<std::size_t>(lane.current())].engine);
}

void BatchRunner::pageLoadFailed(const Text& reason, std::size_t laneNumber, int httpStatus)
{
    if (!m_active || laneNumber >= m_lanes.size())
        return;
    Lane& lane = *m_lanes[laneNumber];
    // Only the page the pair waits for: a page a person opens during a
    // verification wait, or one after the pair has ended, is not the batch's.
    if (lane.current() < 0 || !lane.clock.loading() ||
        m_pairs[static_cast<std::size_t>(lane.current())].state != PairState::Collecting)
        return;
    if (pooled()) {
        // The engine refuses the address, not the page: it rests.
        if (httpStatus == 403 || httpStatus == 429) {
            lane.clock.forget();
            blockedAt(lane, httpStatus);
            return;
        }
        failedAt(lane, concatText(literals::cp936("页面加载失败: "), reason), reason);
        return;
    }
    const EngineIndex engine = m_pairs[static_cast<std::size_t>(lane.current())].engine;
    auto& [lastReason, inARow] = m_loadFailures[engine];
    inARow = lastReason == reason ? inARow + 1 : 1;
    lastReason = reason;
    endPair(lane, PairState::Failed, concatText(literals::cp936("页面加载失败: "), reason));
    if (networkDown(engine, reason)) {
        m_stopReason = reason;
        stop();
    }
}

bool BatchRunner::networkDown(EngineIndex failed, const Text& reason) const
{
    const auto downFor = [&](EngineIndex engine) {
        const auto it = m_loadFailures.find(engine);
        return it != m_loadFailures.end() && it->second.first == reason && it->second.second >= kLoadFailuresToStop;
    };
    if (!downFor(failed))
        return false;
    return std::all_of(m_pairs.begin(), m_pairs.end(),
                       [&](const BatchPair& pair) { return pairSettled(pair.state) || downFor(pair.engine); });
}

void BatchRunner::armLoadLimit(Lane& lane)
{
    lane.window.after(static_cast<std::int32_t>(m_loadLimitMs), [this, &lane, epoch = m_epoch,
                                                                 token = lane.clock.start(m_now())] {
        if (epoch != m_epoch || !lane.clock.loadingUnder(token) || lane.current() < 0 ||
            m_pairs[static_cast<std::size_t>(lane.current())].state != PairState::Collecting)
            return;
        const Text reason = literals::cp936("页面 60 秒内没有加载完成");
        if (pooled())
            failedAt(lane, reason, reason);
        else
            endPair(lane, PairState::Failed, reason);
    });
}

std::int32_t BatchRunner::pauseLowSeconds() const
{
    return std::max(0, std::min(m_settings.pauseMinSeconds, m_settings.pauseMaxSeconds));
}

std::int32_t BatchRunner::pauseHighSeconds() const { return std::max(pauseLowSeconds(), m_settings.pauseMaxSeconds); }

void BatchRunner::pauseBeforePage(Lane& lane, std::function<void()> go, std::function<void()> stopped)
{
    const std::int32_t low = pauseLowSeconds();
    const std::int32_t high = pauseHighSeconds();
    const double seconds = low + (high - low) * m_random();
    const auto ms = static_cast<std::int32_t>(seconds * 1000.0);
    // `go` may use the lane, and is called only while the batch that asked
    // for the pause is the one running; `stopped` never touches it.
    auto afterPause = [this, &lane, epoch = m_epoch, go = std::move(go), stopped = std::move(stopped)]() mutable {
        if (epoch != m_epoch || m_stopRequested || !m_active) {
            stopped();
            return;
        }
        if (!m_paused) {
            go();
            return;
        }
        // Held: the lane goes on where it stands once the batch is let go.
        lane.held = [this, epoch, go = std::move(go), stopped = std::move(stopped)] {
            if (epoch != m_epoch || m_stopRequested || !m_active)
                stopped();
            else
                go();
        };
    };
    lane.window.after(ms, std::move(afterPause));
}

void BatchRunner::startPair(Lane& lane, std::size_t index)
{
    lane.firstPair = false;
    moveLane(lane, LaneStep::Running);
    lane.pair = static_cast<std::ptrdiff_t>(index);
    BatchPair& pair = m_pairs[index];
    movePair(index, PairState::Collecting);
    pair.reason.clear();
    lane.failPending.clear();
    lane.pagesSeen.clear();
    lane.cameBack = false;
    lane.pageOfPair = pair.pagesDone + 1;
    lane.pairFirstPage = pair.pagesDone == 0;
    lane.kept = m_keptByPage[{index, lane.pageOfPair}];
    lane.park.clear();
    lane.tag(m_batchId, static_cast<std::int32_t>(index));
    save(index);
    m_host.batchChanged();

    lane.window.selectEngine(pair.engine);
    lane.window.setKeyword(pair.keyword);
    armLoadLimit(lane);
    searchAtPage(lane.state, lane.window, lane.pageOfPair);
    armAutoHarvest(lane.state, lane.window);
}

void BatchRunner::unpark(Lane& lane)
{
    if (lane.current() < 0) {
        lane.park.clear();
        return;
    }
    // The engine is parked while any of its lanes is: its time counts once.
    const EngineIndex engine = m_pairs[static_cast<std::size_t>(lane.current())].engine;
    const std::int64_t now = m_now();
    if (lane.park.parked()) {
        lane.park.unpark(now);
        auto& [parked, since] = m_parkedNow[engine];
        if (parked > 0 && --parked == 0)
            m_parkedMs[engine] += now - since;
    }
    if (lane.step == LaneStep::Parked)
        moveLane(lane, LaneStep::Running);
}

void BatchRunner::endPair(Lane& lane, PairState state, Text reason)
{
    if (lane.current() < 0)
        return;
    unpark(lane);
    endRest(lane);
    const auto index = static_cast<std::size_t>(lane.current());
    BatchPair& pair = m_pairs[index];
    movePair(index, state);
    pair.reason = std::move(reason);
    moveLane(lane, LaneStep::Idle);
    lane.pair = -1;
    lane.clock.loaded();
    lane.failPending.clear();
    save(index);
    if (state == PairState::Stopped)
        source().released(index, pair);
    else
        source().ended(index, pair);
    lane.tag(0, 0);
    // The run ends with its pair; its own end hook finds no pair under way.
    endAutoHarvest(lane.state, lane.window);
    m_host.batchChanged();
    startNextSoon(lane);
}

void BatchRunner::finish()
{
    if (!m_active)
        return;
    m_active = false;
    m_endedMs = m_now();
    ++m_epoch;
    for (const auto& lane : m_lanes) {
        endRest(*lane);
        moveLane(*lane, LaneStep::Done);
        lane->pair = -1;
        if (lane->state.runHooks == lane.get())
            lane->state.runHooks = nullptr;
        lane->tag(0, 0);
    }
    if (m_store) {
        const bool all = std::all_of(m_pairs.begin(), m_pairs.end(), [](const BatchPair& p) { return pairFinished(p.state); });
        for (std::size_t address = 0; address < m_pool.size(); ++address)
            saveAddress(address);
        m_store->writer().endBatch(m_batchId, all ? BatchState::Done : BatchState::Stopped, elapsedMs());
        m_store->writer().commitSoon();
    }
    m_host.useOptions(std::nullopt);
    m_host.batchChanged();
    m_host.batchEnded();
}

void BatchRunner::save(std::size_t index)
{
    if (m_store)
        m_store->writer().recordPair(m_batchId, static_cast<std::int32_t>(index), stored(m_pairs[index]), elapsedMs());
}

bool BatchRunner::unfinished() const
{
    return !m_active && m_batchId != 0 &&
           std::any_of(m_pairs.begin(), m_pairs.end(), [](const BatchPair& p) { return !pairFinished(p.state); });
}

std::int64_t BatchRunner::totalLinks() const
{
    std::int64_t total = 0;
    for (const BatchPair& pair : m_pairs)
        total += pair.links;
    return total;
}

std::ptrdiff_t BatchRunner::current() const
{
    if (!m_active)
        return -1;
    for (const auto& lane : m_lanes)
        if (lane->current() >= 0)
            return lane->current();
    return -1;
}

std::vector<LaneView> BatchRunner::lanes() const
{
    std::vector<LaneView> views;
    if (!m_active)
        return views;
    for (const auto& lane : m_lanes) {
        LaneView view;
        view.engine = lane->engine;
        view.lane = lane->number;
        view.address = lane->address;
        view.current = lane->current();
        if (pooled() && m_pool.retired(lane->address))
            view.state = LaneState::Retired;
        else if (lane->step == LaneStep::Done)
            view.state = lane->gaveUp ? LaneState::GaveUp : LaneState::Finished;
        else if (lane->park.parked())
            view.state = lane->park.retries() > 0 ? LaneState::Retrying : LaneState::Verification;
        else if (lane->step == LaneStep::Resting)
            view.state = LaneState::Resting;
        else
            view.state = lane->gaveUp ? LaneState::GaveUp : LaneState::Running;
        const std::int64_t now = m_now();
        if (lane->park.parked() && lane->current() >= 0) {
            view.nextRetryInMs = lane->park.nextInMs(now);
            const auto parked = m_parkedMs.find(m_pairs[static_cast<std::size_t>(lane->current())].engine);
            const std::int64_t waited =
                (parked != m_parkedMs.end() ? parked->second : 0) + (now - lane->park.sinceMs());
            view.giveUpInMs = std::max<std::int64_t>(0, m_verification.giveUpMs - waited);
        } else if (lane->park.parked()) {
            view.nextRetryInMs = lane->park.nextInMs(now);
        } else if (lane->step == LaneStep::Resting) {
            view.nextRetryInMs = std::max<std::int64_t>(0, lane->restUntilMs - now);
        }
        views.push_back(view);
    }
    return views;
}

std::vector<AddressView> BatchRunner::addresses() const
{
    std::vector<AddressView> views;
    const std::int64_t now = m_active ? m_now() : m_endedMs;
    for (std::size_t address = 0; address < m_pool.size(); ++address) {
        AddressView view;
        view.figures = m_pool.figures(address, now);
        view.resting = m_active && m_pool.resting(address);
        for (const auto& lane : m_lanes)
            if (m_active && lane->address == address && lane->resting)
                view.restLeftMs = std::max(view.restLeftMs, lane->park.parked() ? lane->park.nextInMs(now)
                                                                                 : lane->restUntilMs - now);
        views.push_back(std::move(view));
    }
    return views;
}

std::optional<std::size_t> BatchRunner::addressOf(std::size_t pair) const
{
    if (!pooled())
        return std::nullopt;
    for (const auto& lane : m_lanes)
        if (lane->current() == static_cast<std::ptrdiff_t>(pair))
            return lane->address;
    return std::nullopt;
}

std::optional<BatchRunner::TimeLeft> BatchRunner::timeLeft() const
{
    if (!m_active)
        return std::nullopt;
    std::int64_t measuredMs = 0;
    std::int64_t measuredPages = 0;
    for (const auto& [engine, time] : m_pageTimes) {
        measuredMs += time.first;
        measuredPages += time.second;
    }
    if (measuredPages == 0)
        return std::nullopt;
    const auto perPage = [&](EngineIndex engine) {
        const auto it = m_pageTimes.find(engine);
        if (it == m_pageTimes.end() || it->second.second == 0)
            return static_cast<double>(measuredMs) / static_cast<double>(measuredPages);
        return static_cast<double>(it->second.first) / it->second.second;
    };
    const double pauseMs = (pauseLowSeconds() + pauseHighSeconds()) * 500.0;

    const bool limited = m_settings.pages > 0;
    double pagesPerPair = 1.0;
    if (!limited) {
        std::int64_t pages = 0;
        std::int64_t pairs = 0;
        for (const BatchPair& pair : m_pairs) {
            if (pair.state == PairState::Done) {
                pages += pair.pagesDone;
                ++pairs;
            }
        }
        if (pairs > 0)
            pagesPerPair = std::max(1.0, static_cast<double>(pages) / static_cast<double>(pairs));
    }
    // Lanes run at once: the batch takes as long as its slowest group of
    // lanes (an engine's, on every address of a pool), whose lanes at work
    // share its pages.
    std::map<std::optional<EngineIndex>, double> msByGroup;
    const auto count = [&](EngineIndex engine, std::int32_t pagesDone, std::optional<std::size_t> index) {
        const Lane* taker = nullptr;
        bool underWay = false;
        for (const auto& lane : m_lanes) {
            if (lane->engine && *lane->engine != engine)
                continue;
            if (!taker)
                taker = lane.get();
            // The pair under way may be at its last page already.
            underWay = underWay || (index && lane->current() == static_cast<std::ptrdiff_t>(*index));
        }
        const double pages = limited ? std::max(0, m_settings.pages - pagesDone)
                                     : std::max(underWay ? 0.0 : 1.0, pagesPerPair - pagesDone);
        if (taker)
            msByGroup[taker->engine] += pages * (perPage(engine) + pauseMs);
    };
    if (m_outlook) {
        // A batch shared with other workers: what the whole batch still has
        // open, shared among the workers that took part lately.
        for (const auto& [engine, pagesDone] : m_outlook->openPairs)
            count(engine, pagesDone, std::nullopt);
        for (auto& [engine, groupMs] : msByGroup)
            groupMs /= std::max(1, m_outlook->workers);
    } else {
        for (std::size_t i = 0; i < m_pairs.size(); ++i) {
            const BatchPair& pair = m_pairs[i];
            if (!pairSettled(pair.state) && pair.state != PairState::Stopped)
                count(pair.engine, pair.pagesDone, i);
        }
    }
    const std::int64_t now = m_now();
    double ms = 0.0;
    for (const auto& [engine, groupMs] : msByGroup) {
        std::size_t atWork = 0;
        // A group with no lane at work takes at least until its first parked
        // lane asks for its page again.
        std::optional<std::int64_t> parkedMs;
        for (const auto& lane : m_lanes) {
            if (lane->engine != engine)
                continue;
            atWork += lane->step != LaneStep::Done && lane->step != LaneStep::Resting &&
                      lane->step != LaneStep::Parked && !(pooled() && m_pool.retired(lane->address));
            if (lane->park.parked() && lane->current() >= 0)
                parkedMs = std::min(parkedMs.value_or(lane->park.nextInMs(now)), lane->park.nextInMs(now));
        }
        const double wait = atWork == 0 && parkedMs ? static_cast<double>(*parkedMs) : 0.0;
        ms = std::max(ms, groupMs / static_cast<double>(std::max<std::size_t>(1, atWork)) + wait);
    }
    return TimeLeft{static_cast<std::int64_t>(ms + 0.5), !limited};
}

std::int64_t BatchRunner::elapsedMs() const
{
    if (m_startedMs == 0)
        return m_elapsedBeforeMs;
    return m_elapsedBeforeMs + (m_active ? m_now() : m_endedMs) - m_startedMs;
}

std::size_t BatchRunner::countIn(PairState state) const
{
    return static_cast<std::size_t>(
        std::count_if(m_pairs.begin(), m_pairs.end(), [&](const BatchPair& p) { return p.state == state; }));
}

// ------------------------------------------------------------------ hooks

void BatchRunner::notePageTime(Lane& lane)
{
    bool measured = false;
    const std::int64_t took = lane.clock.take(m_now(), measured);
    if (lane.current() >= 0 && measured) {
        auto& [ms, pages] = m_pageTimes[m_pairs[static_cast<std::size_t>(lane.current())].engine];
        ms += took;
        pages += 1;
    }
}

void BatchRunner::beforePageTurn(Lane& lane, std::function<void(bool turn)> turn)
{
    notePageTime(lane);
    if (lane.current() < 0 || m_stopRequested) {
        turn(false);
        return;
    }
    const BatchPair& pair = m_pairs[static_cast<std::size_t>(lane.current())];
    if (!lane.failPending.empty() || lane.cameBack || (m_settings.pages > 0 && pair.pagesDone >= m_settings.pages)) {
        turn(false);
        return;
    }
    const auto index = static_cast<std::size_t>(lane.current());
    pauseBeforePage(lane, [this, &lane, index, turn] {
        if (lane.current() != static_cast<std::ptrdiff_t>(index)) {
            turn(false);
            return;
        }
        lane.pageOfPair = m_pairs[index].pagesDone + 1;
        lane.pairFirstPage = false;
        lane.kept = m_keptByPage[{index, lane.pageOfPair}];
        armLoadLimit(lane);
        turn(true);
    }, [turn] { turn(false); });
}

void BatchRunner::runEnded(Lane& lane)
{
    notePageTime(lane);
    if (lane.current() < 0)
        return;
    if (!lane.failPending.empty()) {
        Text reason = lane.failPending;
        endPair(lane, PairState::Failed, std::move(reason));
    } else {
        endPair(lane, PairState::Done);
    }
}

void BatchRunner::verificationWait(Lane& lane, bool waiting)
{
    if (lane.current() < 0)
        return;
    const auto index = static_cast<std::size_t>(lane.current());
    BatchPair& pair = m_pairs[index];
    if (waiting && pair.state == PairState::Collecting) {
        // A person answers in their own time: no load limit meanwhile, and
        // the page tells nothing of the engine's pace.
        lane.clock.forget();
        if (pooled()) {
            blockedAt(lane, 0);
            return;
        }
        park(lane, m_verification.firstRetryMs);
    } else if (!waiting && pair.state == PairState::AwaitingVerification) {
        movePair(index, PairState::Collecting);
        unpark(lane);
        // Answered: the address passes the engine again.
        endRest(lane);
        lane.restDelayMs = 0;
        save(index);
        m_host.batchChanged();
    }
}

void BatchRunner::park(Lane& lane, std::int64_t firstRetryMs)
{
    const auto index = static_cast<std::size_t>(lane.current());
    BatchPair& pair = m_pairs[index];
    const std::int64_t now = m_now();
    movePair(index, PairState::AwaitingVerification);
    lane.park.park(now, firstRetryMs);
    auto& [parked, since] = m_parkedNow[pair.engine];
    if (parked++ == 0)
        since = now;
    moveLane(lane, LaneStep::Parked);
    save(index);
    m_host.batchChanged();
    m_host.verificationNeeded(index, pair);
    armVerificationTimers(lane);
}

void BatchRunner::armVerificationTimers(Lane& lane)
{
    if (lane.current() < 0 || !lane.park.parked())
        return;
    const EngineIndex engine = m_pairs[static_cast<std::size_t>(lane.current())].engine;
    const std::int64_t now = m_now();
    const std::int64_t waited = m_parkedMs[engine] + (now - m_parkedNow[engine].second);
    const std::int64_t left = std::max<std::int64_t>(0, m_verification.giveUpMs - waited);
    const std::int64_t delay = lane.park.retryDelayMs();
    const std::uint64_t token = lane.park.arm(now + std::min(delay, left));
    const auto stillParked = [&lane, token] { return lane.current() >= 0 && lane.park.holds(token); };
    if (delay < left) {
        lane.window.after(static_cast<std::int32_t>(delay), [this, &lane, epoch = m_epoch, stillParked] {
            if (epoch == m_epoch && stillParked())
                retryVerification(lane);
        });
        return;
    }
    lane.window.after(static_cast<std::int32_t>(left), [this, &lane, epoch = m_epoch, stillParked] {
        if (epoch == m_epoch && stillParked())
            giveUp(lane);
    });
}

void BatchRunner::retryVerification(Lane& lane)
{
    const auto index = static_cast<std::size_t>(lane.current());
    lane.park.retried(m_verification.longestRetryMs);
    if (lane.resting) {
        lane.restDelayMs = lane.park.retryDelayMs();
        lane.restUntilMs = m_now() + lane.restDelayMs;
    }
    // The same result page once more: when the engine has let go, the
    // run's next look at the page finds results and goes on by itself.
    searchAtPage(lane.state, lane.window, lane.pageOfPair);
    m_host.verificationRetried(index, lane.park.retryDelayMs());
    m_host.batchChanged();
    armVerificationTimers(lane);
}

void BatchRunner::giveUp(Lane& lane)
{
    const auto index = static_cast<std::size_t>(lane.current());
    const EngineIndex engine = m_pairs[index].engine;
    const Text reason = concatText(
        literals::cp936("验证页面已等待 "),
        concatText(Text(std::to_string((m_verification.giveUpMs + 59'999) / 60'000)), literals::cp936(" 分钟仍未通过,继续批量时再试")));
    lane.gaveUp = true;
    m_gaveUp[engine] = reason;
    std::size_t blocked = 1;
    // The engine's lanes on the other addresses of a pool give up with it:
    // those parked at its pages block them, and none takes another.
    for (Lane* other : group(lane)) {
        if (other == &lane)
            continue;
        if (other->engine)
            other->gaveUp = true;
        if (other->current() >= 0 && m_pairs[static_cast<std::size_t>(other->current())].engine == engine) {
            endPair(*other, PairState::Blocked, reason);
            ++blocked;
        } else if (other->engine && (other->step == LaneStep::Resting || other->step == LaneStep::Standby)) {
            laneDone(*other);
            if (!m_active)
                return;
        }
    }
    auto& queued = m_queued[lane.engine];
    for (auto it = queued.begin(); it != queued.end();) {
        BatchPair& pair = m_pairs[*it];
        if (pair.engine != engine) {
            ++it;
            continue;
        }
        movePair(*it, PairState::Blocked);
        pair.reason = reason;
        save(*it);
        source().ended(*it, pair);
        ++blocked;
        it = queued.erase(it);
    }
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        BatchPair& pair = m_pairs[i];
        if (i == index || pair.engine != engine || pairSettled(pair.state))
            continue;
        movePair(i, PairState::Blocked);
        pair.reason = reason;
        save(i);
        ++blocked;
    }
    m_host.engineGaveUp(engine, blocked);
    endPair(lane, PairState::Blocked, reason);
}

void BatchRunner::pageCollected(Lane& lane, std::int32_t found, std::int32_t appended)
{
    if (lane.current() < 0)
        return;
    const auto index = static_cast<std::size_t>(lane.current());
    BatchPair& pair = m_pairs[index];
    if (pair.state == PairState::AwaitingVerification) {
        movePair(index, PairState::Collecting);
        unpark(lane);
        endRest(lane);
    }
    pair.pagesDone += 1;
    pair.links += appended;
    // The address passes the engine: its next rest starts from the first
    // delay again; and the page's failures elsewhere are past.
    lane.restDelayMs = 0;
    m_failedOn.erase(index);
    if (pooled()) {
        m_pool.pageCollected(lane.address, appended);
        saveAddress(lane.address);
    }
    lane.clock.collected();
    if (lane.pairFirstPage && found == 0)
        lane.failPending = literals::cp936("第一页既没有结果链接也不是验证页面");
    // A next link that leads back to a page of this pair would turn pages
    // for ever: the pair has reached its end.
    if (!lane.pagesSeen.insert(lane.window.currentAddress()).second)
        lane.cameBack = true;
    lane.pairFirstPage = false;
    if (m_settings.pages > 0 && pair.pagesDone >= m_settings.pages) {
        // The pair's last page: its end is kept with this page's links, in
        // the commit the page's end asks for, not a moment later when the
        // run has ended.
        StoredPair last = stored(pair);
        last.state = lane.failPending.empty() ? PairState::Done : PairState::Failed;
        last.reason = lane.failPending;
        if (m_store)
            m_store->writer().recordPair(m_batchId, static_cast<std::int32_t>(index), last, elapsedMs());
    } else {
        save(index);
    }
    source().pageDone(index, pair, lane.pageOfPair);
    m_host.pageDone(index, lane.pageOfPair, appended);
    m_host.batchChanged();
}

} // namespace gleaner

// ------------------------------------------------------------------ the pool

namespace gleaner {

std::vector<BatchRunner::Lane*> BatchRunner::group(const Lane& lane) const
{
    std::vector<Lane*> out;
    for (const auto& other : m_lanes)
        if (other->engine == lane.engine)
            out.push_back(other.get());
    return out;
}

bool BatchRunner::anotherTakes(const Lane& lane, bool freeNow) const
{
    const auto failed = m_failedOn.find(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, lane.current())));
    for (const Lane* other : group(lane)) {
        if (other == &lane || other->step == LaneStep::Done || m_pool.retired(other->address))
            continue;
        if (freeNow && (other->resting || other->step == LaneStep::Resting || other->step == LaneStep::Parked))
            continue;
        if (failed != m_failedOn.end() && failed->second.count(other->address))
            continue;
        return true;
    }
    return false;
}

std::int64_t BatchRunner::nextRestDelay(Lane& lane)
{
    const std::int64_t first = std::max<std::int64_t>(1, m_verification.firstRetryMs);
    if (lane.restDelayMs <= 0)
        return first;
    return std::min(2 * lane.restDelayMs, std::max(m_verification.longestRetryMs, lane.restDelayMs));
}

void BatchRunner::beginRest(Lane& lane, std::int64_t delayMs)
{
    const std::int64_t now = m_now();
    if (!lane.resting) {
        lane.resting = true;
        m_pool.restBegins(lane.address, now);
    }
    lane.restDelayMs = delayMs;
    lane.restUntilMs = now + delayMs;
    ++lane.restToken;
}

void BatchRunner::armRestTimer(Lane& lane)
{
    const std::int64_t left = std::max<std::int64_t>(0, lane.restUntilMs - m_now());
    lane.window.after(static_cast<std::int32_t>(std::min<std::int64_t>(left, INT32_MAX)),
                      [this, &lane, epoch = m_epoch, token = lane.restToken] {
                          if (epoch == m_epoch)
                              restOver(lane, token);
                      });
}

void BatchRunner::endRest(Lane& lane)
{
    if (!lane.resting)
        return;
    lane.resting = false;
    ++lane.restToken;
    m_pool.restEnds(lane.address, m_now());
    saveAddress(lane.address);
}

void BatchRunner::restOver(Lane& lane, std::uint64_t token)
{
    if (!m_active || token != lane.restToken || lane.step != LaneStep::Resting)
        return;
    leaveRest(lane, false);
}

void BatchRunner::checkAnswered(Lane& lane)
{
    lane.window.readHtml([this, &lane, epoch = m_epoch, token = lane.restToken](Text html) {
        if (!m_active || epoch != m_epoch || token != lane.restToken || lane.step != LaneStep::Resting)
            return;
        // Nothing read, or no page of the web (a blank page), answers
        // nothing; a page of the engine's that asks no more does.
        if (html.empty() || lane.window.currentAddress().compare(0, 4, "http") != 0)
            return;
        CollectPage page;
        if (examinePage(lane.state, lane.window, std::move(html), page) != PageBlock::None)
            return;
        // Answered: the address passes the engine again, from the first
        // delay should it meet another such page.
        lane.restDelayMs = 0;
        leaveRest(lane, true);
    });
}

void BatchRunner::leaveRest(Lane& lane, bool answered)
{
    const EngineIndex engine = lane.restEngine;
    endRest(lane);
    moveLane(lane, LaneStep::Idle);
    m_host.addressRestEnded(lane.address, engine, answered);
    // The engine is parked no more: an address is free for it.
    releaseParked(lane);
    startNextSoon(lane);
    m_host.batchChanged();
}

void BatchRunner::releaseParked(const Lane& free)
{
    for (Lane* other : group(free)) {
        if (other == &free || other->step != LaneStep::Parked)
            continue;
        // It rests on until its page would have been asked for again.
        other->restUntilMs = m_now() + other->park.nextInMs(m_now());
        moveOff(*other, true);
    }
}

void BatchRunner::blockedAt(Lane& lane, int httpStatus)
{
    // The page loads; where it failed before says nothing of it any more.
    m_failedOn.erase(static_cast<std::size_t>(lane.current()));
    m_pool.blocked(lane.address);
    saveAddress(lane.address);
    const std::int64_t delay = nextRestDelay(lane);
    const EngineIndex engine = m_pairs[static_cast<std::size_t>(lane.current())].engine;
    lane.restEngine = engine;
    lane.restAtPage = httpStatus == 0;
    if (anotherTakes(lane, true)) {
        beginRest(lane, delay);
        m_host.addressRested(lane.address, engine, delay, httpStatus);
        moveOffSoon(lane, true);
        return;
    }
    // Every address rests for the engine: it parks, as on one address.
    beginRest(lane, delay);
    park(lane, delay);
}

void BatchRunner::failedAt(Lane& lane, const Text& pairReason, const Text& reason)
{
    const auto index = static_cast<std::size_t>(lane.current());
    const std::size_t address = lane.address;
    m_failedOn[index].insert(address);
    const bool retiring = m_pool.failed(address);
    saveAddress(address);
    if (anotherTakes(lane, false)) {
        m_pairs[index].reason = pairReason;
        moveOff(lane, false);
    } else {
        endPair(lane, PairState::Failed, pairReason);
    }
    if (retiring)
        retire(address,
               concatText(literals::cp936("连续 " + std::to_string(AddressPool::kFailuresToRetire) +
                                          " 页加载失败: "),
                          reason),
               reason);
}

void BatchRunner::moveOffSoon(Lane& lane, bool rest)
{
    // The lane's run is in the middle of its step: it is left from the
    // event loop, once the step has returned.
    lane.window.after(0, [this, &lane, epoch = m_epoch, pair = lane.current(), rest] {
        if (epoch == m_epoch && lane.current() == pair && pair >= 0)
            moveOff(lane, rest);
    });
}

void BatchRunner::moveOff(Lane& lane, bool rest)
{
    const auto index = static_cast<std::size_t>(lane.current());
    unpark(lane);
    lane.clock.forget();
    lane.failPending.clear();
    // Under way still, at its page: only the address changes.
    if (m_pairs[index].state != PairState::Collecting)
        movePair(index, PairState::Collecting);
    save(index);
    lane.tag(0, 0);
    lane.pair = -1;
    moveLane(lane, rest ? LaneStep::Resting : LaneStep::Idle);
    // What the lane's run waits on is void: nothing of that page is taken.
    if (lane.abandon)
        lane.abandon();
    else
        endAutoHarvest(lane.state, lane.window);
    m_queued[lane.engine].insert(index);
    if (rest)
        armRestTimer(lane);
    else
        startNextSoon(lane);
    wakeGroup(lane);
    m_host.batchChanged();
}

std::optional<std::size_t> BatchRunner::takeQueued(Lane& lane)
{
    auto& queued = m_queued[lane.engine];
    for (auto it = queued.begin(); it != queued.end(); ++it) {
        const auto failed = m_failedOn.find(*it);
        if (failed != m_failedOn.end() && failed->second.count(lane.address))
            continue;
        const std::size_t index = *it;
        queued.erase(it);
        return index;
    }
    return std::nullopt;
}

void BatchRunner::wakeGroup(const Lane& lane)
{
    for (Lane* other : group(lane)) {
        if (other->step != LaneStep::Standby)
            continue;
        moveLane(*other, LaneStep::Idle);
        startNextSoon(*other);
    }
}

void BatchRunner::noPairFor(Lane& lane)
{
    failStranded();
    // Pairs under way on its engine's other lanes may yet come back (their
    // address rests, or their page fails): the lane waits for them.
    bool more = !m_queued[lane.engine].empty();
    for (const Lane* other : group(lane)) {
        const LaneStep step = other->step;
        more = more || (other != &lane && (step == LaneStep::Asking || step == LaneStep::Pausing ||
                                           step == LaneStep::Running || step == LaneStep::Parked));
    }
    if (more) {
        moveLane(lane, LaneStep::Standby);
        m_host.batchChanged();
        return;
    }
    // Nothing is left for the engine: its lanes waiting or resting are done.
    for (Lane* other : group(lane)) {
        if (other != &lane && (other->step == LaneStep::Standby || other->step == LaneStep::Resting)) {
            endRest(*other);
            moveLane(*other, LaneStep::Done);
        }
    }
    laneDone(lane);
}

void BatchRunner::failStranded()
{
    for (auto& [engine, queued] : m_queued) {
        for (auto it = queued.begin(); it != queued.end();) {
            const std::size_t index = *it;
            const auto failed = m_failedOn.find(index);
            bool taker = false;
            for (const auto& lane : m_lanes) {
                taker = taker || (lane->engine == engine && lane->step != LaneStep::Done &&
                                  !m_pool.retired(lane->address) &&
                                  (failed == m_failedOn.end() || !failed->second.count(lane->address)));
            }
            if (taker || m_pairs[index].state != PairState::Collecting) {
                ++it;
                continue;
            }
            // Its page failed on every address left.
            BatchPair& pair = m_pairs[index];
            movePair(index, PairState::Failed);
            save(index);
            source().ended(index, pair);
            it = queued.erase(it);
        }
    }
}

void BatchRunner::saveAddress(std::size_t address)
{
    if (m_store && address < m_pool.size())
        m_store->writer().recordAddress(m_batchId, m_pool.figures(address, m_now()));
}

void BatchRunner::retireAddress(std::size_t address, const Text& reason)
{
    if (!m_active || address >= m_pool.size())
        return;
    retire(address, reason, reason);
}

void BatchRunner::retire(std::size_t address, const Text& reason, const Text& stopReason)
{
    if (!m_pool.retire(address, reason))
        return;
    m_host.addressRetired(address, reason);
    saveAddress(address);
    if (m_pool.allRetired()) {
        // Nothing can go out any more: the pairs under way stop, and a
        // continue takes them up.
        m_stopReason = stopReason;
        stop();
        return;
    }
    for (const auto& lane : m_lanes) {
        if (lane->address != address)
            continue;
        endRest(*lane);
        if (lane->current() >= 0) {
            // Its page goes on elsewhere, or fails where nothing can take it.
            if (anotherTakes(*lane, false))
                moveOff(*lane, false);
            else
                endPair(*lane, PairState::Failed, stopReason);
        } else if (lane->step == LaneStep::Pausing) {
            m_queued[lane->engine].insert(static_cast<std::size_t>(lane->pair));
            lane->pair = -1;
            wakeGroup(*lane);
        }
        if (lane->step != LaneStep::Done)
            moveLane(*lane, LaneStep::Done);
    }
    m_host.batchChanged();
    failStranded();
    finishIfAllDone();
}

void BatchRunner::finishIfAllDone()
{
    if (m_active && std::all_of(m_lanes.begin(), m_lanes.end(), [](const auto& l) { return l->step == LaneStep::Done; }))
        finish();
}

} // namespace gleaner
