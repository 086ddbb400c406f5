#include "search/commands.h"

#include "search/addresses.h"
#include "search/autoharvest.h"
#include "search/enginerules.h"
#include "search/engines.h"
#include "support/literals.h"
#include "search/runhooks.h"
#include "support/numbers.h"
#include "support/regexobject.h"

#include <chrono>

#include <array>

namespace gleaner {

namespace {

// The documented markers of a paging link: any one is enough, ASCII case
// ignored. They are the same on every engine's pages.
struct Paging {
    std::array<Text, 3> markers;
    bool next;
};

const Paging& nextPaging()
{
    static const Paging p{{literals::cp936(">下一页&gt"), literals::cp936(">下一页</b>"), literals::cp936(">下一页</a>")},
                          true};
    return p;
}

const Paging& previousPaging()
{
    static const Paging p{{literals::cp936("&lt;上一页<"), literals::cp936(">上一页</a>"), literals::cp936("<b>上一页</b>")},
                          false};
    return p;
}

bool hasPagingLink(std::string_view html, const Paging& paging)
{
    for (const Text& marker : paging.markers) {
        if (findText(html, marker, 1, true) >= 1)
            return true;
    }
    return false;
}

// The first-result value of the engine's last paging link of that kind in
// the page; 0 when there is none.
std::int32_t firstFromPage(std::string_view html, const engines::Entry& engine, const engines::PagingLink& link)
{
    RegexObject re;
    re.create(link.pattern);
    const std::int32_t n = re.execute(html);
    Text value = re.matchText(n);
    value = replaceText(value, engine.firstKey);
    value = replaceText(value, link.tail);
    return textToInt(value);
}

bool pagedByFirstResult(EngineIndex engine)
{
    const engines::Entry* e = engines::entry(engine);
    return e && e->paging == engines::Paging::FirstResult;
}

void turnPage(HarvestState& state, SearchWindow& window, std::string_view html, const Paging& paging)
{
    const EngineIndex engine = window.engineSelection();
    if (pagedByFirstResult(engine)) {
        const engines::Entry& e = *engines::entry(engine);
        const engines::PagingLink& link = paging.next ? e.nextLink : e.previousLink;
        navigateEngine(state, window, engine, firstFromPage(html, e, link), link.suffix);
    } else {
        navigateEngine(state, window, engine, state.pageNumber);
    }
}

// Opens result page `page` of the engine, counted as a user counts.
void openPage(HarvestState& state, SearchWindow& window, EngineIndex engine, std::int32_t page)
{
    navigateEngine(state, window, engine, pagedByFirstResult(engine) ? bingFirstForPage(page, window.countText()) : page);
}

} // namespace

std::int32_t bingFirstForPage(std::int32_t page, std::string_view countText)
{
    const std::int32_t count = textToInt(countText);
    if (count <= 0)
        return 1;
    return wrapAdd(wrapMul(wrapSub(page, 1), count), 1);
}

namespace {

// What a search takes from the window before it opens a page: the engine and
// the page size, a keyword when the box is empty, a count when it names none.
void takeSearch(HarvestState& state, SearchWindow& window)
{
    state.resultOffset = 0;
    state.searchEngine = window.engineSelection();
    if (window.keyword().empty())
        window.setKeyword(literals::defaultKeyword());
    if (textToInt(window.countText()) == 0)
        window.selectFirstCount();
    state.pageSize = textToInt(window.countText());
    // Every page of one search asks for the same window of time.
    state.timeRange = window.timeRange();
    state.timeRangeEnd = state.timeRange == TimeRange::Any
                             ? 0
                             : std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    if (state.timeRange != TimeRange::Any && engines::isEngine(state.searchEngine) &&
        !engineHasTimeRange(state.searchEngine))
        window.setStatusText(
            literals::cp936(std::string(engines::nameOf(state.searchEngine)) + " 没有时间范围: 按不限搜索"));
}

} // namespace

void runSearch(HarvestState& state, SearchWindow& window)
{
    takeSearch(state, window);
    state.pageNumber = 1;
    navigateEngine(state, window, state.searchEngine, state.pageNumber);
}

void searchAtPage(HarvestState& state, SearchWindow& window, std::int32_t page)
{
    if (page <= 1) {
        runSearch(state, window);
        return;
    }
    takeSearch(state, window);
    state.pageNumber = page;
    openPage(state, window, state.searchEngine, page);
}

void goToPage(HarvestState& state, SearchWindow& window)
{
    state.pageNumber = textToInt(window.pageBoxText());
    openPage(state, window, window.engineSelection(), state.pageNumber);
}

bool hasNextPage(SearchWindow& window, const Text& html, const KnownPage* known)
{
    const EngineIndex engine = window.engineSelection();
    // An engine defined as data has its next link in its rules alone.
    const engines::Entry* e = engines::entry(engine);
    bool hasNext = (!e || e->documented) && hasPagingLink(html, nextPaging());
    if (const EngineRules* rules = hasNext ? nullptr : todaysRules(window, engine)) {
        hasNext = known && known->engine == engine && known->html == html
                      ? known->hasNextByRules
                      : readPage(*rules, html, window.currentAddress()).hasNext;
    }
    return hasNext;
}

void turnToNextPage(HarvestState& state, SearchWindow& window, const Text& html)
{
    state.captchaPrompts = 0;
    state.pageNumber = wrapAdd(state.pageNumber, 1);
    turnPage(state, window, html, nextPaging());
}

void previousPage(HarvestState& state, SearchWindow& window, const Text& html)
{
    if (!hasPagingLink(html, previousPaging()))
        return;
    state.pageNumber = wrapSub(state.pageNumber, 1);
    turnPage(state, window, html, previousPaging());
}

} // namespace gleaner
