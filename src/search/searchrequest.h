#pragma once

// One search as its driver asks for it, whole: what the window's controls
// hold (the keyword box, the engine list, the results-per-page list, google's
// address, the page box, the options and filters), or what a batch or the
// command line gives. A harvest session keeps the latest one its driver gave
// and its commands read it at the moment of use, so a control changed during
// a one-click run counts from the next page on, as it always has.

#include "search/harvest_state.h"
#include "support/text.h"

namespace gleaner {

struct SearchRequest {
    Text keyword;
    EngineIndex engine = 0; // the engine list's selection; -1 when none
    Text count = "10";      // the results-per-page list's text
    Text googleBase;        // google's base address as its list shows it
    Text pageBox;           // the go-to-page box
    HarvestOptions options; // domain only, de-duplicate, today's rules, filters, time range

    friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

} // namespace gleaner
