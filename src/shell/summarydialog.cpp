#include "shell/summarydialog.h"

#include "report/htmlreport.h"
#include "session/qtext.h"

#include <QAbstractTableModel>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHeaderView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QPushButton>
#include <QScreen>
#include <QScatterSeries>
#include <QStandardPaths>
#include <QTableView>
#include <QTabWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace gleaner {

namespace {

QString named(const Text& name) { return name.empty() ? QStringLiteral("(未知)") : toQString(name); }

// An axis of whole numbers from 0 to at least `most`: ticks a whole step
// apart (1, 2 or 5 times a power of ten), so that no two read the same.
void wholeTicks(QValueAxis* axis, double most)
{
    const double top = std::max(1.0, std::ceil(most));
    double step = 1;
    for (double power = 1; step * 5 < top; power *= 10) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            step = factor * power;
            if (step * 5 >= top)
                break;
        }
    }
    const double end = std::ceil(top / step) * step;
    axis->setTickType(QValueAxis::TicksFixed);
    axis->setRange(0, end);
    axis->setTickCount(static_cast<int>(end / step) + 1);
    axis->setLabelFormat(QStringLiteral("%d"));
}

// Bars of counts, one a name, largest first as the report has them.
QChartView* barsOf(const std::vector<Tally>& tallies, const QString& title, const char* objectName, bool horizontal,
                   QWidget* parent)
{
    auto* set = new QBarSet(title);
    QStringList names;
    std::int64_t most = 0;
    // A horizontal chart draws its first bar at the bottom: the largest goes
    // on top when it comes last.
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        const Tally& t = horizontal ? tallies[tallies.size() - 1 - i] : tallies[i];
        *set << static_cast<qreal>(t.count);
        names << named(t.name);
        most = std::max(most, t.count);
    }
    QAbstractBarSeries* series = horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalBarSeries)
                                            : static_cast<QAbstractBarSeries*>(new QBarSeries);
    series->append(set);
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->addSeries(series);
    chart->legend()->hide();
    auto* categories = new QBarCategoryAxis;
    categories->append(names);
    // A domain or keyword cut to "..." says nothing: the chart gives the
    // names the room they need.
    categories->setTruncateLabels(false);
    auto* values = new QValueAxis;
    wholeTicks(values, static_cast<double>(most));
    chart->addAxis(categories, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
    chart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    series->attachAxis(categories);
    series->attachAxis(values);
    auto* view = new QChartView(chart, parent);
    view->setObjectName(QString::fromUtf8(objectName));
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

QChartView* pagesPerMinute(const PageTimeline& timeline, QWidget* parent)
{
    auto* series = new QLineSeries;
    double most = 0;
    for (std::size_t i = 0; i < timeline.pages.size(); ++i) {
        const double minute = static_cast<double>(i) * timeline.bucketMinutes;
        series->append(minute, timeline.perMinute(i));
        most = std::max(most, timeline.perMinute(i));
    }
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("每分钟结果页数"));
    chart->addSeries(series);
    chart->legend()->hide();
    auto* time = new QValueAxis;
    time->setTitleText(QStringLiteral("开始后的分钟"));
    wholeTicks(time, static_cast<double>(timeline.pages.size()) * timeline.bucketMinutes);
    auto* pages = new QValueAxis;
    // Buckets of a minute hold whole pages; wider ones give fractions, which
    // the axis's own precision shows apart.
    if (timeline.bucketMinutes == 1)
        wholeTicks(pages, most);
    else
        pages->setRange(0, std::max(1.0, most));
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(pages, Qt::AlignLeft);
    series->attachAxis(time);
    series->attachAxis(pages);
    auto* view = new QChartView(chart, parent);
    view->setObjectName(QStringLiteral("图表_每分钟页数"));
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

// The watched domains' rows: search, domain, position, address, the
// position before and how it moved.
class PositionsModel final : public QAbstractTableModel {
public:
    PositionsModel(const PositionReport& report, QObject* parent) : QAbstractTableModel(parent), m_report(report) {}
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_report.rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 7; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const PositionRow& row = m_report.rows[static_cast<std::size_t>(index.row())];
        if (role == Qt::TextAlignmentRole && (index.column() == 3 || index.column() >= 5))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        const auto place = [](const std::optional<std::int32_t>& p) { return p ? QVariant(*p) : QVariant(); };
        switch (index.column()) {
        case 0:
            return named(row.pair.keyword);
        case 1:
            return toQString(row.pair.engine);
        case 2:
            return toQString(row.domain);
        case 3:
            return place(row.position);
        case 4:
            return toQString(row.address);
        case 5:
            return place(row.previous);
        default:
            return movement(row);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        static const QStringList titles = {QStringLiteral("关键字"), QStringLiteral("引擎"), QStringLiteral("域名"),
                                           QStringLiteral("排名"),   QStringLiteral("网址"), QStringLiteral("上次"),
                                           QStringLiteral("变化")};
        return titles.value(section);
    }

    // "↑2", "↓3", "0", "新", "消失" or nothing.
    static QString movement(const PositionRow& row)
    {
        switch (row.movement) {
        case Movement::Moved:
            return row.change > 0   ? QStringLiteral("↑%1").arg(row.change)
                   : row.change < 0 ? QStringLiteral("↓%1").arg(-row.change)
                                    : QStringLiteral("0");
        case Movement::New:
            return QStringLiteral("新");
        case Movement::Lost:
            return QStringLiteral("消失");
        case Movement::None:
            break;
        }
        return {};
    }

private:
    const PositionReport& m_report;
};

QString minutesAndSeconds(std::int64_t ms)
{
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    return QStringLiteral("%1 分 %2 秒").arg(s / 60).arg(s % 60);
}

// The positions tab: how the watched domains moved, one domain's position
// over time, chosen from a list, and every row.
QWidget* positionsTab(const PositionReport& report, QWidget* parent)
{
    auto* tab = new QWidget(parent);
    const PositionCounts& c = report.counts;
    auto* counts = new QLabel(QStringLiteral("上升 %1, 下降 %2, 不变 %3, 新出现 %4, 消失 %5")
                                  .arg(c.improved)
                                  .arg(c.declined)
                                  .arg(c.stable)
                                  .arg(c.found)
                                  .arg(c.lost),
                              tab);
    counts->setObjectName(QStringLiteral("标签_排名变化"));
    auto* domains = new QComboBox(tab);
    domains->setObjectName(QStringLiteral("组合框_排名域名"));
    for (const Text& d : report.domains)
        domains->addItem(toQString(d));
    auto* chart = new QChartView(tab);
    chart->setObjectName(QStringLiteral("图表_排名"));
    chart->setRenderHint(QPainter::Antialiasing);
    const auto draw = [chart, &report](int domain) {
        if (domain >= 0)
            chart->setChart(positionChart(report, static_cast<std::size_t>(domain)));
    };
    QObject::connect(domains, &QComboBox::currentIndexChanged, chart, draw);
    draw(domains->currentIndex());
    auto* table = new QTableView(tab);
    table->setObjectName(QStringLiteral("表格_排名"));
    table->setModel(new PositionsModel(report, table));
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* top = new QHBoxLayout;
    top->addWidget(counts, 1);
    top->addWidget(new QLabel(QStringLiteral("域名"), tab));
    top->addWidget(domains);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(top);
    layout->addWidget(chart, 3);
    layout->addWidget(table, 2);
    return tab;
}

} // namespace

