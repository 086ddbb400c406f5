#include "batch/batchrunner.h"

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
        return from == LaneStep::Asking || from == LaneStep::Running || from == LaneStep::Parked;
    case LaneStep::Asking:
        return from == LaneStep::Idle;
    case LaneStep::Pausing:
        return from == LaneStep::Asking;
    case LaneStep::Running:
        return from == LaneStep::Asking || from == LaneStep::Pausing || from == LaneStep::Parked;
    case LaneStep::Parked:
        return from == LaneStep::Running;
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
        : runner(runner), number(number), engine(entry.engine), state(*entry.session.state),
          window(*entry.session.host), tag(std::move(entry.session.tag))
    {
    }

    BatchRunner& runner;
    const std::size_t number;
    const std::optional<EngineIndex> engine; // none: every engine
    HarvestState& state;
    RunHost& window;
    const std::function<void(std::int64_t batch, std::int32_t pair)> tag;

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
    m_gaveUp.clear();
    m_stopReason.clear();
    m_pageTimes.clear();
    ++m_epoch;
    m_startedMs = m_now();
    m_localSource = std::make_unique<LocalPairSource>(m_pairs);
    makeLanes();
    for (const auto& lane : m_lanes)
        lane->state.runHooks = lane.get();
    m_host.batchChanged();
    for (const auto& lane : m_lanes)
        startNextSoon(*lane);
}

