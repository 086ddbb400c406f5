#include "harvest/redirects.h"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace gleaner {

namespace {

using Clock = std::chrono::steady_clock;

// A redirector's page is small; more than this is not kept.
constexpr std::size_t kBodyLimit = 256 * 1024;
// How long one look at the sockets may keep the window from its events.
constexpr int kPollWithEventsMs = 5;
constexpr int kPollWithoutEventsMs = 100;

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

long remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return std::max<long>(1, static_cast<long>(left));
}

void configure(Transfer& t, const RedirectSettings& settings, const RequestIdentity& identity, curl_slist* connectTo,
               Clock::time_point deadline)
{
    CURL* c = t.easy;
    curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Only web addresses are requested: a page must not make the program
    // read local files or talk other protocols.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const long left = remainingMs(deadline);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(left, static_cast<long>(settings.connectTimeout.count())));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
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

RedirectAnswer answerOf(Transfer& t, CURLcode result)
{
    RedirectAnswer answer;
    if (result != CURLE_OK)
        return answer;
    answer.answered = true;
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
                                         const std::function<void()>& processEvents)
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
    if (!multi)
        return answers;
    const RedirectSettings& settings = redirectSettings();
    const Clock::time_point deadline = Clock::now() + settings.totalTimeout;
    std::unique_ptr<curl_slist, SlistDeleter> connectTo;
    for (const std::string& entry : settings.connectTo)
        connectTo.reset(curl_slist_append(connectTo.release(), entry.c_str()));

    std::vector<std::unique_ptr<Transfer>> running;
    const std::size_t parallel = static_cast<std::size_t>(std::max(1, settings.parallel));
    auto startWaiting = [&] {
        while (running.size() < parallel && !waiting.empty()) {
            auto t = std::make_unique<Transfer>();
            t->index = waiting.front();
            waiting.pop_front();
            if (!t->easy)
                continue;
            t->url = links[t->index];
            configure(*t, settings, identity, connectTo.get(), deadline);
            if (curl_multi_add_handle(multi.get(), t->easy) == CURLM_OK)
                running.push_back(std::move(t));
        }
    };

    startWaiting();
    while (!running.empty()) {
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
            answers[(*it)->index] = answerOf(**it, result);
            curl_multi_remove_handle(multi.get(), (*it)->easy);
            running.erase(it);
        }
        startWaiting();
        if (running.empty())
            break;
        curl_multi_poll(multi.get(), nullptr, 0, processEvents ? kPollWithEventsMs : kPollWithoutEventsMs, nullptr);
        if (processEvents)
            processEvents();
    }
    return answers;
}

} // namespace gleaner
