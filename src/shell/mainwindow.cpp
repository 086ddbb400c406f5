#include "shell/mainwindow.h"

#include "harvest/listcommands.h"
#include "harvest/proxylist.h"
#include "search/enginerules.h"
#include "search/engines.h"
#include "session/harvestsession.h"
#include "workbench/batchsession.h"
#include "shell/batchwindow.h"
#include "shell/verificationwindow.h"
#include "shell/desktopnotifier.h"
#include "shell/embeddedbrowser.h"
#include "shell/historydialog.h"
#include "shell/linklistmodel.h"
#include "shell/messagebox.h"
#include "filters/domainfilter.h"
#include "report/htmlreport.h"
#include "session/qtext.h"
#include "shell/startupvalues.h"
#include "store/storemessages.h"
#include "shell/summarydialog.h"
#include "shell/windowworkbook.h"
#include "shell/sharedbatchdialog.h"
#include "workbench/usersettings.h"
#include "shared/pq.h"
#include "support/codepage.h"
#include "support/literals.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QEventLoop>
#include <QTimer>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QPlainTextEdit>
#include <QTabBar>

#include <algorithm>

namespace gleaner {

// ---------------------------------------------------------------- TabControl

TabControl::TabControl(QWidget* parent) : QWidget(parent), m_bar(new QTabBar(this))
{
    m_bar->setShape(QTabBar::RoundedSouth);
    m_bar->setDrawBase(false);
    m_bar->setExpanding(false);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    m_bar->setFont(font);
    connect(m_bar, &QTabBar::currentChanged, this, &TabControl::showPage);
}

QWidget* TabControl::addPage(const QString& caption)
{
    auto* page = new QWidget(this);
    m_pages.push_back(page);
    m_bar->addTab(caption);
    showPage(m_bar->currentIndex());
    return page;
}

void TabControl::setCurrentIndex(int index) { m_bar->setCurrentIndex(index); }
int TabControl::currentIndex() const { return m_bar->currentIndex(); }

void TabControl::showPage(int index)
{
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(static_cast<int>(i) == index);
}

void TabControl::resizeEvent(QResizeEvent*)
{
    const int barHeight = m_bar->sizeHint().height();
    m_bar->setGeometry(0, height() - barHeight, width(), barHeight);
    for (QWidget* page : m_pages)
        page->setGeometry(0, 0, width(), height() - barHeight);
}

// ---------------------------------------------------------------- MainWindow

namespace {

template <typename T>
T* make(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* w = new T(parent);
    w->setObjectName(QString::fromUtf8(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int l, int t, int w, int h)
{
    auto* lb = make<QLabel>(parent, name, l, t, w, h);
    lb->setText(QString::fromUtf8(caption));
    return lb;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int l, int t, int w, int h)
{
    auto* b = make<QPushButton>(parent, name, l, t, w, h);
    b->setText(QString::fromUtf8(caption));
    b->setAutoDefault(false);
    return b;
}

// A push button showing a 16 x 16 picture from the style beside its caption.
QPushButton* pictureButton(QWidget* parent, const char* name, const char* caption, QStyle::StandardPixmap icon,
                           int l, int t, int w, int h)
{
    auto* b = button(parent, name, caption, l, t, w, h);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(16, 16));
    return b;
}

QComboBox* comboBox(QWidget* parent, const char* name, bool editable, const QStringList& items, int l,
                    int t, int w, int h)
{
    auto* c = make<QComboBox>(parent, name, l, t, w, h);
    c->setEditable(editable);
    c->addItems(items);
    if (editable)
        c->setInsertPolicy(QComboBox::NoInsert);
    c->setCurrentIndex(0);
    return c;
}

} // namespace

namespace {
const QSize kOuterSize(758, 450);
} // namespace

MainWindow::MainWindow(StreamCipher& captionCipher, QWidget* parent)
    : QWidget(parent), m_captionCipher(captionCipher),
      m_workbench(std::make_unique<Workbench>(RunOrigin::Window))
{
    session().setViewer(this);
    resize(kOuterSize);
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    setWindowIcon(QIcon(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48)));
    // The controls are placed for a 12-pixel CJK font.
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(12);
    setFont(font);

