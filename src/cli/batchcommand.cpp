#include "cli/batchcommand.h"

#include "cli/batchpositions.h"

#include "cli/stopsignals.h"
#include "harvest/collect.h"
#include "search/engines.h"
#include "session/harvestsession.h"
#include "session/qtext.h"
#include "shared/sharedcommand.h"
#include "shared/sharedsource.h"
#include "support/codepage.h"
#include "workbench/batchsession.h"
#include "workbench/workbench.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace gleaner {

namespace {

std::string utf8(std::string_view cp936) { return cp936ToUtf8(cp936); }

// No one is there to close a message box: messages go to standard error.
// The prompt to type the captcha in is the window's: here nobody can, and
// the verification lines say what the command line does instead.
void sayOnStandardError(const Text& text)
{
    if (text == captchaMessage())
        return;
    std::fprintf(stderr, "gleaner: %s\n", utf8(text).c_str());
    std::fflush(stderr);
}

// The local time `ms` from now, as a clock shows it; with its date when it
// is not today.
std::string clockAfter(std::int64_t ms)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime then = now.addMSecs(ms);
    return then.toString(then.date() == now.date() ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

} // namespace

BatchCommand::BatchCommand(Workbench& workbench, const CommandOptions& options, std::optional<StoredBatch> resumed,
                           std::optional<WorkerSetup> worker)
    : m_workbench(workbench), m_options(options), m_resumed(std::move(resumed)), m_output(options.output),
      m_watch(watchedDomains(options, m_resumed ? settingsFromJson(m_resumed->settings) : std::nullopt))
{
    BatchSession& batch = workbench.batch();
    HarvestSession& session = workbench.session();
    SearchRequest request = session.request();
    request.options.domainOnly = options.domainOnly;
    request.options.deduplicate = options.deduplicate;
    request.options.todaysPages = options.todayRules;
    session.setRequest(request);
    connect(&session, &HarvestSession::messageSaid, this,
            [](const QString& text) { sayOnStandardError(fromQString(text)); });
    connect(&batch, &BatchSession::pageCollected, this, &BatchCommand::onPage);
    connect(&batch, &BatchSession::changed, this, &BatchCommand::onChanged);
    connect(&batch, &BatchSession::verification, this, &BatchCommand::onVerification);
    connect(&batch, &BatchSession::verificationRetry, this, &BatchCommand::onRetry);
    connect(&batch, &BatchSession::gaveUp, this, &BatchCommand::onGaveUp);
    connect(&batch, &BatchSession::laneMessage, this,
            [](const QString& text) { sayOnStandardError(fromQString(text)); });
    connect(&batch, &BatchSession::ended, this, &BatchCommand::onEnded);
    connect(&batch, &BatchSession::addressResting, this, &BatchCommand::onAddressRests);
    connect(&batch, &BatchSession::addressGone, this, &BatchCommand::onAddressRetired);
    VerificationPolicy policy;
    policy.firstRetryMs = std::int64_t{options.backoffSeconds} * 1000;
    policy.giveUpMs = std::int64_t{options.waitVerificationSeconds} * 1000;
    batch.runner().setVerificationPolicy(policy);

    m_signals = new StopSignals(this);
    connect(m_signals, &StopSignals::stopAsked, this, [this] {
        stop(RunEnd::Interrupted, "stopped by a signal; what was harvested is written, and --resume goes on with "
                                  "the rest");
    });
    if (worker) {
        m_workerBatch = worker->batch;
        // The writer thread's answers come back through the event loop.
        m_source = std::make_unique<SharedPairSource>(
            worker->source,
            [this](std::function<void()> call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); },
            [this](std::size_t index, std::int32_t page) { return pageRecords(index, page); },
            [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
                std::fflush(stderr);
            });
        m_source->lost = [this](const SharedSourceEnd& end) { onLost(end); };
        // The time left is the whole batch's, shared among its workers.
        m_source->remaining = [this](const SharedRemaining& open) {
            m_workbench.batch().runner().setSharedOutlook(
                BatchRunner::SharedOutlook{open.openPairs, std::max<std::int32_t>(1, open.workers)});
        };
        batch.runner().setPairSource(m_source.get());
    }
}

