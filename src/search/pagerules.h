#pragma once

// How an engine's result pages are read, as the rules data write it: which
// nodes are organic results, where their addresses and titles are, which
// links are ads, how their redirect links turn into addresses, how a
// verification page looks and where the next-page link is.

#include "support/text.h"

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

} // namespace gleaner
