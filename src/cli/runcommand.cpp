#include "cli/runcommand.h"

#include "cli/batchcommand.h"
#include "cli/batchlist.h"
#include "cli/batchpositions.h"
#include "cli/chosenbatch.h"
#include "cli/commandline.h"
#include "cli/stopsignals.h"
#include "cli/workerjoin.h"
#include "harvest/fileio.h"
#include "lane/lanechild.h"
#include "report/htmlreport.h"
#include "search/enginerules.h"
#include "shared/sharedcommand.h"
#include "store/storemessages.h"
#include "support/codepage.h"
#include "workbench/batchsession.h"
#include "workbench/usersettings.h"
#include "workbench/workbench.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace gleaner {

namespace {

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

void sayStoreNotice(const StoreNotice& notice)
{
    std::fprintf(stderr, "gleaner: %s\n", cp936ToUtf8(storeMessage(notice)).c_str());
    std::fflush(stderr);
}

// Whether `path` can be replaced now; says why not when it cannot.
bool writable(const std::string& path, const char* what)
{
    const FileReplacement check = canReplaceFile(path);
    if (check.stage == FileReplacement::Stage::Done)
        return true;
    std::fprintf(stderr, "gleaner: cannot write the %s %s: %s\n", what, path.c_str(), failureReason(check).c_str());
    return false;
}

// The batch's report, over all its runs, from what the store holds of it,
// with the watched domains' positions when there are any.
bool writeBatchReport(HarvestStore& store, std::int64_t batch, const std::string& path,
                      const std::optional<PositionReport>& positions)
{
    const std::int64_t id = store.writer().batchId(batch);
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

// What is chosen before anything runs: the worker's shared batch, or the
// stored batch that goes on (by name or by --resume). Done when the batch
// can start; an export by name is done here, and nothing harvested.
RunEnd prepare(const CommandOptions& options, std::optional<WorkerSetup>& worker,
               std::optional<StoredBatch>& resumed, bool& exported)
{
    // Nothing starts when the output cannot be written or there is nothing
    // to go on with.
    if (!options.output.empty() && options.output != "-" && !writable(options.output, "output"))
        return RunEnd::Output;
    if (!options.report.empty() && !writable(options.report, "report"))
        return RunEnd::Output;
    if (!options.positions.empty() && !writable(options.positions, "positions"))
        return RunEnd::Output;
    if (options.worker)
        return prepareWorker(options, worker);
    if (!options.batch.name.empty() || options.resume) {
        HarvestStore store(dataFolder());
        // A damaged store moved aside before anything is read is said here,
        // where it is, not left to look like a store with no batch.
        store.setNoticeHandler(sayStoreNotice);
        const RunEnd chosen = options.resume ? chooseResumed(store, options, resumed)
                                             : chooseNamed(store, options, resumed);
        if (chosen != RunEnd::Done)
            return chosen;
        if (options.exportOnly || options.positionsOnly) {
            exported = true;
            return exportNamed(store, options, *resumed);
        }
        if (resumed) {
            if (const std::optional<BatchSettings> stored = settingsFromJson(resumed->settings))
                nameIgnoredOptions(options, *stored, options.resume ? "--resume" : "--batch");
        }
    }
    return RunEnd::Done;
}

RunEnd runBatch(int argc, char** argv, const CommandOptions& options)
{
    std::optional<WorkerSetup> worker;
    std::optional<StoredBatch> resumed;
    bool exported = false;
    if (const RunEnd prepared = prepare(options, worker, resumed, exported); prepared != RunEnd::Done || exported)
        return prepared;

    // A stop from here on is the run's, through its loop: it is kept until
    // the loop runs. (Before, nothing has started that a stop could leave
    // half done, and a store that does not answer is not waited on.)
    StopSignals::catchEarly();
    keepOwnMessages();
    if (!haveDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No widget is ever made: a batch needs a browser page, not a window.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(GLEANER_VERSION));
    // With a pool, each address's lane has a browser of its own: this
    // process's goes out through none.
    if (options.proxies.empty())
        applyProxy(options.proxy.empty() ? UserSettings::proxy() : QString::fromStdString(options.proxy));
    // A worker's batch is the shared store's: the local one keeps no batch
    // of it for --resume to find.
    Workbench workbench(RunOrigin::Command, worker ? Workbench::Batches::Elsewhere : Workbench::Batches::InStore);
    workbench.batch().setPool(options.proxies);
    HarvestStore& store = workbench.store();
    std::atomic<bool> unsaved{false};
    store.setNoticeHandler([&unsaved](const StoreNotice& notice) {
        if (notice.kind == StoreNotice::Kind::UnsavedKeptInFile || notice.kind == StoreNotice::Kind::UnsavedLost)
            unsaved = true;
        sayStoreNotice(notice);
    });
    RunEnd end = RunEnd::Done;
    std::int64_t batch = 0;
    std::vector<BatchPair> pairs;
    Text watch;
    std::optional<PositionReport> positions;
    {
        BatchCommand command(workbench, options, std::move(resumed), std::move(worker));
        command.start();
        QGuiApplication::exec();
        end = command.end();
        batch = command.batch();
        pairs = command.pairs();
        watch = command.watch();
        positions = command.takePositions();
    }
    if (!store.writer().flush())
        std::fprintf(stderr, "gleaner: the store at %s could not take everything\n", store.path().c_str());
    const bool started = end != RunEnd::BadArguments;
    if (started && !watch.empty() && !positions)
        positions = localBatchPositions(store.path(), store.writer().batchId(batch), pairs, watch, !options.report.empty());
    if (started && !options.positions.empty() && (!positions || !writePositionsOutput(options, *positions)))
        end = RunEnd::Output;
    if (!options.report.empty() && !writeBatchReport(store, batch, options.report, positions) && started)
        end = RunEnd::Output;
    // The close names the file of whatever the store never took.
    store.close();
    // The output may be whole, but the store is not: that is no success.
    if (unsaved && (end == RunEnd::Done || end == RunEnd::SomeFailed))
        end = RunEnd::Output;
    // Standard error ends with how the watched domains moved.
    if (positions && started && !options.quiet)
        tellPositionCounts(*positions);
    return end;
}

} // namespace

std::optional<int> runCommandLine(int argc, char** argv)
{
    // The engines defined as data are known before the command line names
    // any; one left out for a fault is named whatever the mode (a lane of a
    // proxy pool leaves that to the program that started it).
    const std::vector<EngineLeftOut>& leftOut = loadDataEngines();
    // A copy of this program started as a lane of a batch's proxy pool
    // reads no command line: its program drives it over its pipe.
    if (startedAsLane())
        return runAsLane(argc, argv);
    for (const EngineLeftOut& engine : leftOut)
        std::fprintf(stderr, "gleaner: %s\n", leftOutText(engine).c_str());
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = readCommandLine(arguments);
    switch (line.mode) {
    case CommandLine::Mode::Help:
    case CommandLine::Mode::Version:
        std::fputs(line.text.c_str(), stdout);
        return exitStatus(RunEnd::Done);
    case CommandLine::Mode::Error:
        std::fprintf(stderr, "%s\nTry gleaner --help.\n", line.text.c_str());
        return exitStatus(RunEnd::BadArguments);
    case CommandLine::Mode::Batch:
        for (const std::string& warning : line.options.warnings)
            std::fprintf(stderr, "%s\n", warning.c_str());
        return exitStatus(runBatch(argc, argv, line.options));
    case CommandLine::Mode::Shared:
        return exitStatus(runSharedCommand(line.shared, std::cerr));
    case CommandLine::Mode::List: {
        HarvestStore store(dataFolder());
        // A damaged store moved aside is said, not taken for one with no batch.
        store.setNoticeHandler(sayStoreNotice);
        return exitStatus(listBatches(store, std::cout));
    }
    case CommandLine::Mode::Window:
        break;
    }
    return std::nullopt;
}

} // namespace gleaner