QChart* positionChart(const PositionReport& report, std::size_t domain)
{
    const ChartLines drawn = chartLines(report, domain);
    const std::vector<const PositionHistory*>& lines = drawn.lines;
    const std::size_t hidden = drawn.hidden;

    auto* chart = new QChart;
    chart->setTitle(domain < report.domains.size()
                        ? QStringLiteral("%1 的排名").arg(toQString(report.domains[domain])) +
                              (hidden > 0 ? QStringLiteral(" (另有 %1 个搜索未画出)").arg(hidden) : QString())
                        : QString());
    auto* time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("MM-dd HH:mm"));
    time->setTitleText(QStringLiteral("采集时间"));
    auto* place = new QValueAxis;
    place->setTitleText(QStringLiteral("排名"));
    place->setLabelFormat(QStringLiteral("%d"));
    // Lower is better: the first place at the top.
    place->setReverse(true);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(place, Qt::AlignLeft);
    std::int64_t first = INT64_MAX, last = INT64_MIN;
    std::int32_t deepest = 10;
    const auto attach = [&](QXYSeries* series) {
        chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(place);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const PositionHistory* h = lines[i];
        // The dots carry the search's name in the legend; each stretch of
        // harvests that found the domain is a line of the same colour, and
        // a harvest that missed it leaves a gap.
        auto* dots = new QScatterSeries;
        dots->setName(QStringLiteral("%1 · %2").arg(named(h->pair.keyword), toQString(h->pair.engine)));
        dots->setMarkerSize(8);
        dots->setColor(QColor(QRgb(kChartColours[i])));
        dots->setBorderColor(QColor(QRgb(kChartColours[i])));
        std::vector<QLineSeries*> stretches;
        QLineSeries* stretch = nullptr;
        for (const PositionPoint& p : h->points) {
            first = std::min(first, p.atMs);
            last = std::max(last, p.atMs);
            if (!p.position) {
                stretch = nullptr;
                continue;
            }
            deepest = std::max(deepest, *p.position);
            dots->append(static_cast<qreal>(p.atMs), *p.position);
            if (!stretch)
                stretches.push_back(stretch = new QLineSeries);
            stretch->append(static_cast<qreal>(p.atMs), *p.position);
        }
        attach(dots);
        for (QLineSeries* line : stretches) {
            line->setPen(QPen(QColor(QRgb(kChartColours[i])), 2));
            attach(line);
            for (QLegendMarker* marker : chart->legend()->markers(line))
                marker->setVisible(false);
        }
    }
    if (first > last)
        first = last = QDateTime::currentMSecsSinceEpoch();
    // A day either side of a single harvest, so that its dots stand apart
    // from the axes.
    const std::int64_t margin = first == last ? 86'400'000 : (last - first) / 20;
    // Harvests days apart are told by their dates.
    if (last - first >= 2 * 86'400'000)
        time->setFormat(QStringLiteral("MM-dd"));
    time->setRange(QDateTime::fromMSecsSinceEpoch(first - margin), QDateTime::fromMSecsSinceEpoch(last + margin));
    place->setRange(1, deepest);
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

