/*
 * Shows a non-modal dialog over a shared store: the store's batches, the chosen batch's progress
 * by engine and by worker, and an export of that batch to a file. All store work runs on one
 * worker thread taken from the global pool, and that thread alone holds the SharedStore
 * connection. The dialog posts Tasks into a shared Channel queue; each task returns an Answer
 * closure, which is queued back to the dialog's thread and applied there, and m_pending counts
 * tasks whose answers have not yet run. refresh feeds showBatches, which selects a batch again and
 * calls readProgress; each drawn answer emits its own signal.
 */
#include "shell/sharedbatchdialog.h"

#include "search/engines.h"
#include "shared/pq.h"
#include "shared/sharedcommand.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace gleaner {

namespace {

// Records read from the store at a time while exporting.
constexpr std::int32_t kExportChunk = 10000;

// The pair states in the order of their columns, with their captions.
struct StateColumn {
    PairState state;
    const char* caption;
};
// This one array orders both the header captions (withStates) and the tally cells (putTally), so
// captions and numbers stay in the same columns.
constexpr StateColumn kStateColumns[] = {
    {PairState::Waiting, "等待"}, {PairState::Collecting, "采集中"}, {PairState::AwaitingVerification, "待验证"},
    {PairState::Done, "完成"},    {PairState::Failed, "失败"},       {PairState::Stopped, "已停止"},
    {PairState::Blocked, "受阻"},
};

// For the batch table, the three leading captions, seven states and "记录数" give 11 columns: the
// name at 0, the time at 1, the pair total at 2, the states at 3 to 9 and the records at 10.
QStringList withStates(QStringList before, const QStringList& after)
{
    for (const StateColumn& c : kStateColumns)
        before << QString::fromUtf8(c.caption);
    return before + after;
}

QTableWidget* table(QWidget* parent, const char* name, const QStringList& captions)
{
    auto* t = new QTableWidget(0, static_cast<int>(captions.size()), parent);
    t->setObjectName(QString::fromUtf8(name));
    t->setHorizontalHeaderLabels(captions);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setVisible(false);
    t->setWordWrap(false);
    return t;
}

void put(QTableWidget* t, int row, int column, const QString& text)
{
    t->setItem(row, column, new QTableWidgetItem(text));
}

void putNumber(QTableWidget* t, int row, int column, std::int64_t n)
{
    auto* item = new QTableWidgetItem(QString::number(n));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t->setItem(row, column, item);
}

// The pairs' count, then one column a state; the next free column.
int putTally(QTableWidget* t, int row, int column, const PairTally& tally)
{
    // The first column is the tally's total, which is why each table's caption just before the
    // states is the pair count.
    putNumber(t, row, column++, tally.total());
    for (const StateColumn& c : kStateColumns)
        putNumber(t, row, column++, tally.count(c.state));
    return column;
}

// Converts to local time, the default of fromMSecsSinceEpoch.
QString when(std::int64_t ms, const QString& format) { return QDateTime::fromMSecsSinceEpoch(ms).toString(format); }

// Opens the store unless it stands open; a connection that broke since is
// opened anew.
bool ensureOpen(std::optional<SharedStore>& store, const std::string& connection, SharedStoreError& error)
{
    if (store && store->connected())
        return true;
    // A store whose connection dropped is discarded before reopening. When the open fails, `store`
    // stays empty and `error` says why.
    store.reset();
    store = SharedStore::open(connection, error);
    return store.has_value();
}

// Runs `query` on an open store; a connection found broken by it (the server
// went away and came back since the last query) is opened once more and the
// query tried again.
template <typename Query>
auto onStore(std::optional<SharedStore>& store, const std::string& connection, SharedStoreError& error, Query query)
    -> decltype(query(*store))
{
    // wasOpen is taken before ensureOpen. A retry therefore follows only a connection that was
    // already open before this query; a connection opened just now and then found unreachable is
    // not tried twice.
    const bool wasOpen = store && store->connected();
    if (!ensureOpen(store, connection, error))
        return {};
    auto answer = query(*store);
    // Only Unreachable earns the single retry; any other failure is returned as it is. The `{}`
    // returns need a Query whose result converts to false when empty, such as std::optional.
    if (!answer && wasOpen && error.kind == SharedStoreError::Kind::Unreachable) {
        store.reset();
        if (!ensureOpen(store, connection, error))
            return {};
        answer = query(*store);
    }
    return answer;
}

} // namespace

