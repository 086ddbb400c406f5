#include "harvest/collect.h"

#include "harvest/addressurl.h"
#include "harvest/linkresolution.h"
#include "search/addresses.h"
#include "search/autoharvest.h"
#include "search/commands.h"
#include "search/enginerules.h"
#include "search/engines.h"
#include "support/literals.h"
#include "search/runhooks.h"
#include "support/codepage.h"
#include "support/regexobject.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace gleaner {

namespace {

const Text& captchaNotice()
{
    static const Text text = literals::cp936("请输入以下验证码");
    return text;
}


bool startsWithFolded(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i])
            return false;
    }
    return true;
}

// The scheme a link starts with, in lower case, without its ":"; empty when
// it starts with none. "host:8080/x" is a host and port, not a scheme.
std::string schemeOf(std::string_view link)
{
    std::string scheme;
    for (std::size_t i = 0; i < link.size(); ++i) {
        const char c = link[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Browsers drop tabs and line breaks inside an address.
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == ':') {
            if (scheme.empty())
                return {};
            const std::string_view rest = link.substr(i + 1);
            const std::size_t digits = rest.find_first_not_of("0123456789");
            const bool port = digits != 0 && (digits == std::string_view::npos || rest[digits] == '/' ||
                                              rest[digits] == '?' || rest[digits] == '#');
            static constexpr std::array<std::string_view, 4> kNeverHosts = {"javascript", "vbscript", "data",
                                                                            "about"};
            if (port && std::find(kNeverHosts.begin(), kNeverHosts.end(), scheme) == kNeverHosts.end())
                return {};
            return scheme;
        }
        if (!(letter || (!scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            return {};
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return {};
}

} // namespace

Text decodeEntities(std::string_view text, Unmappable unmappable)
{
    if (text.find('&') == std::string_view::npos)
        return Text(text);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed = {
        {{"nbsp", " "}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"amp", "&"}}};
    Text out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const std::size_t semi = c == '&' ? text.find(';', i + 1) : std::string_view::npos;
        if (semi == std::string_view::npos || semi - i > 10) {
            out.push_back(c);
            if (static_cast<unsigned char>(c) >= 0x81 && i + 1 < text.size())
                out.push_back(text[++i]); // the second byte of a double-byte character
            continue;
        }
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        std::optional<Text> replacement;
        for (const auto& [entity, character] : kNamed)
            if (name == entity)
                replacement = Text(character);
        if (!replacement && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            char32_t code = 0;
            bool ok = !digits.empty() && digits.size() <= 7;
            for (const char d : digits) {
                const int v = d >= '0' && d <= '9' ? d - '0'
                              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                              : -1;
                ok = ok && v >= 0;
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(v < 0 ? 0 : v);
            }
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                std::string utf8;
                appendUtf8(utf8, code);
                replacement = utf8ToCp936(utf8, unmappable);
            }
        }
        if (!replacement) {
            out.push_back(c);
            continue;
        }
        out += *replacement;
        i = semi;
    }
    return out;
}

