#include "harvest/collect.h"

#include "harvest/linkresolution.h"
#include "search/autoharvest.h"
#include "search/engines.h"
#include "search/literals.h"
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

// Reads the page until it no longer shows the captcha notice; the user
// answers the captcha in the browser meanwhile. Nothing when a run ended
// because the page could not be read.
std::optional<Text> readPageWithoutCaptcha(HarvestState& state, HarvestWindow& window)
{
    for (;;) {
        window.processEvents();
        const std::optional<Text> read = readPageForRun(state, window);
        if (!read)
            return std::nullopt;
        Text html = replaceText(*read, "amp;");
        if (findText(html, captchaNotice()) < 1)
            return html;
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

void collectPage(HarvestState& state, HarvestWindow& window)
{
    const std::optional<Text> html = readPageWithoutCaptcha(state, window);
    if (!html)
        return;

    RegexObject headings;
    headings.create("<h3(.*?)</h3>");
    const std::int32_t n = headings.execute(*html);
    std::vector<Text> found;
    found.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (std::int32_t i = 1; i <= n; ++i)
        found.push_back(textBetween(headings.subMatchText(i, 1), "href=\"", "\""));
    // The links that need a request are asked for together, before the list
    // grows link by link as it always has.
    const ResolvedLinks resolved =
        resolveResultLinks(state, found, window.requestIdentity(), [&window] { window.processEvents(); });

    for (Text link : resolved.links) {
        // The engine's own pages and relative links are not results.
        if (findText(link, engines::kSosoDomainSuffix, 1, true) >= 1 || textLeft(link, 1) == "/")
            continue;
        if (window.domainOnly())
            link = domainOf(link);
        if (!link.empty()) {
            if (!window.deduplicate() || state.seenLinks->insert(link) == 1)
                window.appendLink(link);
        }
        window.setLinkCountLabel(intToText(window.linkCount()));
        window.processEvents();
    }
    if (resolved.failures > 0)
        window.setStatusText(concatText(intToText(resolved.failures), literals::cp936(" 个链接解析失败")));

    turnPageAfterCollect(state, window);
}

} // namespace gleaner