// What the dialog and its thread share. The thread posts an answer only
// while `dialog` is set, under the mutex; the dialog clears it, under the
// mutex, as it goes, so that no answer is posted to a dialog that is gone.
struct SharedBatchDialog::Channel {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    SharedBatchDialog* dialog = nullptr;
    // Atomic so that keepGoing can read it from inside a running task without taking the mutex.
    std::atomic<bool> stop{false};
};

SharedBatchDialog::SharedBatchDialog(std::string connection, SavePath savePath, QWidget* parent)
    : QDialog(parent), m_channel(std::make_shared<Channel>()), m_connection(std::move(connection)),
      m_savePath(std::move(savePath))
{
    setObjectName(QStringLiteral("窗口_共享批量"));
    setModal(false);
    resize(820, 520);
    // The reason the address is unreadable goes unused here. m_where names the store in the title
    // and in every status and error text.
    std::string unreadable;
    const std::optional<pq::Address> address = pq::addressOf(m_connection, unreadable);
    m_where = address ? QString::fromStdString(address->describe()) : QStringLiteral("(地址无法识别)");
    setWindowTitle(QStringLiteral("共享批量 - %1").arg(m_where));

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("标签_共享库状态"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_batchTable = table(this, "表格_共享批量",
                         withStates({QStringLiteral("名称"), QStringLiteral("建立时间"), QStringLiteral("对数")},
                                    {QStringLiteral("记录数")}));
    m_batchTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_engineTable = table(this, "表格_共享引擎",
                          withStates({QStringLiteral("引擎"), QStringLiteral("对数")},
                                     {QStringLiteral("已采页数"), QStringLiteral("链接数")}));
    m_workerTable = table(this, "表格_共享工作者",
                          {QStringLiteral("工作者"), QStringLiteral("占用中"), QStringLiteral("完成"),
                           QStringLiteral("页数"), QStringLiteral("最后出现")});
    m_workerTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);

    m_refresh = new QPushButton(QStringLiteral("刷新"), this);
    m_refresh->setObjectName(QStringLiteral("按钮_共享刷新"));
    m_export = new QPushButton(QStringLiteral("导出..."), this);
    m_export->setObjectName(QStringLiteral("按钮_共享导出"));
    // Export stays off until a batch row is chosen; showBatches and readProgress turn it on.
    m_export->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(m_refresh, &QPushButton::clicked, this, &SharedBatchDialog::refresh);
    connect(m_export, &QPushButton::clicked, this, &SharedBatchDialog::exportChosen);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // currentCellChanged also fires when the current column changes within the same row; only a
    // change of row reads progress again.
    connect(m_batchTable, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (row != previous)
            readProgress();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_export);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_batchTable, 3);
    layout->addWidget(new QLabel(QStringLiteral("所选批量的引擎:"), this));
    layout->addWidget(m_engineTable, 2);
    layout->addWidget(new QLabel(QStringLiteral("所选批量的工作者:"), this));
    layout->addWidget(m_workerTable, 2);
    layout->addLayout(buttons);

    // Set before the thread starts, so that the first answer already finds a dialog to go to.
    m_channel->dialog = this;
    // On the application's pool: a query under way when the dialog goes
    // ends on its own, and the application waits for it before it ends.
    m_work = QtConcurrent::run(QThreadPool::globalInstance(), [channel = m_channel, connection = m_connection] {
        // Lives on the worker thread only, so one connection is reused by every task in turn.
        std::optional<SharedStore> store;
        const std::function<bool()> keepGoing = [&channel] { return !channel->stop.load(); };
        for (;;) {
            Task task;
            {
                std::unique_lock lock(channel->mutex);
                // The predicate guards against spurious wakeups. Stop is tested first, so tasks
                // still queued are dropped once the dialog has gone.
                channel->wake.wait(lock, [&] { return channel->stop || !channel->tasks.empty(); });
                if (channel->stop)
                    return;
                task = std::move(channel->tasks.front());
                channel->tasks.pop_front();
            }
            // The task runs without the lock. The dialog can post more tasks meanwhile, and
            // keepGoing lets a long export notice that stop was set.
            Answer answer = task(store, connection, keepGoing);
            // Holding the mutex while posting means the destructor cannot clear `dialog` between
            // the check and the post. Qt discards a queued call whose context object is destroyed
            // before the call is delivered.
            std::lock_guard lock(channel->mutex);
            if (SharedBatchDialog* dialog = channel->dialog)
                QMetaObject::invokeMethod(
                    dialog,
                    [dialog, answer = std::move(answer)] {
                        // Both this decrement and the increment in post run on the dialog's
                        // thread, so m_pending needs no lock.
                        --dialog->m_pending;
                        answer(*dialog);
                    },
                    Qt::QueuedConnection);
        }
    });
    refresh();
}

