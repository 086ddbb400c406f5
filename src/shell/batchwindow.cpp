#include "shell/batchwindow.h"

#include "harvest/proxylist.h"
#include "shell/proxypooledit.h"

#include "batch/keywords.h"
#include "search/engines.h"
#include "workbench/batchsession.h"
#include "session/harvestsession.h"
#include "store/harveststore.h"
#include "shell/messagebox.h"
#include "shell/summarydialog.h"
#include "session/qtext.h"
#include "workbench/usersettings.h"

#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace gleaner {

namespace {

QString engineName(EngineIndex engine)
{
    const std::string_view name = engines::nameOf(engine);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString duration(std::int64_t ms) { return QString::fromStdString(clockText(ms)); }

// A wait in whole seconds, rounded up: a wait under way never shows as 0.
qint64 secondsLeft(std::int64_t ms) { return (ms + 999) / 1000; }

} // namespace

// ----------------------------------------------------------- BatchQueueModel

BatchQueueModel::BatchQueueModel(BatchSession& session, QObject* parent)
    : QAbstractTableModel(parent), m_session(session)
{
}

int BatchQueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int BatchQueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant BatchQueueModel::data(const QModelIndex& index, int role) const
{
    const auto& pairs = m_session.runner().pairs();
    if (!index.isValid() || index.row() >= static_cast<int>(pairs.size()))
        return {};
    const BatchPair& pair = pairs[static_cast<std::size_t>(index.row())];
    if (role == Qt::ToolTipRole && (pair.state == PairState::Failed || pair.state == PairState::Blocked))
        return toQString(pair.reason);
    if (role == Qt::TextAlignmentRole && index.column() >= 3)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return toQString(pair.keyword);
    case 1:
        return engineName(pair.engine);
    case 2:
        return toQString(pairStateText(pair.state));
    case 3:
        return pair.pagesDone;
    default:
        return pair.links;
    }
}

QVariant BatchQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList titles = {QStringLiteral("关键字"), QStringLiteral("引擎"), QStringLiteral("状态"),
                                       QStringLiteral("页数"), QStringLiteral("链接数")};
    return titles.value(section);
}

void BatchQueueModel::refresh()
{
    const int rows = static_cast<int>(m_session.runner().pairs().size());
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    } else if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, 4));
    }
}

// --------------------------------------------------------------- BatchWindow

