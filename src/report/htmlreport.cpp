/*
 * Builds the report page as one string: reportHtml writes the head and style, then each section in
 * a fixed order: summary, pages per minute, links per engine, per keyword and per domain,
 * verification pauses, watched-domain positions when the report carries them, failures, proxy
 * addresses. writeReportHtml hands that string to replaceFile. Store texts arrive in code page 936
 * and pass through esc or shortName, which convert them to UTF-8 and escape them for XML, while
 * fixed labels are UTF-8 literals. Times are Unix milliseconds shown as local wall-clock text by
 * clock, at one offset taken from the timeline. Charts are inline SVG on fixed pixel constants,
 * each scaled to its own largest value.
 */
#include "report/htmlreport.h"

#include "harvest/fileio.h"
#include "support/codepage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace gleaner {

namespace {

// Code page 936 text as UTF-8 fit for XML: markup characters escaped, and
// control characters, which XML does not allow, shown as U+FFFD.
std::string esc(std::string_view cp936)
{
    const std::string utf8 = cp936ToUtf8(cp936);
    std::string out;
    out.reserve(utf8.size() + 8);
    // Works byte by byte on the UTF-8: every byte of a multi-byte sequence is 0x80 or above, so
    // only ASCII markup and control bytes are ever replaced, and no sequence is split.
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Every byte below 0x20 except tab and newline, carriage return included, becomes the
            // three UTF-8 bytes of U+FFFD, so a stray control from the store cannot make the XHTML
            // fail to parse.
            if (b < 0x20 && c != '\t' && c != '\n')
                out += "\xEF\xBF\xBD";
            else
                out.push_back(c);
        }
    }
    return out;
}

// A name for a tally: what is not known is said so.
std::string nameOf(const Text& name, const char* unknown) { return name.empty() ? std::string(unknown) : esc(name); }

// At most `limit` characters of UTF-8 text (already escaped texts are not cut
// inside an entity: cutting happens before escaping).
std::string shortName(const Text& cp936, const char* unknown, std::size_t limit)
{
    // The fallback label is returned as it is, not escaped, so it must be UTF-8 with no markup
    // characters.
    if (cp936.empty())
        return unknown;
    const std::string utf8 = cp936ToUtf8(cp936);
    std::size_t chars = 0;
    std::size_t at = 0;
    // Steps by the lead byte's sequence length, so `at` always lands on a character boundary; with
    // a limit of 22, a 30-character name stops after 22 characters.
    while (at < utf8.size() && chars < limit) {
        const auto b = static_cast<unsigned char>(utf8[at]);
        at += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        ++chars;
    }
    // The whole name fits, so it is escaped from the original with no ellipsis.
    if (at >= utf8.size())
        return esc(cp936);
    // esc takes code page 936, so the cut UTF-8 goes back through utf8ToCp936 (keeping what cannot
    // be mapped) before escaping, and the ellipsis is added after escaping.
    return esc(utf8ToCp936(utf8.substr(0, at), Unmappable::Keep)) + "\xE2\x80\xA6";
}

std::string number(std::int64_t n) { return std::to_string(n); }

