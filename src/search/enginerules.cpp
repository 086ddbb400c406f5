#include "search/enginerules.h"

#include "search/engines.h"
#include "search/htmlquery.h"
#include "support/literals.h"
#include "support/codepage.h"
#include "support/inputfile.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_set>

namespace gleaner {

namespace {

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<RedirectKind> kindNamed(std::string_view name)
{
    if (name == "request")
        return RedirectKind::Request;
    if (name == "bing-u")
        return RedirectKind::BingU;
    if (name == "url-param")
        return RedirectKind::UrlParam;
    return std::nullopt;
}

RulesReading fault(int line, std::string reason)
{
    RulesReading r;
    r.line = line;
    r.reason = std::move(reason);
    return r;
}

// The one cache of the rules in force.
struct Cache {
    std::unique_ptr<RuleSet> rules;
};
Cache& cache()
{
    static Cache c;
    return c;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

} // namespace

namespace {

// Reads one "key = value" line of an engine's page rules into `rules`.
// Empty when it reads; the reason otherwise.
std::string readRuleLine(std::string_view key, const std::string& value, EngineRules& rules)
{
    std::vector<std::string>* xpaths = key == "results"        ? &rules.results
                                       : key == "address"      ? &rules.addresses
                                       : key == "title"        ? &rules.titles
                                       : key == "exclude"      ? &rules.excludes
                                       : key == "verify-xpath" ? &rules.verifyXPaths
                                       : key == "next"         ? &rules.nextXPaths
                                                               : nullptr;
    if (xpaths) {
        std::string why;
        if (!checkXPath(value, &why))
            return "\"" + value + "\" is not an XPath expression: " + why;
        xpaths->push_back(value);
    } else if (key == "redirect") {
        const std::size_t space = value.find_first_of(" \t");
        const std::optional<RedirectKind> kind = kindNamed(value.substr(0, space));
        if (!kind)
            return "unknown redirect kind in \"" + value + "\" (request, bing-u or url-param)";
        if (space == std::string::npos || trim(std::string_view(value).substr(space)).empty())
            return "a redirect needs the marker of the links it applies to";
        rules.redirects.push_back({*kind, utf8ToCp936(trim(std::string_view(value).substr(space)), Unmappable::Keep)});
    } else if (key == "verify-text") {
        rules.verifyTexts.push_back(utf8ToCp936(value, Unmappable::Keep));
    } else if (key == "verify-address") {
        rules.verifyAddresses.push_back(utf8ToCp936(value, Unmappable::Keep));
    } else if (key == "next-marker") {
        rules.nextMarkers.push_back(utf8ToCp936(value, Unmappable::Keep));
    } else {
        return "unknown key \"" + std::string(key) + "\"";
    }
    return {};
}

bool startsWithFolded(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lowerPrefix[i])
            return false;
    }
    return true;
}

// Whether every "{...}" in `pattern` is one of `places`; `why` says what
// is not.
bool onlyPlaces(std::string_view pattern, std::initializer_list<std::string_view> places, std::string& why)
{
    for (std::size_t open = pattern.find('{'); open != std::string_view::npos; open = pattern.find('{', open + 1)) {
        const std::size_t close = pattern.find('}', open);
        if (close == std::string_view::npos) {
            why = "a \"{\" without its \"}\"";
            return false;
        }
        const std::string_view name = pattern.substr(open + 1, close - open - 1);
        if (std::find(places.begin(), places.end(), name) == places.end()) {
            why = "unknown place {" + std::string(name) + "}";
            return false;
        }
    }
    return true;
}

std::optional<std::int32_t> wholeNumber(std::string_view text)
{
    const bool negative = text.starts_with('-');
    const std::string_view digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::int32_t n = std::atoi(std::string(digits).c_str());
    return negative ? -n : n;
}

constexpr std::array<std::string_view, 4> kTimeKeys = {"time-day", "time-week", "time-month", "time-year"};

// An engine defined as data, as its section is read.
struct DataSection {
    engines::Entry entry;
    int line = 0;       // the section's own line
    int faultLine = 0;  // the first fault's, 0 while there is none
    std::string fault;
};

// Reads one line of an engine defined as data: the engine's own keys, or
// its page rules.
std::string readEngineLine(std::string_view key, const std::string& value, engines::Entry& e)
{
    std::string why;
    if (key == "caption") {
        e.caption = value;
    } else if (key == "search") {
        if (!startsWithFolded(value, "http://") && !startsWithFolded(value, "https://"))
            return "the search address must start with http:// or https://";
        if (!onlyPlaces(value, {"query", "page", "offset", "count", "time"}, why))
            return why + " in the search address (its places: {query} {page} {offset} {count} {time})";
        if (value.find("{query}") == std::string::npos)
            return "the search address has no {query}";
        e.address = utf8ToCp936(value, Unmappable::Keep);
    } else if (key == "first-page" || key == "page-step") {
        const std::optional<std::int32_t> n = wholeNumber(value);
        const bool step = key == "page-step";
        if (!n || (step && *n < 1))
            return "\"" + std::string(key) + "\" must be a whole number" + (step ? " of 1 or more" : "");
        (step ? e.pageStep : e.firstPage) = *n;
    } else if (const auto time = std::find(kTimeKeys.begin(), kTimeKeys.end(), key); time != kTimeKeys.end()) {
        if (!onlyPlaces(value, {"start", "end", "startday", "endday"}, why))
            return why + " in \"" + std::string(key) + "\" (its places: {start} {end} {startday} {endday})";
        e.timeRanges[static_cast<std::size_t>(time - kTimeKeys.begin())] = utf8ToCp936(value, Unmappable::Keep);
    } else {
        return readRuleLine(key, value, e.rules);
    }
    return {};
}

// What an engine's section lacks, once it has been read; empty when
// nothing.
std::string lacking(const engines::Entry& e)
{
    if (e.address.empty())
        return "no search address (search = http://...{query}...)";
    if (e.rules.results.empty() || e.rules.addresses.empty())
        return "no results and address rules to find its results by";
    const auto given = std::count_if(e.timeRanges.begin(), e.timeRanges.end(), [](const std::string& t) { return !t.empty(); });
    if (given != 0 && given != static_cast<long>(e.timeRanges.size()))
        return "time-day, time-week, time-month and time-year go together: all four or none";
    return {};
}

// The name in "[engine NAME]"; nothing when the section is not an engine's
// of that kind. An empty name is a fault of its own.
std::optional<std::string_view> dataEngineName(std::string_view inside)
{
    if (!startsWithFolded(inside, "engine") || (inside.size() > 6 && inside[6] != ' ' && inside[6] != '\t'))
        return std::nullopt;
    return trim(inside.substr(6));
}

std::string badName(std::string_view name, const std::vector<engines::Entry>& earlier)
{
    if (name.empty())
        return "an engine's section names it: [engine NAME]";
    const bool plain = name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
    if (!plain)
        return "an engine's name is up to 32 letters, digits, \"-\", \"_\" or \".\": \"" + std::string(name) + "\"";
    if (const std::optional<EngineIndex> own = engines::fromName(name); own && *own < engines::kCount)
        return "\"" + std::string(name) + "\" is one of the program's own engines: its rules go under [" +
               std::string(engines::nameOf(*own)) + "]";
    for (const engines::Entry& e : earlier)
        if (engines::sameName(e.name, name))
            return "a second section for the engine \"" + std::string(name) + "\"";
    return {};
}

} // namespace