namespace {

// Whether the bytes "<h3" (either case) occur anywhere, whatever characters
// they may be part of: where they do not, the heading pattern cannot match.
bool mayHoldHeading(std::string_view html)
{
    for (std::size_t at = html.find('<'); at != std::string_view::npos && at + 2 < html.size();
         at = html.find('<', at + 1)) {
        if ((html[at + 1] == 'h' || html[at + 1] == 'H') && html[at + 2] == '3')
            return true;
    }
    return false;
}

// Scheme, host and port of an http or https address, or nothing.
std::optional<std::string_view> webOrigin(std::string_view address)
{
    const std::size_t colon = address.find("://");
    if (colon == std::string_view::npos || !(startsWithFolded(address, "http://") || startsWithFolded(address, "https://")))
        return std::nullopt;
    const std::size_t end = address.find_first_of("/?#", colon + 3);
    return address.substr(0, end == std::string_view::npos ? address.size() : end);
}

// Where a link came from: the search that opened the page (or, for a page
// opened by hand, no keyword and the engine whose rule read it), and the
// result it was found in.
LinkRecord recordOf(const HarvestState& state, const Candidate& found, Text address, Text url)
{
    LinkRecord record(std::move(address));
    record.url = std::move(url);
    const PageOrigin& origin = state.pageOrigin;
    const bool bySearch = engines::isEngine(origin.engine);
    record.keyword = bySearch ? origin.keyword : Text();
    record.engine = Text(engines::nameOf(bySearch ? origin.engine : state.searchEngine));
    record.page = bySearch ? origin.page : 0;
    record.rank = found.rank;
    record.title = found.title;
    record.pageLink = decodeEntities(found.written, Unmappable::Keep);
    record.harvestedAt = localTimestamp();
    return record;
}

// The last steps of every link: the filters, the domain cut, de-duplication,
// the list and its count, and the window's events.
// `url` is the same target as a URL, cut the same way. Returns 1 when the
// link went into the list.
std::int32_t appendHarvested(HarvestState& state, HarvestWindow& window, const Candidate& found, Text link, Text url,
                             ResultPage& shown)
{
    // A result that the list already holds from an interrupted harvest of
    // this page is not taken twice.
    if (state.runHooks && state.runHooks->alreadyKept(found.rank)) {
        ++shown.results;
        return 0;
    }
    // The engine's own pages, relative links and what is no web address at
    // all are not results.
    static const Text sosoDomain = engines::domainSuffixOf(engines::kSoso);
    if (findText(link, sosoDomain, 1, true) >= 1 || textLeft(link, 1) == "/" ||
        notAWebAddress(link))
        return 0;
    // Every result from here on had its place on the page, taken or not.
    const bool ranked = found.rank > 0;
    shown.results += ranked;
    const auto leaveOut = [&](const Text& address) {
        if (ranked)
            shown.leftOut.push_back({found.rank, address});
    };
    // A control character would break the entry over lines, wherever the
    // link came from.
    link = escapeControls(std::move(link));
    const bool domainOnly = window.domainOnly();
    // The user's filters see the whole link, before the domain cut: a host
    // is the same either way, and a new address is new as it was found.
    if (state.linkFilter && !link.empty() && !state.linkFilter->keeps(link, domainOnly)) {
        leaveOut(link);
        window.setLinkCountLabel(intToText(window.linkCount()));
        return 0;
    }
    if (domainOnly) {
        link = domainOf(link);
        url = domainOf(url);
    }
    if (url == link)
        url.clear();
    std::int32_t appended = 0;
    if (!link.empty() && (!window.deduplicate() || state.seenLinks->insert(link) == 1)) {
        window.appendLink(recordOf(state, found, std::move(link), std::move(url)));
        appended = 1;
    } else {
        leaveOut(link);
    }
    window.setLinkCountLabel(intToText(window.linkCount()));
    return appended;
}

// What the status line says after a page; several notes are joined.
void addNote(Text& notes, std::string_view note)
{
    notes = notes.empty() ? Text(note) : concatText(notes, "; ", note);
}

} // namespace

Text domainOf(std::string_view link)
{
    const std::int32_t slash = findText(link, "/", 10);
    return slash >= 1 ? textLeft(link, slash - 1) : Text(link);
}

bool notAWebAddress(std::string_view link)
{
    const std::size_t first = link.find_first_not_of(" \t\r\n\f");
    if (first == std::string_view::npos)
        return false;
    link.remove_prefix(first);
    if (link.front() == '#')
        return true;
    const std::string scheme = schemeOf(link);
    return !scheme.empty() && scheme != "http" && scheme != "https";
}

Text headingTitle(std::string_view inside)
{
    const std::size_t open = inside.find('>');
    if (open == std::string_view::npos)
        return {};
    Text plain;
    bool inTag = false;
    for (std::size_t i = open + 1; i < inside.size(); ++i) {
        const char c = inside[i];
        if (inTag) {
            inTag = c != '>';
            continue;
        }
        if (c == '<') {
            inTag = true;
            plain.push_back(' ');
            continue;
        }
        plain.push_back(c);
        // A double-byte character is copied whole: its second byte is no tag.
        const auto lead = static_cast<unsigned char>(c);
        const auto next = i + 1 < inside.size() ? static_cast<unsigned char>(inside[i + 1]) : 0;
        if (lead >= 0x81 && lead <= 0xFE && next >= 0x40 && next <= 0xFE && next != 0x7F)
            plain.push_back(inside[++i]);
    }
    plain = decodeEntities(plain, Unmappable::Keep);
    Text out;
    bool space = false;
    for (const char c : plain) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space)
            out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

Text absoluteLink(std::string_view pageAddress, std::string_view engineOrigin, const Text& link)
{
    if (!schemeOf(link).empty() || link.empty() || link.front() == '#')
        return link;
    const std::optional<std::string_view> origin = webOrigin(pageAddress);
    if (!origin) {
        if (link.rfind("//", 0) == 0)
            return concatText("http:", link);
        if (link.front() == '/')
            return concatText(engineOrigin, link);
        return link;
    }
    if (link.rfind("//", 0) == 0)
        return concatText(origin->substr(0, origin->find(':') + 1), link);
    if (link.front() == '/')
        return concatText(*origin, link);
    // The page's own path: up to its query for "?...", up to its last "/"
    // for a relative path.
    const std::string_view rest = pageAddress.substr(origin->size());
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    if (link.front() == '?')
        return concatText(*origin, path.empty() ? "/" : path, link);
    const std::size_t slash = path.rfind('/');
    return concatText(*origin, slash == std::string_view::npos ? "/" : path.substr(0, slash + 1), link);
}


