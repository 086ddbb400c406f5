#include "search/enginerules.h"

#include "search/engines.h"
#include "search/htmlquery.h"
#include "support/literals.h"
#include "support/codepage.h"
#include "support/inputfile.h"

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

// Whether the bytes are well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t min;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (n >= s.size() - i)
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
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

RulesReading readEngineRules(std::string_view text)
{
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    RulesReading reading;
    RuleSet rules;
    bool versionSeen = false;
    EngineRules* current = nullptr;
    int lineNumber = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // Texts are compared with the page's: a file saved in another
        // encoding would quietly never match.
        if (!isUtf8(raw))
            return fault(lineNumber, "not UTF-8 text (save the file as UTF-8)");
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fault(lineNumber, "a section name must end with \"]\"");
            const std::optional<EngineIndex> engine = engines::fromName(trim(line.substr(1, line.size() - 2)));
            if (!engine)
                return fault(lineNumber, "unknown engine \"" + std::string(line) +
                                             "\" (Baidu, Bing, Soso, Sougou or google)");
            const auto index = static_cast<std::size_t>(*engine);
            if (reading.named[index])
                return fault(lineNumber, "a second section for " + std::string(line));
            reading.named[index] = true;
            current = &rules[index];
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fault(lineNumber, "expected \"key = value\"");
        const std::string_view key = trim(line.substr(0, eq));
        const std::string value(trim(line.substr(eq + 1)));
        if (value.empty())
            return fault(lineNumber, "\"" + std::string(key) + "\" has no value");
        if (key == "version") {
            if (current || versionSeen)
                return fault(lineNumber, "\"version\" belongs once at the top, before any [Engine] section");
            const bool digits = value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits)
                return fault(lineNumber, "the version must be a whole number");
            reading.version = std::atoi(value.c_str());
            versionSeen = true;
            continue;
        }
        if (!current)
            return fault(lineNumber, "\"" + std::string(key) + "\" before any [Engine] section");
        std::vector<std::string>* xpaths = key == "results"        ? &current->results
                                           : key == "address"      ? &current->addresses
                                           : key == "title"        ? &current->titles
                                           : key == "exclude"      ? &current->excludes
                                           : key == "verify-xpath" ? &current->verifyXPaths
                                           : key == "next"         ? &current->nextXPaths
                                                                   : nullptr;
        if (xpaths) {
            std::string why;
            if (!checkXPath(value, &why))
                return fault(lineNumber, "\"" + value + "\" is not an XPath expression: " + why);
            xpaths->push_back(value);
        } else if (key == "redirect") {
            const std::size_t space = value.find_first_of(" \t");
            const std::optional<RedirectKind> kind = kindNamed(value.substr(0, space));
            if (!kind)
                return fault(lineNumber, "unknown redirect kind in \"" + value + "\" (request, bing-u or url-param)");
            if (space == std::string::npos || trim(std::string_view(value).substr(space)).empty())
                return fault(lineNumber, "a redirect needs the marker of the links it applies to");
            current->redirects.push_back({*kind, utf8ToCp936(trim(std::string_view(value).substr(space)), Unmappable::Keep)});
        } else if (key == "verify-text") {
            current->verifyTexts.push_back(utf8ToCp936(value, Unmappable::Keep));
        } else if (key == "verify-address") {
            current->verifyAddresses.push_back(utf8ToCp936(value, Unmappable::Keep));
        } else if (key == "next-marker") {
            current->nextMarkers.push_back(utf8ToCp936(value, Unmappable::Keep));
        } else {
            return fault(lineNumber, "unknown key \"" + std::string(key) + "\"");
        }
    }
    reading.rules = std::move(rules);
    return reading;
}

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
    if (path.empty())
        return *c.rules;
    // A named pipe or a device there is refused at once, not waited on.
    const InputFile file = readInputFile(path, kMaxRulesFileBytes);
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

const EngineRules* todaysRules(SearchWindow& window, EngineIndex engine)
{
    if (!window.recognizeTodaysPages() || !engines::isEngine(engine))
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
