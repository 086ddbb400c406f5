#pragma once

#include "search/harvest_state.h"
#include "search/window.h"

namespace gleaner {

// Search: takes the engine and page size into the state and opens page 1.
void runSearch(HarvestState& state, SearchWindow& window);
// Go>> (and Enter in the page box): opens the page typed in the page box.
void goToPage(HarvestState& state, SearchWindow& window);
// Search, but opening result page `page` (1 or more) of the keyword: as if
// the user had searched and then gone to that page. For a batch that goes on
// where it was interrupted.
void searchAtPage(HarvestState& state, SearchWindow& window, std::int32_t page);
// What Collect learnt of the page it read: the page as read, the engine
// whose rules for today's pages read it, and whether they found a next link.
// It spares next page a second reading of the same page.
struct KnownPage {
    Text html;
    EngineIndex engine = -1;
    bool hasNextByRules = false;
};

// Opens the next result page when the shown page links to one; otherwise
// ends a running one-click harvest. `known`, when it is the page shown now,
// answers for the rules for today's pages.
void nextPage(HarvestState& state, SearchWindow& window, const KnownPage* known = nullptr);
// Opens the previous result page when the shown page links to one.
void previousPage(HarvestState& state, SearchWindow& window);

// Bing's first-result value for a page, as its own paging counts:
// (page - 1) x results per page + 1, or 1 when the count is not positive.
std::int32_t bingFirstForPage(std::int32_t page, std::string_view countText);

} // namespace gleaner