BatchCommand::~BatchCommand()
{
    // The writer first: nothing it posts may reach a command half gone.
    if (m_source)
        m_workbench.batch().runner().setPairSource(nullptr);
    m_source.reset();
}

void BatchCommand::start() { QTimer::singleShot(0, this, &BatchCommand::begin); }

std::int64_t BatchCommand::batch() const { return m_workbench.batch().runner().batchId(); }

const std::vector<BatchPair>& BatchCommand::pairs() const { return m_workbench.batch().runner().pairs(); }

void BatchCommand::begin()
{
    // Stopped before it began: nothing is started.
    if (m_exiting || m_workerEnding)
        return;
    m_begun = true;
    BatchSession& batch = m_workbench.batch();
    const bool started = m_workerBatch ? batch.start(*m_workerBatch, RunOrigin::Command)
                         : m_resumed   ? batch.resume(*m_resumed)
                                       : batch.start(m_options.batch, RunOrigin::Command);
    if (!started)
        finish(RunEnd::BadArguments, "the batch has nothing to run");
}

void BatchCommand::exit(RunEnd end)
{
    m_end = end;
    QTimer::singleShot(0, qApp, [end] { QCoreApplication::exit(exitStatus(end)); });
}

std::string BatchCommand::addressName(int address) const
{
    const std::vector<AddressView> all = m_workbench.batch().runner().addresses();
    return address >= 0 && static_cast<std::size_t>(address) < all.size()
               ? all[static_cast<std::size_t>(address)].figures.address
               : "#" + std::to_string(address + 1);
}

std::string BatchCommand::addressFigures(int pair) const
{
    const BatchRunner& runner = m_workbench.batch().runner();
    const std::vector<AddressView> all = runner.addresses();
    // One address (or none) says nothing the line has not said.
    if (all.size() < 2)
        return {};
    for (const LaneView& lane : runner.lanes()) {
        if (lane.current != pair || lane.address >= all.size())
            continue;
        const AddressFigures& f = all[lane.address].figures;
        return "; proxy " + f.address + ": " + std::to_string(f.pages) + " pages, " + std::to_string(f.links) +
               " links, " + std::to_string(f.verifications) + " verification pages, " + std::to_string(f.failures) +
               " failures, " + clockText(f.restMs) + " at rest";
    }
    return {};
}

void BatchCommand::onAddressRests(int address, int engine, qint64 restMs, int httpStatus)
{
    if (m_options.quiet)
        return;
    const std::string why = httpStatus > 0 ? "status " + std::to_string(httpStatus) : "a verification page";
    std::fprintf(stderr, "gleaner: proxy %s rests for %s %lld s: %s\n", addressName(address).c_str(),
                 std::string(engines::nameOf(static_cast<EngineIndex>(engine))).c_str(),
                 static_cast<long long>((restMs + 999) / 1000), why.c_str());
    std::fflush(stderr);
}

void BatchCommand::onAddressRetired(int address, const QString& reason)
{
    // Said even with -q: the batch goes on with fewer addresses.
    std::fprintf(stderr, "gleaner: proxy %s is retired: %s\n", addressName(address).c_str(), qUtf8Printable(reason));
    std::fflush(stderr);
}

void BatchCommand::onPage(int pair, int page, int links)
{
    if (m_options.quiet)
        return;
    const BatchRunner& runner = m_workbench.batch().runner();
    const BatchPair& p = runner.pairs()[static_cast<std::size_t>(pair)];
    // Without a page limit the pairs' pages are not known: at least that.
    std::string left;
    if (const std::optional<BatchRunner::TimeLeft> estimate = runner.timeLeft())
        left = std::string(estimate->atLeast ? ", ≥ " : ", about ") + clockText(estimate->ms) + " left";
    // What the filters left out so far, when they left out anything.
    std::string leftOut;
    if (const LeftOutCounts out = m_workbench.batch().leftOut(); out.any())
        leftOut = "; left out " + std::to_string(out.excluded) + " by --exclude-domains, " +
                  std::to_string(out.notListed) + " by --only-domains, " + std::to_string(out.notNew) +
                  " not new";
    std::fprintf(stderr, "[%d/%zu] %s %s page %d: %d links, %lld in all%s%s%s\n", pair + 1, runner.pairs().size(),
                 utf8(p.keyword).c_str(), std::string(engines::nameOf(p.engine)).c_str(), page, links,
                 static_cast<long long>(runner.totalLinks()), left.c_str(), leftOut.c_str(),
                 addressFigures(pair).c_str());
    std::fflush(stderr);
}