    // The engines defined as data join the engine list; one left out for a
    // fault is named in the status line.
    const std::vector<EngineLeftOut>& leftOut = loadDataEngines();
    createControls();
    connectHandlers();
    connect(&batch(), &BatchSession::started, this, [this] { setBatchRunning(true); });
    connect(&batch(), &BatchSession::ended, this, [this] { setBatchRunning(false); });
    connect(&batch(), &BatchSession::verification, this, &MainWindow::onBatchVerification);
    connect(&batch(), &BatchSession::addressResting, this, &MainWindow::onAddressResting);
    connect(&batch(), &BatchSession::addressRestOver, this, [this](int address, int engine, bool) {
        if (HarvestSession* session = batch().sessionOfAddress(static_cast<std::size_t>(address), engine))
            session->page().hideApart();
    });
    connect(&batch(), &BatchSession::changed, this, &MainWindow::releaseVerificationPage);
    connect(&batch(), &BatchSession::laneMessage, this,
            [this](const QString& text) { setStatusText(fromQString(text)); });
    connect(&batch(), &BatchSession::laneCountLabel, m_linkCount, &QLabel::setText);
    // Its exports write workbooks with the watched domains' positions.
    setWorkbookWriter(windowWorkbookWriter(&store()));
    onWindowCreated();
    layoutWindow();
    if (!leftOut.empty())
        setStatusText(literals::cp936("引擎规则: " + leftOutText(leftOut.front()) +
                                      (leftOut.size() > 1 ? " (+" + std::to_string(leftOut.size() - 1) + ")" : "")));
}

MainWindow::~MainWindow()
{
    setWorkbookWriter({});
    // The batch and its window, then the views of the session, then the
    // session, all before the store they write to.
    delete m_batchWindow;
    // It may show a page of the batch's sessions.
    delete m_verificationWindow;
    delete m_list;
    m_browser->showPage(nullptr);
    m_workbench.reset();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (m_batchWindow)
        m_batchWindow->close();
    // The batch's pairs under way are kept as stopped, with its time, before
    // the sessions (the window's own and the batch's beside it) leave their
    // pages; nothing is queued after that.
    m_workbench->stopAll();
    // Written now, not when the window object goes: the program may take a
    // while to end, or be ended before it does.
    store().close();
}

HarvestState& MainWindow::state() const { return session().state(); }

void MainWindow::createControls()
{
    m_tabs = make<TabControl>(this, "高级选择夹1", 0, 0, 794, 380);
    m_harvestPage = m_tabs->addPage(QStringLiteral("网址采集"));
    m_settingsPage = m_tabs->addPage(QStringLiteral("参数修改"));
    m_tabs->setCurrentIndex(0);

    QWidget* p1 = m_harvestPage;
    m_browser = make<EmbeddedBrowser>(p1, "浏览器", 286, 36, 391, 316);
    m_browser->showPage(&session().page());
    m_group = make<QGroupBox>(p1, "分组框2", 8, 8, 270, 345);
    m_group->setTitle(QStringLiteral("搜索采集"));
    m_address = make<QLineEdit>(p1, "编辑框_浏览器地址", 286, 13, 148, 20);
    m_go = pictureButton(p1, "超级按钮_浏览器跳转", "转到", QStyle::SP_CommandLink, 437, 13, 46, 20);
    m_refresh = pictureButton(p1, "超级按钮_浏览器刷新", "刷新", QStyle::SP_BrowserReload, 486, 13, 46, 20);
    m_stop = pictureButton(p1, "超级按钮_浏览器停止", "停止", QStyle::SP_BrowserStop, 535, 13, 46, 20);
    m_back = pictureButton(p1, "超级按钮_浏览器后退", "后退", QStyle::SP_ArrowBack, 584, 13, 46, 20);
    m_forward = pictureButton(p1, "超级按钮_浏览器前进", "前进", QStyle::SP_ArrowForward, 633, 13, 46, 20);
    m_browserButtons = {m_go, m_refresh, m_stop, m_back, m_forward};

    QWidget* g = m_group;
    label(g, "标签1", "关键字", 8, 18, 48, 13);
    m_keyword = make<QLineEdit>(g, "编辑框_关键字", 50, 15, 150, 20);
    m_keyword->setText(QStringLiteral("Orvel's blog"));
    m_search = pictureButton(g, "超级按钮_搜索", "搜索", QStyle::SP_FileDialogContentsView, 202, 14, 54, 38);
    QStringList engineNames;
    for (EngineIndex e = 0; e < engines::count(); ++e) {
        const std::string_view caption = engines::captionOf(e);
        engineNames << QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    }
    m_engine = comboBox(g, "组合框_引擎", false, engineNames, 9, 37, 95, 20);
    label(g, "标签2", "每页", 110, 42, 34, 13);
    m_count = comboBox(g, "组合框_显示条数", true,
                       {QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("40"),
                        QStringLiteral("50"), QStringLiteral("100")},
                       136, 38, 48, 17);
    label(g, "标签3", "条", 189, 42, 13, 13);
    m_previous = button(g, "按钮_上一页", "<上一页", 11, 59, 55, 19);
    m_next = button(g, "按钮_下一页", "下一页>", 72, 59, 55, 19);
    label(g, "标签4", "转到", 138, 58, 36, 24);
    m_pageBox = make<QLineEdit>(g, "编辑框_转到页", 164, 61, 31, 17);
    m_pageBox->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-0-9]*")), m_pageBox));
    label(g, "标签5", "页", 199, 58, 14, 24);
    m_goToPage = button(g, "按钮_转到页", "Go>>", 217, 59, 39, 19);
    m_domainOnly = make<QCheckBox>(g, "选择框_域名处理", 6, 87, 118, 16);
    m_domainOnly->setText(QStringLiteral("域名处理(DoMain)"));
    m_domainOnly->setChecked(true);
    m_linkCount = label(g, "标签7", "-", 133, 87, 25, 14);
    m_collect = button(g, "按钮_采集", "采集", 162, 81, 36, 24);
    m_autoHarvest = button(g, "按钮_自动采集", "一键采集", 200, 81, 56, 24);
    m_list = make<QListView>(g, "列表框_采集网址", 4, 109, 259, 208);
    m_links = new LinkListModel(session().list(), m_list);
    m_list->setModel(m_links);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true); // keeps a long list cheap to lay out
    // A list of hundreds of thousands is laid out a slice at a time, so that
    // the window never stops for a whole layout.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(10000);
    m_deduplicate = make<QCheckBox>(g, "选择框_去重复", 19, 321, 56, 19);
    m_deduplicate->setText(QStringLiteral("去重复"));
    m_copy = button(g, "按钮1", "复制", 95, 321, 45, 19);
    m_export = button(g, "按钮2", "导出", 151, 321, 45, 19);
    m_clear = button(g, "按钮3", "清空", 207, 321, 45, 19);

    label(m_settingsPage, "标签6", "google：", 112, 110, 48, 24);
    m_googleBase = make<QComboBox>(m_settingsPage, "组合框_谷歌网址", 168, 112, 312, 22);
    for (std::string_view base : engines::kGoogleBases)
        m_googleBase->addItem(toQString(base));
    // The engines' pages as they are served today, beside the program's own
    // rules; on unless the user switches it off.
    m_todaysPages = make<QCheckBox>(m_settingsPage, "选择框_新版页面", 168, 142, 200, 18);
    m_todaysPages->setText(QStringLiteral("识别新版页面"));
    m_todaysPages->setChecked(true);
    m_restore = button(m_settingsPage, "按钮_恢复采集", "恢复上次采集", 168, 172, 96, 24);
    m_history = button(m_settingsPage, "按钮_采集历史", "采集历史...", 270, 172, 96, 24);
    m_batchButton = button(m_settingsPage, "按钮_批量采集", "批量采集...", 372, 172, 96, 24);
    m_exportReport = button(m_settingsPage, "按钮_导出报告", "导出报告...", 474, 172, 96, 24);
    m_exportReport->setToolTip(QStringLiteral("把本次运行的采集汇总(引擎、关键字、域名、速度、验证暂停、失败)写成一个 HTML 页面"));
    label(m_settingsPage, "标签_代理", "代理：", 112, 206, 48, 22);
    m_proxy = make<QLineEdit>(m_settingsPage, "编辑框_代理", 168, 206, 312, 22);
    m_proxy->setPlaceholderText(QStringLiteral("http://主机:端口 或 socks5://主机:端口,空为不用代理"));
    m_proxy->setToolTip(QStringLiteral("需要登录的代理写作 http://用户:密码@主机:端口.\n"
                                       "密码按输入的原样保存在设置文件中,其他地方只显示为 ***."));
    m_proxy->setText(UserSettings::proxy());
    label(m_settingsPage, "标签_代理说明", "下次启动时生效,浏览器与链接解析都经过它", 168, 230, 312, 16);

    // The shared store of batches run on several machines. Its password is
    // kept only in memory, for this run; libpq's password file and
    // PGPASSWORD answer when it is left empty.
    label(m_settingsPage, "标签_共享库", "共享库：", 112, 80, 56, 22);
    m_sharedStore = make<QLineEdit>(m_settingsPage, "编辑框_共享库", 168, 80, 312, 22);
    m_sharedStore->setPlaceholderText(QStringLiteral("postgresql://用户@主机:端口/数据库,空为不用"));
    m_sharedStore->setToolTip(QStringLiteral("多台机器共用的批量所在的 PostgreSQL 数据库.\n"
                                             "地址中的密码会被移到右边的密码框,只在本次运行中使用,不保存."));
    label(m_settingsPage, "标签_共享库密码", "密码：", 486, 80, 36, 22);
    m_sharedPassword = make<QLineEdit>(m_settingsPage, "编辑框_共享库密码", 522, 80, 110, 22);
    m_sharedPassword->setEchoMode(QLineEdit::Password);
    m_sharedPassword->setToolTip(QStringLiteral("只在本次运行中使用,不保存;空时使用 ~/.pgpass 或 PGPASSWORD"));
    {
        // An address remembered with a password (written by hand into the
        // settings) gives it up the same way.
        const pq::AddressAndPassword remembered = pq::takePassword(UserSettings::sharedStore().toStdString());
        m_sharedStore->setText(QString::fromStdString(remembered.address));
        m_sharedPassword->setText(QString::fromStdString(remembered.password));
        if (!remembered.password.empty())
            UserSettings::setSharedStore(m_sharedStore->text());
    }

    // The filters: domain lists one a line, new-only and the time range,
    // remembered from one start to the next. Empty and off by default.
    const UserSettings::Filters filters = UserSettings::filters();
    label(m_settingsPage, "标签_排除域名", "排除域名：", 112, 256, 56, 18);
    m_excludeDomains = make<QPlainTextEdit>(m_settingsPage, "排除域名", 168, 256, 150, 72);
    m_excludeDomains->setPlainText(filters.exclude);
    m_excludeDomains->setToolTip(QStringLiteral("每行一个域名,其下的子域名一并排除,如 baidu.com"));
    label(m_settingsPage, "标签_仅限域名", "仅限域名：", 330, 256, 56, 18);
    m_onlyDomains = make<QPlainTextEdit>(m_settingsPage, "仅限域名", 386, 256, 150, 72);
    m_onlyDomains->setPlainText(filters.only);
    m_onlyDomains->setToolTip(QStringLiteral("每行一个域名;填写后只采集这些域名及其子域名的链接"));
    m_newOnly = make<QCheckBox>(m_settingsPage, "仅新链接", 548, 256, 120, 18);
    m_newOnly->setText(QStringLiteral("仅新链接"));
    m_newOnly->setToolTip(QStringLiteral("以前的采集得到过的链接(域名处理时为域名)不再采集"));
    m_newOnly->setChecked(filters.newOnly);
    label(m_settingsPage, "标签_时间范围", "时间范围：", 548, 282, 60, 18);
    m_timeRange = comboBox(m_settingsPage, "时间范围", false,
                           {QStringLiteral("不限"), QStringLiteral("一天内"), QStringLiteral("一周内"),
                            QStringLiteral("一月内"), QStringLiteral("一年内")},
                           608, 280, 90, 22);
    m_timeRange->setCurrentIndex(static_cast<int>(
        timeRangeFromName(filters.timeRange.toStdString()).value_or(TimeRange::Any)));
    m_domainProblems = label(m_settingsPage, "标签_域名问题", "", 112, 330, 560, 16);
    m_domainProblems->setStyleSheet(QStringLiteral("color: #b00000"));
    showDomainProblems();

    m_statusLine = label(this, "透明标签1", "", 7, 384, 666, 12);
    m_statusLine->setAttribute(Qt::WA_TranslucentBackground);
    m_progress = make<QProgressBar>(this, "进度条1", 0, 399, 674, 20);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
}