// One decimal place, as "12.0"; used for SVG coordinates and percentages alike.
std::string decimal(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Whole seconds, truncated: 3725000 ms gives "1:02:05", 125000 ms gives "2:05"; minutes are not
// padded below an hour.
std::string duration(std::int64_t ms)
{
    const std::int64_t s = ms / 1000;
    char buf[48];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return buf;
}

// Civil date of a day count from 1970-01-01.
void civil(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Moves the count to start on 1 March of year 0, so a leap day falls at the end of its year;
    // months are then counted from March, which is why mp below 10 means March to December.
    days += 719468;
    // Eras are 400-year blocks of 146097 days; the subtraction makes the division round down for
    // days before the first era.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    // Traced for day 0: days 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so d 1, m 1 and y
    // 369 + 1600 + 1, giving 1970-01-01.
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Rounds toward minus infinity rather than zero: floorDiv(-1, 86400) is -1, not 0, so a time just
// before midnight stays on the earlier day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Unix seconds as local time at `offset`: "2026-12-12 16:40:05".
std::string clock(std::int64_t seconds, std::int32_t offset, bool withDate = true, bool withSeconds = true)
{
    // Example: seconds 0 at offset 28800 gives local 28800, day 0, rest 28800, so "1970-01-01
    // 08:00:00"; floorDiv keeps rest within 0 to 86399 even before 1970.
    const std::int64_t local = seconds + offset;
    const std::int64_t days = floorDiv(local, 86400);
    const std::int64_t rest = local - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civil(days, y, m, d);
    char buf[48];
    if (withDate)
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld", static_cast<long long>(y), m, d,
                      static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60));
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(rest / 3600),
                      static_cast<long long>(rest / 60 % 60));
    std::string out = buf;
    // Seconds are appended separately so the chart and table labels can drop them.
    if (withSeconds) {
        std::snprintf(buf, sizeof buf, ":%02lld", static_cast<long long>(rest % 60));
        out += buf;
    }
    return out;
}

std::string offsetName(std::int32_t offset)
{
    char buf[16];
    const std::int32_t a = std::abs(offset);
    // The sign is written apart from the absolute value, so -19800 gives "UTC-05:30" rather than a
    // negative hour.
    std::snprintf(buf, sizeof buf, "UTC%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    return buf;
}

constexpr const char* kUnknownEngine = "(\xE6\x9C\xAA\xE7\x9F\xA5)";          // (未知)
constexpr const char* kNoKeyword = "(\xE6\x97\xA0\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97)"; // (无关键字)

// Horizontal bars, one a row, longest for the largest count.
void barChart(std::string& out, const std::vector<Tally>& rows, const char* unknown, const char* label)
{
    // No rows, no chart: the SVG element is left out entirely.
    if (rows.empty())
        return;
    constexpr int kLabel = 220, kBars = 420, kRow = 22, kWidth = kLabel + kBars + 80;
    // The first row's count is the scale, so rows must come largest first; the floor of 1 keeps a
    // zero count from dividing by zero.
    const std::int64_t top = std::max<std::int64_t>(1, rows.front().count);
    const int height = static_cast<int>(rows.size()) * kRow + 8;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + number(kWidth) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) + "\" role=\"img\" aria-label=\"" +
           label + "\">\n";
    int y = 4;
    for (const Tally& row : rows) {
        // Bar width is proportional to the scale: a count of 50 against 200 gives 105 of the 420
        // pixels, and every bar is at least 1 pixel so zero counts still show.
        const int w = std::max(1, static_cast<int>(static_cast<double>(row.count) / static_cast<double>(top) * kBars));
        out += "<text x=\"" + number(kLabel - 6) + "\" y=\"" + number(y + 15) + "\" text-anchor=\"end\">" +
               shortName(row.name, unknown, 22) + "</text>";
        out += "<rect x=\"" + number(kLabel) + "\" y=\"" + number(y + 3) + "\" width=\"" + number(w) +
               "\" height=\"" + number(kRow - 6) + "\" fill=\"#3b7dd8\"/>";
        out += "<text x=\"" + number(kLabel + w + 6) + "\" y=\"" + number(y + 15) + "\">" + number(row.count) +
               "</text>\n";
        y += kRow;
    }
    out += "</svg>\n";
}

void tallyTable(std::string& out, const std::vector<Tally>& rows, const char* unknown, const char* head,
                std::int64_t total)
{
    out += "<table><thead><tr><th>" + std::string(head) +
           "</th><th>\xE9\x93\xBE\xE6\x8E\xA5</th><th>\xE5\x8D\xA0\xE6\xAF\x94</th></tr></thead><tbody>\n"; // 链接 占比
    // Each share is of the run's link total, not of the rows' sum; a total of 0 shows 0.0% rather
    // than dividing.
    for (const Tally& row : rows)
        out += "<tr><td>" + nameOf(row.name, unknown) + "</td><td class=\"n\">" + number(row.count) +
               "</td><td class=\"n\">" +
               decimal(total > 0 ? 100.0 * static_cast<double>(row.count) / static_cast<double>(total) : 0.0) +
               "%</td></tr>\n";
    out += "</tbody></table>\n";
}

