#pragma once

#include "harvest/linkresolution.h"
#include "harvest/window.h"
#include "search/enginerules.h"
#include "search/harvest_state.h"
#include "support/codepage.h"

#include <atomic>
#include <optional>
#include <vector>

namespace gleaner {

// Collect reads the shown result page, waits while it shows a captcha
// notice, and appends the link of every result heading to the harvest list,
// resolved, filtered and optionally cut to the domain and de-duplicated. In a
// one-click run it ends by turning to the next page. The steps below are its
// parts between the waits; the harvest session runs them in order.

// The page as Collect read it: as the browser gave it, with "amp;" taken out
// for the heading pass (empty for an engine defined as data, which has no
// such pass), and what the rules for today's pages made of it.
struct CollectPage {
    Text raw;
    Text html;
    std::optional<PageReading> rules;
    bool nextLinkRead = false; // whether the rules looked for the next link
};

// What stands between the page and its harvest.
enum class PageBlock {
    None,          // a page to harvest
    CaptchaNotice, // the documented captcha notice
    Verification,  // a verification page by the rules for today's pages
};

// The message the first look at a captcha or verification page shows.
const Text& captchaMessage();

// Reads `raw`, the shown page's HTML, into `page` and says whether it may be
// harvested.
PageBlock examinePage(const HarvestState& state, HarvestWindow& window, Text raw, CollectPage& page);

// One result link found on the page, before it is resolved.
struct Candidate {
    Text written;       // as the page writes it
    Text title;         // the result's heading, white space collapsed
    std::int32_t rank;  // 1-based place among the links its pass found, in page order
};

// The links of one page, found and ranked, and once resolvePlan has run,
// resolved.
struct CollectPlan {
    EngineIndex engine = -1;
    const EngineRules* rules = nullptr; // today's rules, when they read the page
    RequestIdentity identity;
    std::vector<Candidate> found;       // the headings' links
    std::vector<Text> written;          // their links as written
    std::vector<Candidate> more;        // what the rules add
    std::vector<Text> moreLinks;        // their links made absolute
    std::int32_t ranked = 0;            // links found in all
    bool anyLink = false;
    Text notes;                         // for the status line
    ResolvedLinks resolved;             // for `found`
    ResolvedLinks moreResolved;         // for `more`
};

// Finds the page's result links.
CollectPlan planCollect(const HarvestState& state, HarvestWindow& window, const CollectPage& page);
// Resolves the plan's links by the engine's rule. Touches nothing but the
// plan, so it may run away from the window's thread; `cancelled`, when set,
// gives up on the requests still under way.
void resolvePlan(CollectPlan& plan, const std::atomic<bool>* cancelled = nullptr);
// Appends what the plan found to the list: the filters, the domain cut,
// de-duplication, the records and the status line. Returns how many links
// went into the list.
std::int32_t finishCollect(HarvestState& state, HarvestWindow& window, const CollectPlan& plan);

// The link as it is appended: the part before its first "/" from byte 10 on,
// which leaves scheme and host of an ordinary address.
Text domainOf(std::string_view link);

// Whether a link names something other than a web page: a script, data, a
// browser page, mail, a file, or only a place on the page itself. Such links
// are never appended. A link without a scheme ("www.example.com/x") is not
// one of them.
bool notAWebAddress(std::string_view link);

// A result heading's text: tags left out, character references read, white
// space collapsed. `inside` is what lies between "<h3" and "</h3>".
Text headingTitle(std::string_view inside);

// The text with HTML's character references read: the named ones a result
// page uses (&amp; &lt; &gt; &quot; &apos; &nbsp;) and numeric ones. A
// character that code page 936 cannot hold becomes what `unmappable` says:
// by default the percent escapes of its UTF-8 bytes, which keep an address
// usable; anything else that starts with "&" stays as written.
Text decodeEntities(std::string_view text, Unmappable unmappable = Unmappable::PercentEncode);

// A link as a page writes it, made absolute on the address of the page that
// shows it (its scheme, host and port, and its path for a relative path), or
// on `engineOrigin` when that address is not a web address.
Text absoluteLink(std::string_view pageAddress, std::string_view engineOrigin, const Text& link);

} // namespace gleaner
