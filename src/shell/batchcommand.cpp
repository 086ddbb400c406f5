// A batch from the command line: a harvest session with its page and no
// widget at all runs the batch as the batch window would; progress goes to
// standard error and the links to the output file after every pair.

#include "cli/commandline.h"

#include "cli/batchpositions.h"

#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "spreadsheet/recordbook.h"
#include "report/htmlreport.h"
#include "search/engines.h"
#include "session/harvestsession.h"
#include "session/qtext.h"
#include "shell/application.h"
#include "workbench/batchsession.h"
#include "shell/messagebox.h"
#include "shell/storemessages.h"
#include "workbench/usersettings.h"
#include "shared/sharedcommand.h"
#include "shared/sharedsource.h"
#include "shared/sharedstore.h"
#include "support/codepage.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <map>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace gleaner {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

std::string utf8(std::string_view cp936) { return cp936ToUtf8(cp936); }

// Qt's and the browser engine's own lines (start-up notes, the engine's
// settings, page scripts' console) say nothing to someone running a batch
// and bury its progress: only this program's categories reach standard
// error, and a fatal message still says why the program ends.
void ownMessagesOnly(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool own = context.category && std::strncmp(context.category, "gleaner", 7) == 0;
    if (!own && type != QtFatalMsg)
        return;
    std::fprintf(stderr, "gleaner: %s\n", qUtf8Printable(message));
    std::fflush(stderr);
}

void keepOwnMessages()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false\ngleaner*.warning=true\ngleaner*.critical=true"));
    qInstallMessageHandler(ownMessagesOnly);
}

// Tells which of the options given the batch going on does not take: it
// runs with its own. `how` is what made it go on ("--resume", "--batch");
// a worker's pauses and turns are its own.
void nameIgnoredOptions(const CommandOptions& options, const BatchSettings& stored, const char* how,
                        bool worker = false)
{
    const HarvestOptions own = stored.options.value_or(HarvestOptions{});
    const auto differs = [&](const std::string& name) {
        if (worker && (name == "--pause" || name == "--one-at-a-time"))
            return false;
        if (name == "--engines")
            return options.batch.engines != stored.engines;
        if (name == "--pages")
            return options.batch.pages != stored.pages;
        if (name == "--pause")
            return options.batch.pauseMinSeconds != stored.pauseMinSeconds ||
                   options.batch.pauseMaxSeconds != stored.pauseMaxSeconds;
        if (name == "--one-at-a-time")
            return options.batch.oneAtATime != stored.oneAtATime;
        if (!stored.options)
            return false; // a batch kept before its options were: it takes the command line's
        if (name == "--domain-only")
            return options.domainOnly != own.domainOnly;
        if (name == "--deduplicate")
            return options.deduplicate != own.deduplicate;
        if (name == "--today-rules")
            return options.todayRules != own.todaysPages;
        const HarvestOptions& given = *options.batch.options;
        if (name == "--exclude-domains")
            return given.excludeDomains != own.excludeDomains;
        if (name == "--only-domains")
            return given.onlyDomains != own.onlyDomains;
        if (name == "--new-only")
            return given.newOnly != own.newOnly;
        return name == "--time" && given.timeRange != own.timeRange;
    };
    for (const std::string& name : options.given) {
        if (differs(name))
            std::fprintf(stderr, "gleaner: %s: %s is not used; the batch goes on with its own settings\n", how,
                         name.c_str());
    }
}

// A worker of a shared batch: the batch as the store keeps it (with this
// worker's own pauses), and where its pairs come from.
struct WorkerSetup {
    BatchSettings batch;
    SharedSourceSettings source;
};