// After each pair that ends, the output holds everything so far.
void BatchCommand::onChanged()
{
    tellFailures();
    // A worker's output is the store's, written at its end.
    if (m_source)
        return;
    std::size_t ended = 0;
    for (const BatchPair& p : m_workbench.batch().runner().pairs())
        ended += pairSettled(p.state);
    if (ended != m_endedPairs) {
        m_endedPairs = ended;
        writeOutput();
    }
}

// Each pair that fails is told once, with its reason.
void BatchCommand::tellFailures()
{
    const auto& pairs = m_workbench.batch().runner().pairs();
    m_toldFailed.resize(pairs.size(), false);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const BatchPair& p = pairs[i];
        if (p.state != PairState::Failed || m_toldFailed[i])
            continue;
        m_toldFailed[i] = true;
        std::fprintf(stderr, "gleaner: [%zu/%zu] %s %s failed: %s\n", i + 1, pairs.size(), utf8(p.keyword).c_str(),
                     std::string(engines::nameOf(p.engine)).c_str(), utf8(p.reason).c_str());
    }
    std::fflush(stderr);
}

std::string BatchCommand::pairName(int pair) const
{
    const BatchPair& p = m_workbench.batch().runner().pairs()[static_cast<std::size_t>(pair)];
    return std::string(engines::nameOf(p.engine)) + " on \"" + utf8(p.keyword) + "\"";
}

// When the parked lane of `pair` gives up, unless its page lets it
// through before: in milliseconds from now.
std::int64_t BatchCommand::giveUpInMs(int pair) const
{
    const BatchRunner& runner = m_workbench.batch().runner();
    for (const LaneView& lane : runner.lanes())
        if (lane.current == pair)
            return lane.giveUpInMs;
    return runner.verificationPolicy().giveUpMs;
}

// An engine parked at a verification page: the others go on meanwhile.
void BatchCommand::onVerification(int pair)
{
    const VerificationPolicy& policy = m_workbench.batch().runner().verificationPolicy();
    const std::int64_t giveUp = giveUpInMs(pair);
    std::fprintf(stderr, "gleaner: %s asks for verification; nobody can answer it from the command line, so the "
                         "engine is parked: it asks for the page again at %s (in %lld s), each time after twice "
                         "as long, and gives up at %s (%lld s parked in all) unless the page lets it through\n",
                 pairName(pair).c_str(), clockAfter(policy.firstRetryMs).c_str(),
                 static_cast<long long>(policy.firstRetryMs / 1000), clockAfter(giveUp).c_str(),
                 static_cast<long long>(policy.giveUpMs / 1000));
    std::fflush(stderr);
}

void BatchCommand::onRetry(int pair, qint64 nextRetryMs)
{
    // The next time is at most the give-up: the last look is then.
    const std::int64_t giveUp = giveUpInMs(pair);
    std::fprintf(stderr, "gleaner: %s: asking for the page again (the next time in %lld s, at %s; gives up at %s)\n",
                 pairName(pair).c_str(), static_cast<long long>(nextRetryMs / 1000),
                 clockAfter(std::min<std::int64_t>(nextRetryMs, giveUp)).c_str(), clockAfter(giveUp).c_str());
    std::fflush(stderr);
}

void BatchCommand::onGaveUp(int engine, int blockedPairs)
{
    std::fprintf(stderr, "gleaner: %s gives up: verification was not passed in time; %d of its keywords are "
                         "left for --resume\n",
                 std::string(engines::nameOf(engine)).c_str(), blockedPairs);
    std::fflush(stderr);
}