SummaryDialog::SummaryDialog(RunReport report, AskPath askPath, QWidget* parent)
    : QDialog(parent), m_report(std::move(report)), m_askPath(std::move(askPath))
{
    setObjectName(QStringLiteral("窗口_采集汇总"));
    setWindowTitle(QStringLiteral("采集汇总"));
    setModal(false);
    resize(720, 520);

    auto* tabs = new QTabWidget(this);
    tabs->addTab(barsOf(m_report.engines, QStringLiteral("各引擎链接数"), "图表_引擎", false, tabs),
                 QStringLiteral("引擎"));
    tabs->addTab(barsOf(m_report.keywords, QStringLiteral("各关键字链接数"), "图表_关键字", true, tabs),
                 QStringLiteral("关键字"));
    tabs->addTab(barsOf(m_report.domains, QStringLiteral("最常见的域名"), "图表_域名", true, tabs),
                 QStringLiteral("域名"));
    tabs->addTab(pagesPerMinute(m_report.timeline, tabs), QStringLiteral("速度"));
    if (m_report.positions)
        tabs->addTab(positionsTab(*m_report.positions, tabs), QStringLiteral("排名"));

    const QString started = QDateTime::fromMSecsSinceEpoch(m_report.startedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QString text = QStringLiteral("开始于 %1, 用时 %2; %3 个链接, %4 个结果页, %5 个域名.\n验证暂停 %6 次, 共 %7")
                       .arg(started, minutesAndSeconds(m_report.endedMs - m_report.startedMs))
                       .arg(m_report.links)
                       .arg(m_report.pages)
                       .arg(m_report.domainCount)
                       .arg(m_report.pauseCount)
                       .arg(minutesAndSeconds(m_report.pauseMs));
    text += m_report.openPauses > 0 ? QStringLiteral(" (%1 次仍在等待)").arg(m_report.openPauses) : QString();
    text += QStringLiteral("; 失败 %1 个").arg(m_report.failures.size());
    for (const SummaryFailure& f : m_report.failures)
        text += QStringLiteral("\n  %1 %2: %3").arg(named(f.keyword), named(f.engine), named(f.reason));
    auto* facts = new QLabel(text, this);
    facts->setObjectName(QStringLiteral("标签_汇总"));
    facts->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* exportButton = new QPushButton(QStringLiteral("导出报告..."), this);
    exportButton->setObjectName(QStringLiteral("按钮_汇总导出报告"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(exportButton, &QPushButton::clicked, this, &SummaryDialog::exportReport);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(exportButton);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(facts);
    layout->addLayout(buttons);
}

QPoint besideOf(const QRect& parent, const QSize& size, const QRect& available)
{
    constexpr int kGap = 8;
    const int top = std::clamp(parent.top(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    if (!parent.isEmpty() && size.height() <= available.height()) {
        if (const int right = parent.right() + 1 + kGap; right + size.width() <= available.right() + 1)
            return {right, top};
        if (const int left = parent.left() - kGap - size.width(); left >= available.left())
            return {left, top};
    }
    return {available.left() + std::max(0, (available.width() - size.width()) / 2),
            available.top() + std::max(0, (available.height() - size.height()) / 2)};
}

void SummaryDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    const QWidget* opener = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* where = opener ? opener->screen() : screen();
    if (!where)
        return;
    const QRect parent = opener ? opener->frameGeometry() : QRect();
    move(besideOf(parent, frameGeometry().size(), where->availableGeometry()));
}

std::optional<std::string> askReportPath(QWidget* parent, const SummaryDialog::AskPath& ask)
{
    const QString name = QStringLiteral("采集报告_%1.html").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (ask)
        return ask(name, folder);
    const QString chosen = QFileDialog::getSaveFileName(parent, QStringLiteral("导出报告"), folder + "/" + name,
                                                        QStringLiteral("HTML 页面 (*.html)"));
    if (chosen.isEmpty())
        return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}

void SummaryDialog::exportReport()
{
    const std::optional<std::string> path = askReportPath(this, m_askPath);
    if (!path)
        return;
    std::string error;
    const QString where = QFile::decodeName(QByteArray::fromStdString(*path));
    if (writeReportHtml(*path, m_report, error))
        setWindowTitle(QStringLiteral("采集汇总 - 报告已写入 %1").arg(where));
    else
        setWindowTitle(QStringLiteral("采集汇总 - 报告未能写入 %1: %2").arg(where, QString::fromStdString(error)));
}

} // namespace gleaner
