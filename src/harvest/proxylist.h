#pragma once

// A pool of proxies written one a line, as a proxy file and the batch
// window's list hold them: each line a proxy as --proxy takes it (logins
// included); blank lines and lines starting with '#' say nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

struct ProxyList {
    // The proxies in the order of their lines, as written (trimmed).
    std::vector<std::string> proxies;
    // The first line that is no proxy, 1-based; 0 when every line is one.
    int badLine = 0;
    // Why, in English, the password masked.
    std::string problem;

    bool ok() const { return badLine == 0; }
};

// Reads the lines of `text` (UTF-8, a byte-order mark and CR LF line ends
// allowed). A line that is not a proxy address, or names a proxy and login
// an earlier line named, is bad: the first such line is named.
ProxyList readProxyList(std::string_view text);

// The same from the file at `path`: a regular file of at most 1 MB. False,
// with the reason in `error`, when it cannot be read.
bool readProxyFile(const std::string& path, ProxyList& list, std::string& error);

// How messages and figures name each proxy of `proxies` (valid addresses):
// its host and port, and with its user as well ("user@host:port") when
// another proxy of the pool has the same host and port. Never a password.
std::vector<std::string> proxyNames(const std::vector<std::string>& proxies);

// A name for a folder of the proxy's own (its browser profile), from its
// scheme, host, port and user: letters, digits, '.', '-' and '_' only, so
// that two proxies of a pool never share one. Empty for a text that is not
// a proxy address.
std::string proxyFolderName(std::string_view proxy);

} // namespace gleaner
