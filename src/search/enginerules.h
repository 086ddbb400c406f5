#pragma once

// Rules for the result pages the engines serve today, kept as data: which
// nodes are organic results, where their addresses and titles are, which
// links are ads, how their redirect links turn into addresses, how a
// verification page looks and where the next-page link is. They add to the
// program's own rules and never replace them; an option in the window
// switches them off.

#include "search/harvest_state.h"
#include "search/window.h"
#include "support/text.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gleaner {

enum class RedirectKind {
    Request,  // ask the link; read a redirect's Location or a page's refresh
    BingU,    // the base64url address in the u=a1 value
    UrlParam, // the q= or url= value
};

struct RedirectRule {
    RedirectKind kind;
    Text marker; // applies to links that contain it
};

struct EngineRules {
    std::vector<std::string> results;   // XPath (UTF-8): each organic result
    std::vector<std::string> addresses; // XPath per result, in order of preference
    std::vector<std::string> titles;    // XPath per result, in order of preference
    std::vector<std::string> excludes;  // XPath: the links of ads
    std::vector<RedirectRule> redirects;
    std::vector<Text> verifyTexts;      // code page 936
    std::vector<Text> verifyAddresses;  // code page 936
    std::vector<std::string> verifyXPaths;
    std::vector<std::string> nextXPaths;
    std::vector<Text> nextMarkers;      // code page 936, letter case ignored
};

// Every engine's rules, by engine index.
using RuleSet = std::array<EngineRules, 5>;

struct RulesReading {
    std::optional<RuleSet> rules; // nothing when the text has a fault
    int version = 0;              // the file's "version", 0 when it has none
    std::array<bool, 5> named{};  // the engines the file has a section for
    int line = 0;                 // where the fault is, 1-based
    std::string reason;           // UTF-8
};

// Reads a rules file's text (UTF-8, a byte-order mark allowed).
RulesReading readEngineRules(std::string_view text);

// The rules shipped inside the program.
std::string_view shippedRulesText();

// A user's copy larger than this is refused unread.
inline constexpr std::size_t kMaxRulesFileBytes = std::size_t{16} << 20;

// The user's copy: $XDG_CONFIG_HOME/gleaner/engine-rules.conf, or
// ~/.config/gleaner/engine-rules.conf when that variable is unset, empty or
// not an absolute path. Empty when neither can be known.
std::string userRulesPath();

// The rules in force: the shipped ones, with each engine that the user's
// copy has a section for taken from the copy. Read once, on first use. A
// copy with a fault is reported once in a message box, naming the file, the
// line and the reason, and the shipped rules stay; a copy older than the
// shipped rules is named in the status line.
const RuleSet& engineRules(SearchWindow& window);
// Forgets the rules read, so the next use reads them again.
void forgetEngineRules();

// The rules of `engine`, or nothing when the option is off or the index
// names no engine.
const EngineRules* todaysRules(SearchWindow& window, EngineIndex engine);

// One organic result as the page writes it.
struct PageResult {
    Text address; // as written, entities read; code page 936
    Text title;   // the heading's text, white space collapsed; code page 936
};

// What the rules make of one page, all from one reading of it.
struct PageReading {
    std::vector<PageResult> results; // page order, ads left out
    std::vector<Text> adAddresses;   // the links the exclude rules name, as written
    bool verification = false;       // the page is a verification page
    bool hasNext = false;            // the page has a next-page link
    std::string xpathBoundReachedBy; // the rule that was cut short, if one was
};

// Reads the page (code page 936 HTML, as the browser gives it) shown at
// `address`. A verification text counts only on a page without results;
// a verification address or XPath counts on any page. The next link is
// looked for only when `nextLink` asks for it.
PageReading readPage(const EngineRules& rules, std::string_view html, std::string_view address,
                     bool nextLink = true);

} // namespace gleaner
