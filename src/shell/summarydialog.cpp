#include "shell/summarydialog.h"

#include "report/htmlreport.h"
#include "session/qtext.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDate>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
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

QString minutesAndSeconds(std::int64_t ms)
{
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    return QStringLiteral("%1 分 %2 秒").arg(s / 60).arg(s % 60);
}

} // namespace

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
