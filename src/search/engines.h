#pragma once

// The engine table: each engine's facts, written once. The documented five
// come first, in the engine list's order; engines defined as data follow
// them, in the order they were added. What an engine's result pages look
// like today (results, ads, redirects, verification pages, the next link)
// is in the rules data, under the engine's name.

#include "search/pagerules.h"
#include "support/engineindex.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gleaner::engines {

// The documented engines by their place in the engine list.
enum Engine : EngineIndex { kBaidu = 0, kBing = 1, kSoso = 2, kSougou = 3, kGoogle = 4 };

// How many documented engines there are: every index from 0 to kCount - 1
// names one of them.
inline constexpr EngineIndex kCount = 5;

// How a result page's number becomes the value its address carries.
enum class Paging {
    // {page}: the first page's value, plus the step for each page after it.
    // {offset}: the first result's offset, (page - 1) x results per page.
    PageNumber,
    // {first}: the number of the page's first result, which next and previous
    // page read from the engine's own paging links on the page shown.
    FirstResult,
};

// How the keyword is written into the address.
enum class KeywordForm {
    AsTyped, // as typed, with the bytes that would change the address escaped
    Utf8,    // its UTF-8 bytes, percent-encoded
};

// How the link that a result heading gives becomes the found page's address.
enum class LinkRule {
    AsWritten,     // it is the address
    AskRedirector, // every link is asked of the engine's redirector
    Unwrap,        // a wrapper that carries the address between two markers
};

// A paging link of an engine paged by its first result: the pattern whose
// last match on the page holds the value, what is removed from the match
// besides the value's key, and what the address carries after the value.
struct PagingLink {
    std::string pattern;
    std::string tail;
    std::string suffix;
};

struct Entry {
    // The name the command line, the records, the exports and the rules
    // data use; the engine list shows the caption (UTF-8).
    std::string name;
    std::string caption;
    // The result page's address, with its places: {query} the keyword,
    // {page} and {offset} (see Paging), {count} the results-per-page text,
    // {time} the time range's piece (at the end when not placed), and for
    // the documented engines {first} and {suffix} (Bing) and {base}, the
    // google base address chosen in the window. Code page 936.
    std::string address;
    KeywordForm keyword = KeywordForm::AsTyped;
    Paging paging = Paging::PageNumber;
    std::int32_t firstPage = 1;
    std::int32_t pageStep = 1;
    // The offset of the last address is kept in the harvest state.
    bool keepsOffset = false;
    LinkRule link = LinkRule::AsWritten;
    std::string wrapStart; // Unwrap: the address lies between these two
    std::string wrapEnd;
    // FirstResult: the value's key in the paging links, and the links.
    std::string firstKey;
    PagingLink nextLink;
    PagingLink previousLink;
    // The {time} piece for the past day, week, month and year, with its
    // places {start} and {end} (Unix seconds) and {startday} and {endday}
    // (days since 1970); all empty for an engine that has no time range.
    std::array<std::string, 4> timeRanges;
    // Whether the engine is one of the documented five, which read their
    // pages by the documented rules (beside the rules for today's pages,
    // kept apart so that a user's copy can replace them and the window can
    // switch them off); an engine defined as data reads them by `rules`
    // alone.
    bool documented = true;
    EngineRules rules;
};

// The number of engines: the documented five and those defined as data.
EngineIndex count();

// The engine's entry; nothing for an index that names no engine.
const Entry* entry(EngineIndex engine);

inline bool isEngine(EngineIndex index) { return entry(index) != nullptr; }

// The engine's name; empty for no engine.
std::string_view nameOf(EngineIndex engine);

// The engine's item text in the engine list (UTF-8); empty for no engine.
std::string_view captionOf(EngineIndex engine);

// Every engine's name in the table's order, joined by ", ".
std::string namesList();

// Whether two names are the same, ASCII letter case ignored.
bool sameName(std::string_view a, std::string_view b);

// The engine a name stands for, ASCII letter case ignored ("bing", "BING");
// nothing for a name that is no engine's.
std::optional<EngineIndex> fromName(std::string_view name);

// Scheme and host of an engine's result pages, for making its relative links
// absolute; empty for no engine and for google, whose base is chosen in the
// window.
std::string originOf(EngineIndex engine);

// The domain an engine serves its result pages from: its host without the
// first label, with a leading dot (".soso.com"); empty when it has none.
std::string domainSuffixOf(EngineIndex engine);

// Adds an engine defined as data after those in the table and gives its
// index. Engines are added once, at start, before any of them is used.
EngineIndex addEngine(Entry engine);
// Takes the engines defined as data out of the table again.
void removeDataEngines();

// Items of the google base-address list: scheme and host, no trailing "/".
inline constexpr std::array<std::string_view, 3> kGoogleBases = {
    "http://142.250.66.100",
    "https://www.google.com.hk",
    "https://www.google.co.jp",
};

} // namespace gleaner::engines