RulesReading readEngineRules(std::string_view text)
{
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    RulesReading reading;
    RuleSet rules;
    bool versionSeen = false;
    EngineRules* current = nullptr;
    std::optional<DataSection> data;
    // An engine defined as data is read to the end of its section and then
    // taken, or left out with its first fault.
    const auto endData = [&] {
        if (!data)
            return;
        if (data->faultLine == 0) {
            if (std::string why = lacking(data->entry); !why.empty()) {
                data->faultLine = data->line;
                data->fault = std::move(why);
            }
        }
        if (data->faultLine == 0)
            reading.engines.push_back(std::move(data->entry));
        else
            reading.leftOut.push_back({data->faultLine, data->entry.name, std::move(data->fault)});
        data.reset();
    };
    int lineNumber = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // A fault in an engine defined as data leaves that engine out; any
        // other refuses the whole text.
        std::optional<RulesReading> refused;
        const auto fail = [&](std::string reason) {
            if (!data) {
                refused = fault(lineNumber, std::move(reason));
            } else if (data->faultLine == 0) {
                data->faultLine = lineNumber;
                data->fault = std::move(reason);
            }
        };
        const std::string_view line = trim(raw);
        const bool section = line.starts_with('[') && line.ends_with(']');
        if (data && data->faultLine != 0 && !section)
            continue; // the rest of an engine already left out
        // Texts are compared with the page's: a file saved in another
        // encoding would quietly never match.
        if (!isUtf8(raw)) {
            fail("not UTF-8 text (save the file as UTF-8)");
        } else if (line.empty() || line.front() == '#') {
        } else if (line.front() == '[') {
            if (!section) {
                fail("a section name must end with \"]\"");
            } else {
                endData();
                current = nullptr;
                const std::string_view inside = trim(line.substr(1, line.size() - 2));
                if (const std::optional<std::string_view> name = dataEngineName(inside)) {
                    data.emplace();
                    data->line = lineNumber;
                    data->entry.name = std::string(*name);
                    data->entry.caption = data->entry.name;
                    data->entry.documented = false;
                    if (std::string why = badName(*name, reading.engines); !why.empty()) {
                        data->faultLine = lineNumber;
                        data->fault = std::move(why);
                    }
                } else if (const std::optional<EngineIndex> engine = engines::fromName(inside);
                           !engine || *engine >= engines::kCount) {
                    std::string own;
                    for (EngineIndex e = 0; e < engines::kCount; ++e)
                        own += (e ? ", " : "") + std::string(engines::nameOf(e));
                    fail("unknown engine \"" + std::string(line) + "\" (" + own +
                         "; a new engine's section is [engine NAME])");
                } else if (const auto index = static_cast<std::size_t>(*engine); reading.named[index]) {
                    fail("a second section for " + std::string(line));
                } else {
                    reading.named[index] = true;
                    current = &rules[index];
                }
            }
        } else if (const std::size_t eq = line.find('='); eq == std::string_view::npos) {
            fail("expected \"key = value\"");
        } else {
            const std::string_view key = trim(line.substr(0, eq));
            const std::string value(trim(line.substr(eq + 1)));
            if (value.empty()) {
                fail("\"" + std::string(key) + "\" has no value");
            } else if (key == "version") {
                const bool digits =
                    value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos;
                if (current || data || versionSeen) {
                    fail("\"version\" belongs once at the top, before any [Engine] section");
                } else if (!digits) {
                    fail("the version must be a whole number");
                } else {
                    reading.version = std::atoi(value.c_str());
                    versionSeen = true;
                }
            } else if (data) {
                if (std::string why = readEngineLine(key, value, data->entry); !why.empty())
                    fail(std::move(why));
            } else if (!current) {
                fail("\"" + std::string(key) + "\" before any [Engine] section");
            } else if (std::string why = readRuleLine(key, value, *current); !why.empty()) {
                fail(std::move(why));
            }
        }
        if (refused)
            return std::move(*refused);
    }
    endData();
    reading.rules = std::move(rules);
    return reading;
}

