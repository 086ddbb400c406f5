#include "report/runreport.h"

#include "filters/domainfilter.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace gleaner {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value)
{
    if (at + n > s.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

std::vector<Tally> sorted(const std::map<Text, std::int64_t>& counts)
{
    std::vector<Tally> out;
    out.reserve(counts.size());
    for (const auto& [name, count] : counts)
        out.push_back({name, count});
    // Stable over the map's name order: ties stay by name.
    std::stable_sort(out.begin(), out.end(), [](const Tally& a, const Tally& b) { return a.count > b.count; });
    return out;
}

std::int32_t bucketWidth(std::int64_t spanMinutes)
{
    for (const std::int32_t width : {1, 2, 5, 10, 15, 30, 60, 120, 240, 360, 720, 1440})
        if (spanMinutes <= static_cast<std::int64_t>(PageTimeline::kMaxBuckets) * width)
            return width;
    return static_cast<std::int32_t>((spanMinutes + PageTimeline::kMaxBuckets - 1) / PageTimeline::kMaxBuckets);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

} // namespace

std::optional<std::int64_t> parseTimestamp(std::string_view s, std::int32_t* offsetSeconds)
{
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
        ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            ++at;
    }
    std::int32_t offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt; // a time without its offset is no moment
    }
    if (at != s.size())
        return std::nullopt;
    if (offsetSeconds)
        *offsetSeconds = offset;
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second - offset;
}

Text domainOfSite(std::string_view site) { return shownHost(site); }

RunReport buildReport(const StoreSummary& summary, std::size_t topDomains)
{
    RunReport report;
    report.scope = summary.scope;
    report.startedMs = summary.startedMs;
    report.endedMs = summary.endedMs;
    report.origin = summary.origin;
    report.failures = summary.failures;
    report.addresses = summary.addresses;
    report.pauses = summary.pauses;

    std::map<Text, std::int64_t> engines;
    std::map<Text, std::int64_t> keywords;
    std::vector<std::pair<std::int64_t, std::int32_t>> firsts; // Unix seconds, offset
    for (const SummaryPage& page : summary.pages) {
        report.links += page.links;
        ++report.pages;
        engines[page.engine] += page.links;
        keywords[page.keyword] += page.links;
        std::int32_t offset = 0;
        if (const std::optional<std::int64_t> at = parseTimestamp(page.firstAt, &offset))
            firsts.emplace_back(*at, offset);
        else
            ++report.pagesWithoutTime;
    }
    report.engines = sorted(engines);
    report.keywords = sorted(keywords);

    std::map<Text, std::int64_t> domains;
    for (const SummarySite& site : summary.sites)
        domains[domainOfSite(site.site)] += site.links;
    report.domainCount = static_cast<std::int64_t>(domains.size());
    report.domains = sorted(domains);
    if (report.domains.size() > topDomains)
        report.domains.resize(topDomains);

    if (!firsts.empty()) {
        std::sort(firsts.begin(), firsts.end());
        const std::int64_t first = floorDiv(firsts.front().first, 60);
        const std::int64_t last = floorDiv(firsts.back().first, 60);
        PageTimeline& t = report.timeline;
        t.bucketMinutes = bucketWidth(last - first + 1);
        t.startMinute = first;
        t.offsetSeconds = firsts.front().second;
        t.pages.assign(static_cast<std::size_t>((last - first) / t.bucketMinutes + 1), 0);
        for (const auto& [at, offset] : firsts)
            ++t.pages[static_cast<std::size_t>((floorDiv(at, 60) - first) / t.bucketMinutes)];
    }

    for (const SummaryPause& pause : summary.pauses) {
        ++report.pauseCount;
        const std::int64_t end = pause.endedMs != 0 ? pause.endedMs : std::max(summary.endedMs, pause.startedMs);
        report.openPauses += pause.endedMs == 0;
        report.pauseMs += std::max<std::int64_t>(0, end - pause.startedMs);
    }
    return report;
}

std::optional<RunReport> readRunReport(const std::string& path, SummaryScope scope, const Text& watched,
                                       const std::vector<SearchPair>& searches, std::string& error)
{
    const std::optional<StoreSummary> summary = readSummary(path, scope, error);
    if (!summary)
        return std::nullopt;
    RunReport report = buildReport(*summary);
    const DomainList watch = DomainList::fromFile(watched);
    if (watch.empty())
        return report;
    const PositionScope within{scope.kind == SummaryScope::Kind::Run ? PositionScope::Kind::Run
                                                                     : PositionScope::Kind::Batch,
                               scope.id, searches};
    report.positions = readPositions(path, watch, within, error);
    if (!report.positions)
        return std::nullopt;
    return report;
}

} // namespace gleaner
