// A page's redirect links asked together: answers in page order whatever
// order they arrive in, a bounded number at once, time limits for each link,
// a host given up after time-outs in a row, the browser's identity on every
// request, and window events handled while waiting.

#include "common/fixture_server.h"

#include "harvest/redirects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace gleaner;
using Clock = std::chrono::steady_clock;

namespace {

class RedirectBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = redirectSettings();
        // /r?n=N&ms=M answers 302 to target N after M milliseconds.
        server.handle("/r", [this](const httplib::Request& req, httplib::Response& res) {
            const int now = ++inFlight;
            for (int seen = maxInFlight; now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
            }
            waitUpTo(std::chrono::milliseconds(std::atoi(req.get_param_value("ms").c_str())));
            --inFlight;
            res.status = 302;
            res.set_header("Location", "http://target" + req.get_param_value("n") + ".example/");
        });
        server.handle("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        server.handle("/who", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", req.get_header_value("User-Agent") + "|" + req.get_header_value("Cookie"));
        });
        port = server.start();
    }
    void TearDown() override
    {
        release();
        server.stop();
        redirectSettings() = saved;
    }

    // Sleeps, but comes back at once when the test is over.
    void waitUpTo(std::chrono::milliseconds ms)
    {
        std::unique_lock lock(mutex);
        released.wait_for(lock, ms, [this] { return done; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        released.notify_all();
    }

    Text link(int n, int ms) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/r?n=" + std::to_string(n) + "&ms=" + std::to_string(ms);
    }

    gleaner::testing::FixtureServer server;
    int port = 0;
    RedirectSettings saved;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
};

TEST_F(RedirectBatchTest, AnswersComeBackInPageOrderWhateverOrderTheyArriveIn)
{
    // Earlier links answer later.
    std::vector<Text> links;
    for (int n = 0; n < 6; ++n)
        links.push_back(link(n, 300 - 50 * n));
    links.insert(links.begin() + 2, "");                                        // no link in the heading
    links.insert(links.begin() + 4, "/relative");                               // not an address
    links.push_back("http://127.0.0.1:" + std::to_string(port) + "/none");      // no Location

    const std::vector<RedirectAnswer> answers = askRedirects(links);
    ASSERT_EQ(answers.size(), links.size());
    const std::vector<Text> expected = {"http://target0.example/", "http://target1.example/", "",
                                        "http://target2.example/", "", "http://target3.example/",
                                        "http://target4.example/", "http://target5.example/", ""};
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].location, expected[i]) << i;
    EXPECT_EQ(answers[2].outcome, RedirectOutcome::NotAsked);
    EXPECT_EQ(answers[4].outcome, RedirectOutcome::NotAsked);
    EXPECT_EQ(answers[8].outcome, RedirectOutcome::Answered);
    EXPECT_EQ(answers[8].status, 200);
    EXPECT_EQ(server.requests().size(), 7u); // neither the empty link nor the relative one was asked for
}

TEST_F(RedirectBatchTest, AsksAtMostTheSetNumberAtOnce)
{
    redirectSettings().parallel = 3;
    std::vector<Text> links;
    for (int n = 0; n < 9; ++n)
        links.push_back(link(n, 150));
    const std::vector<RedirectAnswer> answers = askRedirects(links);
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(answers[n].location, "http://target" + std::to_string(n) + ".example/");
    EXPECT_EQ(maxInFlight.load(), 3);
}

TEST_F(RedirectBatchTest, EachLinkHasItsOwnTimeLimit)
{
    // Four rounds of four, 400 ms each, under a limit of one second: the
    // links waiting their turn would have had nothing left of a limit
    // counted for the whole page.
    redirectSettings().totalTimeout = std::chrono::milliseconds(1000);
    redirectSettings().parallel = 4;
    std::vector<Text> links;
    for (int n = 0; n < 16; ++n)
        links.push_back(link(n, 400));
    const std::vector<RedirectAnswer> answers = askRedirects(links);
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(answers[n].location, "http://target" + std::to_string(n) + ".example/") << n;
}

