#pragma once

#include "harvest/window.h"
#include "search/harvest_state.h"

namespace gleaner {

// Collect: reads the shown result page, waits while it shows a captcha
// notice, and appends the link of every result heading to the harvest list,
// resolved, filtered and optionally cut to the domain and de-duplicated. In a
// one-click run it ends by turning to the next page.
void collectPage(HarvestState& state, HarvestWindow& window);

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
// character that code page 936 cannot hold becomes the percent escapes of its
// UTF-8 bytes; anything else that starts with "&" stays as written.
Text decodeEntities(std::string_view text);

// A link as a page writes it, made absolute on the address of the page that
// shows it (its scheme, host and port, and its path for a relative path), or
// on `engineOrigin` when that address is not a web address.
Text absoluteLink(std::string_view pageAddress, std::string_view engineOrigin, const Text& link);

} // namespace gleaner