SharedBatchDialog::~SharedBatchDialog()
{
    // The destructor does not wait for m_work. A task already running finishes, but its answer is
    // not posted; queued tasks are dropped.
    std::lock_guard lock(m_channel->mutex);
    m_channel->dialog = nullptr;
    m_channel->stop = true;
    m_channel->tasks.clear();
    m_channel->wake.notify_all();
}

void SharedBatchDialog::post(Task task)
{
    // Counted before queueing, on the dialog's thread.
    ++m_pending;
    std::lock_guard lock(m_channel->mutex);
    m_channel->tasks.push_back(std::move(task));
    m_channel->wake.notify_all();
}

QString SharedBatchDialog::statusText() const { return m_status->text(); }

QString SharedBatchDialog::message(const SharedStoreError& error) const
{
    QString said;
    switch (error.kind) {
    case SharedStoreError::Kind::BadAddress:
        said = QStringLiteral("共享库地址无法使用(%1),请在参数修改页改正").arg(m_where);
        break;
    case SharedStoreError::Kind::Unreachable:
        said = QStringLiteral("无法连接共享库 %1:服务器没有应答或连接已断开").arg(m_where);
        break;
    case SharedStoreError::Kind::Refused:
        said = QStringLiteral("共享库 %1 拒绝了连接:用户、密码或数据库不对").arg(m_where);
        break;
    case SharedStoreError::Kind::NewerSchema:
        said = QStringLiteral("共享库 %1 由更新版本的程序建立,请升级本程序").arg(m_where);
        break;
    case SharedStoreError::Kind::NoBatch:
        said = QStringLiteral("共享库 %1 中已没有这个批量").arg(m_where);
        break;
    case SharedStoreError::Kind::None:
    case SharedStoreError::Kind::Conflict:
    case SharedStoreError::Kind::Failed:
    case SharedStoreError::Kind::BadFile:
        said = QStringLiteral("共享库 %1 出错").arg(m_where);
        break;
    }
    // The store's own words never hold the password; taken out once more
    // all the same, as the one text of it that reaches the screen.
    const std::string detail = pq::withoutPassword(error.message, m_connection);
    // The sentence chosen by kind comes first, then the store's own detail in parentheses on a
    // second line.
    return said + QStringLiteral("\n(%1)").arg(QString::fromStdString(detail));
}

void SharedBatchDialog::showFailure(const SharedStoreError& error)
{
    m_status->setText(message(error));
}