void MainWindow::connectHandlers()
{
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &MainWindow::onEscape);

    // The session reads its search whole: every change of a control gives
    // it again, and what its commands write back or show comes here.
    for (QLineEdit* edit : {m_keyword, m_pageBox})
        connect(edit, &QLineEdit::textChanged, this, &MainWindow::giveRequest);
    for (QComboBox* list : {m_engine, m_count, m_googleBase, m_timeRange}) {
        connect(list, &QComboBox::currentIndexChanged, this, &MainWindow::giveRequest);
        connect(list, &QComboBox::currentTextChanged, this, &MainWindow::giveRequest);
        connect(list, &QComboBox::editTextChanged, this, &MainWindow::giveRequest);
    }
    for (QCheckBox* box : {m_domainOnly, m_deduplicate, m_todaysPages, m_newOnly})
        connect(box, &QCheckBox::toggled, this, &MainWindow::giveRequest);
    for (QPlainTextEdit* edit : {m_excludeDomains, m_onlyDomains})
        connect(edit, &QPlainTextEdit::textChanged, this, &MainWindow::giveRequest);
    giveRequest();
    HarvestSession& harvest = session();
    connect(&harvest, &HarvestSession::requestEdited, this, &MainWindow::showRequest);
    connect(&harvest, &HarvestSession::collectEnabledChanged, m_collect, &QWidget::setEnabled);
    connect(&harvest, &HarvestSession::autoHarvestCaptionChanged, m_autoHarvest, &QPushButton::setText);
    connect(&harvest, &HarvestSession::statusTextChanged, this,
            [this](const QString& text) { setStatusText(fromQString(text)); });
    connect(&harvest, &HarvestSession::linkCountLabelChanged, m_linkCount, &QLabel::setText);

    HarvestRun& run = harvest.run();
    HarvestWindow& commands = harvest.commandWindow();
    connect(m_search, &QPushButton::clicked, this, [&run] { run.search(); });
    connect(m_goToPage, &QPushButton::clicked, this, [&run] { run.goToPage(); });
    connect(m_next, &QPushButton::clicked, this, [&run] { run.nextPage(); });
    connect(m_previous, &QPushButton::clicked, this, [&run] { run.previousPage(); });
    m_pageBox->installEventFilter(this);

    connect(m_collect, &QPushButton::clicked, this, [&run] { run.collect(); });
    connect(m_autoHarvest, &QPushButton::clicked, this, [&run] { run.toggleAutoHarvest(); });
    connect(m_copy, &QPushButton::clicked, this, [&commands] { copyLink(commands); });
    // A batch's links came as its engines took turns; CSV and JSON Lines
    // give them in the batch's order.
    connect(m_export, &QPushButton::clicked, this, [this, &commands] {
        const std::vector<BatchPair> pairs = batch().runner().pairs();
        exportLinks(commands, [pairs](const LinkRecords& records) { return withBatchInPairOrder(records, pairs); });
    });
    connect(m_clear, &QPushButton::clicked, this, &MainWindow::clearAfterAsking);
    connect(m_list, &QListView::doubleClicked, this, &MainWindow::releaseStatusLine);
    connect(m_list, &QListView::doubleClicked, this, [this, &commands] { openLink(state(), commands); });
    connect(m_restore, &QPushButton::clicked, this, &MainWindow::restoreLastRun);
    connect(m_history, &QPushButton::clicked, this, &MainWindow::showHistory);
    connect(m_exportReport, &QPushButton::clicked, this, &MainWindow::exportReport);
    connect(m_batchButton, &QPushButton::clicked, this, [this] {
        BatchWindow& window = batchWindow();
        window.show();
        window.raise();
        window.activateWindow();
    });
    connect(m_proxy, &QLineEdit::editingFinished, this, &MainWindow::saveProxy);
    connect(m_sharedStore, &QLineEdit::editingFinished, this, &MainWindow::saveSharedStore);
    connect(m_excludeDomains, &QPlainTextEdit::textChanged, this, &MainWindow::saveFilters);
    connect(m_onlyDomains, &QPlainTextEdit::textChanged, this, &MainWindow::saveFilters);
    // Said once a box is left, not at every key while a line is half typed.
    m_excludeDomains->installEventFilter(this);
    m_onlyDomains->installEventFilter(this);
    connect(m_newOnly, &QCheckBox::toggled, this, &MainWindow::saveFilters);
    connect(m_timeRange, &QComboBox::currentIndexChanged, this, &MainWindow::saveFilters);
    // The store's writer reports from its own thread. The notice is said on
    // the window's, in a box that holds nothing up: a harvest goes on behind it.
    store().setNoticeHandler([this](const StoreNotice& notice) {
        const Text text = storeMessage(notice);
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                setStatusText(text);
                showNotice(text);
            },
            Qt::QueuedConnection);
    });

    m_address->installEventFilter(this);
    connect(m_go, &QPushButton::clicked, this, &MainWindow::navigateToAddress);
    connect(m_refresh, &QPushButton::clicked, this, &MainWindow::refreshPage);
    connect(m_stop, &QPushButton::clicked, this, &MainWindow::stopPage);
    connect(m_back, &QPushButton::clicked, this, &MainWindow::goBack);
    connect(m_forward, &QPushButton::clicked, this, &MainWindow::goForward);

    // Every button starts a command; pressed comes before the command runs.
    for (QPushButton* button : findChildren<QPushButton*>())
        connect(button, &QPushButton::pressed, this, &MainWindow::releaseStatusLine);
    connect(m_browser, &EmbeddedBrowser::statusTextChange, this, &MainWindow::onStatusTextChange);
    connect(m_browser, &EmbeddedBrowser::progressChange, this, &MainWindow::onProgressChange);
    connect(m_browser, &QWebEngineView::titleChanged, this, &MainWindow::onTitleChange);
    connect(m_browser, &EmbeddedBrowser::newWindow, this, &MainWindow::onNewWindow);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_address) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            clearAddress();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
            if (enter)
                releaseStatusLine();
            onAddressKey(enter ? 13 : key);
        }
    }
    if ((watched == m_excludeDomains || watched == m_onlyDomains) && event->type() == QEvent::FocusOut)
        showDomainProblems();
    if (watched == m_pageBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            releaseStatusLine();
            session().run().goToPage();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The designed size is the outer size, frame included; the frame is
    // known only once the window exists on the screen.
    if (!m_outerSizeSet) {
        m_outerSizeSet = true;
        const QSize frame = frameGeometry().size() - size();
        if (!frame.isNull())
            resize(kOuterSize - frame);
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc that a control took for itself and let go (the editable count
    // list's box) still closes the window, as everywhere else in it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        onEscape();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutWindow();
}

void MainWindow::layoutWindow()
{
    // Outer size: on a desktop with window decorations the frame counts too.
    const QSize outer = isWindow() && frameGeometry().size() != QSize(0, 0) ? frameGeometry().size() : size();
    const int W = outer.width();
    const int H = outer.height();

    m_tabs->setGeometry(0, 0, W - 6, H - 70);
    const int T = m_tabs->height();
    m_group->setGeometry(2, 8, 270, T - 34);
    m_progress->setGeometry(1, H - 52, W - 2, 20);
    m_statusLine->setGeometry(2, H - 68, W - 4, 12);
    const int G = m_group->height();
    m_list->resize(m_list->width(), G - 140);
    for (QWidget* w : std::initializer_list<QWidget*>{m_deduplicate, m_copy, m_export, m_clear})
        w->move(w->x(), G - 25);
    m_address->setGeometry(282, 13, W - 540, 20);
    int x = m_address->x() + m_address->width() + 4;
    for (QPushButton* b : m_browserButtons) {
        b->move(x, b->y());
        x = b->x() + 49;
    }
    m_browser->setGeometry(282, 36, W - 294, H - 134);
}

void MainWindow::onWindowCreated()
{
    m_progress->setValue(0);
    m_googleBase->setCurrentIndex(0);
    HarvestState& s = state();
    s.captionText = decipherCaption(m_captionCipher, bufferOf(kCaptionKey), bufferOf(kCaptionBytes));
    setWindowTitle(toQString(s.captionText));
    s.autoHarvest = 0;
    s.resultOffset = 0;
    m_count->setCurrentIndex(0);
    m_address->setText(toQString(bytesToText(bufferOf(kStartPageBytes))));
    navigateToAddress();
    // The rules are read at start, so that a user copy older than the
    // shipped rules is named at once.
    if (m_todaysPages->isChecked())
        engineRules(session().commandWindow());
}

// ------------------------------------------------------------- browser panel

void MainWindow::openedByHand() { session().openedByHand(); }

void MainWindow::navigateToAddress()
{
    openedByHand();
    m_browser->navigate(fromQString(m_address->text()));
}

void MainWindow::onAddressKey(int keyCode)
{
    if (keyCode == 13)
        navigateToAddress();
}

void MainWindow::clearAddress() { m_address->clear(); }
void MainWindow::refreshPage() { m_browser->reload(); }
void MainWindow::stopPage() { m_browser->stop(); }
void MainWindow::goBack()
{
    openedByHand();
    m_browser->back();
}

void MainWindow::goForward()
{
    openedByHand();
    m_browser->forward();
}

void MainWindow::onStatusTextChange(const QString& text)
{
    m_browserStatus = text;
    if (!m_statusHeld)
        m_statusLine->setText(text);
}

void MainWindow::releaseStatusLine()
{
    if (!m_statusHeld)
        return;
    m_statusHeld = false;
    m_statusLine->setText(m_browserStatus);
}

void MainWindow::onProgressChange(int progress, int maximum)
{
    m_progress->setMaximum(maximum);
    m_progress->setMinimum(1);
    m_progress->setValue(progress);
}

void MainWindow::onTitleChange(const QString& title)
{
    m_address->setText(toQString(m_browser->currentAddress()));
    setWindowTitle(toQString(concatText(" - ", fromQString(title), "   ", state().captionText)));
}

void MainWindow::onNewWindow(const QString& address)
{
    // Open what the request itself asks for; only a request without an
    // address falls back to the last hovered link in the status line.
    const QString target = address.isEmpty() ? m_browserStatus : address;
    openedByHand();
    m_browser->navigate(fromQString(target));
}

// ------------------------------------------------------------ the search

void MainWindow::navigate(std::string_view address) { session().page().navigate(address); }
Text MainWindow::currentAddress() { return session().page().currentAddress(); }
Text MainWindow::keyword() const { return fromQString(m_keyword->text()); }

TimeRange MainWindow::timeRange() const
{
    const int index = m_timeRange->currentIndex();
    return index > 0 && index <= static_cast<int>(TimeRange::Year) ? static_cast<TimeRange>(index) : TimeRange::Any;
}

SearchRequest MainWindow::request() const
{
    SearchRequest r;
    r.keyword = keyword();
    r.engine = m_engine->currentIndex();
    r.count = fromQString(m_count->currentText());
    r.googleBase = fromQString(m_googleBase->currentText());
    r.pageBox = fromQString(m_pageBox->text());
    r.options.domainOnly = m_domainOnly->isChecked();
    r.options.deduplicate = m_deduplicate->isChecked();
    r.options.todaysPages = m_todaysPages->isChecked();
    r.options.excludeDomains = fromQString(m_excludeDomains->toPlainText());
    r.options.onlyDomains = fromQString(m_onlyDomains->toPlainText());
    r.options.newOnly = m_newOnly->isChecked();
    r.options.timeRange = timeRange();
    return r;
}

void MainWindow::giveRequest()
{
    if (!m_showingRequest)
        session().setRequest(request());
}

void MainWindow::showRequest()
{
    const SearchRequest& r = session().request();
    m_showingRequest = true;
    if (keyword() != r.keyword)
        m_keyword->setText(toQString(r.keyword));
    if (m_engine->currentIndex() != r.engine)
        m_engine->setCurrentIndex(r.engine);
    if (const QString count = toQString(r.count); m_count->currentText() != count) {
        if (const int item = m_count->findText(count); item >= 0)
            m_count->setCurrentIndex(item);
        else
            m_count->setEditText(count);
    }
    if (fromQString(m_pageBox->text()) != r.pageBox)
        m_pageBox->setText(toQString(r.pageBox));
    m_showingRequest = false;
    // A control that could not take the value (an engine the list does not
    // have) holds what it shows, and so does the session.
    giveRequest();
}

void MainWindow::setStatusText(std::string_view text)
{
    m_statusLine->setText(toQString(text));
    m_statusHeld = !text.empty();
}

// ------------------------------------------------------------ the list

void MainWindow::saveFilters()
{
    UserSettings::Filters filters;
    filters.exclude = m_excludeDomains->toPlainText();
    filters.only = m_onlyDomains->toPlainText();
    filters.newOnly = m_newOnly->isChecked();
    filters.timeRange = QString::fromUtf8(timeRangeName(timeRange()));
    UserSettings::setFilters(filters);
}
void MainWindow::appendLink(LinkRecord record) { session().list().append(std::move(record)); }
const LinkRecords& MainWindow::linkRecords() { return session().list().records(); }
std::int32_t MainWindow::linkCount() { return session().list().count(); }
Text MainWindow::linkText(std::int32_t index) { return session().list().text(index); }

std::int32_t MainWindow::selectedLink()
{
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void MainWindow::clearLinkList() { session().list().clear(); }
void MainWindow::showMessage(std::string_view text, bool errorIcon) { gleaner::showMessage(text, errorIcon); }
void MainWindow::tell(std::string_view text, bool errorIcon, std::function<void()> closed)
{
    gleaner::tell(text, errorIcon, std::move(closed));
}
void MainWindow::setClipboardText(std::string_view text) { QGuiApplication::clipboard()->setText(toQString(text)); }

std::optional<std::string> MainWindow::askSavePath(std::string_view fileName, const std::string& folder)
{
    const QString name = toQString(fileName);
    const QString dir = QFile::decodeName(QByteArray::fromStdString(folder));
    if (m_saveDialogHandler)
        return m_saveDialogHandler(name, dir);
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The name's extension picks the format; a name typed without one gets
    // the shown filter's.
    const QStringList filters = {QStringLiteral("文本文件 (*.txt)"), QStringLiteral("CSV 表格 (*.csv)"),
                                 QStringLiteral("JSON Lines (*.jsonl)"), QStringLiteral("Excel 工作簿 (*.xlsx)")};
    const QStringList suffixes = {QStringLiteral("txt"), QStringLiteral("csv"), QStringLiteral("jsonl"),
                                  QStringLiteral("xlsx")};
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(suffixes[0]);
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(suffixes.value(static_cast<int>(filters.indexOf(filter)), suffixes[0]));
    });
    dialog.setDirectory(dir);
    dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
}

void MainWindow::onAddressResting(int address, int engine, qint64 restMs, int httpStatus)
{
    (void)restMs;
    // A status is no page to answer; a verification page is, in the lane's
    // own window, while its page goes on through the other addresses.
    if (httpStatus != 0)
        return;
    HarvestSession* session = batch().sessionOfAddress(static_cast<std::size_t>(address), engine);
    const std::vector<std::string> names = proxyNames(batch().poolProxies());
    if (!session || static_cast<std::size_t>(address) >= names.size())
        return;
    const std::string_view engineView = engines::nameOf(engine);
    session->page().showApart(QStringLiteral("需要验证 - %1 - %2")
                                  .arg(QString::fromStdString(names[static_cast<std::size_t>(address)]),
                                       QString::fromUtf8(engineView.data(), static_cast<qsizetype>(engineView.size()))));
}

void MainWindow::onBatchVerification(int index)
{
    const std::vector<BatchPair>& pairs = batch().runner().pairs();
    if (index < 0 || static_cast<std::size_t>(index) >= pairs.size())
        return;
    const BatchPair& pair = pairs[static_cast<std::size_t>(index)];
    const std::string_view engineView = engines::nameOf(pair.engine);
    const QString engine = QString::fromUtf8(engineView.data(), static_cast<qsizetype>(engineView.size()));
    // With a pool, the pair's page is on the address that met the page.
    HarvestSession& session = batch().poolProxies().empty() ? batch().sessionOf(pair.engine)
                                                            : batch().sessionOfPair(static_cast<std::size_t>(index));
    const QString title = QStringLiteral("需要验证 - %1 - %2").arg(toQString(pair.keyword), engine);
    if (&session == &this->session()) {
        // The engine runs in this window's own browser, which the settings
        // page (where batches start) hides.
        m_tabs->setCurrentIndex(0);
        raise();
        activateWindow();
        QApplication::alert(this);
    } else if (!session.page().webPage()) {
        // A browser in a process of its own (a pool address's lane) shows
        // its page there when it can; otherwise the engine asks again after
        // its rest, as with no display.
        session.page().showApart(title);
    } else {
        // An engine beside the window's own: its page in a window of its own,
        // answered there while the others go on.
        if (!m_verificationWindow)
            m_verificationWindow = new VerificationWindow(this);
        m_verificationWindow->showPage(session.page(), index, title);
    }
    notifyDesktop(QStringLiteral("需要验证"),
                  QStringLiteral("%1 在“%2”的结果页要求验证,请在程序的浏览器中完成,该引擎随后继续.")
                      .arg(engine, toQString(pair.keyword)));
}

void MainWindow::releaseVerificationPage()
{
    if (!m_verificationWindow || m_verificationWindow->pair() < 0)
        return;
    const BatchRunner& runner = batch().runner();
    const auto index = static_cast<std::size_t>(m_verificationWindow->pair());
    if (!runner.active() || index >= runner.pairs().size() ||
        runner.pairs()[index].state != PairState::AwaitingVerification)
        m_verificationWindow->release();
}

BatchWindow& MainWindow::batchWindow()
{
    if (!m_batchWindow)
        m_batchWindow = new BatchWindow(this, batch(), store());
    return *m_batchWindow;
}

void MainWindow::setBatchRunning(bool running)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_search, m_autoHarvest, m_previous, m_next, m_goToPage})
        w->setEnabled(!running);
}

