#pragma once

#include "batch/batchrunner.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace gleaner {

class MainWindow;

// A batch in the main window: the runner with the window's state, list and
// store, ticked by a timer, told of the browser's page loads, and saying
// what happens as Qt signals for whoever shows it (the batch window, or the
// command line's progress lines). Verification pages raise and alert the
// main window and notify the desktop, unless quiet.
class BatchSession final : public QObject, public BatchHost {
    Q_OBJECT
public:
    explicit BatchSession(MainWindow& window);
    ~BatchSession() override;

    BatchRunner& runner() { return *m_runner; }
    // No raising, alerting or notifying (a batch with no one at the screen).
    void setQuiet(bool quiet) { m_quiet = quiet; }

    bool start(const BatchSettings& settings, const std::string& source);
    bool resume(const StoredBatch& batch);

    // BatchHost
    void verificationNeeded(const BatchPair& pair) override;
    void batchChanged() override;
    void pageDone(std::size_t pair, std::int32_t page, std::int32_t links) override;
    void batchEnded() override;

signals:
    void changed();
    void verification(int pair);
    void pageCollected(int pair, int page, int links);
    void ended();

private:
    void began();

    MainWindow& m_window;
    std::unique_ptr<BatchRunner> m_runner;
    QTimer m_tick;
    bool m_quiet = false;
};

} // namespace gleaner