BatchWindow::BatchWindow(QWidget* parent, BatchSession& session, HarvestStore& store)
    : QWidget(parent, Qt::Window), m_session(session), m_store(store)
{
    setObjectName(QStringLiteral("窗口_批量采集"));
    setWindowTitle(QStringLiteral("批量采集"));
    resize(640, 520);

    m_keywords = new QPlainTextEdit(this);
    m_keywords->setObjectName(QStringLiteral("编辑框_批量关键字"));
    m_keywords->setPlaceholderText(QStringLiteral("每行一个关键字"));
    m_import = new QPushButton(QStringLiteral("导入关键字..."), this);
    m_import->setObjectName(QStringLiteral("按钮_导入关键字"));
    m_watch = new QPlainTextEdit(this);
    m_watch->setObjectName(QStringLiteral("编辑框_关注域名"));
    m_watch->setPlaceholderText(QStringLiteral("每行一个域名,批量结束后汇总其排名"));
    m_watch->setToolTip(QStringLiteral("每行一个域名;域名包括其子域名(baidu.com 包括 zhidao.baidu.com)"));
    m_watch->setMaximumHeight(64);

    auto* engines = new QHBoxLayout;
    for (EngineIndex e = 0; e < engines::count(); ++e) {
        const std::string_view caption = engines::captionOf(e);
        m_engines.push_back(
            new QCheckBox(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), this));
        m_engines.back()->setObjectName(QStringLiteral("选择框_批量_") + engineName(e));
        engines->addWidget(m_engines.back());
    }
    engines->addStretch();

    const auto spin = [this](const char* name, int max, int value, const QString& special = {}) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QString::fromUtf8(name));
        box->setRange(0, max);
        box->setValue(value);
        if (!special.isEmpty())
            box->setSpecialValueText(special);
        return box;
    };
    m_pages = spin("编辑框_批量页数", 1000, 0, QStringLiteral("到最后一页"));
    m_pauseMin = spin("编辑框_间隔最小", 3600, 3);
    m_pauseMax = spin("编辑框_间隔最大", 3600, 8);
    m_pauseMin->setSuffix(QStringLiteral(" 秒"));
    m_pauseMax->setSuffix(QStringLiteral(" 秒"));
    m_oneAtATime = new QCheckBox(QStringLiteral("逐个引擎"), this);
    m_oneAtATime->setObjectName(QStringLiteral("选择框_逐个引擎"));
    m_oneAtATime->setToolTip(QStringLiteral("各引擎依次采集,而不是同时采集"));
    m_backoff = spin("编辑框_验证重试间隔", 86400, 60);
    m_backoff->setMinimum(1);
    m_backoff->setSuffix(QStringLiteral(" 秒"));
    m_backoff->setToolTip(QStringLiteral("引擎要求验证而无人处理时,隔多久重新打开该页;之后每次加倍,最长 30 分钟"));
    m_pool = new ProxyPoolEdit(this);
    m_pool->setMaximumHeight(72);
    m_engineStates = new QLabel(this);
    m_engineStates->setObjectName(QStringLiteral("标签_引擎状态"));
    // Each pool address's figures in the batch under way; shown with a pool.
    m_addresses = new QTableWidget(0, 7, this);
    m_addresses->setObjectName(QStringLiteral("表格_代理"));
    m_addresses->setHorizontalHeaderLabels({QStringLiteral("代理"), QStringLiteral("页数"), QStringLiteral("链接"),
                                            QStringLiteral("验证页"), QStringLiteral("失败"),
                                            QStringLiteral("休息时间"), QStringLiteral("状态")});
    m_addresses->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_addresses->verticalHeader()->hide();
    m_addresses->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_addresses->setMaximumHeight(140);
    m_addresses->hide();

    m_start = new QPushButton(QStringLiteral("开始"), this);
    m_start->setObjectName(QStringLiteral("按钮_批量开始"));
    m_stop = new QPushButton(QStringLiteral("停止"), this);
    m_stop->setObjectName(QStringLiteral("按钮_批量停止"));
    m_continueLast = new QPushButton(QStringLiteral("继续上次批量"), this);
    // The batch's summary, drawn, with its report: once a batch has ended.
    m_summary = new QPushButton(QStringLiteral("汇总..."), this);
    m_summary->setObjectName(QStringLiteral("按钮_批量汇总"));
    m_summary->setEnabled(false);
    m_continueLast->setObjectName(QStringLiteral("按钮_继续上次批量"));

    m_model = new BatchQueueModel(session, this);
    m_queue = new QTableView(this);
    m_queue->setObjectName(QStringLiteral("表格_批量队列"));
    m_queue->setModel(m_model);
    m_queue->setSelectionMode(QAbstractItemView::NoSelection);
    m_queue->verticalHeader()->setVisible(false);
    m_queue->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("进度条_批量"));
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("标签_批量进度"));
    m_timeLeft = new QLabel(this);
    m_timeLeft->setObjectName(QStringLiteral("标签_剩余时间"));

    auto* form = new QGridLayout;
    form->addWidget(new QLabel(QStringLiteral("引擎"), this), 0, 0);
    form->addLayout(engines, 0, 1, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("每个关键字和引擎的页数"), this), 1, 0);
    form->addWidget(m_pages, 1, 1);
    form->addWidget(new QLabel(QStringLiteral("翻页间隔"), this), 2, 0);
    auto* pauses = new QHBoxLayout;
    pauses->addWidget(m_pauseMin);
    pauses->addWidget(new QLabel(QStringLiteral("至"), this));
    pauses->addWidget(m_pauseMax);
    pauses->addStretch();
    form->addLayout(pauses, 2, 1, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("验证重试间隔"), this), 3, 0);
    auto* verification = new QHBoxLayout;
    verification->addWidget(m_backoff);
    verification->addWidget(m_oneAtATime);
    verification->addStretch();
    form->addLayout(verification, 3, 1, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("代理池"), this), 4, 0, Qt::AlignTop);
    form->addWidget(m_pool, 4, 1, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("关注域名"), this), 5, 0, Qt::AlignTop);
    form->addWidget(m_watch, 5, 1, 1, 3);
    auto* keywordsRow = new QHBoxLayout;
    keywordsRow->addWidget(new QLabel(QStringLiteral("关键字"), this));
    keywordsRow->addStretch();
    keywordsRow->addWidget(m_import);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    buttons->addWidget(m_summary);
    buttons->addWidget(m_continueLast);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(keywordsRow);
    layout->addWidget(m_keywords, 2);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_queue, 3);
    layout->addWidget(m_engineStates);
    layout->addWidget(m_addresses);
    layout->addWidget(m_progress);
    auto* totals = new QHBoxLayout;
    totals->addWidget(m_totals, 1);
    totals->addWidget(m_timeLeft);
    layout->addLayout(totals);

    connect(m_import, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入关键字"), {},
                                                          QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
        if (!path.isEmpty())
            importKeywords(path);
    });
    connect(m_start, &QPushButton::clicked, this, &BatchWindow::onStartClicked);
    connect(m_stop, &QPushButton::clicked, this, &BatchWindow::onStopClicked);
    connect(m_continueLast, &QPushButton::clicked, this, &BatchWindow::onContinueLastClicked);
    connect(m_summary, &QPushButton::clicked, this, &BatchWindow::showSummary);
    connect(&session, &BatchSession::changed, this, &BatchWindow::updateControls);
    connect(&session, &BatchSession::ended, this, [this] {
        // What the store said before the batch ran may be the batch itself,
        // now done: nothing is offered until the store answers again.
        m_storedUnfinished = false;
        readUnfinishedInBackground();
        updateControls();
        // What the batch gave, at a glance, for whoever looks at the window.
        if (isVisible() && m_session.runner().batchId() != 0)
            showSummary();
    });

    loadSettings();
    updateControls();
}