class BatchCommand final : public QObject {
public:
    BatchCommand(HarvestStore& store, const CommandOptions& options, std::optional<StoredBatch> resumed,
                 std::optional<WorkerSetup> worker = std::nullopt)
        : m_store(store), m_options(options), m_resumed(std::move(resumed)),
          m_session(std::make_unique<WebSessionPage>(), &store),
          // A worker's batch is the shared store's: the local one keeps no
          // batch of it for --resume to find.
          m_batch(m_session, worker ? nullptr : &store, [] { return std::make_unique<WebSessionPage>(); }),
          m_watch(watchedDomains(options, m_resumed ? settingsFromJson(m_resumed->settings) : std::nullopt))
    {
        PlainControls& controls = m_session.plainControls();
        controls.domainOnlyOption = options.domainOnly;
        controls.deduplicateOption = options.deduplicate;
        controls.todaysPages = options.todayRules;
        controls.onMessage = [](const Text& text, bool errorIcon) { showMessage(text, errorIcon); };
        connect(&m_batch, &BatchSession::pageCollected, this, &BatchCommand::onPage);
        connect(&m_batch, &BatchSession::changed, this, &BatchCommand::onChanged);
        connect(&m_batch, &BatchSession::verification, this, &BatchCommand::onVerification);
        connect(&m_batch, &BatchSession::verificationRetry, this, &BatchCommand::onRetry);
        connect(&m_batch, &BatchSession::gaveUp, this, &BatchCommand::onGaveUp);
        connect(&m_batch, &BatchSession::laneMessage, this,
                [](const QString& text, bool errorIcon) { showMessage(fromQString(text), errorIcon); });
        connect(&m_batch, &BatchSession::ended, this, &BatchCommand::onEnded);
        VerificationPolicy policy;
        policy.firstRetryMs = std::int64_t{options.backoffSeconds} * 1000;
        policy.giveUpMs = std::int64_t{options.waitVerificationSeconds} * 1000;
        m_batch.runner().setVerificationPolicy(policy);

        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
            connect(m_signals, &QSocketNotifier::activated, this, [this] {
                char byte = 0;
                [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
                stop(kExitInterrupted, "stopped by a signal; what was harvested is written, and --resume "
                                       "goes on with the rest");
            });
            struct sigaction action{};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGINT, &action, nullptr);
            ::sigaction(SIGTERM, &action, nullptr);
        }
        if (worker) {
            m_workerBatch = worker->batch;
            // The writer thread's answers come back through the event loop.
            m_source = std::make_unique<SharedPairSource>(
                worker->source,
                [this](std::function<void()> call) {
                    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
                },
                [this](std::size_t index, std::int32_t page) { return pageRecords(index, page); },
                [](const std::string& line) {
                    std::fprintf(stderr, "%s\n", line.c_str());
                    std::fflush(stderr);
                });
            m_source->lost = [this](const SharedSourceEnd& end) { onLost(end); };
            m_batch.runner().setPairSource(m_source.get());
        }
    }

    ~BatchCommand() override
    {
        // The writer first: nothing it posts may reach a command half gone.
        m_source.reset();
        // The batch and the session go before the store they write to.
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }

    void start() { QTimer::singleShot(0, this, &BatchCommand::begin); }
    // The batch's handle in the store (0: none began).
    std::int64_t batch() const { return m_batch.runner().batchId(); }
    const std::vector<BatchPair>& pairs() const { return m_batch.runner().pairs(); }
    // The domains it watches, and their positions once the output needed them.
    const Text& watch() const { return m_watch; }
    std::optional<PositionReport> takePositions() { return std::move(m_positions); }