TEST_F(RedirectBatchTest, AHostThatTimesOutEightTimesInARowIsGivenUpForThePage)
{
    redirectSettings().totalTimeout = std::chrono::milliseconds(300);
    redirectSettings().parallel = 2;
    redirectSettings().connectTo = {"dead.example:80:127.0.0.1:" + std::to_string(port),
                                    "live.example:80:127.0.0.1:" + std::to_string(port)};
    // Twenty links to a redirector that never answers in time, and between
    // them links to another host that answers at once.
    std::vector<Text> links;
    for (int n = 0; n < 20; ++n) {
        links.push_back("http://dead.example/r?n=" + std::to_string(n) + "&ms=1000");
        if (n % 4 == 0)
            links.push_back("http://live.example/r?n=" + std::to_string(100 + n) + "&ms=0");
    }
    const std::vector<RedirectAnswer> answers = askRedirects(links);
    int timedOut = 0, givenUp = 0;
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (links[i].find("live") != std::string::npos) {
            EXPECT_EQ(answers[i].outcome, RedirectOutcome::Answered) << i;
            continue;
        }
        EXPECT_TRUE(answers[i].needed());
        EXPECT_EQ(answers[i].location, "");
        timedOut += answers[i].outcome == RedirectOutcome::TimedOut;
        givenUp += answers[i].outcome == RedirectOutcome::GivenUp;
        // Once given up, the host is asked no more.
        if (givenUp > 0) {
            EXPECT_EQ(answers[i].outcome, RedirectOutcome::GivenUp) << i;
        }
    }
    // The eighth time-out gives the host up; the one other request under way
    // by then may still time out as well.
    EXPECT_GE(timedOut, 8);
    EXPECT_LE(timedOut, 9);
    EXPECT_EQ(givenUp, 20 - timedOut);
    // The server sees no more than were asked (a request that times out
    // before it is read is not seen at all).
    int deadAsked = 0;
    for (const std::string& r : server.requests())
        deadAsked += r.rfind("dead.example", 0) == 0;
    EXPECT_LE(deadAsked, timedOut);
}

TEST_F(RedirectBatchTest, AnAnswerInBetweenStartsTheCountAgain)
{
    // One at a time, three time-outs in a row give the host up: two, an
    // answer, three more, and the last two are not asked.
    redirectSettings().totalTimeout = std::chrono::milliseconds(400);
    redirectSettings().parallel = 1;
    redirectSettings().timeoutsToGiveUp = 3;
    const std::vector<int> answerMs = {2000, 2000, 0, 2000, 2000, 2000, 2000, 2000};
    std::vector<Text> links;
    for (std::size_t n = 0; n < answerMs.size(); ++n)
        links.push_back(link(static_cast<int>(n), answerMs[n]));
    const std::vector<RedirectAnswer> answers = askRedirects(links);
    using O = RedirectOutcome;
    const std::vector<O> expected = {O::TimedOut, O::TimedOut, O::Answered, O::TimedOut,
                                     O::TimedOut, O::TimedOut, O::GivenUp,  O::GivenUp};
    for (std::size_t n = 0; n < answers.size(); ++n)
        EXPECT_EQ(answers[n].outcome, expected[n]) << n;
}

TEST_F(RedirectBatchTest, ACancelGivesUpTheRequestsUnderWayAndThoseWaiting)
{
    redirectSettings().parallel = 1;
    std::atomic<bool> cancelled{false};
    // Set once the first request is under way; the server would answer
    // them all, much later.
    std::thread canceller([&] {
        while (inFlight == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancelled = true;
    });
    const std::vector<RedirectAnswer> answers = askRedirects({link(1, 60000), link(2, 60000)}, {}, &cancelled);
    canceller.join();
    ASSERT_EQ(answers.size(), 2u);
    for (const RedirectAnswer& answer : answers) {
        EXPECT_EQ(answer.outcome, RedirectOutcome::Failed);
        EXPECT_TRUE(answer.location.empty()) << answer.location;
    }
}

TEST_F(RedirectBatchTest, AsksWithTheBrowsersUserAgentAndItsCookiesForThatHost)
{
    redirectSettings().connectTo = {"www.baidu.com:80:127.0.0.1:" + std::to_string(port),
                                    "www.sogou.com:80:127.0.0.1:" + std::to_string(port)};
    RequestIdentity identity;
    identity.userAgent = "Mozilla/5.0 TestBrowser";
    identity.cookies = {".baidu.com\tTRUE\t/\tFALSE\t0\tBAIDUID\tabc",
                        "www.sogou.com\tFALSE\t/\tFALSE\t0\tSUID\txyz",
                        "www.baidu.com\tFALSE\t/\tTRUE\t0\tSECURE\tno"};
    const std::vector<RedirectAnswer> answers =
        askRedirects({"http://www.baidu.com/who", "http://www.sogou.com/who"}, identity);
    EXPECT_EQ(answers[0].location, "Mozilla/5.0 TestBrowser|BAIDUID=abc");
    EXPECT_EQ(answers[1].location, "Mozilla/5.0 TestBrowser|SUID=xyz");
}

} // namespace

