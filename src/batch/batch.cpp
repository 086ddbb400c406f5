#include "batch/batch.h"

#include "search/engines.h"
#include "support/literals.h"
#include "support/codepage.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <array>
#include <map>
#include <set>
#include <tuple>

namespace gleaner {

namespace {

struct StateNames {
    PairState state;
    const char* shown; // UTF-8
};

constexpr std::array<StateNames, 7> kStates = {{
    {PairState::Waiting, "等待"},
    {PairState::Collecting, "采集中"},
    {PairState::AwaitingVerification, "等待验证"},
    {PairState::Done, "完成"},
    {PairState::Failed, "失败"},
    {PairState::Stopped, "已停止"},
    {PairState::Blocked, "受阻"},
}};

const StateNames& namesOf(PairState state)
{
    return *std::find_if(kStates.begin(), kStates.end(), [&](const StateNames& n) { return n.state == state; });
}

} // namespace

Text pairStateText(PairState state) { return literals::cp936(namesOf(state).shown); }

std::vector<BatchPair> pairsOf(const BatchSettings& settings)
{
    std::vector<EngineIndex> engines = settings.engines;
    std::sort(engines.begin(), engines.end());
    engines.erase(std::unique(engines.begin(), engines.end()), engines.end());
    std::vector<BatchPair> pairs;
    for (const Text& keyword : settings.keywords) {
        for (const EngineIndex engine : engines) {
            if (!engines::isEngine(engine))
                continue;
            BatchPair pair;
            pair.keyword = keyword;
            pair.engine = engine;
            pairs.push_back(std::move(pair));
        }
    }
    return pairs;
}

std::string settingsToJson(const BatchSettings& settings)
{
    nlohmann::json keywords = nlohmann::json::array();
    for (const Text& k : settings.keywords)
        keywords.push_back(cp936ToUtf8(k));
    nlohmann::json engines = nlohmann::json::array();
    for (const EngineIndex e : settings.engines)
        engines.push_back(std::string(engines::nameOf(e)));
    nlohmann::json json = {{"keywords", keywords},
                           {"engines", engines},
                           {"pages", settings.pages},
                           {"pause_min", settings.pauseMinSeconds},
                           {"pause_max", settings.pauseMaxSeconds}};
    if (settings.options) {
        json["domain_only"] = settings.options->domainOnly;
        json["deduplicate"] = settings.options->deduplicate;
        json["today_rules"] = settings.options->todaysPages;
        // The filters only when set: a batch without them reads as before.
        if (!settings.options->excludeDomains.empty())
            json["exclude_domains"] = cp936ToUtf8(settings.options->excludeDomains);
        if (!settings.options->onlyDomains.empty())
            json["only_domains"] = cp936ToUtf8(settings.options->onlyDomains);
        if (settings.options->newOnly)
            json["new_only"] = true;
        if (settings.options->timeRange != TimeRange::Any)
            json["time"] = std::string(timeRangeName(settings.options->timeRange));
    }
    if (!settings.output.empty())
        json["output"] = settings.output;
    if (settings.oneAtATime)
        json["one_at_a_time"] = true;
    if (!settings.name.empty())
        json["name"] = settings.name;
    if (!settings.watch.empty())
        json["watch"] = cp936ToUtf8(settings.watch);
    // A file name need not be UTF-8: its odd bytes are replaced rather than
    // the batch not kept at all.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string batchContentOf(const BatchSettings& settings)
{
    BatchSettings content = settings;
    content.output.clear();
    content.name.clear();
    content.watch.clear();
    content.pauseMinSeconds = 0;
    content.pauseMaxSeconds = 0;
    content.oneAtATime = false;
    std::sort(content.engines.begin(), content.engines.end());
    content.engines.erase(std::unique(content.engines.begin(), content.engines.end()), content.engines.end());
    return settingsToJson(content);
}

std::optional<BatchSettings> settingsFromJson(std::string_view text)
{
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    BatchSettings settings;
    try {
        for (const auto& k : json.at("keywords"))
            settings.keywords.push_back(utf8ToCp936(k.get<std::string>(), Unmappable::Keep));
        for (const auto& e : json.at("engines")) {
            const std::string name = e.get<std::string>();
            if (const std::optional<EngineIndex> engine = engines::fromName(name))
                settings.engines.push_back(*engine);
        }
        // A number that is no integer in range is no setting: converting it
        // would be undefined.
        const auto integer = [&](const char* key) {
            const nlohmann::json& v = json.at(key);
            if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN || v.get<std::int64_t>() > INT32_MAX)
                throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &v);
            return static_cast<std::int32_t>(v.get<std::int64_t>());
        };
        settings.pages = integer("pages");
        settings.pauseMinSeconds = integer("pause_min");
        settings.pauseMaxSeconds = integer("pause_max");
        if (json.contains("domain_only")) {
            HarvestOptions options;
            options.domainOnly = json.at("domain_only").get<bool>();
            options.deduplicate = json.at("deduplicate").get<bool>();
            options.todaysPages = json.at("today_rules").get<bool>();
            if (json.contains("exclude_domains"))
                options.excludeDomains = utf8ToCp936(json.at("exclude_domains").get<std::string>(), Unmappable::Keep);
            if (json.contains("only_domains"))
                options.onlyDomains = utf8ToCp936(json.at("only_domains").get<std::string>(), Unmappable::Keep);
            options.newOnly = json.value("new_only", false);
            if (json.contains("time")) {
                // A range this program does not know is no setting: harvesting
                // without it would take what the batch was meant to leave out.
                const std::optional<TimeRange> range = timeRangeFromName(json.at("time").get<std::string>());
                if (!range)
                    return std::nullopt;
                options.timeRange = *range;
            }
            settings.options = options;
        }
        if (json.contains("output"))
            settings.output = json.at("output").get<std::string>();
        if (json.contains("one_at_a_time"))
            settings.oneAtATime = json.at("one_at_a_time").get<bool>();
        if (json.contains("name"))
            settings.name = json.at("name").get<std::string>();
        if (json.contains("watch"))
            settings.watch = utf8ToCp936(json.at("watch").get<std::string>(), Unmappable::Keep);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return settings;
}

LinkRecords inPairOrder(const LinkRecords& records, const std::vector<BatchPair>& pairs)
{
    std::map<std::pair<Text, Text>, std::size_t> pairIndex;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairIndex.emplace(std::pair<Text, Text>(pairs[i].keyword, Text(engines::nameOf(pairs[i].engine))), i);
    struct Keyed {
        std::size_t pair;
        std::int32_t page;
        std::int32_t rank;
        const LinkRecord* record;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(records.size());
    for (const LinkRecord& r : records) {
        const auto it = pairIndex.find({r.keyword, r.engine});
        keyed.push_back({it == pairIndex.end() ? pairs.size() : it->second, r.page, r.rank, &r});
    }
    // Stable: links of one page without a rank, and records of no pair, keep
    // the order they were appended in.
    std::stable_sort(keyed.begin(), keyed.end(), [none = pairs.size()](const Keyed& a, const Keyed& b) {
        if (a.pair != b.pair)
            return a.pair < b.pair;
        if (a.pair == none)
            return false;
        return std::tie(a.page, a.rank) < std::tie(b.page, b.rank);
    });
    LinkRecords out;
    for (const Keyed& k : keyed)
        out.push_back(*k.record);
    return out;
}

LinkRecords withBatchInPairOrder(const LinkRecords& records, const std::vector<BatchPair>& pairs)
{
    std::set<std::pair<Text, Text>> ofBatch;
    for (const BatchPair& pair : pairs)
        ofBatch.emplace(pair.keyword, Text(engines::nameOf(pair.engine)));
    const auto inBatch = [&](const LinkRecord& r) { return ofBatch.count({r.keyword, r.engine}) > 0; };
    LinkRecords out;
    for (auto it = records.begin(); it != records.end();) {
        if (!inBatch(*it)) {
            out.push_back(*it++);
            continue;
        }
        auto end = it;
        while (end != records.end() && inBatch(*end))
            ++end;
        for (LinkRecord& r : inPairOrder(LinkRecords(it, end), pairs))
            out.push_back(std::move(r));
        it = end;
    }
    return out;
}

std::string clockText(std::int64_t ms)
{
    const std::int64_t s = std::max<std::int64_t>(0, ms) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
    return text;
}

} // namespace gleaner