private:
    void begin()
    {
        const bool started = m_workerBatch ? m_batch.start(*m_workerBatch, RunOrigin::Command)
                             : m_resumed   ? m_batch.resume(*m_resumed)
                                           : m_batch.start(m_options.batch, RunOrigin::Command);
        if (!started)
            finish(kExitBadArguments, "the batch has nothing to run");
    }

    void onPage(int pair, int page, int links)
    {
        if (m_options.quiet)
            return;
        const BatchRunner& runner = m_batch.runner();
        const BatchPair& p = runner.pairs()[static_cast<std::size_t>(pair)];
        // Without a page limit the pairs' pages are not known: at least that.
        std::string left;
        if (const std::optional<BatchRunner::TimeLeft> estimate = runner.timeLeft())
            left = std::string(estimate->atLeast ? ", ≥ " : ", about ") + clockText(estimate->ms) + " left";
        // What the filters left out so far, when they left out anything.
        std::string leftOut;
        if (const LeftOutCounts out = m_batch.leftOut(); out.any())
            leftOut = "; left out " + std::to_string(out.excluded) + " by --exclude-domains, " +
                      std::to_string(out.notListed) + " by --only-domains, " + std::to_string(out.notNew) +
                      " not new";
        std::fprintf(stderr, "[%d/%zu] %s %s page %d: %d links, %lld in all%s%s\n", pair + 1, runner.pairs().size(),
                     utf8(p.keyword).c_str(), std::string(engines::nameOf(p.engine)).c_str(), page, links,
                     static_cast<long long>(runner.totalLinks()), left.c_str(), leftOut.c_str());
        std::fflush(stderr);
    }

    // After each pair that ends, the output holds everything so far.
    void onChanged()
    {
        tellFailures();
        // A worker's output is the store's, written at its end.
        if (m_source)
            return;
        std::size_t ended = 0;
        for (const BatchPair& p : m_batch.runner().pairs())
            ended += p.state == PairState::Done || p.state == PairState::Failed || p.state == PairState::Blocked;
        if (ended != m_endedPairs) {
            m_endedPairs = ended;
            writeOutput(false);
        }
    }

    // Each pair that fails is told once, with its reason.
    void tellFailures()
    {
        const auto& pairs = m_batch.runner().pairs();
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

    std::string pairName(int pair) const
    {
        const BatchPair& p = m_batch.runner().pairs()[static_cast<std::size_t>(pair)];
        return std::string(engines::nameOf(p.engine)) + " on \"" + utf8(p.keyword) + "\"";
    }

    // An engine parked at a verification page: the others go on meanwhile.
    void onVerification(int pair)
    {
        const VerificationPolicy& policy = m_batch.runner().verificationPolicy();
        std::fprintf(stderr, "gleaner: %s asks for verification; the engine is parked, asks again in %lld s, "
                             "and gives up after %lld s parked in all\n",
                     pairName(pair).c_str(), static_cast<long long>(policy.firstRetryMs / 1000),
                     static_cast<long long>(policy.giveUpMs / 1000));
        std::fflush(stderr);
    }

    void onRetry(int pair, qint64 nextRetryMs)
    {
        std::fprintf(stderr, "gleaner: %s: asking for the page again (the next time in %lld s)\n",
                     pairName(pair).c_str(), static_cast<long long>(nextRetryMs / 1000));
        std::fflush(stderr);
    }

    void onGaveUp(int engine, int blockedPairs)
    {
        std::fprintf(stderr, "gleaner: %s gives up: verification was not passed in time; %d of its keywords are "
                             "left for --resume\n",
                     std::string(engines::nameOf(engine)).c_str(), blockedPairs);
        std::fflush(stderr);
    }

    void onEnded()
    {
        if (m_exiting)
            return;
        if (m_source) {
            endWorker();
            return;
        }
        const BatchRunner& runner = m_batch.runner();
        if (!runner.stopReason().empty()) {
            const std::string message = "the network or the proxy does not answer: " + utf8(runner.stopReason()) +
                                        "; the batch is stopped, what was harvested is written, and --resume goes "
                                        "on with the rest";
            finish(kExitSomeFailed, message.c_str());
            return;
        }
        if (runner.countIn(PairState::Blocked) > 0) {
            finish(kExitVerification, "engines that asked for verification gave up their keywords; what was "
                                      "harvested is written, and --resume goes on with the rest");
            return;
        }
        finish(runner.countIn(PairState::Failed) > 0 ? kExitSomeFailed : kExitDone, nullptr);
    }

    // Writes the output; false (and a message, once) when it cannot. The
    // records go in the batch's order (keyword, engine, page, rank), however
    // the engines side by side took turns. `last`: the batch is over.
    bool writeOutput(bool last)
    {
        const BatchRunner& runner = m_batch.runner();
        const std::vector<BatchPair>& pairs = runner.pairs();
        const LinkRecords ordered = inPairOrder(m_session.list().records(), pairs);
        if (m_options.output == "-") {
            // Standard output cannot be written again: a pair's links go
            // out once it and every pair before it have ended; at the end,
            // whatever is left.
            std::size_t end = ordered.size();
            if (runner.active()) {
                std::map<std::pair<Text, Text>, std::size_t> pairIndex;
                for (std::size_t i = 0; i < pairs.size(); ++i)
                    pairIndex.emplace(std::pair<Text, Text>(pairs[i].keyword, Text(engines::nameOf(pairs[i].engine))), i);
                std::size_t ended = 0;
                while (ended < pairs.size() && (pairs[ended].state == PairState::Done ||
                                                pairs[ended].state == PairState::Failed ||
                                                pairs[ended].state == PairState::Blocked))
                    ++ended;
                end = std::min(m_written, ordered.size());
                while (end < ordered.size()) {
                    const auto it = pairIndex.find({ordered[end].keyword, ordered[end].engine});
                    if (it == pairIndex.end() || it->second >= ended)
                        break;
                    ++end;
                }
            }
            if (end <= m_written)
                return true;
            LinkRecords fresh(ordered.begin() + static_cast<std::ptrdiff_t>(m_written),
                              ordered.begin() + static_cast<std::ptrdiff_t>(end));
            const std::string bytes = jsonLinesBytes(fresh);
            m_written = end;
            return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
        }
        // A workbook takes far longer to write than the other formats: after
        // a pair it is written again only once ten times its last writing
        // has gone by, so that writing it never holds the batch up for more
        // than a tenth of its time. The batch's end always writes it.
        const bool workbook = exportFormatFor(m_options.output) == ExportFormat::Xlsx;
        const auto now = std::chrono::steady_clock::now();
        if (workbook && !last && now - m_lastWrite < 10 * m_lastWriteTook)
            return true;
        const PositionReport* positions = workbook && last ? finalPositions() : nullptr;
        std::vector<WorkbookNote> notes;
        const FileReplacement result = writeRecordsFile(m_options.output, ordered, positions, &notes);
        m_lastWrite = std::chrono::steady_clock::now();
        m_lastWriteTook = m_lastWrite - now;
        if (result.stage == FileReplacement::Stage::Done) {
            if (last)
                tellWorkbookNotes(m_options.output, notes);
            return true;
        }
        if (!m_outputFailed)
            std::fprintf(stderr, "gleaner: cannot write the output %s: %s\n", result.target.c_str(),
                         failureReason(result).c_str());
        m_outputFailed = true;
        return false;
    }

    void finish(int status, const char* message)
    {
        m_exiting = true;
        if (!writeOutput(true) && status != kExitBadArguments) {
            status = kExitOutput;
            keepForResume();
        }
        if (message)
            std::fprintf(stderr, "gleaner: %s\n", message);
        if (!m_options.quiet && (status <= kExitSomeFailed || status == kExitVerification)) {
            const BatchRunner& runner = m_batch.runner();
            std::string blocked;
            if (const std::size_t n = runner.countIn(PairState::Blocked); n > 0)
                blocked = ", " + std::to_string(n) + " blocked";
            std::fprintf(stderr, "gleaner: %zu done, %zu failed%s, %lld links\n", runner.countIn(PairState::Done),
                         runner.countIn(PairState::Failed), blocked.c_str(),
                         static_cast<long long>(runner.totalLinks()));
        }
        std::fflush(stderr);
        QTimer::singleShot(0, qApp, [status] { QCoreApplication::exit(status); });
    }

    // A stop in the middle of a page, a captcha wait included: the session
    // leaves whatever it was waiting on, the pair is kept for --resume, and
    // the program ends through its event loop once the output is written.
    void stop(int status, const char* message)
    {
        if (m_exiting)
            return;
        if (m_source) {
            if (m_workerEnding)
                return;
            // The pairs under way go back to the store for other workers,
            // once their pages are written.
            m_workerEnding = true;
            m_batch.runner().stop();
            m_batch.abandon();
            m_source->finish([this, status, text = std::string(message)](const SharedSourceEnd& end) {
                finishWorker(end.lost ? kExitOutput : status, text);
            });
            return;
        }
        m_exiting = true;
        // The pair under way is stopped, and kept for --resume, before the
        // session leaves whatever it was waiting on.
        m_batch.runner().stop();
        m_batch.abandon();
        if (!writeOutput(true)) {
            status = kExitOutput;
            keepForResume();
        }
        std::fprintf(stderr, "gleaner: %s\n", message);
        std::fflush(stderr);
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, [status] { QCoreApplication::exit(status); });
    }

    // The output does not hold the batch: it is not done, whatever its
    // pairs say, so that --resume writes the output once it can. Queued
    // after the runner's own end, so it is the one that stays.
    void keepForResume()
    {
        if (const std::int64_t batch = m_batch.runner().batchId(); batch != 0 && !m_batch.runner().active())
            m_store.endBatch(batch, BatchState::Stopped);
    }

    // The watched domains' positions for the output's last writing, read
    // once the store holds the whole batch; null when none are watched or
    // the store cannot tell them.
    const PositionReport* finalPositions()
    {
        if (m_watch.empty())
            return nullptr;
        if (!m_positions) {
            m_store.flush();
            m_positions = localBatchPositions(m_store.path(), m_store.batchId(batch()), pairs(), m_watch,
                                              !m_options.report.empty());
        }
        return m_positions ? &*m_positions : nullptr;
    }

    // The records a page of a pair gave, as the list holds them.
    LinkRecords pageRecords(std::size_t index, std::int32_t page)
    {
        const BatchPair& pair = m_batch.runner().pairs()[index];
        const Text engine(engines::nameOf(pair.engine));
        LinkRecords out;
        for (const LinkRecord& r : m_session.list().records())
            if (r.page == page && r.keyword == pair.keyword && r.engine == engine)
                out.push_back(r);
        return out;
    }

    // No pair left to claim (or the worker stopped itself): once every page
    // is written, the worker ends with the command line's status.
    void endWorker()
    {
        if (m_workerEnding)
            return;
        const BatchRunner& runner = m_batch.runner();
        if (m_lost) {
            finishWorker(kExitOutput, {});
            return;
        }
        m_workerEnding = true;
        int status = runner.countIn(PairState::Failed) > 0 ? kExitSomeFailed : kExitDone;
        std::string message;
        if (!runner.stopReason().empty()) {
            status = kExitSomeFailed;
            message = "the network or the proxy does not answer: " + utf8(runner.stopReason()) +
                      "; the worker stops, and its pairs go back to the store for the others";
        } else if (runner.countIn(PairState::Blocked) > 0) {
            status = kExitVerification;
            message = "engines that asked for verification gave up their keywords; they are left in the store for "
                      "other workers";
        }
        m_source->finish([this, status, message](const SharedSourceEnd& end) {
            finishWorker(end.lost ? kExitOutput : status, message);
        });
    }

    // The store stayed away too long: the worker stops; its records are in
    // the file the source named.
    void onLost(const SharedSourceEnd& end)
    {
        m_lost = true;
        if (m_exiting)
            return;
        m_workerEnding = true;
        if (m_batch.runner().active()) {
            m_batch.runner().stop();
            m_batch.abandon();
        }
        // The source has said why, and where the records went.
        (void)end;
        finishWorker(kExitOutput, {});
    }

    void finishWorker(int status, const std::string& message)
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
            if (runSharedCommand(exportCommand, std::cerr) != kExitDone)
                status = kExitOutput;
        }
        if (!m_options.quiet) {
            const BatchRunner& runner = m_batch.runner();
            std::fprintf(stderr, "gleaner: this worker: %zu pairs done, %zu failed, %zu blocked, %lld links\n",
                         runner.countIn(PairState::Done), runner.countIn(PairState::Failed),
                         runner.countIn(PairState::Blocked), static_cast<long long>(runner.totalLinks()));
        }
        std::fflush(stderr);
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, [status] { QCoreApplication::exit(status); });
    }

    HarvestStore& m_store;
    const CommandOptions& m_options;
    std::optional<StoredBatch> m_resumed;
    HarvestSession m_session;
    BatchSession m_batch;
    QSocketNotifier* m_signals = nullptr;
    std::size_t m_endedPairs = 0;
    std::vector<bool> m_toldFailed;
    std::size_t m_written = 0;
    bool m_exiting = false;
    bool m_outputFailed = false;
    std::optional<BatchSettings> m_workerBatch;
    std::unique_ptr<SharedPairSource> m_source;
    bool m_workerEnding = false; // the source is asked to finish
    bool m_lost = false;         // the store stayed away past the limit
    const Text m_watch;
    std::optional<PositionReport> m_positions;
    std::chrono::steady_clock::time_point m_lastWrite;
    std::chrono::steady_clock::duration m_lastWriteTook{};
};

