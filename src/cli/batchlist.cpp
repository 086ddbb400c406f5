/*
 * Turns the store's batches into tab-separated lines for --list, and maps a digit-only --batch
 * name to a store id. batchListLine decodes each listing's settings JSON; when that fails, the
 * settings-derived fields are left empty while id, start time, state and record count still show.
 * keywordsInShort and enginesOf supply two of its fields. listBatches writes one such line per
 * listing it reads from the store.
 */
#include "cli/batchlist.h"

#include "search/engines.h"
#include "support/codepage.h"

#include <QDateTime>

#include <algorithm>
#include <iterator>

namespace gleaner {

namespace {

// Only tab, line feed and carriage return are replaced, each by a single space, so the text keeps
// its length and cannot split the line or its fields.
std::string oneLine(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

std::string keywordsInShort(const BatchSettings& settings)
{
    // With 5 keywords, shown is 3 and the tail reads "(5 in all)"; with 2 keywords, both show and
    // there is no tail.
    const std::size_t shown = std::min<std::size_t>(settings.keywords.size(), 3);
    std::string out;
    for (std::size_t i = 0; i < shown; ++i)
        out += (i ? ", " : "") + cp936ToUtf8(settings.keywords[i]);
    if (settings.keywords.size() > shown)
        out += ", ... (" + std::to_string(settings.keywords.size()) + " in all)";
    return out;
}

std::string enginesOf(const BatchSettings& settings)
{
    std::string out;
    for (std::size_t i = 0; i < settings.engines.size(); ++i)
        out += (i ? "," : "") + std::string(engines::nameOf(settings.engines[i]));
    return out;
}

std::string batchListLine(const BatchListing& batch)
{
    // Settings that do not parse leave name, keywords, engines, pages and output empty, so the
    // line still has all nine fields.
    const std::optional<BatchSettings> settings = settingsFromJson(batch.settings);
    const std::string started =
        QDateTime::fromMSecsSinceEpoch(batch.startedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    const std::string fields[] = {
        std::to_string(batch.id),
        settings ? settings->name : std::string(),
        started,
        batchStateName(batch.state),
        settings ? keywordsInShort(*settings) : std::string(),
        settings ? enginesOf(*settings) : std::string(),
        settings ? std::to_string(settings->pages) : std::string(),
        std::to_string(batch.records),
        settings ? settings->output : std::string(),
    };
    // The id goes first with no leading tab; it is digits only, so it skips oneLine.
    std::string line = fields[0];
    for (std::size_t i = 1; i < std::size(fields); ++i)
        line += "\t" + oneLine(fields[i]);
    return line;
}

RunEnd listBatches(HarvestStore& store, std::ostream& out)
{
    for (const BatchListing& batch : store.reads().batchListing())
        out << batchListLine(batch) << "\n";
    out.flush();
    // The stream's state after the flush decides the result: any failed write in the loop leaves
    // it failed, which gives Output.
    return out ? RunEnd::Done : RunEnd::Output;
}

std::optional<std::int64_t> batchIdOf(const std::string& name)
{
    // At most 18 digits always fits std::int64_t, so stoll cannot overflow. "0" or "000" gives
    // nothing because the id must be positive; "007" gives 7.
    if (name.empty() || name.size() > 18 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::int64_t id = std::stoll(name);
    return id > 0 ? std::optional<std::int64_t>(id) : std::nullopt;
}

} // namespace gleaner