void SharedBatchDialog::refresh()
{
    m_status->setText(QStringLiteral("正在读取共享库 %1 ...").arg(m_where));
    // Stays off until the answer arrives, so only one refresh is in flight at a time.
    m_refresh->setEnabled(false);
    post([](std::optional<SharedStore>& store, const std::string& connection, const std::function<bool()>&) -> Answer {
        SharedStoreError error;
        std::optional<std::vector<SharedBatchInfo>> batches =
            onStore(store, connection, error, [&](SharedStore& s) { return s.batches(error); });
        // The answer carries the results by value to the dialog's thread. It is mutable so the
        // list can be moved into showBatches.
        return [batches = std::move(batches), error](SharedBatchDialog& dialog) mutable {
            dialog.m_refresh->setEnabled(true);
            if (!batches)
                dialog.showFailure(error);
            else
                dialog.showBatches(std::move(*batches));
            // Emitted after a failure too, so a waiter learns that the read has ended either way.
            emit dialog.batchesShown();
        };
    });
}

void SharedBatchDialog::showBatches(std::vector<SharedBatchInfo> batches)
{
    // Read before m_batches is replaced, since chosenBatch indexes m_batches by the current row.
    const std::int64_t chosen = chosenBatch();
    m_batches = std::move(batches);
    m_status->setText(m_batches.empty() ? QStringLiteral("共享库 %1 中没有批量").arg(m_where)
                                        : QStringLiteral("共享库 %1: %2 个批量").arg(m_where).arg(m_batches.size()));
    // Keeps currentCellChanged quiet while rows are rebuilt and selected, so progress is read
    // once, below, and not once per change.
    const QSignalBlocker quiet(m_batchTable);
    m_batchTable->setRowCount(static_cast<int>(m_batches.size()));
    // Defaults to the first row, and moves to wherever the previous batch now stands. For example,
    // if batch 42 was chosen and is now at row 1, row 1 is selected; if 42 is gone, row 0 is
    // selected.
    int again = m_batches.empty() ? -1 : 0;
    for (int row = 0; row < static_cast<int>(m_batches.size()); ++row) {
        const SharedBatchInfo& b = m_batches[static_cast<std::size_t>(row)];
        if (b.id == chosen)
            again = row;
        put(m_batchTable, row, 0, QString::fromStdString(b.name));
        put(m_batchTable, row, 1, when(b.createdMs, QStringLiteral("yyyy-MM-dd HH:mm")));
        const int next = putTally(m_batchTable, row, 2, b.pairs);
        putNumber(m_batchTable, row, next, b.records);
    }
    m_batchTable->resizeColumnToContents(1);
    if (again >= 0)
        m_batchTable->selectRow(again);
    m_export->setEnabled(again >= 0);
    // Called by hand because the signal was blocked while the row was selected.
    readProgress();
}

std::int64_t SharedBatchDialog::chosenBatch() const
{
    const int row = m_batchTable->currentRow();
    if (row < 0 || row >= static_cast<int>(m_batches.size()))
        return 0;
    return m_batches[static_cast<std::size_t>(row)].id;
}

void SharedBatchDialog::readProgress()
{
    const std::int64_t batch = chosenBatch();
    // Emptied at once, so the previous batch's figures are not shown while the new read runs.
    m_engineTable->setRowCount(0);
    m_workerTable->setRowCount(0);
    m_export->setEnabled(batch != 0);
    if (batch == 0)
        return;
    post([batch](std::optional<SharedStore>& store, const std::string& connection,
                 const std::function<bool()>&) -> Answer {
        SharedStoreError error;
        std::optional<SharedBatchProgress> progress =
            onStore(store, connection, error, [&](SharedStore& s) { return s.progress(batch, error); });
        // The answer carries the batch id it was read for, so that it can be compared with the
        // current choice when it arrives.
        return [batch, progress = std::move(progress), error](SharedBatchDialog& dialog) {
            // An answer for a batch no longer chosen is old news.
            if (dialog.chosenBatch() != batch)
                return;
            if (!progress)
                dialog.showFailure(error);
            else
                dialog.showProgress(batch, *progress);
            emit dialog.progressShown();
        };
    });
}

