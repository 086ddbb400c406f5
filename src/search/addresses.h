#pragma once

#include "search/harvest_state.h"
#include "search/window.h"

#include <optional>

namespace gleaner {

// Builds the result-page address of `engine` from its template in the
// engine table, the keyword box, the count list and (google) the
// base-address list, navigates the browser there and writes the page number
// into the page box. `value` is the page number, or for an engine paged by
// its first result (Bing) the first result's number, followed by `suffix`.
// An index that names no engine does nothing at all. With a time range in
// `state`, the engine's own piece for it goes into the address (see
// timeRangeParameter); with none the address is as it always was.
void navigateEngine(HarvestState& state, SearchWindow& window, EngineIndex engine, std::int32_t value,
                    std::optional<std::string_view> suffix = std::nullopt);

// The keyword as it goes into an address: "%", "&", "#" and "+" would change
// the address's meaning, so they are percent-encoded; a character that code
// page 936 lacks goes as the percent escapes of its UTF-8 bytes; everything
// else stays as typed.
Text escapeKeyword(std::string_view keyword);

// The keyword for a Bing address: its UTF-8 form, the bytes of which are
// percent-encoded so that they reach the engine unchanged whatever code page
// the address passes through. Empty when any unit of the text is no character.
Text bingKeyword(std::string_view keyword);

// Whether the engine can be asked for recent results only. Soso cannot: its
// addresses stay as they are whatever the range, and the caller says so.
bool engineHasTimeRange(EngineIndex engine);

// The piece an engine's address carries for a time range ending at
// `endSeconds` (Unix time), with its leading "&", as the engine table gives
// it; empty for no range and for an engine without one.
Text timeRangeParameter(EngineIndex engine, TimeRange range, std::int64_t endSeconds);

// Scheme and host of the engine's result pages, for making their relative
// links absolute: google's is the base address chosen in the window.
Text engineOrigin(SearchWindow& window, EngineIndex engine);

} // namespace gleaner
