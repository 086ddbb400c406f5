#pragma once

#include "batch/batch.h"
#include "search/engines.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;

namespace gleaner {

class BatchSession;
class ProxyPoolEdit;
class HarvestStore;

// The queue of a batch as a table: keyword, engine, state, pages, links; a
// failed pair's reason in its tooltip.
class BatchQueueModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit BatchQueueModel(BatchSession& session, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The session's pairs have changed.
    void refresh();

private:
    BatchSession& m_session;
    int m_rows = 0;
};

// The batch window: keywords, engines, pages and pauses; start, pause,
// continue and stop; continuing the last unfinished batch; the queue and the
// progress. A window of its own beside the main window, not modal. What it
// is set to is remembered from one start to the next.
class BatchWindow final : public QWidget {
    Q_OBJECT
public:
    // The batch starts with the options of its main session's search, and
    // offers that search's engine first.
    BatchWindow(QWidget* parent, BatchSession& session, HarvestStore& store);
    ~BatchWindow() override;

    // The settings as the controls hold them now.
    BatchSettings settingsFromControls() const;
    // Appends a keyword file's lines; false (and a message) when it cannot be read.
    bool importKeywords(const QString& path);

    // Where the summary's report goes; tests answer here instead of a
    // dialog. Unset: the file dialog.
    void setReportPathHandler(std::function<std::optional<std::string>(const QString&, const QString&)> handler)
    {
        m_askReportPath = std::move(handler);
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onStartClicked();
    void onStopClicked();
    void onContinueLastClicked();
    // The ended batch's summary, drawn.
    void showSummary();
    void updateControls();
    // Asks the store, off the window's thread, whether a batch of this
    // window's waits to be continued; the answer enables 继续上次批量.
    void readUnfinishedInBackground();
    void loadSettings();
    void saveSettings() const;
    // The window's delay before a parked engine asks again, for the batch.
    void applyVerificationPolicy();
    // The pool the batch goes out through, from the proxy list; false, and
    // said, when a line of it is no proxy.
    bool applyPool();
    // Each pool address's figures, a row each, in the pool's order.
    void showAddresses();
    // Each engine's state in a line: running, parked, given up, finished.
    QString engineStates() const;

    BatchSession& m_session;
    HarvestStore& m_store;
    BatchQueueModel* m_model = nullptr;

    QPlainTextEdit* m_keywords = nullptr;
    // The watched domains, one a line, kept with each batch it starts.
    QPlainTextEdit* m_watch = nullptr;
    QPushButton* m_import = nullptr;
    std::vector<QCheckBox*> m_engines; // one for each engine, in the engine list's order
    QSpinBox* m_pages = nullptr;
    QSpinBox* m_pauseMin = nullptr;
    QSpinBox* m_pauseMax = nullptr;
    QCheckBox* m_oneAtATime = nullptr;
    QSpinBox* m_backoff = nullptr;
    ProxyPoolEdit* m_pool = nullptr;
    QLabel* m_engineStates = nullptr;
    QTableWidget* m_addresses = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_continueLast = nullptr;
    QPushButton* m_summary = nullptr;
    std::function<std::optional<std::string>(const QString&, const QString&)> m_askReportPath;
    QTableView* m_queue = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_totals = nullptr;
    QLabel* m_timeLeft = nullptr;
    bool m_loaded = false;
    // The store's last answer: a batch of the window's, not this runner's
    // own, can be continued.
    bool m_storedUnfinished = false;
};

} // namespace gleaner