void lineChart(std::string& out, const PageTimeline& t)
{
    // An empty timeline draws nothing; the caller shows a message instead.
    if (t.pages.empty())
        return;
    constexpr int kLeft = 50, kTop = 12, kPlotW = 760, kPlotH = 200, kWidth = kLeft + kPlotW + 20,
                  kHeight = kTop + kPlotH + 40;
    // The vertical scale is the largest per-minute value, at least 1.0, so an all-zero timeline
    // still has a nonzero divisor.
    double top = 0;
    for (std::size_t i = 0; i < t.pages.size(); ++i)
        top = std::max(top, t.perMinute(i));
    top = std::max(top, 1.0);
    const std::size_t n = t.pages.size();
    const auto xOf = [&](std::size_t i) {
        // Buckets are spaced evenly across the plot; a single bucket sits at its centre, x 430,
        // avoiding a division by zero.
        return kLeft + (n == 1 ? kPlotW / 2.0 : static_cast<double>(i) * kPlotW / static_cast<double>(n - 1));
    };
    // SVG y grows downward, so the value is subtracted: top maps to y 12, zero to y 212.
    const auto yOf = [&](double v) { return kTop + kPlotH - v / top * kPlotH; };
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + number(kWidth) + "\" height=\"" +
           number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) +
           "\" role=\"img\" aria-label=\"pages per minute\">\n";
    out += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(kTop + kPlotH) + "\" x2=\"" + number(kLeft + kPlotW) +
           "\" y2=\"" + number(kTop + kPlotH) + "\" stroke=\"#888\"/>";
    out += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(kTop) + "\" x2=\"" + number(kLeft) + "\" y2=\"" +
           number(kTop + kPlotH) + "\" stroke=\"#888\"/>\n";
    out += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(kTop + 10) + "\" text-anchor=\"end\">" + decimal(top) +
           "</text><text x=\"" + number(kLeft - 6) + "\" y=\"" + number(kTop + kPlotH) +
           "\" text-anchor=\"end\">0</text>\n";
    std::string points;
    for (std::size_t i = 0; i < n; ++i)
        points += (i ? " " : "") + decimal(xOf(i)) + "," + decimal(yOf(t.perMinute(i)));
    // One point cannot make a polyline, so it is drawn as a circle.
    if (n == 1)
        out += "<circle cx=\"" + decimal(xOf(0)) + "\" cy=\"" + decimal(yOf(t.perMinute(0))) +
               "\" r=\"4\" fill=\"#d8603b\"/>\n";
    else
        out += "<polyline fill=\"none\" stroke=\"#d8603b\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
    // Minute numbers become Unix seconds for clock; the last label is the start of the last
    // bucket, startMinute plus (n - 1) bucket lengths.
    const std::int64_t first = t.startMinute * 60;
    const std::int64_t last = (t.startMinute + static_cast<std::int64_t>(n - 1) * t.bucketMinutes) * 60;
    out += "<text x=\"" + number(kLeft) + "\" y=\"" + number(kTop + kPlotH + 18) + "\">" +
           clock(first, t.offsetSeconds, true, false) + "</text>";
    out += "<text x=\"" + number(kLeft + kPlotW) + "\" y=\"" + number(kTop + kPlotH + 18) +
           "\" text-anchor=\"end\">" + clock(last, t.offsetSeconds, true, false) + "</text>\n";
    out += "</svg>\n";
}