std::vector<LaneSpec> BatchRunner::laneSpecs()
{
    const LaneSession own{&m_state, &m_window, [this](std::int64_t batch, std::int32_t pair) {
                              if (m_store)
                                  m_store->writer().setBatchTag(batch, pair);
                          }};
    std::vector<EngineIndex> engines;
    for (const BatchPair& pair : m_pairs)
        if (!pairSettled(pair.state) && std::find(engines.begin(), engines.end(), pair.engine) == engines.end())
            engines.push_back(pair.engine);
    std::sort(engines.begin(), engines.end());
    if (!m_settings.oneAtATime && engines.size() > 1) {
        std::vector<LaneSpec> specs = {LaneSpec{engines[0], own}};
        for (std::size_t i = 1; i < engines.size(); ++i) {
            std::optional<LaneSession> session = m_host.laneSession(engines[i], i);
            if (!session || !session->state || !session->host)
                return {LaneSpec{std::nullopt, own}};
            if (!session->tag)
                session->tag = [](std::int64_t, std::int32_t) {};
            specs.push_back(LaneSpec{engines[i], std::move(*session)});
        }
        return specs;
    }
    return {LaneSpec{std::nullopt, own}};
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
    if (!claim) {
        laneDone(lane);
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
    pauseBeforePage(lane, [this, &lane, index] { startPair(lane, index); }, [] {});
}

void BatchRunner::laneDone(Lane& lane)
{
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
    if (lane.current() < 0)
        return;
    lane.clock.loaded();
    m_loadFailures.erase(m_pairs[static_cast<std::size_t>(lane.current())].engine);
}

void BatchRunner::pageLoadFailed(const Text& reason, std::size_t laneNumber)
{
    if (!m_active || laneNumber >= m_lanes.size())
        return;
    Lane& lane = *m_lanes[laneNumber];
    // Only the page the pair waits for: a page a person opens during a
    // verification wait, or one after the pair has ended, is not the batch's.
    if (lane.current() < 0 || !lane.clock.loading() ||
        m_pairs[static_cast<std::size_t>(lane.current())].state != PairState::Collecting)
        return;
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
        endPair(lane, PairState::Failed, literals::cp936("页面 60 秒内没有加载完成"));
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
    m_parkedMs[m_pairs[static_cast<std::size_t>(lane.current())].engine] += lane.park.unpark(m_now());
    if (lane.step == LaneStep::Parked)
        moveLane(lane, LaneStep::Running);
}

void BatchRunner::endPair(Lane& lane, PairState state, Text reason)
{
    if (lane.current() < 0)
        return;
    unpark(lane);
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
        moveLane(*lane, LaneStep::Done);
        lane->pair = -1;
        if (lane->state.runHooks == lane.get())
            lane->state.runHooks = nullptr;
        lane->tag(0, 0);
    }
    if (m_store) {
        const bool all = std::all_of(m_pairs.begin(), m_pairs.end(), [](const BatchPair& p) { return pairFinished(p.state); });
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
        view.current = lane->current();
        if (lane->step == LaneStep::Done)
            view.state = lane->gaveUp ? LaneState::GaveUp : LaneState::Finished;
        else if (lane->park.parked())
            view.state = lane->park.retries() > 0 ? LaneState::Retrying : LaneState::Verification;
        else
            view.state = lane->gaveUp ? LaneState::GaveUp : LaneState::Running;
        if (lane->park.parked() && lane->current() >= 0) {
            const std::int64_t now = m_now();
            view.nextRetryInMs = lane->park.nextInMs(now);
            const auto parked = m_parkedMs.find(m_pairs[static_cast<std::size_t>(lane->current())].engine);
            const std::int64_t waited =
                (parked != m_parkedMs.end() ? parked->second : 0) + (now - lane->park.sinceMs());
            view.giveUpInMs = std::max<std::int64_t>(0, m_verification.giveUpMs - waited);
        }
        views.push_back(view);
    }
    return views;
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
    // Lanes run at once: the batch takes as long as its slowest lane.
    std::vector<double> msByLane(m_lanes.size(), 0.0);
    const auto count = [&](EngineIndex engine, std::int32_t pagesDone, std::optional<std::size_t> index) {
        std::size_t laneNumber = 0;
        bool underWay = false;
        for (const auto& lane : m_lanes) {
            if (!lane->engine || *lane->engine == engine) {
                laneNumber = lane->number;
                // The pair under way may be at its last page already.
                underWay = index && lane->current() == static_cast<std::ptrdiff_t>(*index);
                break;
            }
        }
        const double pages = limited ? std::max(0, m_settings.pages - pagesDone)
                                     : std::max(underWay ? 0.0 : 1.0, pagesPerPair - pagesDone);
        if (laneNumber < msByLane.size())
            msByLane[laneNumber] += pages * (perPage(engine) + pauseMs);
    };
    if (m_outlook) {
        // A batch shared with other workers: what the whole batch still has
        // open, shared among the workers that took part lately.
        for (const auto& [engine, pagesDone] : m_outlook->openPairs)
            count(engine, pagesDone, std::nullopt);
        for (double& ms : msByLane)
            ms /= std::max(1, m_outlook->workers);
    } else {
        for (std::size_t i = 0; i < m_pairs.size(); ++i) {
            const BatchPair& pair = m_pairs[i];
            if (!pairSettled(pair.state) && pair.state != PairState::Stopped)
                count(pair.engine, pair.pagesDone, i);
        }
    }
    // A lane parked at a verification page takes at least until it asks
    // for the page again.
    const std::int64_t now = m_now();
    for (const auto& lane : m_lanes)
        if (lane->park.parked() && lane->current() >= 0 && lane->number < msByLane.size())
            msByLane[lane->number] += static_cast<double>(lane->park.nextInMs(now));
    const double ms = msByLane.empty() ? 0.0 : *std::max_element(msByLane.begin(), msByLane.end());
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
        movePair(index, PairState::AwaitingVerification);
        // A person answers in their own time: no load limit meanwhile, and
        // the page tells nothing of the engine's pace.
        lane.clock.forget();
        lane.park.park(m_now(), m_verification.firstRetryMs);
        moveLane(lane, LaneStep::Parked);
        save(index);
        m_host.batchChanged();
        m_host.verificationNeeded(index, pair);
        armVerificationTimers(lane);
    } else if (!waiting && pair.state == PairState::AwaitingVerification) {
        movePair(index, PairState::Collecting);
        unpark(lane);
        save(index);
        m_host.batchChanged();
    }
}

void BatchRunner::armVerificationTimers(Lane& lane)
{
    if (lane.current() < 0 || !lane.park.parked())
        return;
    const EngineIndex engine = m_pairs[static_cast<std::size_t>(lane.current())].engine;
    const std::int64_t now = m_now();
    const std::int64_t waited = m_parkedMs[engine] + (now - lane.park.sinceMs());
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
    }
    pair.pagesDone += 1;
    pair.links += appended;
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
