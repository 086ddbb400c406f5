#pragma once

#include "harvest/redirects.h"
#include "search/enginerules.h"
#include "search/engines.h"
#include "search/harvest_state.h"
#include "support/bytebuffer.h"
#include "support/text.h"

#include <functional>
#include <string>
#include <vector>

namespace gleaner {

// The target address of a result link by the rule of the engine taken at
// Search: Baidu links are asked of the redirector, google wrapper links are
// unwrapped, the others pass unchanged. The empty text when unresolvable.
Text resolveResultLink(const HarvestState& state, std::string_view link);

// The engine's rule for its heading links, from the engine table; links of
// no engine pass unchanged.
engines::LinkRule linkRuleOf(EngineIndex engine);

// The result links of one page, resolved as resolveResultLink does one link,
// in the same order. The requests they need are made together, with the
// browser's identity. `failures` counts the links that needed an answer and got none.
// `urls` holds each target as a valid URL (see addressurl.h), made from the
// target as the redirector or wrapper gave it, not from the decoded text;
// empty where the link itself is that URL.
struct ResolvedLinks {
    std::vector<Text> links;
    std::vector<Text> urls;
    std::int32_t failures = 0;
    // Why the first of them got no answer, when the resolver knows: the host
    // and curl's words; empty when each was answered without a target.
    Text failureReason;
};
ResolvedLinks resolveResultLinks(const HarvestState& state, const std::vector<Text>& links,
                                 const RequestIdentity& identity);
// The same for the engine `engine`; `cancelled`, once set, gives up the
// requests under way.
ResolvedLinks resolveResultLinks(EngineIndex engine, const std::vector<Text>& links, const RequestIdentity& identity,
                                 const std::atomic<bool>* cancelled);

// The same by the redirect rules for today's pages: a link is turned into an
// address by the first rule whose marker it contains, and taken as it is
// when none applies.
ResolvedLinks resolveByRules(const std::vector<RedirectRule>& rules, const std::vector<Text>& links,
                             const RequestIdentity& identity, const std::atomic<bool>* cancelled = nullptr);

// The address in a click-redirect's "u=a1..." value (base64url); empty when
// there is none.
Text bingClickTarget(std::string_view link);
// The value of a wrapper's "q=" or "url=" parameter, decoded; empty when
// there is none.
Text urlParamTarget(std::string_view link);
// Where a redirector's answer sends the browser: its Location, or a 200
// page's meta refresh or location.replace; empty when it names nothing.
Text answerTarget(const RedirectAnswer& answer);

// The raw value of the Location header of the response to one GET of `link`,
// redirects not followed. The empty text when the link is empty, is not an
// http or https address, the request fails or times out, or the response has
// no Location header.
Text resolveRedirect(std::string_view link);

// Turns every "%XY" escape into its byte, then reads the bytes as UTF-8 and
// gives them back in code page 936. Characters code page 936 cannot hold
// keep their escapes, so the address stays usable. An escape of 0 adds nothing; a "%" not
// followed by two hexadecimal digits is dropped together with the (up to
// two) bytes after it. Control characters that the decoding makes are
// escaped again ("%0A"), so that an address stays one line.
Text percentDecode(std::string_view text);

// UTF-8 bytes to UTF-16 code units (little-endian, two bytes each); invalid
// sequences become U+FFFD.
ByteBuffer utf8ToUtf16(const ByteBuffer& utf8);
// UTF-16 code units to code page 936: base characters and combining marks are
// composed where possible, characters the code page lacks become "?". Ends at
// a zero character.
Text utf16ToGbk(const ByteBuffer& utf16);
Text utf8ToGbk(const ByteBuffer& utf8);

} // namespace gleaner