// How a watched domain moved: "↑2", "↓3", "0", "新" or "消失"; empty when
// both harvests missed it.
std::string movementText(const PositionRow& row)
{
    switch (row.movement) {
    case Movement::Moved:
        // A Moved row with a change of zero shows "0"; a positive change means a smaller place
        // number, which is better.
        return row.change > 0 ? "↑" + number(row.change) : row.change < 0 ? "↓" + number(-row.change) : "0";
    case Movement::New:
        return "新";
    case Movement::Lost:
        return "消失";
    case Movement::None:
        break;
    }
    return {};
}

// "#3b7dd8" for 0x3b7dd8.
std::string cssColour(std::uint32_t rgb)
{
    char text[8];
    // Masking to 24 bits keeps the output at six hex digits, which with '#' and the terminator
    // fills the 8-byte buffer exactly.
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb & 0xffffffu));
    return text;
}

// A domain's position over time, one line a search: the first place at the
// top, as lower is better, with a gap where a harvest missed the domain.
// The searches where it stands best now are drawn, at most eight.
void positionChart(std::string& out, const PositionReport& report, std::size_t domain, std::int32_t offset)
{
    // chartLines chooses which searches to draw, at most kChartLines, so the index into
    // kChartColours below stays in range.
    const ChartLines drawn = chartLines(report, domain);
    const std::vector<const PositionHistory*>& lines = drawn.lines;
    const std::size_t hidden = drawn.hidden;
    // The time range covers every harvest of the drawn lines, misses included, so a gap still
    // takes its place on the axis.
    std::int64_t first = INT64_MAX, last = INT64_MIN;
    // Starting at 10 makes the axis reach at least place 10, and keeps deepest - 1 from being zero
    // in yOf.
    std::int32_t deepest = 10;
    bool any = false;
    for (const PositionHistory* h : lines)
        for (const PositionPoint& p : h->points) {
            first = std::min(first, p.atMs);
            last = std::max(last, p.atMs);
            if (p.position) {
                deepest = std::max(deepest, *p.position);
                any = true;
            }
        }
    // With no drawn line ever finding the domain, or no lines at all, a sentence replaces the
    // chart.
    if (!any) {
        out += "<p>各次采集都没有找到它</p>\n";
        return;
    }
    constexpr int kLeft = 50, kTop = 12, kPlotW = 760, kPlotH = 200, kWidth = kLeft + kPlotW + 20,
                  kHeight = kTop + kPlotH + 40;
    const auto xOf = [&](std::int64_t at) {
        // All harvests at one moment put every point at the centre rather than dividing by zero.
        return kLeft + (last == first ? kPlotW / 2.0
                                      : static_cast<double>(at - first) * kPlotW / static_cast<double>(last - first));
    };
    // Place 1 at the top, the deepest place at the bottom.
    const auto yOf = [&](std::int32_t place) {
        // Example: with deepest 10, place 4 sits at 12 + 3 × 200 / 9, about 78.7.
        return kTop + static_cast<double>(place - 1) * kPlotH / static_cast<double>(deepest - 1);
    };
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart position-chart\" width=\"" + number(kWidth) +
           "\" height=\"" + number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) +
           "\" role=\"img\" aria-label=\"position over time\">\n";
    out += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(kTop + kPlotH) + "\" x2=\"" + number(kLeft + kPlotW) +
           "\" y2=\"" + number(kTop + kPlotH) + "\" stroke=\"#888\"/>";
    out += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(kTop) + "\" x2=\"" + number(kLeft) + "\" y2=\"" +
           number(kTop + kPlotH) + "\" stroke=\"#888\"/>\n";
    out += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(kTop + 10) + "\" text-anchor=\"end\">1</text>" +
           "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(kTop + kPlotH) + "\" text-anchor=\"end\">" +
           number(deepest) + "</text>\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string colour = cssColour(kChartColours[i]);
        // Each stretch of harvests that found the domain is one line.
        std::vector<std::string> stretches(1);
        // A miss closes the current stretch and starts an empty one; consecutive misses reuse that
        // empty one rather than piling up.
        for (const PositionPoint& p : lines[i]->points) {
            if (!p.position) {
                if (!stretches.back().empty())
                    stretches.emplace_back();
                continue;
            }
            const std::string point = decimal(xOf(p.atMs)) + "," + decimal(yOf(*p.position));
            stretches.back() += (stretches.back().empty() ? "" : " ") + point;
            out += "<circle cx=\"" + decimal(xOf(p.atMs)) + "\" cy=\"" + decimal(yOf(*p.position)) +
                   "\" r=\"3\" fill=\"" + colour + "\"/>";
        }
        // Only a stretch with a space, that is two or more points, becomes a polyline; a lone
        // found harvest shows as its circle only.
        for (const std::string& points : stretches)
            if (points.find(' ') != std::string::npos)
                out += "<polyline fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\" points=\"" + points +
                       "\"/>";
        out += "\n";
    }
    // Harvest times are milliseconds, so they are floored to seconds before clock.
    out += "<text x=\"" + number(kLeft) + "\" y=\"" + number(kTop + kPlotH + 18) + "\">" +
           clock(floorDiv(first, 1000), offset, true, false) + "</text>";
    out += "<text x=\"" + number(kLeft + kPlotW) + "\" y=\"" + number(kTop + kPlotH + 18) + "\" text-anchor=\"end\">" +
           clock(floorDiv(last, 1000), offset, true, false) + "</text>\n</svg>\n<p class=\"legend\">";
    // The legend pairs each colour with its search in the same index order as the lines.
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += std::string(i ? " " : "") + "<span style=\"color:" + cssColour(kChartColours[i]) + "\">&#9632;</span> " +
               esc(lines[i]->pair.keyword) + " · " + esc(lines[i]->pair.engine);
    if (hidden > 0)
        out += " (另有 " + number(static_cast<std::int64_t>(hidden)) + " 个搜索未画出)";
    out += "</p>\n";
}