namespace {

// The user's copy, read as every input file is: a named pipe or a device
// there is refused at once, not waited on.
InputFile userRulesFile(const std::string& path)
{
    if (path.empty())
        return {};
    return readInputFile(path, kMaxRulesFileBytes);
}

} // namespace

std::string userRulesPath()
{
    // A relative folder would depend on where the program was started from.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && *config == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.config";
    else
        return {};
    return folder + "/gleaner/engine-rules.conf";
}

const RuleSet& engineRules(SearchWindow& window)
{
    Cache& c = cache();
    if (c.rules)
        return *c.rules;
    RulesReading shipped = readEngineRules(shippedRulesText());
    c.rules = std::make_unique<RuleSet>(shipped.rules ? std::move(*shipped.rules) : RuleSet{});

    const std::string path = userRulesPath();
    const InputFile file = userRulesFile(path);
    if (file.status == InputFile::Status::CannotOpen)
        return *c.rules; // no copy of the user's: the built-in rules alone
    if (file.status != InputFile::Status::Read) {
        window.showMessage(literals::cp936("引擎规则文件 " + path + " 无法读取: " +
                                           inputFileProblem(file, kMaxRulesFileBytes) + "。继续使用程序自带的规则。"),
                           true);
        return *c.rules;
    }
    RulesReading user = readEngineRules(file.bytes);
    if (!user.rules) {
        window.showMessage(literals::cp936("引擎规则文件 " + path + " 第 " + std::to_string(user.line) +
                                           " 行有误: " + user.reason + "。继续使用程序自带的规则。"),
                           true);
        return *c.rules;
    }
    // The copy speaks only for the engines it names.
    for (std::size_t e = 0; e < user.named.size(); ++e) {
        if (user.named[e])
            (*c.rules)[e] = std::move((*user.rules)[e]);
    }
    if (user.version < shipped.version)
        window.setStatusText(literals::cp936("引擎规则文件 " + path + " (第 " + std::to_string(user.version) +
                                             " 版) 旧于程序自带的规则 (第 " + std::to_string(shipped.version) +
                                             " 版); 文件中写到的引擎仍按文件的规则"));
    return *c.rules;
}

void forgetEngineRules() { cache().rules.reset(); }

