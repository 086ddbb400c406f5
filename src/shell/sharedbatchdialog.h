#pragma once

#include "shared/sharedstore.h"

#include <QDialog>
#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace gleaner {

// The batches of a shared store, as 采集历史 shows them: each with its pairs
// by state and its records, and for the chosen one its progress per engine
// and per worker; the chosen one is exported as a local batch is, by the
// file name's extension. Connecting, every query and the export run on a
// thread of the dialog's own, so that a store that does not answer never
// holds up the window; the dialog says what went wrong, naming host, port
// and database, never the password. Not modal.
class SharedBatchDialog final : public QDialog {
    Q_OBJECT
public:
    // Asks where to write an export; nothing when the user gives up.
    using SavePath = std::function<std::optional<std::string>(const std::string& fileName)>;

    // `connection`: what libpq connects with, password included when one was
    // typed; it is used for nothing else. The list is read at once.
    SharedBatchDialog(std::string connection, SavePath savePath, QWidget* parent = nullptr);
    // Lets go at once: a query under way ends on its own thread and its
    // answer is dropped; an export under way stops and leaves its file as it
    // was.
    ~SharedBatchDialog() override;

    // Reads the list of batches again (and the chosen batch's progress).
    void refresh();
    // Whether the dialog waits for its thread.
    bool busy() const { return m_pending > 0; }
    // The dialog's work on its thread: it ends soon after the dialog goes.
    QFuture<void> work() const { return m_work; }
    // What the status line says.
    QString statusText() const;

signals:
    // The list was drawn anew, or its failure told.
    void batchesShown();
    // The chosen batch's progress was drawn, or its failure told.
    void progressShown();
    void exportEnded(bool done);

private:
    struct Channel;
    using Answer = std::function<void(SharedBatchDialog&)>;
    using Task = std::function<Answer(std::optional<SharedStore>&, const std::string& connection,
                                      const std::function<bool()>& keepGoing)>;
    void post(Task task);
    void showBatches(std::vector<SharedBatchInfo> batches);
    void showProgress(std::int64_t batch, const SharedBatchProgress& progress);
    void showFailure(const SharedStoreError& error);
    void readProgress();
    void exportChosen();
    std::int64_t chosenBatch() const;
    QString message(const SharedStoreError& error) const;

    std::shared_ptr<Channel> m_channel;
    QFuture<void> m_work;
    std::string m_connection;
    QString m_where; // host:port/database as user
    SavePath m_savePath;
    int m_pending = 0;
    std::vector<SharedBatchInfo> m_batches;
    QLabel* m_status = nullptr;
    QTableWidget* m_batchTable = nullptr;
    QTableWidget* m_engineTable = nullptr;
    QTableWidget* m_workerTable = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_export = nullptr;
};

} // namespace gleaner
