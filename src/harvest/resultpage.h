#pragma once

// A result page of a search as Collect went through it: how many results it
// showed, and which of them the list did not take. With the list's own
// entries this is every result the page showed, in its place, so that where
// a domain stood can be told whatever the filters and de-duplication left
// out.

#include "support/text.h"

#include <cstdint>
#include <vector>

namespace gleaner {

struct ResultPage {
    Text keyword;              // the search's, as typed
    Text engine;               // the engine's name
    std::int32_t page = 0;     // as a user counts them: 1 for the search's first
    std::int32_t results = 0;  // the results it showed, taken or not
    struct LeftOut {
        std::int32_t rank = 0; // as the entries count it
        Text address;          // as the list would have shown it; empty when it could not be resolved
        friend bool operator==(const LeftOut&, const LeftOut&) = default;
    };
    // Left out by the filters or de-duplication, or not resolved.
    std::vector<LeftOut> leftOut;
    friend bool operator==(const ResultPage&, const ResultPage&) = default;
};

} // namespace gleaner
