#pragma once

#include "report/runreport.h"

#include <QDialog>
#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>
#include <string>

class QChart;

namespace gleaner {

// A watched domain's position over time: one line a search (the eight where
// it stands best now), the first place at the top, a gap where a harvest
// missed it.
QChart* positionChart(const PositionReport& report, std::size_t domain);

// A run's or a batch's summary drawn for a person: links per engine and per
// keyword and the most frequent domains as bars, result pages per minute as
// a line, the watched domains' positions (when it has them) as a line per
// domain and a table, the verification pauses and failures in words; 导出报告... writes
// the same as a page of its own. Not modal.
class SummaryDialog final : public QDialog {
    Q_OBJECT
public:
    // Where the report goes: a path the user chose, or nothing.
    using AskPath = std::function<std::optional<std::string>(const QString& fileName, const QString& folder)>;

    SummaryDialog(RunReport report, AskPath askPath, QWidget* parent = nullptr);

    const RunReport& report() const { return m_report; }

protected:
    // The first time it is shown it goes beside the window that opened it.
    void showEvent(QShowEvent* event) override;

private:
    void exportReport();

    RunReport m_report;
    AskPath m_askPath;
    bool m_placed = false;
};

// Where a window of `size` goes so as to leave `parent` (a window's frame)
// in sight on a screen whose free area is `available`: to its right, else
// to its left, where it fits whole, at the parent's height as far as the
// screen allows; else centred on the screen.
QPoint besideOf(const QRect& parent, const QSize& size, const QRect& available);

// Where a report goes: `ask` when given (tests), else the save dialog, both
// offered 采集报告_DATE.html in the documents folder; nothing when the user
// cancels.
std::optional<std::string> askReportPath(QWidget* parent, const SummaryDialog::AskPath& ask);

} // namespace gleaner
