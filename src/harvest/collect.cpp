#include "harvest/collect.h"

#include "harvest/linkresolution.h"
#include "search/autoharvest.h"
#include "search/enginerules.h"
#include "search/engines.h"
#include "search/literals.h"
#include "search/runhooks.h"
#include "support/regexobject.h"

#include <algorithm>
#include <optional>

namespace gleaner {

namespace {

const Text& captchaNotice()
{
    static const Text text = literals::cp936("请输入以下验证码");
    return text;
}

const Text& captchaMessage()
{
    static const Text text = literals::cp936("貌似要验证码,输入验证码后将继续.");
    return text;
}

// Reads the page until it no longer shows the captcha notice (or, with the
// rules for today's pages, a verification page); the user answers it in the
// browser meanwhile. Nothing when a run ended
// because the page could not be read.
std::optional<Text> readPageWithoutCaptcha(HarvestState& state, HarvestWindow& window)
{
    bool waited = false;
    for (;;) {
        window.processEvents();
        const std::optional<Text> read = readPageForRun(state, window);
        if (!read)
            return std::nullopt;
        Text html = replaceText(*read, "amp;");
        const EngineRules* rules = todaysRules(window, state.searchEngine);
        const bool verification =
            findText(html, captchaNotice()) >= 1 ||
            (rules && isVerificationPage(*rules, html, window.currentAddress()));
        if (!verification) {
            if (waited && state.runHooks)
                state.runHooks->verificationWait(false);
            return html;
        }
        if (!waited && state.runHooks)
            state.runHooks->verificationWait(true);
        waited = true;
        state.captchaPrompts += 1;
        if (state.captchaPrompts == 1)
            window.showMessage(captchaMessage(), false);
        window.wait(2000);
    }
}

} // namespace

Text domainOf(std::string_view link)
{
    const std::int32_t slash = findText(link, "/", 10);
    return slash >= 1 ? textLeft(link, slash - 1) : Text(link);
}

namespace {

// The last steps of every link: the filters, the domain cut, de-duplication,
// the list and its count, and the window's events.
std::int32_t appendHarvested(HarvestState& state, HarvestWindow& window, Text link)
{
    // The engine's own pages and relative links are not results.
    if (findText(link, engines::kSosoDomainSuffix, 1, true) >= 1 || textLeft(link, 1) == "/")
        return 0;
    if (window.domainOnly())
        link = domainOf(link);
    std::int32_t appended = 0;
    if (!link.empty()) {
        if (!window.deduplicate() || state.seenLinks->insert(link) == 1) {
            window.appendLink(LinkRecord{link});
            appended = 1;
        }
    }
    window.setLinkCountLabel(intToText(window.linkCount()));
    window.processEvents();
    return appended;
}

// A link as the page writes it, made absolute on the engine's host.
Text absoluteOn(std::string_view origin, const Text& link)
{
    if (link.rfind("//", 0) == 0)
        return concatText("http:", link);
    if (link.rfind('/', 0) == 0)
        return concatText(origin, link);
    return link;
}

} // namespace

void collectPage(HarvestState& state, HarvestWindow& window)
{
    const std::optional<Text> html = readPageWithoutCaptcha(state, window);
    if (!html)
        return;
    const auto processEvents = [&window] { window.processEvents(); };

    RegexObject headings;
    headings.create("<h3(.*?)</h3>");
    const std::int32_t n = headings.execute(*html);
    std::vector<Text> found;
    found.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (std::int32_t i = 1; i <= n; ++i)
        found.push_back(textBetween(headings.subMatchText(i, 1), "href=\"", "\""));
    // The links that need a request are asked for together, before the list
    // grows link by link as it always has.
    const ResolvedLinks resolved = resolveResultLinks(state, found, window.requestIdentity(), processEvents);
    std::int32_t failures = resolved.failures;
    std::int32_t appended = 0;
    for (const Text& link : resolved.links)
        appended += appendHarvested(state, window, link);

    // Today's pages: the engine's result rules over the same page, for what
    // the headings did not give.
    bool anyLink = std::any_of(found.begin(), found.end(), [](const Text& l) { return !l.empty(); });
    if (const EngineRules* rules = todaysRules(window, state.searchEngine)) {
        const Text origin = state.searchEngine == engines::kGoogle ? window.googleBase()
                                                                    : engines::originOf(state.searchEngine);
        std::vector<Text> more;
        for (const Text& written : resultAddresses(*rules, *html)) {
            anyLink = true;
            const Text link = absoluteOn(origin, written);
            if (std::find(found.begin(), found.end(), link) == found.end() &&
                std::find(more.begin(), more.end(), link) == more.end())
                more.push_back(link);
        }
        const ResolvedLinks extra = resolveByRules(rules->redirects, more, window.requestIdentity(), processEvents);
        failures += extra.failures;
        for (const Text& link : extra.links) {
            if (std::find(resolved.links.begin(), resolved.links.end(), link) == resolved.links.end())
                appended += appendHarvested(state, window, link);
        }
        if (!anyLink)
            window.setStatusText(literals::cp936("本页未找到结果链接"));
    }
    if (failures > 0)
        window.setStatusText(concatText(intToText(failures), literals::cp936(" 个链接解析失败")));

    window.pageCollected();
    if (state.runHooks) {
        const auto headingLinks = static_cast<std::int32_t>(
            std::count_if(found.begin(), found.end(), [](const Text& l) { return !l.empty(); }));
        state.runHooks->pageCollected(anyLink ? std::max<std::int32_t>(1, headingLinks) : 0, appended);
    }
    turnPageAfterCollect(state, window);
}

} // namespace gleaner