// A milliseconds count from the environment; `fallback` when unset or not one.
std::chrono::milliseconds environmentMs(const char* name, std::chrono::milliseconds fallback)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    return end && *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

// Joins the shared batch: the store reached, the batch found, this worker
// registered. The command line's status when it cannot.
int prepareWorker(const CommandOptions& options, std::optional<WorkerSetup>& setup)
{
    const SharedCommand& command = *options.worker;
    SharedStoreError error;
    std::optional<SharedStore> store = SharedStore::open(command.store, error);
    if (!store) {
        std::fprintf(stderr, "gleaner: %s\n", error.message.c_str());
        return error.exitStatus();
    }
    if (command.define) {
        SharedStore::Definition how{};
        if (!store->defineBatch(command.batch, *command.define, &how, error)) {
            std::fprintf(stderr, "gleaner: %s\n", error.message.c_str());
            return error.exitStatus();
        }
        if (!options.quiet)
            std::fprintf(stderr, "gleaner: the batch %s %s %s%s\n", command.batch.c_str(),
                         how == SharedStore::Definition::Created ? "is defined in" : "is already in",
                         store->where().c_str(), how == SharedStore::Definition::Created ? "" : ", unchanged");
    }
    // The batch as the store keeps it: a batch defined again keeps its
    // first definition's pauses, and this worker's own come on top below.
    const auto found = store->findBatch(command.batch, error);
    if (!found) {
        std::fprintf(stderr, "gleaner: %s\n", error.message.c_str());
        return error.exitStatus();
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        std::strcpy(host, "?");
    const std::optional<std::int64_t> worker =
        store->registerWorker(std::string(host) + " pid " + std::to_string(::getpid()), error);
    if (!worker) {
        std::fprintf(stderr, "gleaner: %s\n", error.message.c_str());
        return error.exitStatus();
    }
    // Given without --keywords, the batch options are the batch's.
    if (!command.define)
        nameIgnoredOptions(options, found->second, "--batch", true);
    WorkerSetup s;
    s.batch = found->second;
    s.batch.output.clear();
    const auto given = [&](const char* name) {
        return std::find(options.given.begin(), options.given.end(), name) != options.given.end();
    };
    // The pauses and the way engines take turns are this machine's own.
    if (given("--pause")) {
        s.batch.pauseMinSeconds = options.batch.pauseMinSeconds;
        s.batch.pauseMaxSeconds = options.batch.pauseMaxSeconds;
    }
    if (given("--one-at-a-time"))
        s.batch.oneAtATime = true;
    s.source.uri = command.store;
    s.source.batchName = command.batch;
    s.source.batch = found->first;
    s.source.worker = *worker;
    s.source.engines = s.batch.engines;
    // Seams for tests, never needed in use: the lease (renewed at a third
    // of it) and the time without the store before the worker stops.
    s.source.lease = environmentMs("GLEANER_LEASE_MS", s.source.lease);
    s.source.renewEvery = std::max(std::chrono::milliseconds(1), s.source.lease / 3);
    s.source.offlineLimit = environmentMs("GLEANER_OFFLINE_LIMIT_MS", s.source.offlineLimit);
    s.source.spillFolder = dataFolder();
    std::error_code ec;
    std::filesystem::create_directories(s.source.spillFolder, ec);
    if (!options.quiet)
        std::fprintf(stderr, "gleaner: working on the batch %s at %s as worker %lld\n", command.batch.c_str(),
                     store->where().c_str(), static_cast<long long>(*worker));
    setup = std::move(s);
    return kExitDone;
}

// A stored batch in a line: its id, when it started, its keywords, engines
// and output.
std::string describeBatch(const StoredBatch& batch)
{
    const std::optional<BatchSettings> settings = settingsFromJson(batch.settings);
    const QString started = QDateTime::fromMSecsSinceEpoch(batch.startedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    std::string keywords, engineNames, output = "(not kept)";
    if (settings) {
        const std::size_t shown = std::min<std::size_t>(settings->keywords.size(), 3);
        for (std::size_t i = 0; i < shown; ++i)
            keywords += (i ? ", " : "") + utf8(settings->keywords[i]);
        if (settings->keywords.size() > shown)
            keywords += ", ... (" + std::to_string(settings->keywords.size()) + " in all)";
        for (std::size_t i = 0; i < settings->engines.size(); ++i)
            engineNames += (i ? "," : "") + std::string(engines::nameOf(settings->engines[i]));
        if (!settings->output.empty())
            output = settings->output;
    }
    return "batch " + std::to_string(batch.id) + ", started " + started.toStdString() + ", keywords " + keywords +
           ", engines " + engineNames + ", output " + output;
}

// Which batch --resume goes on with: the one given by id, or else the one
// that writes to the output given. A batch kept before outputs were is
// taken only when it is the only one. With none that fits, the unfinished
// batches are listed and nothing starts.
int chooseResumed(HarvestStore& store, const CommandOptions& options, std::optional<StoredBatch>& chosen)
{
    std::vector<StoredBatch> batches = store.unfinishedBatches(RunOrigin::Command);
    if (batches.empty()) {
        std::fprintf(stderr, "gleaner: --resume: there is no unfinished batch of the command line in %s\n",
                     store.path().c_str());
        return kExitBadArguments;
    }
    const auto outputOf = [](const StoredBatch& batch) {
        const std::optional<BatchSettings> settings = settingsFromJson(batch.settings);
        return settings ? settings->output : std::string();
    };
    for (StoredBatch& batch : batches) {
        if (options.resumeId != 0 ? batch.id == options.resumeId : outputOf(batch) == options.batch.output) {
            chosen = std::move(batch);
            break;
        }
    }
    if (!chosen && options.resumeId == 0 && batches.size() == 1 && outputOf(batches.front()).empty())
        chosen = std::move(batches.front());
    if (chosen) {
        std::fprintf(stderr, "gleaner: --resume: going on with %s\n", describeBatch(*chosen).c_str());
        std::fflush(stderr);
        return kExitDone;
    }
    if (options.resumeId != 0)
        std::fprintf(stderr, "gleaner: --resume: there is no unfinished batch %lld of the command line in %s; "
                             "the unfinished ones are:\n",
                     static_cast<long long>(options.resumeId), store.path().c_str());
    else
        std::fprintf(stderr, "gleaner: --resume: no unfinished batch writes to %s; name one of these with "
                             "--resume ID:\n",
                     options.batch.output.c_str());
    for (const StoredBatch& batch : batches)
        std::fprintf(stderr, "  %s\n", describeBatch(batch).c_str());
    return kExitBadArguments;
}

// A local batch given by its name: the one the store keeps under it goes on
// (given again with its keywords, engines, pages and options, or with none
// of them), one with other content is refused, and none there is a new
// batch when --keywords defines it. The command line's status.
int chooseNamed(HarvestStore& store, const CommandOptions& options, std::optional<StoredBatch>& chosen)
{
    const std::string& name = options.batch.name;
    bool runningElsewhere = false;
    std::optional<StoredBatch> found = store.namedBatch(RunOrigin::Command, name, &runningElsewhere);
    if (!found) {
        if (!options.batch.keywords.empty())
            return kExitDone;
        std::fprintf(stderr, "gleaner: there is no batch %s in %s; --keywords FILE defines it\n", name.c_str(),
                     store.path().c_str());
        return kExitBadArguments;
    }
    if (runningElsewhere) {
        std::fprintf(stderr, "gleaner: the batch %s is running in another copy of the program\n", name.c_str());
        return kExitBadArguments;
    }
    const std::optional<BatchSettings> stored = settingsFromJson(found->settings);
    if (!stored) {
        std::fprintf(stderr, "gleaner: the batch %s in %s cannot be read\n", name.c_str(), store.path().c_str());
        return kExitBadArguments;
    }
    if (!options.batch.keywords.empty() && batchContentOf(*stored) != batchContentOf(options.batch)) {
        std::fprintf(stderr,
                     "gleaner: the batch %s in %s has other keywords, engines, pages or options; give it with "
                     "its own, or choose another name\n",
                     name.c_str(), store.path().c_str());
        return kExitBadArguments;
    }
    if (!options.exportOnly && !options.positionsOnly) {
        std::fprintf(stderr, "gleaner: going on with the batch %s: %s\n", name.c_str(), describeBatch(*found).c_str());
        std::fflush(stderr);
    }
    chosen = std::move(found);
    return kExitDone;
}

// Writes the records a local batch harvested, in the batch's order, and
// harvests nothing; the file keeps what it held when that fails.
int exportNamed(HarvestStore& store, const CommandOptions& options, const StoredBatch& batch)
{
    const std::optional<BatchSettings> settings = settingsFromJson(batch.settings);
    const std::vector<BatchPair> pairs = settings ? pairsOf(*settings) : std::vector<BatchPair>{};
    const Text watch = watchedDomains(options, settings);
    if (options.positionsOnly && watch.empty()) {
        std::fprintf(stderr, "gleaner: the batch %s keeps no watched domains; --watch FILE names them\n",
                     options.batch.name.c_str());
        return kExitBadArguments;
    }
    std::optional<PositionReport> positions;
    if (!watch.empty()) {
        positions = localBatchPositions(store.path(), batch.id, pairs, watch, false);
        if (!positions)
            return kExitOutput;
    }
    if (!options.positionsOnly) {
        const LinkRecords records = inPairOrder(store.batchList(batch.id), pairs);
        const bool toStandardOutput = options.output == "-";
        std::vector<WorkbookNote> notes;
        if (toStandardOutput) {
            if (!writeAll(STDOUT_FILENO, jsonLinesBytes(records))) {
                std::fprintf(stderr, "gleaner: standard output cannot be written\n");
                return kExitOutput;
            }
        } else if (const FileReplacement result =
                       writeRecordsFile(options.output, records, positions ? &*positions : nullptr, &notes);
                   result.stage != FileReplacement::Stage::Done) {
            std::fprintf(stderr, "gleaner: cannot write %s: %s\n", options.output.c_str(), failureReason(result).c_str());
            return kExitOutput;
        }
        tellWorkbookNotes(options.output, notes);
        if (!options.quiet)
            std::fprintf(stderr, "gleaner: %zu records of the batch %s written to %s\n", records.size(),
                         options.batch.name.c_str(), toStandardOutput ? "standard output" : options.output.c_str());
    }
    if (positions) {
        if (!writePositionsOutput(options, *positions))
            return kExitOutput;
        if (!options.quiet)
            tellPositionCounts(*positions);
    }
    return kExitDone;
}

// The batch's report, over all its runs, from what the store holds of it,
// with the watched domains' positions when there are any.
bool writeBatchReport(HarvestStore& store, std::int64_t batch, const std::string& path,
                      const std::optional<PositionReport>& positions)
{
    const std::int64_t id = store.batchId(batch);
    std::string error = "the batch is not in the store";
    std::optional<StoreSummary> summary;
    if (id != 0)
        summary = readSummary(store.path(), SummaryScope{SummaryScope::Kind::Batch, id}, error);
    if (summary) {
        RunReport report = buildReport(*summary);
        report.positions = positions;
        if (writeReportHtml(path, report, error))
            return true;
    }
    std::fprintf(stderr, "gleaner: cannot write the report %s: %s\n", path.c_str(), error.c_str());
    return false;
}

HarvestStore::Settings commandStoreSettings()
{
    HarvestStore::Settings settings;
    settings.origin = RunOrigin::Command;
    return settings;
}

} // namespace

int runBatchCommand(int argc, char** argv, const CommandOptions& options)
{
    // Nothing starts when the output cannot be written or there is nothing
    // to go on with.
    if (!options.output.empty() && options.output != "-") {
        if (const FileReplacement check = canReplaceFile(options.output);
            check.stage != FileReplacement::Stage::Done) {
            std::fprintf(stderr, "gleaner: cannot write the output %s: %s\n", options.output.c_str(),
                         failureReason(check).c_str());
            return kExitOutput;
        }
    }
    for (const auto& [file, what] : {std::pair{&options.report, "report"}, std::pair{&options.positions, "positions"}}) {
        if (file->empty())
            continue;
        if (const FileReplacement check = canReplaceFile(*file); check.stage != FileReplacement::Stage::Done) {
            std::fprintf(stderr, "gleaner: cannot write the %s %s: %s\n", what, file->c_str(),
                         failureReason(check).c_str());
            return kExitOutput;
        }
    }
    std::optional<WorkerSetup> worker;
    if (options.worker) {
        if (const int status = prepareWorker(options, worker); status != kExitDone)
            return status;
    }
    std::optional<StoredBatch> resumed;
    if (!options.worker && !options.batch.name.empty()) {
        HarvestStore store(dataFolder());
        store.setNoticeHandler([](const StoreNotice& notice) {
            std::fprintf(stderr, "gleaner: %s\n", cp936ToUtf8(storeMessage(notice)).c_str());
            std::fflush(stderr);
        });
        if (const int status = chooseNamed(store, options, resumed); status != kExitDone)
            return status;
        if (options.exportOnly || options.positionsOnly)
            return exportNamed(store, options, *resumed);
        if (resumed) {
            if (const std::optional<BatchSettings> stored = settingsFromJson(resumed->settings))
                nameIgnoredOptions(options, *stored, "--batch");
        }
    }
    if (options.resume) {
        HarvestStore store(dataFolder());
        // A damaged store moved aside before anything is read is said here,
        // where it is, not left to look like a store with no batch.
        store.setNoticeHandler([](const StoreNotice& notice) {
            std::fprintf(stderr, "gleaner: %s\n", cp936ToUtf8(storeMessage(notice)).c_str());
            std::fflush(stderr);
        });
        const int status = chooseResumed(store, options, resumed);
        if (status != kExitDone)
            return status;
        if (const std::optional<BatchSettings> stored = settingsFromJson(resumed->settings))
            nameIgnoredOptions(options, *stored, "--resume");
    }

    keepOwnMessages();
    if (!haveDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No widget is ever made: a batch needs a browser page, not a window.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(GLEANER_VERSION));
    applyProxy(options.proxy.empty() ? UserSettings::proxy() : QString::fromStdString(options.proxy));
    // No one is there to close a message box: messages go to standard error.
    setMessageHandler([](const Text& text, bool) {
        std::fprintf(stderr, "gleaner: %s\n", cp936ToUtf8(text).c_str());
        std::fflush(stderr);
    });
    int status = 0;
    {
        HarvestStore store(dataFolder(), commandStoreSettings());
        std::atomic<bool> unsaved{false};
        store.setNoticeHandler([&unsaved](const StoreNotice& notice) {
            if (notice.kind == StoreNotice::Kind::UnsavedKeptInFile || notice.kind == StoreNotice::Kind::UnsavedLost)
                unsaved = true;
            std::fprintf(stderr, "gleaner: %s\n", cp936ToUtf8(storeMessage(notice)).c_str());
            std::fflush(stderr);
        });
        std::int64_t batch = 0;
        std::vector<BatchPair> pairs;
        Text watch;
        std::optional<PositionReport> positions;
        {
            BatchCommand command(store, options, std::move(resumed), std::move(worker));
            command.start();
            status = QGuiApplication::exec();
            batch = command.batch();
            pairs = command.pairs();
            watch = command.watch();
            positions = command.takePositions();
        }
        if (!store.flush())
            std::fprintf(stderr, "gleaner: the store at %s could not take everything\n", store.path().c_str());
        const bool started = status != kExitBadArguments;
        if (started && !watch.empty() && !positions)
            positions = localBatchPositions(store.path(), store.batchId(batch), pairs, watch, !options.report.empty());
        if (started && !options.positions.empty() && (!positions || !writePositionsOutput(options, *positions)))
            status = kExitOutput;
        if (!options.report.empty() && !writeBatchReport(store, batch, options.report, positions) && started)
            status = kExitOutput;
        // The close names the file of whatever the store never took.
        store.close();
        // The output may be whole, but the store is not: that is no success.
        if (unsaved && (status == kExitDone || status == kExitSomeFailed))
            status = kExitOutput;
        // Standard error ends with how the watched domains moved.
        if (positions && started && !options.quiet)
            tellPositionCounts(*positions);
    }
    return status;
}

} // namespace gleaner
