#pragma once

// A batch from the command line, on the workbench's sessions with no widget
// at all, as the batch window would run it: progress goes to standard error,
// the links to the output after every pair that ends, and a worker of a
// shared batch takes its pairs from the store. The program ends through its
// event loop with how the run ended.

#include "batch/runend.h"
#include "cli/commandline.h"
#include "cli/commandoutput.h"
#include "cli/workerjoin.h"
#include "positions/positions.h"
#include "store/harveststore.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace gleaner {

class SharedPairSource;
class StopSignals;
class Workbench;
struct SharedSourceEnd;

class BatchCommand final : public QObject {
public:
    // Runs `resumed` when given, else the worker's batch when given, else
    // the command line's own.
    BatchCommand(Workbench& workbench, const CommandOptions& options, std::optional<StoredBatch> resumed,
                 std::optional<WorkerSetup> worker = std::nullopt);
    ~BatchCommand() override;
    Q_DISABLE_COPY_MOVE(BatchCommand)

    // Starts the batch from the event loop.
    void start();
    // The batch's handle in the store (0: none began).
    std::int64_t batch() const;
    const std::vector<BatchPair>& pairs() const;
    // The domains it watches, and their positions once the output needed
    // them.
    const Text& watch() const { return m_watch; }
    std::optional<PositionReport> takePositions() { return std::move(m_positions); }
    // How the run ended, once the event loop has been asked to exit.
    RunEnd end() const { return m_end; }

private:
    void begin();
    void onPage(int pair, int page, int links);
    // A pool address rests for an engine, or is retired: said on standard
    // error, the address named by host and port.
    void onAddressRests(int address, int engine, qint64 restMs, int httpStatus);
    void onAddressRetired(int address, const QString& reason);
    std::string addressName(int address) const;
    // The figures so far of the pool address that took `pair`'s page, for
    // its progress line; nothing without a pool of several.
    std::string addressFigures(int pair) const;
    void onChanged();
    void tellFailures();
    std::string pairName(int pair) const;
    std::int64_t giveUpInMs(int pair) const;
    void onVerification(int pair);
    void onRetry(int pair, qint64 nextRetryMs);
    void onGaveUp(int engine, int blockedPairs);
    void onEnded();
    bool writeOutput();
    const PositionReport* finalPositions();
    void finish(RunEnd end, const char* message);
    void stop(RunEnd end, const char* message);
    void keepForResume();
    LinkRecords pageRecords(std::size_t index, std::int32_t page);
    void endWorker();
    void onLost(const SharedSourceEnd& end);
    void finishWorker(RunEnd end, const std::string& message);
    void exit(RunEnd end);

    Workbench& m_workbench;
    const CommandOptions& m_options;
    std::optional<StoredBatch> m_resumed;
    CommandOutput m_output;
    StopSignals* m_signals = nullptr;
    std::size_t m_endedPairs = 0;
    std::vector<bool> m_toldFailed;
    bool m_exiting = false;
    bool m_begun = false; // the batch was asked to begin
    RunEnd m_end = RunEnd::Done;
    std::optional<BatchSettings> m_workerBatch;
    std::unique_ptr<SharedPairSource> m_source;
    bool m_workerEnding = false; // the source is asked to finish
    bool m_lost = false;         // the store stayed away past the limit
    const Text m_watch;
    std::optional<PositionReport> m_positions;
};

} // namespace gleaner