void SharedBatchDialog::showProgress(std::int64_t, const SharedBatchProgress& progress)
{
    m_engineTable->setRowCount(static_cast<int>(progress.engines.size()));
    for (int row = 0; row < static_cast<int>(progress.engines.size()); ++row) {
        const SharedEngineProgress& e = progress.engines[static_cast<std::size_t>(row)];
        const std::string_view name = engines::nameOf(e.engine);
        put(m_engineTable, row, 0,
            name.empty() ? QString::number(e.engine) : QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
        // With the tally starting at column 1, the total sits at 1 and the states at 2 to 8, so
        // pages go at 9 and links at 10, matching the 11 captions.
        int column = putTally(m_engineTable, row, 1, e.pairs);
        putNumber(m_engineTable, row, column++, e.pagesDone);
        putNumber(m_engineTable, row, column, e.links);
    }
    m_workerTable->setRowCount(static_cast<int>(progress.workers.size()));
    for (int row = 0; row < static_cast<int>(progress.workers.size()); ++row) {
        const SharedWorkerProgress& w = progress.workers[static_cast<std::size_t>(row)];
        put(m_workerTable, row, 0, QString::fromStdString(w.name));
        putNumber(m_workerTable, row, 1, w.holding);
        putNumber(m_workerTable, row, 2, w.done);
        putNumber(m_workerTable, row, 3, w.pages);
        put(m_workerTable, row, 4, when(w.lastSeenMs, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
}

void SharedBatchDialog::exportChosen()
{
    const int row = m_batchTable->currentRow();
    if (row < 0 || row >= static_cast<int>(m_batches.size()))
        return;
    const SharedBatchInfo batch = m_batches[static_cast<std::size_t>(row)];
    // With no savePath given, or when the user cancels, nothing is exported.
    const std::optional<std::string> path = m_savePath ? m_savePath(batch.name) : std::nullopt;
    if (!path)
        return;
    // Turned off for the export's duration; the answer turns it back on only if a batch is still
    // chosen.
    m_export->setEnabled(false);
    m_status->setText(QStringLiteral("正在导出批量 %1 ...").arg(QString::fromStdString(batch.name)));
    post([id = batch.id, target = *path](std::optional<SharedStore>& store, const std::string& connection,
                                         const std::function<bool()>& keepGoing) -> Answer {
        SharedExport result;
        // A failed open leaves its error in result.store, and result.done stays false.
        if (!ensureOpen(store, connection, result.store)) {
            result.file.stage = FileReplacement::Stage::Write;
        } else {
            result = exportSharedBatch(*store, id, target, kExportChunk, keepGoing);
            // A connection that broke before the first chunk is tried once
            // more; the file is untouched until the export is whole.
            if (!result.done && result.store.kind == SharedStoreError::Kind::Unreachable && result.records == 0) {
                store.reset();
                if (ensureOpen(store, connection, result.store))
                    result = exportSharedBatch(*store, id, target, kExportChunk, keepGoing);
            }
        }
        return [result, target](SharedBatchDialog& dialog) {
            dialog.m_export->setEnabled(dialog.chosenBatch() != 0);
            const QString file = QString::fromStdString(target);
            // There are three outcomes: all records written; a store error, reported with the file
            // named as unchanged; or a file failure, reported through failureReason.
            if (result.done)
                dialog.m_status->setText(
                    QStringLiteral("已导出 %1 条记录到 %2").arg(result.records).arg(file));
            else if (result.store.failed())
                dialog.m_status->setText(QStringLiteral("导出失败,%1 未作改动: ").arg(file) + dialog.message(result.store));
            else
                dialog.m_status->setText(QStringLiteral("导出失败: %1 (%2)")
                                             .arg(file, QString::fromStdString(failureReason(result.file))));
            // Tells listeners whether the export completed; emitted on failure as well as success.
            emit dialog.exportEnded(result.done);
        };
    });
}

} // namespace gleaner
