#include "harvest/redirects.h"
#include "support/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace gleaner {

namespace {

// A redirector's page is small; more than this is not kept.
constexpr std::size_t kBodyLimit = 256 * 1024;
// How long one look at the sockets waits: a batch that may be given up
// looks often, so that a cancel is taken at once.
constexpr int kPollCancellableMs = 5;
constexpr int kPollMs = 100;

struct MultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

void initCurlOnce()
{
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// One request under way: its handle, where its answer goes, and what it has
// read so far.
struct Transfer {
    Transfer() : easy(curl_easy_init()) {}
    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy;
    std::size_t index = 0;
    std::string url;
    std::string body;
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::size_t room = kBodyLimit - std::min(kBodyLimit, transfer->body.size());
    transfer->body.append(data, std::min(bytes, room));
    return bytes;
}

void configure(Transfer& t, const RedirectSettings& settings, const RequestIdentity& identity, curl_slist* connectTo)
{
    CURL* c = t.easy;
    curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Only web addresses are requested: a page must not make the program
    // read local files or talk other protocols.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (!settings.proxy.empty()) {
        // The login is given apart from the address (curl keeps copies), so
        // that no character of it needs escaping for curl.
        const std::optional<ProxyAddress> proxy = parseProxyAddress(settings.proxy);
        curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->withoutLogin().c_str() : settings.proxy.c_str());
        if (proxy && !proxy->user.empty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
        }
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_PRIVATE, &t);
    if (!identity.userAgent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, identity.userAgent.c_str());
    if (!identity.cookies.empty()) {
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // the cookie engine, with no file
        for (const std::string& line : identity.cookies)
            curl_easy_setopt(c, CURLOPT_COOKIELIST, line.c_str());
    }
    if (connectTo)
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo);
}

// The host and port of an http or https address, in lower case: the unit in
// which time-outs are counted.
std::string hostOf(std::string_view link)
{
    const std::size_t scheme = link.find("://");
    std::string_view rest = scheme == std::string_view::npos ? link : link.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    std::string host(rest);
    for (char& c : host)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return host;
}

RedirectAnswer answerOf(Transfer& t, CURLcode result)
{
    RedirectAnswer answer;
    if (result != CURLE_OK) {
        answer.outcome = result == CURLE_OPERATION_TIMEDOUT ? RedirectOutcome::TimedOut : RedirectOutcome::Failed;
        answer.error = hostOf(t.url) + ": " + curl_easy_strerror(result);
        return answer;
    }
    answer.outcome = RedirectOutcome::Answered;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_header* location = nullptr;
    if (curl_easy_header(t.easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK && location)
        answer.location = location->value;
    answer.body = std::move(t.body);
    return answer;
}

} // namespace

RedirectSettings& redirectSettings()
{
    static RedirectSettings settings;
    return settings;
}

namespace {

// A part of a login with its percent escapes decoded; nothing when an escape
// is broken or the part holds what an address cannot (spaces, controls,
// slashes).
std::optional<std::string> loginPart(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#')
            return std::nullopt;
        if (c != '%') {
            out += static_cast<char>(c);
            continue;
        }
        const int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace

std::optional<ProxyAddress> parseProxyAddress(std::string_view text)
{
    ProxyAddress proxy;
    std::string_view rest;
    if (text.rfind("http://", 0) == 0) {
        proxy.scheme = "http";
        rest = text.substr(7);
    } else if (text.rfind("socks5://", 0) == 0) {
        proxy.scheme = "socks5";
        rest = text.substr(9);
    } else {
        return std::nullopt;
    }
    // The password may hold '@' or ':' escaped or not: the host is after the
    // last '@', the user before the first ':'.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view login = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const std::size_t colon = login.find(':');
        const std::optional<std::string> user = loginPart(login.substr(0, colon));
        const std::optional<std::string> password =
            colon == std::string_view::npos ? std::optional<std::string>("") : loginPart(login.substr(colon + 1));
        if (!user || !password || user->empty())
            return std::nullopt;
        proxy.user = *user;
        proxy.password = *password;
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view host = rest.substr(0, colon);
    const std::string_view port = rest.substr(colon + 1);
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok)
            return std::nullopt;
    }
    if (host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-')
        return std::nullopt;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    proxy.port = std::stoi(std::string(port));
    if (proxy.port < 1 || proxy.port > 65535)
        return std::nullopt;
    proxy.host = std::string(host);
    return proxy;
}

bool isProxyAddress(std::string_view text) { return parseProxyAddress(text).has_value(); }

std::string ProxyAddress::withoutLogin() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::string ProxyAddress::shown() const
{
    if (user.empty())
        return withoutLogin();
    // The user as typed would need its escapes again; those it needs are few.
    std::string escaped;
    for (const char c : user) {
        if (c == '%' || c == ':' || c == '@') {
            static const char digits[] = "0123456789ABCDEF";
            escaped += '%';
            escaped += digits[static_cast<unsigned char>(c) >> 4];
            escaped += digits[static_cast<unsigned char>(c) & 15];
        } else {
            escaped += c;
        }
    }
    return scheme + "://" + escaped + ":***@" + host + ":" + std::to_string(port);
}

std::string shownProxy(std::string_view text)
{
    if (const std::optional<ProxyAddress> proxy = parseProxyAddress(text))
        return proxy->shown();
    const std::size_t scheme = text.find("://");
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos || (scheme != std::string_view::npos && at < scheme))
        return std::string(text);
    const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    return std::string(text.substr(0, from)) + "***" + std::string(text.substr(at));
}