BatchWindow::~BatchWindow() = default;

void BatchWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    readUnfinishedInBackground();
    updateControls();
}

void BatchWindow::readUnfinishedInBackground()
{
    // The answers come back in the order the reads were asked, so the last
    // one stands. What this window has queued (a batch's end) is committed
    // first, as a continue would see it.
    HarvestStore* store = &m_store;
    const QPointer<BatchWindow> self(this);
    store->reads().readInBackground([store, self] {
        store->writer().flush();
        const bool unfinished = store->reads().lastUnfinishedBatch(RunOrigin::Window).has_value();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, unfinished] {
                if (!self)
                    return;
                self->m_storedUnfinished = unfinished;
                self->updateControls();
            },
            Qt::QueuedConnection);
    });
}

BatchSettings BatchWindow::settingsFromControls() const
{
    BatchSettings settings;
    settings.keywords = keywordLines(fromQString(m_keywords->toPlainText()));
    for (EngineIndex e = 0; e < static_cast<EngineIndex>(m_engines.size()); ++e)
        if (m_engines[static_cast<std::size_t>(e)]->isChecked())
            settings.engines.push_back(e);
    settings.pages = m_pages->value();
    settings.pauseMinSeconds = std::min(m_pauseMin->value(), m_pauseMax->value());
    settings.pauseMaxSeconds = std::max(m_pauseMin->value(), m_pauseMax->value());
    settings.oneAtATime = m_oneAtATime->isChecked();
    settings.watch = fromQString(m_watch->toPlainText());
    return settings;
}

bool BatchWindow::importKeywords(const QString& path)
{
    const KeywordFile file = readKeywordFile(QFile::encodeName(path).toStdString());
    if (file.status != KeywordFile::Status::Read) {
        showMessage(fromQString(QStringLiteral("无法读取关键字文件 %1 (%2)")
                                    .arg(path, QString::fromStdString(keywordFileProblem(file)))),
                    true);
        return false;
    }
    const std::vector<Text>& lines = file.keywords;
    QString text = m_keywords->toPlainText();
    for (const Text& line : lines) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += toQString(line);
    }
    // Repeated lines go as the list is read; the editor shows what will run.
    QStringList shown;
    for (const Text& line : keywordLines(fromQString(text)))
        shown << toQString(line);
    m_keywords->setPlainText(shown.join(QLatin1Char('\n')));
    saveSettings();
    return true;
}

