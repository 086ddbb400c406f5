#pragma once

// Rules for the result pages the engines serve today, kept as data: which
// nodes are organic results, where their addresses and titles are, which
// links are ads, how their redirect links turn into addresses, how a
// verification page looks and where the next-page link is. They add to the
// program's own rules and never replace them; an option in the window
// switches them off.

#include "search/engines.h"
#include "search/harvest_state.h"
#include "search/pagerules.h"
#include "search/window.h"
#include "support/text.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gleaner {

// Every engine's rules, by engine index.
using RuleSet = std::array<EngineRules, 5>;

// An engine defined as data that a text left out: where its first fault
// is, its name, and the fault (UTF-8).
struct LeftOutEngine {
    int line = 0;
    std::string name;
    std::string reason;
};

struct RulesReading {
    std::optional<RuleSet> rules; // nothing when the text has a fault
    int version = 0;              // the file's "version", 0 when it has none
    std::array<bool, 5> named{};  // the engines the file has a section for
    int line = 0;                 // where the fault is, 1-based
    std::string reason;           // UTF-8
    // The engines the text defines as data ([engine NAME] sections), in
    // its order, and those it defines with a fault, which are left out
    // without refusing the rest of the text.
    std::vector<engines::Entry> engines;
    std::vector<LeftOutEngine> leftOut;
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

// The rules of `engine`: for one of the documented five, the rules for
// today's pages, or nothing when the option is off; for an engine defined
// as data, its own, whatever the option says; nothing for an index that
// names no engine.
const EngineRules* todaysRules(SearchWindow& window, EngineIndex engine);

// An engine defined as data that was left out at start, and the file that
// defines it (empty: the program's own rules).
struct EngineLeftOut {
    std::string file;
    LeftOutEngine entry;
};

// Adds the engines defined as data to the engine table, once: those of the
// shipped rules, then those of the user's copy, whose entry of a name the
// shipped rules use takes that entry's place. An entry with a fault is left
// out, and so are the engines of a copy that does not read; what was left
// out is given back, on every call.
const std::vector<EngineLeftOut>& loadDataEngines();
// Takes them out of the table, so that the next loadDataEngines reads the
// files again.
void forgetDataEngines();
// One line (UTF-8) that says what was left out and why.
std::string leftOutText(const EngineLeftOut& leftOut);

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