const Text& captchaMessage()
{
    static const Text text = literals::cp936("貌似要验证码,输入验证码后将继续.");
    return text;
}

PageBlock examinePage(const HarvestState& state, HarvestWindow& window, Text raw, CollectPage& page)
{
    page = CollectPage{};
    // An engine defined as data reads its pages by its rules alone: the
    // heading pass and its captcha notice are the documented engines'.
    const engines::Entry* engine = engines::entry(state.searchEngine);
    if (!engine || engine->documented) {
        page.html = replaceText(raw, "amp;");
        if (findText(page.html, captchaNotice()) >= 1) {
            page.raw = std::move(raw);
            return PageBlock::CaptchaNotice;
        }
    }
    page.raw = std::move(raw);
    // The next link matters only to a run, which turns the page after.
    const bool running = state.autoHarvest == 1;
    if (const EngineRules* rules = todaysRules(window, state.searchEngine))
        page.rules = readPage(*rules, page.raw, window.currentAddress(), running);
    page.nextLinkRead = page.rules && running;
    return page.rules && page.rules->verification ? PageBlock::Verification : PageBlock::None;
}

CollectPlan planCollect(const HarvestState& state, HarvestWindow& window, const CollectPage& page)
{
    CollectPlan plan;
    plan.engine = state.searchEngine;
    plan.rules = page.rules ? todaysRules(window, state.searchEngine) : nullptr;
    plan.identity = window.requestIdentity();

    // The documented pass: the first link of every h3 heading. The pattern
    // is compiled once for the program; each pass matches on a copy.
    static const RegexObject headingPattern = [] {
        RegexObject re;
        re.create("<h3(.*?)</h3>");
        return re;
    }();
    RegexObject headings = headingPattern.copy();
    // A page without "<h3" (today's Bing) cannot match: the search, which
    // copies the whole page first, is not made.
    const std::int32_t n = mayHoldHeading(page.html) ? headings.execute(page.html) : 0;
    std::vector<Candidate>& found = plan.found;
    found.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (std::int32_t i = 1; i <= n; ++i) {
        const Text inside = headings.subMatchText(i, 1);
        found.push_back({textBetween(inside, "href=\"", "\""), headingTitle(inside), i});
    }
    if (headings.skippedStarts() > 0 || headings.searchCut())
        addNote(plan.notes, literals::cp936(headings.searchCut() ? "标题搜索超出步数上限,页面后部未读"
                                                                 : "标题搜索跳过了 " +
                                                                       std::to_string(headings.skippedStarts()) +
                                                                       " 处超出步数上限的标题"));
    // Ads that the rules name are left out; their links are not asked for.
    if (page.rules && !page.rules->adAddresses.empty()) {
        const std::unordered_set<std::string_view> ads(page.rules->adAddresses.begin(),
                                                       page.rules->adAddresses.end());
        std::erase_if(found, [&](const Candidate& c) { return ads.contains(c.written); });
    }
    // Ranks count the links found, in page order: the headings' first, then
    // what the rules find beside them.
    std::int32_t& ranked = plan.ranked;
    for (Candidate& c : found)
        c.rank = c.written.empty() ? 0 : ++ranked;
    plan.written.reserve(found.size());
    for (const Candidate& c : found)
        plan.written.push_back(c.written);
    plan.anyLink = std::any_of(plan.written.begin(), plan.written.end(), [](const Text& l) { return !l.empty(); });
    if (!plan.rules)
        return plan;

    // Today's pages: the engine's result rules over the same page, for what
    // the headings did not give.
    const PageReading& reading = *page.rules;
    const Text origin = engineOrigin(window, state.searchEngine);
    const Text pageAddress = window.currentAddress();
    const std::unordered_set<std::string_view> taken(plan.written.begin(), plan.written.end());
    std::unordered_set<Text> added;
    // A result the headings found but could not take (a relative link)
    // keeps the place the headings gave it.
    std::unordered_map<Text, std::int32_t> headingRanks;
    for (const Candidate& c : found)
        if (c.rank > 0)
            headingRanks.emplace(absoluteLink(pageAddress, origin, c.written), c.rank);
    plan.more.reserve(reading.results.size());
    plan.moreLinks.reserve(reading.results.size());
    for (const PageResult& result : reading.results) {
        plan.anyLink = true;
        Text link = absoluteLink(pageAddress, origin, result.address);
        if (taken.contains(link) || added.contains(link))
            continue;
        added.insert(link);
        const auto known = headingRanks.find(link);
        plan.more.push_back({result.address, result.title, known != headingRanks.end() ? known->second : ++ranked});
        plan.moreLinks.push_back(std::move(link));
    }
    if (!plan.anyLink)
        addNote(plan.notes, literals::cp936("本页未找到结果链接"));
    if (!reading.xpathBoundReachedBy.empty())
        addNote(plan.notes,
                literals::cp936("引擎规则 \"" + reading.xpathBoundReachedBy + "\" 超出运算上限,本页结果可能不全"));
    return plan;
}