namespace {

struct DataEngines {
    bool loaded = false;
    std::vector<EngineLeftOut> leftOut;
};
DataEngines& dataEngines()
{
    static DataEngines d;
    return d;
}

} // namespace

const std::vector<EngineLeftOut>& loadDataEngines()
{
    DataEngines& d = dataEngines();
    if (d.loaded)
        return d.leftOut;
    d.loaded = true;
    RulesReading shipped = readEngineRules(shippedRulesText());
    std::vector<engines::Entry> entries = std::move(shipped.engines);
    for (LeftOutEngine& e : shipped.leftOut)
        d.leftOut.push_back({{}, std::move(e)});

    const std::string path = userRulesPath();
    // A file that cannot be read is said by the window when the rules are
    // first used.
    if (const InputFile file = userRulesFile(path); file.status == InputFile::Status::Read) {
        RulesReading user = readEngineRules(file.bytes);
        if (!user.rules) {
            // The window says so when the rules are first used; an engine
            // that would have been added is said here, where it is missed.
            if (file.bytes.find("[engine") != std::string::npos)
                d.leftOut.push_back({path, {user.line, {}, std::move(user.reason)}});
        }
        for (engines::Entry& e : user.engines) {
            const auto same = std::find_if(entries.begin(), entries.end(),
                                           [&](const engines::Entry& known) { return engines::sameName(known.name, e.name); });
            if (same != entries.end())
                *same = std::move(e);
            else
                entries.push_back(std::move(e));
        }
        for (LeftOutEngine& e : user.leftOut)
            d.leftOut.push_back({path, std::move(e)});
    }
    for (engines::Entry& e : entries)
        engines::addEngine(std::move(e));
    return d.leftOut;
}

void forgetDataEngines()
{
    engines::removeDataEngines();
    dataEngines() = DataEngines{};
}

std::string leftOutText(const EngineLeftOut& leftOut)
{
    const std::string where = (leftOut.file.empty() ? std::string("the program's own engine rules") : leftOut.file) +
                              " line " + std::to_string(leftOut.entry.line) + ": ";
    if (leftOut.entry.name.empty())
        return where + leftOut.entry.reason + "; the engines the file defines are left out";
    return where + "the engine \"" + leftOut.entry.name + "\" is left out: " + leftOut.entry.reason;
}

const EngineRules* todaysRules(SearchWindow& window, EngineIndex engine)
{
    const engines::Entry* e = engines::entry(engine);
    if (e && !e->documented)
        return &e->rules;
    if (!window.recognizeTodaysPages() || !e)
        return nullptr;
    return &engineRules(window)[static_cast<std::size_t>(engine)];
}

PageReading readPage(const EngineRules& rules, std::string_view html, std::string_view address, bool nextLink)
{
    PageReading reading;
    const bool anyXPath = !rules.results.empty() || !rules.excludes.empty() || !rules.verifyXPaths.empty() ||
                          (nextLink && !rules.nextXPaths.empty());
    std::optional<HtmlQuery> page;
    if (anyXPath)
        page.emplace(html);

    for (const std::string& exclude : rules.excludes) {
        std::vector<Text> ads = page->linkAddresses(exclude);
        reading.adAddresses.insert(reading.adAddresses.end(), std::make_move_iterator(ads.begin()),
                                   std::make_move_iterator(ads.end()));
    }
    if (!rules.addresses.empty()) {
        const std::unordered_set<std::string_view> ads(reading.adAddresses.begin(), reading.adAddresses.end());
        for (const std::string& selector : rules.results) {
            for (HtmlQuery::Found& found : page->select(selector, rules.addresses, rules.titles)) {
                if (!ads.contains(found.value))
                    reading.results.push_back({std::move(found.value), std::move(found.title)});
            }
        }
    }

    // A results page may quote a verification text in a snippet; only a page
    // without results is taken for a verification page by its text.
    if (reading.results.empty()) {
        for (const Text& text : rules.verifyTexts)
            reading.verification = reading.verification || findText(html, text) >= 1;
    }
    for (const Text& part : rules.verifyAddresses)
        reading.verification = reading.verification || findText(address, part, 1, true) >= 1;
    for (const std::string& xpath : rules.verifyXPaths)
        reading.verification = reading.verification || page->matches(xpath);

    if (nextLink) {
        for (const Text& marker : rules.nextMarkers)
            reading.hasNext = reading.hasNext || findText(html, marker, 1, true) >= 1;
        for (const std::string& xpath : rules.nextXPaths)
            reading.hasNext = reading.hasNext || page->matches(xpath);
    }

    if (page)
        reading.xpathBoundReachedBy = page->boundReachedBy();
    return reading;
}

} // namespace gleaner