void BatchWindow::onStartClicked()
{
    BatchRunner& runner = m_session.runner();
    if (runner.active()) {
        if (runner.paused())
            runner.proceed();
        else
            runner.pause();
        updateControls();
        return;
    }
    BatchSettings settings = settingsFromControls();
    // The batch keeps the window's options of its start: a continue later
    // runs with them, whatever the window says then.
    settings.options = m_session.session().request().options;
    saveSettings();
    if (settings.keywords.empty() || settings.engines.empty()) {
        showMessage(fromQString(QStringLiteral("请填写关键字并至少选择一个引擎")), false);
        return;
    }
    if (!applyPool())
        return;
    applyVerificationPolicy();
    m_session.start(settings, RunOrigin::Window);
    updateControls();
}

void BatchWindow::onStopClicked()
{
    m_session.runner().stop();
    updateControls();
}

void BatchWindow::onContinueLastClicked()
{
    if (m_session.runner().active())
        return;
    // What this window has queued for the store is read back from it, on the
    // store's reader thread: the queue may first wait on a slow disk. The
    // answer comes back through the application, which outlives every
    // store; this window may be gone by then.
    m_continueLast->setEnabled(false);
    HarvestStore* store = &m_store;
    const QPointer<BatchWindow> self(this);
    store->reads().readInBackground([store, self] {
        store->writer().flush();
        std::optional<StoredBatch> last = store->reads().lastUnfinishedBatch(RunOrigin::Window);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, last = std::move(last)] {
                if (!self)
                    return;
                BatchWindow& w = *self;
                w.m_storedUnfinished = last.has_value();
                // A batch started while the store was read goes on undisturbed.
                if (!last || w.m_session.runner().active()) {
                    w.updateControls();
                    return;
                }
                if (const std::optional<BatchSettings> settings = settingsFromJson(last->settings)) {
                    QStringList keywords;
                    for (const Text& k : settings->keywords)
                        keywords << toQString(k);
                    w.m_keywords->setPlainText(keywords.join(QLatin1Char('\n')));
                    for (std::size_t e = 0; e < w.m_engines.size(); ++e)
                        w.m_engines[e]->setChecked(std::find(settings->engines.begin(), settings->engines.end(),
                                                             static_cast<EngineIndex>(e)) != settings->engines.end());
                    w.m_pages->setValue(settings->pages);
                    w.m_pauseMin->setValue(settings->pauseMinSeconds);
                    w.m_pauseMax->setValue(settings->pauseMaxSeconds);
                    w.m_oneAtATime->setChecked(settings->oneAtATime);
                    w.m_watch->setPlainText(toQString(settings->watch));
                }
                if (!w.applyPool()) {
                    w.updateControls();
                    return;
                }
                w.applyVerificationPolicy();
                w.m_session.resume(*last);
                w.updateControls();
            },
            Qt::QueuedConnection);
    });
}

void BatchWindow::showAddresses()
{
    const std::vector<AddressView> addresses = m_session.runner().addresses();
    m_addresses->setVisible(addresses.size() > 1);
    m_addresses->setRowCount(static_cast<int>(addresses.size()));
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const AddressView& view = addresses[i];
        const AddressFigures& f = view.figures;
        const QString state = !f.retired.empty() ? QStringLiteral("已停用: %1").arg(toQString(f.retired))
                              : view.resting     ? QStringLiteral("休息, 还有 %1 秒").arg(secondsLeft(view.restLeftMs))
                                                 : QStringLiteral("工作中");
        const QStringList cells{QString::fromStdString(f.address), QString::number(f.pages), QString::number(f.links),
                                QString::number(f.verifications), QString::number(f.failures),
                                duration(f.restMs), state};
        for (int column = 0; column < cells.size(); ++column) {
            QTableWidgetItem* item = m_addresses->item(static_cast<int>(i), column);
            if (!item) {
                item = new QTableWidgetItem;
                m_addresses->setItem(static_cast<int>(i), column, item);
            }
            item->setText(cells[column]);
        }
    }
}