void MainWindow::saveProxy()
{
    const QString text = m_proxy->text().trimmed();
    if (text == UserSettings::proxy())
        return;
    if (!text.isEmpty() && !isProxyAddress(text.toStdString())) {
        showMessage(fromQString(QStringLiteral("代理地址 “%1” 的格式不对,应为 http://主机:端口 或 socks5://主机:端口"
                                               "(需要登录时在主机前加 用户:密码@).未保存.")
                                    .arg(QString::fromStdString(shownProxy(text.toStdString())))),
                    true);
        m_proxy->setText(UserSettings::proxy());
        return;
    }
    UserSettings::setProxy(text);
    setStatusText(fromQString(QStringLiteral("代理已保存,下次启动时生效")));
}

void MainWindow::saveSharedStore()
{
    const pq::AddressAndPassword typed = pq::takePassword(m_sharedStore->text().trimmed().toStdString());
    if (!typed.password.empty())
        m_sharedPassword->setText(QString::fromStdString(typed.password));
    const QString address = QString::fromStdString(typed.address);
    m_sharedStore->setText(address);
    if (address == UserSettings::sharedStore())
        return;
    std::string unreadable;
    if (!address.isEmpty() && !pq::addressOf(typed.address, unreadable)) {
        showMessage(fromQString(QStringLiteral("共享库地址无法识别,未保存: %1").arg(QString::fromStdString(unreadable))),
                    true);
        return;
    }
    UserSettings::setSharedStore(address);
    setStatusText(fromQString(typed.password.empty() ? QStringLiteral("共享库地址已保存")
                                                     : QStringLiteral("共享库地址已保存,密码只在本次运行中使用")));
}