void BatchCommand::onEnded()
{
    if (m_exiting)
        return;
    if (m_source) {
        endWorker();
        return;
    }
    const BatchRunner& runner = m_workbench.batch().runner();
    if (!runner.stopReason().empty()) {
        const std::string message = "the network or the proxy does not answer: " + utf8(runner.stopReason()) +
                                    "; the batch is stopped, what was harvested is written, and --resume goes "
                                    "on with the rest";
        finish(RunEnd::SomeFailed, message.c_str());
        return;
    }
    if (runner.countIn(PairState::Blocked) > 0) {
        finish(RunEnd::Verification, "engines that asked for verification gave up their keywords; what was "
                                  "harvested is written, and --resume goes on with the rest");
        return;
    }
    finish(runner.countIn(PairState::Failed) > 0 ? RunEnd::SomeFailed : RunEnd::Done, nullptr);
}

// Writes the output; false (and a message, once) when it cannot. A
// workbook written at the batch's end holds the watched domains' positions.
bool BatchCommand::writeOutput()
{
    const BatchRunner& runner = m_workbench.batch().runner();
    const bool running = runner.active();
    const PositionReport* positions = !running && m_output.workbook() ? finalPositions() : nullptr;
    return m_output.write(m_workbench.session().list().records(), runner.pairs(), running, positions);
}

// The watched domains' positions, read once the store holds the whole
// batch; null when none are watched or the store cannot tell them.
const PositionReport* BatchCommand::finalPositions()
{
    if (m_watch.empty())
        return nullptr;
    if (!m_positions) {
        HarvestStore& store = m_workbench.store();
        store.writer().flush();
        m_positions = localBatchPositions(store.path(), store.writer().batchId(batch()), pairs(), m_watch,
                                          !m_options.report.empty());
    }
    return m_positions ? &*m_positions : nullptr;
}

void BatchCommand::finish(RunEnd status, const char* message)
{
    m_exiting = true;
    if (!writeOutput() && status != RunEnd::BadArguments) {
        status = RunEnd::Output;
        keepForResume();
    }
    if (message)
        std::fprintf(stderr, "gleaner: %s\n", message);
    if (!m_options.quiet && endsWithTotals(status)) {
        const BatchRunner& runner = m_workbench.batch().runner();
        std::string blocked;
        if (const std::size_t n = runner.countIn(PairState::Blocked); n > 0)
            blocked = ", " + std::to_string(n) + " blocked";
        std::fprintf(stderr, "gleaner: %zu done, %zu failed%s, %lld links\n", runner.countIn(PairState::Done),
                     runner.countIn(PairState::Failed), blocked.c_str(),
                     static_cast<long long>(runner.totalLinks()));
    }
    std::fflush(stderr);
    exit(status);
}

// A stop in the middle of a page, a captcha wait included: the session
// leaves whatever it was waiting on, the pair is kept for --resume, and
// the program ends through its event loop once the output is written.
void BatchCommand::stop(RunEnd status, const char* message)
{
    if (m_exiting)
        return;
    if (m_source) {
        if (m_workerEnding)
            return;
        // The pairs under way go back to the store for other workers,
        // once their pages are written.
        m_workerEnding = true;
        m_workbench.batch().runner().stop();
        m_workbench.batch().abandon();
        m_source->finish([this, status, text = std::string(message)](const SharedSourceEnd& end) {
            finishWorker(end.lost ? RunEnd::Output : status, text);
        });
        return;
    }
    m_exiting = true;
    if (!m_begun) {
        // Nothing began: the output, which may hold an earlier run's links,
        // is left as it is.
        std::fprintf(stderr, "gleaner: stopped by a signal before the batch began; nothing was harvested\n");
        std::fflush(stderr);
        exit(status);
        return;
    }
    // The pair under way is stopped, and kept for --resume, before the
    // session leaves whatever it was waiting on.
    m_workbench.batch().runner().stop();
    m_workbench.batch().abandon();
    if (!writeOutput()) {
        status = RunEnd::Output;
        keepForResume();
    }
    std::fprintf(stderr, "gleaner: %s\n", message);
    std::fflush(stderr);
    std::fflush(stdout);
    exit(status);
}