bool BatchWindow::applyPool()
{
    const ProxyList pool = readProxyList(m_pool->lines().toStdString());
    if (!pool.ok()) {
        showMessage(fromQString(QStringLiteral("代理池第 %1 行不是代理: %2")
                                    .arg(pool.badLine)
                                    .arg(QString::fromStdString(pool.problem))),
                    false);
        return false;
    }
    m_session.setPool(pool.proxies);
    return true;
}

void BatchWindow::updateControls()
{
    const BatchRunner& runner = m_session.runner();
    const bool active = runner.active();
    m_start->setText(!active ? QStringLiteral("开始") : runner.paused() ? QStringLiteral("继续") : QStringLiteral("暂停"));
    m_stop->setEnabled(active);
    m_summary->setEnabled(!active && runner.batchId() != 0);
    for (QWidget* w : std::initializer_list<QWidget*>{m_keywords, m_import, m_pages, m_pauseMin, m_pauseMax,
                                                      m_oneAtATime, m_backoff, m_pool, m_watch})
        w->setEnabled(!active);
    for (QCheckBox* box : m_engines)
        box->setEnabled(!active);
    // The batch stopped here a moment ago may not be in the store yet.
    m_continueLast->setEnabled(!active && (runner.unfinished() || m_storedUnfinished));
    m_model->refresh();

    const auto& pairs = runner.pairs();
    const std::size_t ended =
        runner.countIn(PairState::Done) + runner.countIn(PairState::Failed) + runner.countIn(PairState::Blocked);
    m_engineStates->setText(engineStates());
    showAddresses();
    m_progress->setRange(0, std::max<int>(1, static_cast<int>(pairs.size())));
    m_progress->setValue(static_cast<int>(ended));
    m_totals->setText(QStringLiteral("已用时间 %1    已采集 %2 个链接    %3/%4 组完成")
                          .arg(duration(runner.elapsedMs()))
                          .arg(runner.totalLinks())
                          .arg(ended)
                          .arg(pairs.size()));
    // Without a page limit the pairs' pages are not known: at least that.
    if (const std::optional<BatchRunner::TimeLeft> left = runner.timeLeft())
        m_timeLeft->setText(QStringLiteral("剩余时间 %1 %2")
                                .arg(left->atLeast ? QStringLiteral("≥") : QStringLiteral("约"), duration(left->ms)));
    else
        m_timeLeft->setText(active ? QStringLiteral("剩余时间 --") : QString());
    if (!active && !runner.stopReason().empty())
        m_totals->setText(m_totals->text() + QStringLiteral("    网络或代理没有响应,批量已停止: %1")
                                                 .arg(toQString(runner.stopReason())));
}

void BatchWindow::showSummary()
{
    // Read once what the batch queued is written, on the store's thread.
    HarvestStore* store = &m_store;
    const BatchRunner& runner = m_session.runner();
    const std::int64_t handle = runner.batchId();
    // The batch's own watched domains, for its own searches.
    const Text watched = runner.settings().watch;
    std::vector<SearchPair> searches;
    for (const BatchPair& pair : runner.pairs())
        searches.push_back(SearchPair{pair.keyword, Text(engines::nameOf(pair.engine))});
    QPointer<BatchWindow> self(this);
    store->reads().readInBackground([self, store, handle, watched, searches] {
        store->writer().flush();
        const std::int64_t id = store->writer().batchId(handle);
        std::string error = "the batch is not in the store";
        std::optional<RunReport> report;
        if (id != 0)
            report = readRunReport(store->path(), SummaryScope{SummaryScope::Kind::Batch, id}, watched, searches, error);
        QMetaObject::invokeMethod(
            qApp,
            [self, report = std::move(report), error] {
                if (!self)
                    return;
                if (!report) {
                    self->m_totals->setText(QStringLiteral("汇总未能读出: %1").arg(QString::fromStdString(error)));
                    return;
                }
                auto* dialog = new SummaryDialog(*report, self->m_askReportPath, self);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->show();
            },
            Qt::QueuedConnection);
    });
}