void resolvePlan(CollectPlan& plan, const std::atomic<bool>* cancelled)
{
    // With today's rules, the web addresses that the engine's own rule
    // passes unchanged go through the rules' redirects, so that an absolute
    // redirector link is resolved like a relative one.
    const bool passedUnchanged = linkRuleOf(plan.engine) == engines::LinkRule::AsWritten;
    if (plan.rules && passedUnchanged) {
        std::vector<Text> addresses(plan.written.size());
        for (std::size_t i = 0; i < plan.written.size(); ++i) {
            if (isHttpAddress(plan.written[i]))
                addresses[i] = plan.written[i];
        }
        plan.resolved = resolveByRules(plan.rules->redirects, addresses, plan.identity, cancelled);
        for (std::size_t i = 0; i < plan.written.size(); ++i) {
            if (addresses[i].empty()) {
                plan.resolved.links[i] = plan.written[i];
                plan.resolved.urls[i] = urlWhereDifferent(plan.written[i]);
            }
        }
    } else {
        plan.resolved = resolveResultLinks(plan.engine, plan.written, plan.identity, cancelled);
    }
    if (plan.rules)
        plan.moreResolved = resolveByRules(plan.rules->redirects, plan.moreLinks, plan.identity, cancelled);
}

std::int32_t finishCollect(HarvestState& state, HarvestWindow& window, const CollectPlan& plan)
{
    std::int32_t failures = plan.resolved.failures;
    Text failureReason = plan.resolved.failureReason;
    std::int32_t appended = 0;
    // A page a search opened is kept with every result it showed.
    ResultPage shown;
    const PageOrigin& origin = state.pageOrigin;
    if (engines::isEngine(origin.engine)) {
        shown.keyword = origin.keyword;
        shown.engine = Text(engines::nameOf(origin.engine));
        shown.page = origin.page;
    }
    if (state.linkFilter) {
        std::vector<Text> links;
        links.reserve(plan.resolved.links.size() + plan.moreResolved.links.size());
        for (const Text& link : plan.resolved.links)
            links.push_back(escapeControls(link));
        if (plan.rules)
            for (const Text& link : plan.moreResolved.links)
                links.push_back(escapeControls(link));
        state.linkFilter->pageLinks(links);
    }
    for (std::size_t i = 0; i < plan.found.size(); ++i)
        appended += appendHarvested(state, window, plan.found[i], plan.resolved.links[i], plan.resolved.urls[i], shown);
    if (plan.rules) {
        failures += plan.moreResolved.failures;
        if (failureReason.empty())
            failureReason = plan.moreResolved.failureReason;
        const std::unordered_set<std::string_view> headingTargets(plan.resolved.links.begin(),
                                                                  plan.resolved.links.end());
        for (std::size_t i = 0; i < plan.more.size(); ++i) {
            if (!headingTargets.contains(plan.moreResolved.links[i]))
                appended += appendHarvested(state, window, plan.more[i], plan.moreResolved.links[i],
                                            plan.moreResolved.urls[i], shown);
        }
    }
    Text notes = plan.notes;
    if (failures > 0) {
        // The count as it always read, then what the resolver was told, so
        // that a dead proxy or redirector can be told from a changed page.
        Text note = concatText(intToText(failures), literals::cp936(" 个链接解析失败"));
        if (!failureReason.empty())
            note = concatText(note, " (", failureReason, ")");
        addNote(notes, note);
    }
    if (state.linkFilter) {
        const Text leftOut = state.linkFilter->pageNote();
        if (!leftOut.empty())
            addNote(notes, leftOut);
    }
    if (!notes.empty())
        window.setStatusText(notes);

    // The batch hears of the page first, so that what it keeps of it (the
    // pair's progress, its end) is queued before the page's end asks the
    // store to commit: the page's links and its pair's progress land in one
    // commit.
    if (engines::isEngine(origin.engine))
        window.pageResults(shown);
    if (state.runHooks)
        state.runHooks->pageCollected(plan.ranked, appended);
    window.pageCollected();
    return appended;
}

} // namespace gleaner