// The watched domains: how they moved, each one's position over time, and
// every search's row.
void positionsSection(std::string& out, const PositionReport& report, std::int32_t offset)
{
    // The totals come first, then one chart per watched domain in watch-list order, then the table
    // of every row.
    const PositionCounts& c = report.counts;
    out += "<h2>关注域名的排名</h2>\n<p id=\"position-counts\">上升 " + number(c.improved) + ", 下降 " +
           number(c.declined) + ", 不变 " + number(c.stable) + ", 新出现 " + number(c.found) + ", 消失 " +
           number(c.lost) + "</p>\n";
    for (std::size_t d = 0; d < report.domains.size(); ++d) {
        out += "<h3>" + esc(report.domains[d]) + "</h3>\n";
        positionChart(out, report, d, offset);
    }
    out += "<table class=\"positions\"><thead><tr><th>关键字</th><th>引擎</th><th>域名</th><th>排名</th>"
           "<th>网址</th><th>上次</th><th>变化</th></tr></thead><tbody>\n";
    for (const PositionRow& row : report.rows) {
        // The address as text: the page links to nothing, so opening it
        // fetches nothing.
        out += "<tr><td>" + nameOf(row.pair.keyword, kNoKeyword) + "</td><td>" + esc(row.pair.engine) + "</td><td>" +
               esc(row.domain) + "</td><td class=\"n\">" + (row.position ? number(*row.position) : "") +
               "</td><td>" + esc(row.address) +
               "</td><td class=\"n\">" + (row.previous ? number(*row.previous) : "") + "</td><td class=\"n\">" +
               movementText(row) + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
}

} // namespace