void BatchWindow::loadSettings()
{
    const UserSettings::Batch saved = UserSettings::batch();
    m_keywords->setPlainText(saved.keywords);
    bool any = false;
    for (EngineIndex e = 0; e < static_cast<EngineIndex>(m_engines.size()); ++e) {
        const bool on = saved.engines.contains(engineName(e));
        m_engines[static_cast<std::size_t>(e)]->setChecked(on);
        any = any || on;
    }
    // At first, the engine chosen in the main window.
    if (const EngineIndex selected = m_session.session().request().engine;
        !any && engines::isEngine(selected) && static_cast<std::size_t>(selected) < m_engines.size())
        m_engines[static_cast<std::size_t>(selected)]->setChecked(true);
    m_pages->setValue(saved.pages);
    m_pauseMin->setValue(saved.pauseMin);
    m_pauseMax->setValue(saved.pauseMax);
    m_oneAtATime->setChecked(saved.oneAtATime);
    m_backoff->setValue(saved.backoff);
    m_pool->setLines(saved.proxies);
    m_watch->setPlainText(saved.watch);
    m_loaded = true;
    connect(m_pool, &ProxyPoolEdit::changed, this, [this] { saveSettings(); });
    connect(m_pool, &ProxyPoolEdit::loadFailed, this, [this](const QString& reason) {
        showMessage(fromQString(QStringLiteral("无法读取代理文件 %1").arg(reason)), false);
    });
    connect(m_oneAtATime, &QCheckBox::toggled, this, [this] { saveSettings(); });
    for (QCheckBox* box : m_engines)
        connect(box, &QCheckBox::toggled, this, [this] { saveSettings(); });
    for (QSpinBox* box : {m_pages, m_pauseMin, m_pauseMax, m_backoff})
        connect(box, &QSpinBox::valueChanged, this, [this] { saveSettings(); });
    connect(m_keywords, &QPlainTextEdit::textChanged, this, [this] { saveSettings(); });
    connect(m_watch, &QPlainTextEdit::textChanged, this, [this] { saveSettings(); });
}

void BatchWindow::saveSettings() const
{
    if (!m_loaded)
        return;
    UserSettings::Batch b;
    b.keywords = m_keywords->toPlainText();
    for (EngineIndex e = 0; e < static_cast<EngineIndex>(m_engines.size()); ++e)
        if (m_engines[static_cast<std::size_t>(e)]->isChecked())
            b.engines << engineName(e);
    b.pages = m_pages->value();
    b.pauseMin = m_pauseMin->value();
    b.pauseMax = m_pauseMax->value();
    b.oneAtATime = m_oneAtATime->isChecked();
    b.backoff = m_backoff->value();
    b.proxies = m_pool->lines();
    b.watch = m_watch->toPlainText();
    UserSettings::setBatch(b);
}

void BatchWindow::applyVerificationPolicy()
{
    VerificationPolicy policy = m_session.runner().verificationPolicy();
    policy.firstRetryMs = std::int64_t{m_backoff->value()} * 1000;
    m_session.runner().setVerificationPolicy(policy);
}

QString BatchWindow::engineStates() const
{
    QStringList parts;
    for (const LaneView& lane : m_session.runner().lanes()) {
        QString state;
        switch (lane.state) {
        case LaneState::Running:
            state = QStringLiteral("采集中");
            break;
        case LaneState::Verification:
            state = QStringLiteral("等待验证");
            break;
        case LaneState::Retrying:
            state = QStringLiteral("等待验证, %1 秒后重试").arg(secondsLeft(lane.nextRetryInMs));
            break;
        case LaneState::GaveUp:
            state = QStringLiteral("受阻");
            break;
        case LaneState::Finished:
            state = QStringLiteral("完成");
            break;
        case LaneState::Resting:
            state = QStringLiteral("代理休息, %1 秒").arg(secondsLeft(lane.nextRetryInMs));
            break;
        case LaneState::Retired:
            state = QStringLiteral("代理已停用");
            break;
        }
        parts << (lane.engine ? engineName(*lane.engine) + QLatin1Char(' ') + state : state);
    }
    return parts.join(QStringLiteral("    "));
}

} // namespace gleaner