namespace {

TEST(ProxyAddressTest, AddressesWithAndWithoutALogin)
{
    const struct {
        const char* text;
        bool valid;
        const char* user;
        const char* password;
        const char* withoutLogin;
        const char* shown;
    } cases[] = {
        {"http://127.0.0.1:8080", true, "", "", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"socks5://proxy.example:1080", true, "", "", "socks5://proxy.example:1080", "socks5://proxy.example:1080"},
        {"http://user:pass@host:3128", true, "user", "pass", "http://host:3128", "http://user:***@host:3128"},
        {"socks5://user:pass@10.0.0.1:1080", true, "user", "pass", "socks5://10.0.0.1:1080",
         "socks5://user:***@10.0.0.1:1080"},
        // Escaped and bare '@' and ':' in the password; the host is after the last '@'.
        {"http://me:p%40ss%3Aw%25rd@host:1", true, "me", "p@ss:w%rd", "http://host:1", "http://me:***@host:1"},
        {"http://me:p@ss:x@host:1", true, "me", "p@ss:x", "http://host:1", "http://me:***@host:1"},
        {"http://me@host:1", true, "me", "", "http://host:1", "http://me:***@host:1"},
        {"http://a%40b:x@host:1", true, "a@b", "x", "http://host:1", "http://a%40b:***@host:1"},
        {"http://:pass@host:1", false, "", "", "", "http://***@host:1"},
        {"http://me:pa ss@host:1", false, "", "", "", "http://***@host:1"},
        {"http://me:p%4@host:1", false, "", "", "", "http://***@host:1"},
        {"http://me:pass@host", false, "", "", "", "http://***@host"},
        {"ftp://me:pass@host:21", false, "", "", "", "ftp://***@host:21"},
        {"http://me:pass@host:0", false, "", "", "", "http://***@host:0"},
        {"http://host:65536", false, "", "", "", "http://host:65536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ProxyAddress> proxy = parseProxyAddress(c.text);
        EXPECT_EQ(proxy.has_value(), c.valid);
        EXPECT_EQ(isProxyAddress(c.text), c.valid);
        EXPECT_EQ(shownProxy(c.text), c.shown);
        if (!proxy)
            continue;
        EXPECT_EQ(proxy->user, c.user);
        EXPECT_EQ(proxy->password, c.password);
        EXPECT_EQ(proxy->withoutLogin(), c.withoutLogin);
    }
}

// The resolver through a proxy that asks for a login: it logs in with the
// address's user and password, escapes decoded; a wrong one is refused.
TEST(ProxyLoginTest, TheResolverLogsInToTheProxy)
{
    gleaner::testing::FixtureServer proxy;
    std::mutex mutex;
    std::vector<std::string> logins;
    proxy.handle("(.*)", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string login = req.get_header_value("Proxy-Authorization");
        {
            std::lock_guard lock(mutex);
            logins.push_back(login);
        }
        // "gleaner:p@ss:w%rd"
        if (login != "Basic Z2xlYW5lcjpwQHNzOnclcmQ=") {
            res.status = 407;
            res.set_header("Proxy-Authenticate", "Basic realm=\"test\"");
            return;
        }
        res.status = 302;
        res.set_header("Location", "http://target.example/" + gleaner::testing::FixtureServer::describe(req));
    });
    const int port = proxy.start();
    const RedirectSettings saved = redirectSettings();
    const std::string at = "@127.0.0.1:" + std::to_string(port);
    const struct {
        std::string proxy;
        const char* location;
        long status;
    } cases[] = {
        {"http://gleaner:p%40ss%3Aw%25rd" + at, "http://target.example/redirector.example/link?u=1", 302},
        {"http://gleaner:p@ss:w%25rd" + at, "http://target.example/redirector.example/link?u=1", 302},
        {"http://gleaner:wrong" + at, "", 407},
        {"http://127.0.0.1:" + std::to_string(port), "", 407},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        redirectSettings().proxy = c.proxy;
        const std::vector<RedirectAnswer> answers = askRedirects({"http://redirector.example/link?u=1"});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].answered());
        EXPECT_EQ(answers[0].status, c.status);
        EXPECT_EQ(answers[0].location, c.location);
    }
    redirectSettings() = saved;
    std::lock_guard lock(mutex);
    EXPECT_EQ(logins.size(), 4u);
}

} // namespace