std::string reportHtml(const RunReport& r)
{
    // One offset serves the whole page; without timeline pages there is none to take, so times are
    // shown as UTC.
    const std::int32_t offset = r.timeline.pages.empty() ? 0 : r.timeline.offsetSeconds;
    const bool batch = r.scope.kind == SummaryScope::Kind::Batch;
    // 采集报告: 批量 / 运行
    const std::string title = std::string("\xE9\x87\x87\xE9\x9B\x86\xE6\x8A\xA5\xE5\x91\x8A \xE2\x80\x94 ") +
                              (batch ? "\xE6\x89\xB9\xE9\x87\x8F #" : "\xE8\xBF\x90\xE8\xA1\x8C #") + number(r.scope.id);
    std::string out;
    out.reserve(16384);
    // The XML prolog and the XHTML namespace make the page well-formed XML, which is why esc keeps
    // control characters and markup out of the text.
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"zh-CN\" xml:lang=\"zh-CN\">\n<head>\n"
           "<meta charset=\"UTF-8\"/>\n<title>" +
           title +
           "</title>\n<style>\n"
           "body{font-family:sans-serif;margin:24px;color:#222;max-width:1100px}\n"
           "h1{font-size:22px}h2{font-size:18px;margin-top:28px;border-bottom:1px solid #ccc}\n"
           "table{border-collapse:collapse;margin:8px 0}td,th{border:1px solid #ccc;padding:3px 8px;text-align:left}\n"
           "td.n{text-align:right}svg.chart{display:block;margin:8px 0}svg text{font-size:12px;fill:#222}\n"
           "</style>\n</head>\n<body>\n<h1>" +
           title + "</h1>\n";

    // 概况
    out += "<h2>\xE6\xA6\x82\xE5\x86\xB5</h2>\n<table><tbody>\n";
    // Each summary row carries an id, so the figures can be found in the page by name.
    const auto line = [&out](const char* id, const char* name, const std::string& value) {
        out += std::string("<tr><th>") + name + "</th><td class=\"n\" id=\"" + id + "\">" + value + "</td></tr>\n";
    };
    line("started", "\xE5\xBC\x80\xE5\xA7\x8B", clock(floorDiv(r.startedMs, 1000), offset) + " " + offsetName(offset));
    line("ended", "\xE7\xBB\x93\xE6\x9D\x9F", clock(floorDiv(r.endedMs, 1000), offset) + " " + offsetName(offset));
    line("links", "\xE9\x93\xBE\xE6\x8E\xA5", number(r.links));                                // 链接
    line("pages", "\xE7\xBB\x93\xE6\x9E\x9C\xE9\xA1\xB5", number(r.pages));                    // 结果页
    line("domains", "\xE4\xB8\x8D\xE5\x90\x8C\xE5\x9F\x9F\xE5\x90\x8D", number(r.domainCount)); // 不同域名
    line("pauses", "\xE9\xAA\x8C\xE8\xAF\x81\xE6\x9A\x82\xE5\x81\x9C", number(r.pauseCount));  // 验证暂停
    line("pause-time", "\xE6\x9A\x82\xE5\x81\x9C\xE6\x97\xB6\xE9\x97\xB4", duration(r.pauseMs)); // 暂停时间
    line("failures", "\xE5\xA4\xB1\xE8\xB4\xA5", number(static_cast<std::int64_t>(r.failures.size()))); // 失败
    out += "</tbody></table>\n";

    // 每分钟结果页
    out += "<h2>\xE6\xAF\x8F\xE5\x88\x86\xE9\x92\x9F\xE7\xBB\x93\xE6\x9E\x9C\xE9\xA1\xB5</h2>\n";
    if (r.timeline.pages.empty()) {
        out += "<p>\xE6\x97\xA0\xE6\x97\xB6\xE9\x97\xB4\xE8\xAE\xB0\xE5\xBD\x95</p>\n"; // 无时间记录
    } else {
        lineChart(out, r.timeline);
        // The minutes of a long run make a long table: folded until asked for.
        out += "<details><summary>\xE6\xAF\x8F\xE5\x88\x86\xE9\x92\x9F\xE6\x98\x8E\xE7\xBB\x86</summary>\n"; // 每分钟明细
        out += "<table><thead><tr><th>\xE6\x97\xB6\xE9\x97\xB4</th><th>\xE7\xBB\x93\xE6\x9E\x9C\xE9\xA1\xB5</th>"
               "<th>\xE6\xAF\x8F\xE5\x88\x86\xE9\x92\x9F</th></tr></thead><tbody>\n"; // 时间 结果页 每分钟
        for (std::size_t i = 0; i < r.timeline.pages.size(); ++i) {
            const std::int64_t minute = r.timeline.startMinute + static_cast<std::int64_t>(i) * r.timeline.bucketMinutes;
            out += "<tr><td>" + clock(minute * 60, r.timeline.offsetSeconds, true, false) + "</td><td class=\"n\">" +
                   number(r.timeline.pages[i]) + "</td><td class=\"n\">" + decimal(r.timeline.perMinute(i)) +
                   "</td></tr>\n";
        }
        out += "</tbody></table>\n</details>\n";
    }
    if (r.pagesWithoutTime > 0)
        out += "<p>\xE6\x97\xA0\xE6\x97\xB6\xE9\x97\xB4\xE7\x9A\x84\xE7\xBB\x93\xE6\x9E\x9C\xE9\xA1\xB5: <span id=\"untimed\">" +
               number(r.pagesWithoutTime) + "</span></p>\n"; // 无时间的结果页

    // 各引擎链接
    out += "<h2>\xE5\x90\x84\xE5\xBC\x95\xE6\x93\x8E\xE9\x93\xBE\xE6\x8E\xA5</h2>\n";
    barChart(out, r.engines, kUnknownEngine, "links per engine");
    tallyTable(out, r.engines, kUnknownEngine, "\xE5\xBC\x95\xE6\x93\x8E", r.links); // 引擎

    // 各关键字链接: the chart shows the twenty largest, the table all.
    out += "<h2>\xE5\x90\x84\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97\xE9\x93\xBE\xE6\x8E\xA5</h2>\n";
    // Only the first twenty keywords are charted, so this relies on the tally being ordered
    // largest first; the table below lists them all.
    std::vector<Tally> topKeywords(r.keywords.begin(), r.keywords.begin() + std::min<std::size_t>(20, r.keywords.size()));
    barChart(out, topKeywords, kNoKeyword, "links per keyword");
    tallyTable(out, r.keywords, kNoKeyword, "\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97", r.links); // 关键字

    // 最常见的域名
    out += "<h2>\xE6\x9C\x80\xE5\xB8\xB8\xE8\xA7\x81\xE7\x9A\x84\xE5\x9F\x9F\xE5\x90\x8D</h2>\n";
    barChart(out, r.domains, kUnknownEngine, "most frequent domains");
    tallyTable(out, r.domains, kUnknownEngine, "\xE5\x9F\x9F\xE5\x90\x8D", r.links); // 域名

    // 验证暂停
    out += "<h2>\xE9\xAA\x8C\xE8\xAF\x81\xE6\x9A\x82\xE5\x81\x9C</h2>\n<p>" + number(r.pauseCount) +
           " \xE6\xAC\xA1, " + duration(r.pauseMs) + "</p>\n"; // 次
    if (!r.pauses.empty()) {
        out += "<table><thead><tr><th>\xE5\xBC\x80\xE5\xA7\x8B</th><th>\xE6\x97\xB6\xE9\x95\xBF</th><th>\xE5\xBC\x95"
               "\xE6\x93\x8E</th><th>\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97</th><th>\xE9\xA1\xB5</th></tr></thead><tbody>\n";
        for (const SummaryPause& p : r.pauses) {
            // An open pause (endedMs 0) is counted to the run's end, but never to before its own
            // start, so its duration cannot go negative.
            const std::int64_t end = p.endedMs != 0 ? p.endedMs : std::max(r.endedMs, p.startedMs);
            out += "<tr><td>" + clock(floorDiv(p.startedMs, 1000), offset) + "</td><td class=\"n\">" +
                   duration(end - p.startedMs) + (p.endedMs == 0 ? " (\xE6\x9C\xAA\xE7\xBB\x93\xE6\x9D\x9F)" : "") +
                   "</td><td>" + nameOf(p.engine, kUnknownEngine) + "</td><td>" + nameOf(p.keyword, kNoKeyword) +
                   "</td><td class=\"n\">" + number(p.page) + "</td></tr>\n"; // 未结束
        }
        out += "</tbody></table>\n";
    }

    // The positions section appears only when the report carries positions.
    if (r.positions)
        positionsSection(out, *r.positions, offset);

    // 失败
    out += "<h2>\xE5\xA4\xB1\xE8\xB4\xA5</h2>\n";
    if (r.failures.empty()) {
        out += "<p>\xE6\x97\xA0</p>\n"; // 无
    } else {
        out += "<table><thead><tr><th>\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97</th><th>\xE5\xBC\x95\xE6\x93\x8E</th>"
               "<th>\xE5\x8E\x9F\xE5\x9B\xA0</th></tr></thead><tbody>\n"; // 关键字 引擎 原因
        for (const SummaryFailure& f : r.failures)
            out += "<tr><td>" + nameOf(f.keyword, kNoKeyword) + "</td><td>" + nameOf(f.engine, kUnknownEngine) +
                   "</td><td>" + esc(f.reason) + "</td></tr>\n";
        out += "</tbody></table>\n";
    }
    // 各代理地址: what each address of the batch's proxy pool did.
    if (!r.addresses.empty()) {
        out += "<h2>\xE5\x90\x84\xE4\xBB\xA3\xE7\x90\x86\xE5\x9C\xB0\xE5\x9D\x80</h2>\n<table><thead><tr><th>\xE5\x9C\xB0\xE5\x9D\x80</th><th>\xE7\xBB\x93\xE6\x9E\x9C\xE9\xA1\xB5</th><th>\xE9\x93\xBE\xE6\x8E\xA5</th><th>\xE9\xAA\x8C\xE8\xAF\x81\xE9\xA1\xB5</th>"
               "<th>\xE5\xA4\xB1\xE8\xB4\xA5</th><th>\xE4\xBC\x91\xE6\x81\xAF\xE6\x97\xB6\xE9\x97\xB4</th><th>\xE7\x8A\xB6\xE6\x80\x81</th></tr></thead><tbody>\n"; // 地址 结果页 链接 验证页 失败 休息时间 状态
        for (const AddressFigures& a : r.addresses)
            out += "<tr><td>" + esc(a.address) + "</td><td class=\"n\">" + number(a.pages) + "</td><td class=\"n\">" +
                   number(a.links) + "</td><td class=\"n\">" + number(a.verifications) + "</td><td class=\"n\">" +
                   number(a.failures) + "</td><td class=\"n\">" + duration(a.restMs) + "</td><td>" +
                   (a.retired.empty() ? std::string("\xE5\x9C\xA8\xE7\x94\xA8") : "\xE5\xB7\xB2\xE5\x81\x9C\xE7\x94\xA8\x3A\x20" + esc(a.retired)) + "</td></tr>\n"; // 在用, 已停用:
        out += "</tbody></table>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

bool writeReportHtml(const std::string& path, const RunReport& report, std::string& error)
{
    // The whole page is built in memory before writing, so the file is replaced at once and never
    // left half written by this code.
    const FileReplacement result = replaceFile(path, reportHtml(report));
    if (result.stage == FileReplacement::Stage::Done)
        return true;
    // result.error is an errno value, turned into text by strerror after the path.
    error = path + ": " + std::strerror(result.error);
    return false;
}

bool writeStoreReport(const std::string& storePath, SummaryScope scope, const std::string& path, std::string& error,
                      const Text& watched, const std::vector<SearchPair>& searches)
{
    const std::optional<RunReport> report = readRunReport(storePath, scope, watched, searches, error);
    // The page is written only if the store was read; on a read failure readRunReport has already
    // set `error`.
    return report && writeReportHtml(path, *report, error);
}

} // namespace gleaner
