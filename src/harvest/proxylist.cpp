#include "harvest/proxylist.h"

#include "harvest/redirects.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace gleaner {

namespace {

constexpr std::uintmax_t kLargestFile = 1 << 20;

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// What tells two proxies apart: the way out and who logs in there.
std::string identity(const ProxyAddress& proxy)
{
    return proxy.scheme + "://" + proxy.user + "@" + proxy.host + ":" + std::to_string(proxy.port);
}

} // namespace

ProxyList readProxyList(std::string_view text)
{
    ProxyList list;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::map<std::string, int> lineOf; // identity -> its first line
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#')
            continue;
        const std::optional<ProxyAddress> proxy = parseProxyAddress(line);
        if (!proxy) {
            list.badLine = number;
            list.problem = "\"" + shownProxy(line) +
                           "\" is not http://[user:password@]host:port or socks5://[user:password@]host:port";
            return list;
        }
        const auto [earlier, added] = lineOf.emplace(identity(*proxy), number);
        if (!added) {
            list.badLine = number;
            list.problem = "\"" + proxy->shown() + "\" is the proxy of line " + std::to_string(earlier->second) +
                           " again";
            return list;
        }
        list.proxies.emplace_back(line);
    }
    return list;
}

bool readProxyFile(const std::string& path, ProxyList& list, std::string& error)
{
    // A named pipe or a device would be waited on, or read for ever.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kLargestFile) {
        error = "larger than 1 MB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = "it cannot be read";
        return false;
    }
    list = readProxyList(text);
    return true;
}

std::vector<std::string> proxyNames(const std::vector<std::string>& proxies)
{
    std::vector<std::optional<ProxyAddress>> parsed;
    std::map<std::string, int> sharing; // host:port -> proxies there
    for (const std::string& text : proxies) {
        parsed.push_back(parseProxyAddress(text));
        if (parsed.back())
            ++sharing[parsed.back()->host + ":" + std::to_string(parsed.back()->port)];
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        if (!parsed[i]) {
            names.push_back(shownProxy(proxies[i]));
            continue;
        }
        const std::string hostPort = parsed[i]->host + ":" + std::to_string(parsed[i]->port);
        names.push_back(sharing[hostPort] > 1 && !parsed[i]->user.empty() ? parsed[i]->user + "@" + hostPort
                                                                          : hostPort);
    }
    return names;
}

std::string proxyFolderName(std::string_view text)
{
    const std::optional<ProxyAddress> proxy = parseProxyAddress(text);
    if (!proxy)
        return {};
    std::string name = proxy->scheme + "-" + proxy->host + "-" + std::to_string(proxy->port);
    if (!proxy->user.empty()) {
        // Another user on the same proxy is another identity: its own folder.
        name += "-";
        for (const unsigned char c : proxy->user) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                               c == '-';
            if (plain) {
                name += static_cast<char>(c);
            } else {
                static const char digits[] = "0123456789abcdef";
                name += '_';
                name += digits[c >> 4];
                name += digits[c & 15];
            }
        }
    }
    return name;
}

} // namespace gleaner
