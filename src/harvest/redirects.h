#pragma once

// Asking an engine's redirector where its links lead, without following them.
// One page's links are asked together on one libcurl multi handle, driven
// from the window's own thread: while the answers come in, the window keeps
// handling its events.

#include "support/text.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gleaner {

// Who asks: the embedded browser's User-Agent and its cookies, so that an
// engine answers the resolver as it answers the browser.
struct RequestIdentity {
    std::string userAgent;
    // Netscape cookie-file lines (domain, subdomains, path, secure, expiry,
    // name, value, tab-separated); libcurl picks those that fit each address.
    std::vector<std::string> cookies;
};

// Limits of the redirect requests. Each link has its own limits, counted
// from its own start: links waiting their turn behind slow ones lose
// nothing. A host that lets `timeoutsToGiveUp` links in a row time out is
// not asked for the page's remaining links, so a dead redirector costs a page
// about one total limit, not one per link.
struct RedirectSettings {
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds totalTimeout{20000};
    int timeoutsToGiveUp = 8;
    // Requests under way at once.
    int parallel = 8;
    // "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries, as curl's connect-to
    // option takes them; lets tests send an engine's host to a local server.
    std::vector<std::string> connectTo;
    // The proxy every request goes through ("http://host:port" or
    // "socks5://host:port", with "user:password@" before the host when it
    // asks for a login); empty for none. Set at start from the user's
    // setting, so that the resolver takes the browser's way out.
    std::string proxy;
};
RedirectSettings& redirectSettings();

enum class RedirectOutcome {
    NotAsked, // empty, or not an http or https address
    Answered, // a complete HTTP response arrived
    Failed,   // no answer: refused, reset, not reachable
    TimedOut, // no answer within the link's limits
    GivenUp,  // not asked: its host had timed out too often on this page
};

// The answer to one GET with redirects not followed.
struct RedirectAnswer {
    RedirectOutcome outcome = RedirectOutcome::NotAsked;
    long status = 0;
    Text location;         // the raw Location header; empty when absent
    std::string body;      // the start of the response body
    // Why there is no answer, for Failed, TimedOut and GivenUp: the host and
    // port asked and curl's own words ("127.0.0.1:9: Couldn't connect to
    // server"); empty otherwise.
    std::string error;

    bool answered() const { return outcome == RedirectOutcome::Answered; }
    // Whether the link was one to ask: an http or https address.
    bool needed() const { return outcome != RedirectOutcome::NotAsked; }
};

// Asks for every link in `links`, at most `redirectSettings().parallel` at a
// time, and gives the answers in the same order. Links that are empty or not
// http or https addresses are not requested and come back NotAsked.
// Once `cancelled` is set, the requests still under
// way or waiting are given up and come back Failed.
std::vector<RedirectAnswer> askRedirects(const std::vector<Text>& links, const RequestIdentity& identity = {},
                                         const std::atomic<bool>* cancelled = nullptr);

// A proxy address taken apart. The user and password are as the proxy is
// to be told them: percent escapes in the address are decoded.
struct ProxyAddress {
    std::string scheme; // "http" or "socks5"
    std::string user;   // empty when there is no login
    std::string password;
    std::string host;
    int port = 0;

    // "scheme://host:port": the address without its login.
    std::string withoutLogin() const;
    // The address to show or log: the password never appears in it
    // ("scheme://user:***@host:port").
    std::string shown() const;
};

// `text` taken apart when it is a proxy the program can use:
// "http://host:port" or "socks5://host:port", optionally with
// "user:password@" (or "user@") before the host; the host a name or an IPv4
// address, the port 1 to 65535, and nothing more. Nothing otherwise.
std::optional<ProxyAddress> parseProxyAddress(std::string_view text);
bool isProxyAddress(std::string_view text);
// `text` to show or log: a proxy address with its password masked; any
// other text with everything between "://" and the last '@' masked, so that
// a mistyped address does not show its password either.
std::string shownProxy(std::string_view text);

// Whether `link` starts with http:// or https://, in any letter case.
bool isHttpAddress(std::string_view link);

} // namespace gleaner