std::string MainWindow::sharedStoreConnection() const
{
    return pq::withPassword(m_sharedStore->text().trimmed().toStdString(), m_sharedPassword->text().toStdString());
}

void MainWindow::restoreLastRun()
{
    // A long run takes a while to read: the store reads it on its own thread
    // and the list is put back here, on the window's. The button waits
    // meanwhile, so that one click restores once.
    m_restore->setEnabled(false);
    HarvestStore* store = &this->store();
    // The store finishes a read under way before it closes, and this window
    // outlives its store: the answer always has somewhere to go.
    store->reads().readInBackground([this, store] {
        const std::optional<RunSummary> last = store->reads().lastEndedRun();
        LinkRecords list = last ? store->reads().runList(last->id) : LinkRecords();
        QMetaObject::invokeMethod(
            this,
            [this, list = std::move(list)]() mutable {
                m_restore->setEnabled(true);
                restoreLastHarvest(state(), session().commandWindow(), std::move(list));
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::showHistory()
{
    // Read on the store's thread, shown on the window's (as restoreLastRun).
    HarvestStore* store = &this->store();
    const auto readList = [this, store](bool batch, std::int64_t id, std::function<void(LinkRecords)> use) {
        store->reads().readInBackground([this, store, batch, id, use] {
            LinkRecords list = batch ? store->reads().batchList(id) : store->reads().runList(id);
            QMetaObject::invokeMethod(
                this, [use, list = std::move(list)]() mutable { use(std::move(list)); }, Qt::QueuedConnection);
        });
    };
    m_history->setEnabled(false);
    store->reads().readInBackground([this, store, readList] {
        // What this copy has queued is listed too.
        store->writer().flush();
        std::vector<HistoryRow> rows = store->reads().history(HistoryDialog::kRuns);
        QMetaObject::invokeMethod(
            this,
            [this, readList, rows = std::move(rows)]() mutable {
                m_history->setEnabled(true);
                auto* dialog = new HistoryDialog(std::move(rows), this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                connect(dialog, &HistoryDialog::restoreRequested, this, [this, readList](bool batch, std::int64_t id) {
                    readList(batch, id, [this](LinkRecords list) {
                        restoreLastHarvest(state(), session().commandWindow(), std::move(list));
                    });
                });
                connect(dialog, &HistoryDialog::exportRequested, this, [this, readList](bool batch, std::int64_t id) {
                    readList(batch, id, [this](LinkRecords list) { exportRecords(session().commandWindow(), list); });
                });
                connect(dialog, &HistoryDialog::sharedBatchesRequested, this, &MainWindow::showSharedBatches);
                connect(dialog, &HistoryDialog::summaryRequested, this, [this](bool batch, std::int64_t id) {
                    showSummary(SummaryScope{batch ? SummaryScope::Kind::Batch : SummaryScope::Kind::Run, id});
                });
                dialog->show();
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::showSharedBatches()
{
    if (m_sharedStore->text().trimmed().isEmpty()) {
        showMessage(fromQString(QStringLiteral("请先在参数修改页填写共享库地址")), false);
        return;
    }
    auto* dialog = new SharedBatchDialog(
        sharedStoreConnection(),
        [this](std::string name) {
            // The batch's name proposes the file's; a slash would make it a folder.
            std::replace(name.begin(), name.end(), '/', '_');
            return askSavePath(utf8ToCp936(name, Unmappable::Keep), programFolder());
        },
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::showSummary(SummaryScope scope)
{
    HarvestStore* store = &this->store();
    if (!store)
        return;
    // The domains the batch window watches, remembered.
    const Text watched = fromQString(UserSettings::batch().watch);
    store->reads().readInBackground([this, store, scope, watched] {
        std::string error;
        std::optional<RunReport> report = readRunReport(store->path(), scope, watched, {}, error);
        QMetaObject::invokeMethod(
            this,
            [this, report = std::move(report), error] {
                if (!report) {
                    setStatusText(fromQString(QStringLiteral("汇总未能读出: %1").arg(QString::fromStdString(error))));
                    return;
                }
                auto* dialog = new SummaryDialog(*report, m_saveDialogHandler, this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->show();
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::exportReport()
{
    HarvestStore* store = &this->store();
    if (!store)
        return;
    const std::optional<std::string> path = askReportPath(this, m_saveDialogHandler);
    if (!path)
        return;
    // Everything this run has queued is in the report: read once it is
    // written, on the store's thread, and said on the window's.
    m_exportReport->setEnabled(false);
    const Text watched = fromQString(UserSettings::batch().watch);
    store->reads().readInBackground([this, store, path = *path, watched] {
        store->writer().flush();
        const std::int64_t run = store->writer().runId();
        std::string error;
        bool written = false;
        if (run == 0)
            error = "本次运行还没有采集到链接";
        else
            written =
                writeStoreReport(store->path(), SummaryScope{SummaryScope::Kind::Run, run}, path, error, watched);
        QMetaObject::invokeMethod(
            this,
            [this, written, path, error] {
                m_exportReport->setEnabled(true);
                const QString where = QFile::decodeName(QByteArray::fromStdString(path));
                const QString said = written ? QStringLiteral("报告已写入 %1").arg(where)
                                             : QStringLiteral("报告未能写入 %1: %2").arg(where, QString::fromStdString(error));
                setStatusText(fromQString(said));
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::onEscape()
{
    // A drop-down list or a menu that is open takes the key, as everywhere.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    // A batch can be continued, but a night's work is not ended by one key
    // without a word.
    if (batch().runner().active() &&
        !askYesNo(fromQString(QStringLiteral("批量采集正在进行。现在退出会停止它(之后可用\u201c继续上次批量\u201d接着采集)。确定退出吗?"))))
        return;
    close();
}

void MainWindow::clearAfterAsking()
{
    const std::int32_t count = linkCount();
    if (count >= kAskBeforeClearing &&
        !askYesNo(fromQString(QStringLiteral("列表中有 %1 个链接,确定全部清空吗?").arg(count))))
        return;
    clearLinks(state(), session().commandWindow());
}

void MainWindow::showDomainProblems()
{
    QStringList said;
    for (const auto& [box, name] : {std::pair{m_excludeDomains, QStringLiteral("排除域名")},
                                    std::pair{m_onlyDomains, QStringLiteral("仅限域名")}}) {
        const QByteArray text = box->toPlainText().toUtf8();
        const DomainList list = DomainList::fromFile(std::string_view(text.constData(), text.size()));
        for (const RejectedLine& bad : list.rejected())
            said << QStringLiteral("%1第 %2 行不是域名,已略过: %3").arg(name).arg(bad.line).arg(toQString(bad.text));
    }
    m_domainProblems->setText(said.join(QStringLiteral("; ")));
    m_domainProblems->setToolTip(said.join(QLatin1Char('\n')));
}

std::string MainWindow::programFolder() { return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString(); }

} // namespace gleaner