bool isHttpAddress(std::string_view link)
{
    auto startsWithFolded = [&](std::string_view prefix) {
        if (link.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = link[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    return startsWithFolded("http://") || startsWithFolded("https://");
}

std::vector<RedirectAnswer> askRedirects(const std::vector<Text>& links, const RequestIdentity& identity,
                                         const std::atomic<bool>* cancelled)
{
    std::vector<RedirectAnswer> answers(links.size());
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (!links[i].empty() && isHttpAddress(links[i]))
            waiting.push_back(i);
    }
    if (waiting.empty())
        return answers;

    initCurlOnce();
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) {
        for (const std::size_t i : waiting)
            answers[i].outcome = RedirectOutcome::Failed;
        return answers;
    }
    const RedirectSettings& settings = redirectSettings();
    std::unique_ptr<curl_slist, SlistDeleter> connectTo;
    for (const std::string& entry : settings.connectTo)
        connectTo.reset(curl_slist_append(connectTo.release(), entry.c_str()));

    // Time-outs in a row by host; a host that reaches the limit is asked no
    // more for this page.
    std::unordered_map<std::string, int> timeoutsInARow;
    std::unordered_set<std::string> givenUpHosts;
    // The last reason each host gave, for the links it is not asked for.
    std::unordered_map<std::string, std::string> lastError;
    const auto givenUp = [&](const std::string& host) { return givenUpHosts.contains(host); };

    std::vector<std::unique_ptr<Transfer>> running;
    const std::size_t parallel = static_cast<std::size_t>(std::max(1, settings.parallel));
    auto startWaiting = [&] {
        while (running.size() < parallel && !waiting.empty()) {
            const std::size_t index = waiting.front();
            waiting.pop_front();
            if (const std::string host = hostOf(links[index]); givenUp(host)) {
                answers[index].outcome = RedirectOutcome::GivenUp;
                answers[index].error = lastError[host];
                continue;
            }
            auto t = std::make_unique<Transfer>();
            t->index = index;
            t->url = links[index];
            if (t->easy) {
                configure(*t, settings, identity, connectTo.get());
                if (curl_multi_add_handle(multi.get(), t->easy) == CURLM_OK) {
                    running.push_back(std::move(t));
                    continue;
                }
            }
            answers[index].outcome = RedirectOutcome::Failed;
        }
    };

    startWaiting();
    while (!running.empty()) {
        if (cancelled && cancelled->load()) {
            // Nobody waits for these answers any more.
            for (const auto& t : running) {
                answers[t->index].outcome = RedirectOutcome::Failed;
                curl_multi_remove_handle(multi.get(), t->easy);
            }
            for (const std::size_t i : waiting)
                answers[i].outcome = RedirectOutcome::Failed;
            running.clear();
            break;
        }
        int active = 0;
        curl_multi_perform(multi.get(), &active);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            const auto it = std::find_if(running.begin(), running.end(),
                                         [&](const auto& t) { return t->easy == msg->easy_handle; });
            if (it == running.end())
                continue;
            const CURLcode result = msg->data.result;
            RedirectAnswer& answer = answers[(*it)->index];
            answer = answerOf(**it, result);
            const std::string host = hostOf((*it)->url);
            int& row = timeoutsInARow[host];
            row = answer.outcome == RedirectOutcome::TimedOut ? row + 1 : 0;
            if (!answer.error.empty())
                lastError[host] = answer.error;
            if (row >= std::max(1, settings.timeoutsToGiveUp))
                givenUpHosts.insert(host);
            curl_multi_remove_handle(multi.get(), (*it)->easy);
            running.erase(it);
        }
        startWaiting();
        if (running.empty())
            break;
        curl_multi_poll(multi.get(), nullptr, 0, cancelled ? kPollCancellableMs : kPollMs, nullptr);
    }
    return answers;
}

} // namespace gleaner
