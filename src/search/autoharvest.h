#pragma once

#include "search/harvest_state.h"
#include "search/window.h"

#include <functional>
#include <optional>

namespace gleaner {

// One-click harvesting is a chain of three steps: Collect ends by turning the
// page (turnPageAfterCollect), the first page load after the turn starts the
// next Collect (onPageLoaded), and next page ends the run when there is no
// next page (endAutoHarvest). `collect` runs Collect. Everything a run does
// between those steps lives here.

// The one-click button: its caption tells whether a run is on.
void toggleAutoHarvest(HarvestState& state, SearchWindow& window, const std::function<void()>& collect);
// The browser finished loading a document.
void onPageLoaded(HarvestState& state, SearchWindow& window, const std::function<void()>& collect);
// A top-level load failed. A run keeps waiting for a page, as it does for one
// that never loads, and the status line says why; refresh or any page command
// carries it on.
void onPageLoadFailed(HarvestState& state, SearchWindow& window);

// The shown page's HTML. During a run a page that cannot be read is read
// again a few times; if it still cannot, the run ends with a message and the
// result is nothing. Outside a run: the HTML as it is, maybe empty.
std::optional<Text> readPageForRun(HarvestState& state, SearchWindow& window);

struct KnownPage;

// The end of Collect: in a run, the pause and the turn to the next page.
// `known` is what Collect learnt of the page (see nextPage).
void turnPageAfterCollect(HarvestState& state, SearchWindow& window, const KnownPage* known = nullptr);

// Puts one-click harvesting on without collecting the page shown: the next
// page load starts the run. For a batch, which opens each search itself.
void armAutoHarvest(HarvestState& state, SearchWindow& window);

// Ends a running one-click harvest and puts the buttons back; nothing when
// no run is on.
void endAutoHarvest(HarvestState& state, SearchWindow& window);

} // namespace gleaner