// The output does not hold the batch: it is not done, whatever its
// pairs say, so that --resume writes the output once it can. Queued
// after the runner's own end, so it is the one that stays.
void BatchCommand::keepForResume()
{
    if (const std::int64_t batch = m_workbench.batch().runner().batchId(); batch != 0 && !m_workbench.batch().runner().active())
        m_workbench.store().writer().endBatch(batch, BatchState::Stopped);
}

// The records a page of a pair gave, as the list holds them.
LinkRecords BatchCommand::pageRecords(std::size_t index, std::int32_t page)
{
    const BatchPair& pair = m_workbench.batch().runner().pairs()[index];
    const Text engine(engines::nameOf(pair.engine));
    LinkRecords out;
    for (const LinkRecord& r : m_workbench.session().list().records())
        if (r.page == page && r.keyword == pair.keyword && r.engine == engine)
            out.push_back(r);
    return out;
}

// No pair left to claim (or the worker stopped itself): once every page
// is written, the worker ends with the command line's status.
void BatchCommand::endWorker()
{
    if (m_workerEnding)
        return;
    const BatchRunner& runner = m_workbench.batch().runner();
    if (m_lost) {
        finishWorker(RunEnd::Output, {});
        return;
    }
    m_workerEnding = true;
    RunEnd status = runner.countIn(PairState::Failed) > 0 ? RunEnd::SomeFailed : RunEnd::Done;
    std::string message;
    if (!runner.stopReason().empty()) {
        status = RunEnd::SomeFailed;
        message = "the network or the proxy does not answer: " + utf8(runner.stopReason()) +
                  "; the worker stops, and its pairs go back to the store for the others";
    } else if (runner.countIn(PairState::Blocked) > 0) {
        status = RunEnd::Verification;
        message = "engines that asked for verification gave up their keywords; they are left in the store for "
                  "other workers";
    }
    m_source->finish([this, status, message](const SharedSourceEnd& end) {
        finishWorker(end.lost ? RunEnd::Output : status, message);
    });
}

// The store stayed away too long: the worker stops; its records are in
// the file the source named.
void BatchCommand::onLost(const SharedSourceEnd& end)
{
    m_lost = true;
    if (m_exiting)
        return;
    m_workerEnding = true;
    if (m_workbench.batch().runner().active()) {
        m_workbench.batch().runner().stop();
        m_workbench.batch().abandon();
    }
    // The source has said why, and where the records went.
    (void)end;
    finishWorker(RunEnd::Output, {});
}

void BatchCommand::finishWorker(RunEnd status, const std::string& message)
{
    if (m_exiting)
        return;
    m_exiting = true;
    if (!message.empty())
        std::fprintf(stderr, "gleaner: %s\n", message.c_str());
    std::fflush(stderr);
    // The output holds the batch as the store has it, every worker's
    // records in the batch's order; not when the store is away.
    if (!m_options.output.empty() && !m_lost) {
        SharedCommand exportCommand = *m_options.worker;
        exportCommand.exportOnly = true;
        exportCommand.define.reset();
        exportCommand.output = m_options.output;
        exportCommand.quiet = m_options.quiet;
        if (runSharedCommand(exportCommand, std::cerr) != RunEnd::Done)
            status = RunEnd::Output;
    }
    if (!m_options.quiet) {
        const BatchRunner& runner = m_workbench.batch().runner();
        std::fprintf(stderr, "gleaner: this worker: %zu pairs done, %zu failed, %zu blocked, %lld links\n",
                     runner.countIn(PairState::Done), runner.countIn(PairState::Failed),
                     runner.countIn(PairState::Blocked), static_cast<long long>(runner.totalLinks()));
    }
    std::fflush(stderr);
    std::fflush(stdout);
    exit(status);
}

} // namespace gleaner
