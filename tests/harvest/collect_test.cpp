/*
 * Checks the harvesting step that reads a page's HTML from a window object, takes result links
 * from its headings and, when the window's today's-pages option is on, from per-engine rules, then
 * writes them to the window's list, count label, records and status line. Each run goes through
 * collect() or collectToEnd() with a HarvestState and a FakeWindow; tests set state fields such as
 * searchEngine, linkFilter, runHooks and pageOrigin, and window flags such as domainOnlyBox,
 * deduplicateBox and todaysPages, before the call. Local HTTP servers answer the redirector
 * requests. Process-wide settings from regexLimits() and redirectSettings() are saved and put back
 * around each change. Helper functions such as domainOf, notAWebAddress, headingTitle,
 * absoluteLink and decodeEntities are checked over tables of cases.
 */
#include "common/dead_port.h"
#include "common/fake_window.h"
#include "common/fixture_server.h"
#include "common/today_pages.h"

#include "harvest/collect.h"
#include "harvest/exportformats.h"
#include "harvest/linkresolution.h"
#include "search/enginerules.h"
#include "search/autoharvest.h"
#include "search/runhooks.h"
#include "support/literals.h"
#include "support/regexobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <chrono>
#include <thread>

using namespace gleaner;
using gleaner::testing::FakeWindow;
using gleaner::testing::collectToEnd;

namespace {

// Pastes href into the attribute as it is, so a quote inside it closes the attribute early:
// heading("\"") gives href="" followed by a stray quote, which is a heading with an empty link.
std::string heading(const std::string& href) { return "<h3 class=\"t\"><a href=\"" + href + "\">t</a></h3>"; }

// Each test gets a fresh HarvestState and window. The window's list, records and status carry over
// between collect calls within one test unless the test clears them.
class CollectTest : public ::testing::Test {
protected:
    CollectTest()
    {
        // searchEngine is assigned after initHarvestState, so the value set here is the one the
        // tests start with.
        initHarvestState(state);
        state.searchEngine = 1; // links pass unchanged
    }
    // Replaces only the window's html before the run. The returned vector is the window's whole
    // list, including anything earlier calls appended, not only this page's links.
    std::vector<Text> collect(const std::string& html)
    {
        // collectToEnd reads the page from window.html, so this must be set before the call.
        window.html = html;
        collectToEnd(state, window);
        return window.list;
    }
    HarvestState state;
    FakeWindow window;
};

// The expected list shows how headings are read. A heading whose anchor follows a line feed adds
// nothing. In the capitalised heading, the relative "x" is not listed and caps.com is. Only the
// first of two links in one heading is taken. A heading without an anchor adds nothing. "&amp;" in
// an href is decoded to "&".
TEST_F(CollectTest, FindsTheFirstLinkOfEveryHeading)
{
    const std::string page = "<html><H3><A HREF=\"x\">caps</A> <a href=\"http://caps.com/\">c</a></H3>"
                             "<h3>\n<a href=\"http://linefeed.com/\">lf</a></h3>" +
                             heading("http://one.com/") + heading("http://two.com/") + "\n" +
                             "<h3><a href=\"http://first.com/\">1</a><a href=\"http://second.com/\">2</a></h3>"
                             "<h3 class=\"t\">no link</h3>"
                             "<h3><a href=\"http://a.com/?x=1&amp;y=2\">amp</a></h3></html>";
    EXPECT_EQ(collect(page), (std::vector<Text>{"http://caps.com/", "http://one.com/", "http://two.com/",
                                                "http://first.com/", "http://a.com/?x=1&y=2"}));
    // The label holds the number of links appended from this page, as text.
    EXPECT_EQ(window.countLabel, "5");
}

// The engine's own host is matched whatever its case, and also on a subdomain. Paths and
// protocol-relative "//" links are dropped as well. Since nothing is appended, the label keeps the
// window's starting "-".
TEST_F(CollectTest, DropsEngineAndRelativeLinksWithoutTouchingTheLabel)
{
    collect(heading("http://www.SoSo.com/q?w=x") + heading("/relative") + heading("//cdn.example/x") +
            heading("http://news.soso.COM/a"));
    EXPECT_TRUE(window.list.empty());
    EXPECT_EQ(window.countLabel, "-");
}

TEST_F(CollectTest, PageWithoutHeadingsLeavesTheLabel)
{
    // A page without any h3 does not write the label at all.
    collect("<html><h2>none</h2></html>");
    EXPECT_EQ(window.countLabel, "-");
    // A heading whose link comes out empty still counts as a heading, so the label is written with
    // a count of zero.
    collect(heading("\"")); // a heading whose link is empty refreshes it
    EXPECT_EQ(window.countLabel, "0");
}

TEST(DomainOf, CutsFromTheTenthByte)
{
    struct Case {
        std::string link, expected;
    };
    for (const Case& c : {Case{"http://ab.com/path/x", "http://ab.com"}, Case{"http://a/b/c", "http://a/b"},
                          Case{"http://a/b", "http://a/b"}, Case{"https://a/b", "https://a"},
                          Case{"https://www.x.cn/", "https://www.x.cn"}, Case{"www.example.com/x", "www.example.com"},
                          Case{"ab.cn/x/yz", "ab.cn/x/yz"}, Case{"ab.cn/xyzw/q", "ab.cn/xyzw"},
                          Case{"http://ab", "http://ab"}, Case{"http://\xD6\xD0.cn/x", "http://\xD6\xD0.cn"}})
        EXPECT_EQ(domainOf(c.link), c.expected) << c.link;
}

// Leading blanks are ignored and a tab inside the scheme is ignored, so "java\tscript:" still
// matches. Schemes are matched without regard to case. Fragments, ftp and file count as not web.
// Empty links, relative paths, bare host:port and a prefix of non-ASCII bytes before ":" are not
// flagged.
TEST(NotAWebAddress, SchemesOtherThanTheWebsAndPlacesOnThePage)
{
    struct Case {
        std::string link;
        bool notWeb;
    };
    for (const Case& c : {Case{"javascript:void(0)", true}, Case{"JavaScript:go()", true},
                          Case{" \tjavascript:x", true}, Case{"java\tscript:x", true}, Case{"about:blank", true},
                          Case{"data:text/html,<b>x</b>", true}, Case{"mailto:a@b.cn", true},
                          Case{"ftp://files.example/x", true}, Case{"file:///etc/passwd", true}, Case{"#", true},
                          Case{"#top", true}, Case{"javascript:0", true}, Case{"http://a.com/", false},
                          Case{"HTTPS://a.com/", false}, Case{"www.example.com/x", false},
                          Case{"localhost:8080/x", false}, Case{"a.com:80", false}, Case{"/relative", false},
                          Case{"", false}, Case{"\xD6\xD0:x", false}})
        EXPECT_EQ(notAWebAddress(c.link), c.notWeb) << c.link;
}

// The input is the rest of an h3 tag after its name: any attributes, then ">" and the content.
// Tags become whitespace, entities are decoded with &nbsp; as a space, and runs of whitespace
// collapse to one trimmed space. Input without ">" gives an empty title, and so does a heading
// that holds only an image.
TEST(HeadingTitle, TheTextWithoutTags)
{
    struct Case {
        std::string inside, title;
    };
    for (const Case& c : {Case{" class=\"t\"><a href=\"x\">\xD6\xD0 <em>kw</em>&nbsp;&lt;1&gt;</a>", "\xD6\xD0 kw <1>"},
                          Case{">\n  <a href=\"x\">\n a\tb \n</a>\n", "a b"},
                          Case{"><a href=\"x\"><img src=\"i\"></a>", ""},
                          // A second byte is never taken for a tag's "<" or a space; a
                          // lead byte without one is a byte of its own.
                          Case{">\xD6\x20\x81\x40<b>x</b>", "\xD6 \x81\x40 x"},
                          Case{">\x81<b>x</b>", "\x81 x"},
                          Case{" class=\"t\"", ""}})
        EXPECT_EQ(headingTitle(c.inside), c.title) << c.inside;
}

// Relative links are resolved on the address of the page shown. "/path" keeps the page's scheme,
// host and port. "//host" takes the page's scheme. "link" replaces the last path segment, and "?q"
// replaces only the query. Absolute links and non-web links pass through untouched. The engine
// argument is used only when the page has no web address: it supplies the host for "/" and the
// scheme for "//". With no page address, a plain relative path is still left as it is.
TEST(AbsoluteLink, OnThePagesOwnAddress)
{
    struct Case {
        std::string page, link, expected;
    };
    const std::string engine = "http://www.sogou.com";
    for (const Case& c : {
             Case{"https://www.sogou.com:8443/web?query=kw", "/link?url=1", "https://www.sogou.com:8443/link?url=1"},
             Case{"https://m.sogou.com/web/x?q=1#f", "//cdn.example/a", "https://cdn.example/a"},
             Case{"http://www.sogou.com/web/x?q=1", "link?url=2", "http://www.sogou.com/web/link?url=2"},
             Case{"http://www.sogou.com/web?q=1", "?page=2", "http://www.sogou.com/web?page=2"},
             Case{"http://www.sogou.com", "link?url=3", "http://www.sogou.com/link?url=3"},
             Case{"http://www.sogou.com", "?p=2", "http://www.sogou.com/?p=2"},
             Case{"https://x.example/a", "http://other.example/", "http://other.example/"},
             Case{"https://x.example/a", "javascript:void(0)", "javascript:void(0)"},
             Case{"https://x.example/a", "#top", "#top"},
             // No web address shown: the engine's host, as before.
             Case{"", "/link?url=4", "http://www.sogou.com/link?url=4"},
             Case{"about:blank", "//cdn.example/b", "http://cdn.example/b"},
             Case{"", "link?url=5", "link?url=5"}})
        EXPECT_EQ(absoluteLink(c.page, engine, c.link), c.expected) << c.page << " + " << c.link;
}

// A heading with a non-web link is not listed under either pass. The loop runs once with the
// today's-pages option off and once with it on.
TEST_F(CollectTest, LinksThatAreNoWebAddressAreNeverListed)
{
    const std::string page = heading("javascript:void(0)") + heading("about:blank") + heading("#") +
                             heading("data:text/html,x") + heading("http://kept.example/") +
                             heading("mailto:a@b.cn") + heading("www.kept.example/x");
    for (const bool today : {false, true}) {
        // The list is cleared on each pass, so the second comparison sees only that pass's links.
        window.list.clear();
        window.todaysPages = today;
        collect(page);
        EXPECT_EQ(window.list, (std::vector<Text>{"http://kept.example/", "www.kept.example/x"})) << today;
    }
}

// A heading the page never closes, followed by a long stretch on the same
// line: past the step bound of one attempt it is skipped, what follows it is
// still found, and the status line says so.
TEST_F(CollectTest, StrayHeadingsPastTheStepBoundAreSkippedAndSaidSo)
{
    // Each case gives how many stray headings to insert, the list expected after them, and the
    // status text expected in code page 936.
    struct Case {
        int strays;
        std::vector<Text> expected;
        std::string note;
    };
    // regexLimits() is shared by the whole process, so it is copied here and restored at the end.
    // Only EXPECT checks run in between, so the restore is always reached.
    const RegexLimits saved = regexLimits();
    // A fixed budget of 1000 steps, with nothing added per byte of input, so every 2000-byte stray
    // heading exceeds its attempt.
    regexLimits().baseSteps = 1000;
    regexLimits().stepsPerByte = 0;
    // With one stray, the links after it are still found and the note counts one skipped heading.
    // With 17 strays, the search stops after the first link and the note says the rest of the page
    // was not read.
    for (const Case& c : {Case{1, {"http://before.com/", "http://a.com/", "http://b.com/"},
                               "标题搜索跳过了 1 处超出步数上限的标题"},
                          // Too many: the search stops there, and says the rest was not read.
                          Case{17, {"http://before.com/"}, "标题搜索超出步数上限,页面后部未读"}}) {
        std::string page = heading("http://before.com/");
        for (int i = 0; i < c.strays; ++i)
            page += "<h3 class=\"stray\">" + std::string(2000, 'x');
        window.list.clear();
        collect(page + heading("http://a.com/") + heading("http://b.com/"));
        EXPECT_EQ(window.list, c.expected) << c.strays;
        EXPECT_EQ(window.statusText, literals::cp936(c.note));
    }
    regexLimits() = saved;
}

TEST_F(CollectTest, DomainOnlyAndDeduplicate)
{
    window.domainOnlyBox = true;
    window.deduplicateBox = true;
    collect(heading("http://a.com/1") + heading("http://a.com/2") + heading("http://b.com/"));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://a.com", "http://b.com"}));
    EXPECT_EQ(window.countLabel, "2");
}

// Links are added to the seen set only while de-duplication is on. The first call learns a. The
// second call, with the box off, appends b, a, a and learns nothing. The third call appends b,
// which is new, and drops both copies of a, which is known. That gives five entries and two seen
// links.
TEST_F(CollectTest, DeduplicateOnOffOn)
{
    const std::string page = heading("http://a.com/") + heading("http://a.com/");
    window.deduplicateBox = true;
    collect(page);                    // a once, learnt
    window.deduplicateBox = false;
    collect(heading("http://b.com/") + page); // appended as they come, not learnt
    window.deduplicateBox = true;
    collect(heading("http://b.com/") + page); // b is new to the set, a is not
    EXPECT_EQ(window.list, (std::vector<Text>{"http://a.com/", "http://b.com/", "http://a.com/", "http://a.com/",
                                              "http://b.com/"}));
    EXPECT_EQ(state.seenLinks->size(), 2u);
}

TEST_F(CollectTest, CheckBoxesAreReadAtEveryLink)
{
    // Turns domain-only on right after the first link is appended. The second link then comes out
    // cut, which shows the box is read again for each link and not once per page.
    window.afterAppend = [this] {
        if (window.list.size() == 1)
            window.domainOnlyBox = true;
    };
    collect(heading("http://a.com/1") + heading("http://b.com/2"));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://a.com/1", "http://b.com"}));
}

// Engine 4 takes the value of q from a "/url?" wrapper, stops it at the decoded "&", and turns its
// percent escapes into code page 936 bytes. A link that is not wrapped keeps its escapes, as "%41"
// shows.
TEST_F(CollectTest, GoogleWrappersAreUnwrapped)
{
    state.searchEngine = 4;
    collect(heading("/url?q=http://t.com/%E4%B8%AD&amp;sa=U&amp;ved=2") + heading("http://plain.com/%41"));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://t.com/\xD6\xD0", "http://plain.com/%41"}));
}

// Engine 0 fetches each web link on the redirector and lists the Location it answers with, in the
// order the links appear on the page. The answer for "none" has no Location, so that link is
// dropped and counted as one failure. The javascript link and "/s?wd=x" are never requested, which
// leaves four requests in all.
TEST_F(CollectTest, BaiduLinksGoThroughTheRedirectorInPageOrder)
{
    gleaner::testing::FixtureServer redirector;
    redirector.handle("/link", [](const httplib::Request& req, httplib::Response& res) {
        const std::string n = req.get_param_value("url");
        if (n == "none")
            return; // no Location: the link is dropped
        res.status = 302;
        res.set_header("Location", "http://target" + n + ".example/%E4%B8%AD");
    });
    // start() returns the port the server listens on, and the link base is built from it.
    const int port = redirector.start();
    state.searchEngine = 0;
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/link?url=";
    // Links that are no web address are not asked for, so they have not failed.
    collect(heading(base + "3") + heading(base + "none") + heading("javascript:void(0)") + heading("/s?wd=x") +
            heading(base + "1") + heading(base + "2"));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://target3.example/\xD6\xD0", "http://target1.example/\xD6\xD0",
                                              "http://target2.example/\xD6\xD0"}));
    EXPECT_EQ(redirector.requests().size(), 4u);
    EXPECT_EQ(window.statusText, literals::cp936("1 个链接解析失败"));
}

// A redirector that cannot be reached: the status line names the host and
// what curl was told, after the count; the links are still counted, and the
// page's reachable links still land.
TEST_F(CollectTest, UnresolvedLinksSayWhy)
{
    // The handler answers "slow" only after a second, longer than the 300 ms total timeout set
    // below, so that request times out.
    gleaner::testing::FixtureServer redirector;
    redirector.handle("/link", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("url") == "slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        res.status = 302;
        res.set_header("Location", "http://target" + req.get_param_value("url") + ".example/");
    });
    const int live = redirector.start();
    // A local port with no listener, so requests to it fail to connect.
    const int dead = gleaner::testing::deadPort();
    const std::string liveHost = "127.0.0.1:" + std::to_string(live);
    const std::string deadHost = "127.0.0.1:" + std::to_string(dead);
    // Saved and restored as a whole, since redirectSettings() is shared by every later test.
    const RedirectSettings saved = redirectSettings();
    redirectSettings().totalTimeout = std::chrono::milliseconds(300);
    state.searchEngine = 0;
    const struct {
        std::vector<std::string> links;
        std::string status;
        std::size_t listed;
    } cases[] = {
        {{"http://" + deadHost + "/link?url=1", "http://" + liveHost + "/link?url=2"},
         "1 个链接解析失败 (" + deadHost + ": Couldn't connect to server)", 1},
        {{"http://" + liveHost + "/link?url=slow", "http://" + deadHost + "/link?url=2",
          "http://" + deadHost + "/link?url=3"},
         "3 个链接解析失败 (" + liveHost + ": Timeout was reached)", 0},
        {{"http://" + liveHost + "/link?url=4"}, "", 1},
    };
    // Each case clears the list and the status first, so the expected size and text count only
    // this page. An empty expected status means nothing was written to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        std::string page;
        for (const std::string& link : c.links)
            page += heading(link);
        window.list.clear();
        window.statusText.clear();
        collect(page);
        EXPECT_EQ(window.list.size(), c.listed);
        EXPECT_EQ(window.statusText, literals::cp936(c.status));
    }
    redirectSettings() = saved;
}

// Every request sleeps for a second against a 300 ms timeout, so all twenty links time out.
TEST_F(CollectTest, ADeadRedirectorIsAskedEightTimesAPage)
{
    gleaner::testing::FixtureServer redirector;
    redirector.handle("/link", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        res.status = 302;
        res.set_header("Location", "http://late.example/");
    });
    const int port = redirector.start();
    const RedirectSettings saved = redirectSettings();
    redirectSettings().totalTimeout = std::chrono::milliseconds(300);
    state.searchEngine = 0;
    std::string page;
    for (int r = 0; r < 20; ++r)
        page += heading("http://127.0.0.1:" + std::to_string(port) + "/link?url=" + std::to_string(r));
    collect(page);
    // Restored before the checks, so an early return from a failed check cannot leave the short
    // timeout in place.
    redirectSettings() = saved;
    EXPECT_TRUE(window.list.empty());
    // Every link is counted, but after eight time-outs in a row the rest are
    // not asked: at most the eight and those under way by then. The count
    // reads as it always did, then why.
    EXPECT_EQ(window.statusText, literals::cp936("20 个链接解析失败 (127.0.0.1:" + std::to_string(port) +
                                                 ": Timeout was reached)"));
    // The bound allows for the eight time-outs plus requests already in flight when the run gives
    // up, while staying below the twenty links on the page.
    EXPECT_LT(redirector.requests().size(), 16u);
}

// The redirector echoes the User-Agent and Cookie headers into the Location it returns, so each
// listed link shows what the request carried.
TEST_F(CollectTest, BaiduRequestsCarryTheBrowsersIdentityAndLetEventsThrough)
{
    gleaner::testing::FixtureServer redirector;
    redirector.handle("/link", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.status = 302;
        res.set_header("Location", "http://" + req.get_header_value("User-Agent") + ".example/" +
                                       req.get_header_value("Cookie"));
    });
    const int port = redirector.start();
    state.searchEngine = 0;
    window.identity.userAgent = "agent";
    // A cookie in the tab-separated cookie-file layout (domain, subdomain flag, path, secure flag,
    // expiry, name, value). It goes out as the header "BAIDUID=q".
    window.identity.cookies = {"127.0.0.1\tFALSE\t/\tFALSE\t0\tBAIDUID\tq"};
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/link?url=";
    collect(heading(base + "1") + heading(base + "2"));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://agent.example/BAIDUID=q", "http://agent.example/BAIDUID=q"}));
    // The answers are awaited away from the event loop, which goes on.
    EXPECT_EQ(window.backgroundJobs, 1);
    EXPECT_EQ(window.statusText, "");
}

// The page holds the captcha text, so the run waits in 2000 ms steps. onWait swaps in a real page
// on the second wait, and the run then harvests it.
TEST_F(CollectTest, WaitsOutACaptchaAndTellsOnce)
{
    const Text captcha = literals::cp936("<html>请输入以下验证码</html>");
    int looks = 0;
    window.onWait = [&](std::int32_t ms) {
        if (ms == 2000 && ++looks == 2)
            window.html = heading("http://after.com/");
    };
    window.html = captcha;
    collectToEnd(state, window);
    EXPECT_EQ(window.waits, (std::vector<std::int32_t>{2000, 2000}));
    ASSERT_EQ(window.messages.size(), 1u);
    // The message is sent as a notice, not an error.
    EXPECT_EQ(window.messages[0].text, literals::cp936("貌似要验证码,输入验证码后将继续."));
    EXPECT_FALSE(window.messages[0].error);
    // captchaPrompts counts the waits on a captcha page over the life of the state, not per page.
    EXPECT_EQ(state.captchaPrompts, 2);
    EXPECT_EQ(window.list, (std::vector<Text>{"http://after.com/"}));

    // A later captcha page without a reset: no message, the wait still happens.
    looks = 0;
    window.html = captcha;
    collectToEnd(state, window);
    EXPECT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.waits.size(), 4u);
}

namespace today = gleaner::testing::today;

// Collect with the rules for today's pages switched on, over a local
// redirector that stands for the engines' hosts.
class TodaysCollectTest : public CollectTest {
protected:
    TodaysCollectTest()
    {
        forgetEngineRules(); // the shipped rules, whatever a user copy says
        // Copied before connectTo is changed, so the destructor can restore the settings each test
        // started with.
        saved = redirectSettings();
        window.todaysPages = true;
        redirector.handle("/link", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string n = req.get_param_value("url");
            // rfind with a start position of 0 checks whether the value begins with "meta". Such
            // keys are answered with status 200 and an HTML body that holds a meta refresh and a
            // script, with no Location header.
            if (n.rfind("meta", 0) == 0) {
                res.set_content("<html><head><meta http-equiv=\"refresh\" content=\"0;URL='https://" + n +
                                    ".example/'\"></head><script>window.location.replace(\"https://" + n +
                                    ".example/\")</script></html>",
                                "text/html");
                return;
            }
            res.status = 302;
            res.set_header("Location", "http://" + n + ".example/%E4%B8%AD");
        });
        port = redirector.start();
        // Each entry reads host:port:address:port, so the names resolve to the local server
        // without any DNS lookup.
        redirectSettings().connectTo = {"www.baidu.com:80:127.0.0.1:" + std::to_string(port),
                                        "www.sogou.com:80:127.0.0.1:" + std::to_string(port)};
    }
    // Stops the server and puts back the shared settings once the test body has finished.
    ~TodaysCollectTest() override
    {
        redirector.stop();
        redirectSettings() = saved;
    }

    gleaner::testing::FixtureServer redirector;
    int port = 0;
    RedirectSettings saved;
};

// Results with an odd r carry a "mu" value, and the expected list shows that value taken directly,
// while even results go through the redirector. The count of four includes both kinds.
TEST_F(TodaysCollectTest, BaiduContainersGiveTheirAddressInPageOrder)
{
    state.searchEngine = 0;
    const std::string html = today::page(today::kBaidu, 0, 4, [](int r) {
        return today::Result{"http://www.baidu.com/link?url=b" + std::to_string(r),
                             r % 2 ? "https://mu" + std::to_string(r) + ".example/" : ""};
    }, "/s?wd=kw&amp;pn=10");
    collect(literals::cp936(html));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://b0.example/\xD6\xD0", "https://mu1.example/",
                                              "http://b2.example/\xD6\xD0", "https://mu3.example/"}));
    EXPECT_EQ(window.countLabel, "4");
    // The promoted entry's one-line heading is an ad by the rules: the
    // headings pass leaves it out, and the rules ask only the results
    // without "mu".
    EXPECT_EQ(redirector.requests().size(), 2u);
    EXPECT_EQ(window.statusText, "");

    // With the option off the headings pass is as documented: the promoted
    // heading is asked for, and the redirector does not know it.
    window.todaysPages = false;
    window.list.clear();
    collect(literals::cp936(html));
    EXPECT_TRUE(window.list.empty());
    EXPECT_EQ(redirector.requests().size(), 3u);
    EXPECT_EQ(window.statusText, literals::cp936("1 个链接解析失败"));
}

// Each result's heading is visible to both the headings pass and the rules. Every link is listed
// once and requested once, three requests rather than six.
TEST_F(TodaysCollectTest, APageBothPassesUnderstandGivesEachLinkOnce)
{
    state.searchEngine = 0;
    std::string html = "<html><body><div id=\"content_left\">";
    for (int r = 0; r < 3; ++r)
        html += "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=o" +
                std::to_string(r) + "\">t</a></h3></div>";
    collect(html + "</div></body></html>");
    EXPECT_EQ(window.list, (std::vector<Text>{"http://o0.example/\xD6\xD0", "http://o1.example/\xD6\xD0",
                                              "http://o2.example/\xD6\xD0"}));
    EXPECT_EQ(redirector.requests().size(), 3u);
}

// The relative links resolve on the engine's host, since the window shows no address. The "meta1"
// target is read from the redirector's HTML body, and that target keeps its https scheme.
TEST_F(TodaysCollectTest, SougouRelativeLinksThroughARedirectorPage)
{
    state.searchEngine = 3;
    const std::string html = today::page(today::kSougou, 0, 2, [](int r) {
        return today::Result{"/link?url=" + std::string(r ? "meta" : "plain") + std::to_string(r), ""};
    }, "");
    collect(literals::cp936(html));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://plain0.example/\xD6\xD0", "https://meta1.example/"}));
    // The links are asked together, so they may arrive in either order.
    std::vector<std::string> asked = redirector.requests();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"www.sogou.com/link?url=meta1", "www.sogou.com/link?url=plain0"}));
}

// A Bing click wrapper and a Google "/url?" wrapper are both decoded in place, so the redirector
// receives no request. The wrapped "%3Fx%3D1" comes out as "?x=1".
TEST_F(TodaysCollectTest, BingAndGoogleLinksAreDecodedWithoutRequests)
{
    state.searchEngine = 1;
    collect(literals::cp936(today::page(today::kBing, 0, 2, [](int r) {
        const std::string a = "https://bing" + std::to_string(r) + ".example/";
        return today::Result{r ? today::bingClick(a) : a, ""};
    }, "")));
    state.searchEngine = 4;
    collect(literals::cp936(today::page(today::kGoogle, 0, 2, [](int r) {
        return today::Result{r ? "/url?q=http://g1.example/%3Fx%3D1&amp;sa=U" : "https://g0.example/", ""};
    }, "")));
    EXPECT_EQ(window.list, (std::vector<Text>{"https://bing0.example/", "https://bing1.example/", "https://g0.example/",
                                              "http://g1.example/?x=1"}));
    EXPECT_TRUE(redirector.requests().empty());
}

// The fixture's engine is left as Bing here. Only with the option on is a page without results
// reported in the status line.
TEST_F(TodaysCollectTest, APageWithoutResultsSaysSo)
{
    collect("<html><body><p>nothing here</p></body></html>");
    EXPECT_EQ(window.statusText, literals::cp936("本页未找到结果链接"));
    window.statusText.clear();
    window.todaysPages = false; // as documented: nothing said
    collect("<html><body><p>nothing here</p></body></html>");
    EXPECT_EQ(window.statusText, "");
}

// The absolute redirector link and the direct link come from the headings pass and are listed
// first. The relative link follows, from the rules pass. Two requests are made, one for each
// redirector link.
TEST_F(TodaysCollectTest, SougouAbsoluteRedirectorLinksAreResolvedInTheHeadingsPass)
{
    state.searchEngine = 3;
    const std::string html = today::page(today::kSougou, 0, 3, [](int r) {
        // An absolute redirector link on either scheme, and a heading that
        // links straight to the site.
        static const char* const kForms[] = {"http://www.sogou.com/link?url=abs0", "/link?url=rel1",
                                             "http://direct2.example/page"};
        return today::Result{kForms[r], ""};
    }, "");
    collect(literals::cp936(html));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://abs0.example/\xD6\xD0", "http://direct2.example/page",
                                              "http://rel1.example/\xD6\xD0"}));
    EXPECT_EQ(redirector.requests().size(), 2u);
}

// There are 80 anchors with 40 distinct targets. The list keeps each target once, in the order the
// targets first appear.
TEST_F(TodaysCollectTest, ALinkTheRulesFindTwiceIsTakenOnce)
{
    // Short links, each written twice: what was already taken must be known
    // however the list of links to take grows.
    state.searchEngine = 4;
    std::string html = "<html><body>";
    for (int round = 0; round < 2; ++round) {
        for (int r = 0; r < 40; ++r)
            html += "<a href=\"http://s" + std::to_string(r) + "/\"><h3>t</h3></a>";
    }
    collect(html + "</body></html>");
    ASSERT_EQ(window.list.size(), 40u);
    for (int r = 0; r < 40; ++r)
        EXPECT_EQ(window.list[static_cast<std::size_t>(r)], "http://s" + std::to_string(r) + "/");
}

// The page was shown on port 8080, and connectTo routes that port as well. The relative link is
// resolved on the shown address, so its request goes to 8080, not to the engine's default port.
TEST_F(TodaysCollectTest, RelativeLinksAreMadeAbsoluteOnTheShownPagesAddress)
{
    state.searchEngine = 3;
    // The page was shown from another port than the engine's usual one.
    redirectSettings().connectTo.push_back("www.sogou.com:8080:127.0.0.1:" + std::to_string(port));
    // The window reports this address as the page it shows.
    window.navigations = {"http://www.sogou.com:8080/web?query=kw"};
    collect(literals::cp936(today::page(today::kSougou, 0, 1, [](int) { return today::Result{"/link?url=p0", ""}; },
                                        "")));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://p0.example/\xD6\xD0"}));
    EXPECT_EQ(redirector.requests(), (std::vector<std::string>{"www.sogou.com/link?url=p0"}));
}

// The challenge wording sits inside a result's snippet. onWait empties the page, so any wait would
// shrink the list; the full list together with no waits and no messages shows the page was
// harvested at once.
TEST_F(TodaysCollectTest, AVerificationTextInASnippetIsHarvestedNotWaitedOn)
{
    state.searchEngine = 1;
    std::string html = today::page(today::kBing, 0, 3, [](int r) {
        return today::Result{"https://bing" + std::to_string(r) + ".example/", ""};
    }, "");
    html.insert(html.find("摘要"), "One last step: Please solve the challenge below to continue. ");
    window.onWait = [this](std::int32_t) { window.html = "<html></html>"; }; // a wait would lose the page
    collect(literals::cp936(html));
    EXPECT_TRUE(window.waits.empty());
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.list, (std::vector<Text>{"https://bing0.example/", "https://bing1.example/",
                                              "https://bing2.example/"}));
}

// Pages that libxml2's defaults, the heading search's step bound or a
// quadratic de-duplication used to cut short: every result is taken.
struct WholePageCase {
    const char* name;
    EngineIndex engine;
    bool today;
    std::function<std::string()> html;
    std::size_t results;
};
// gtest prints a parameter through this overload, which gives the case name instead of the
// struct's bytes, since the std::function member cannot be printed.
void PrintTo(const WholePageCase& c, std::ostream* os) { *os << c.name; }

std::string googleResults(int first, int end)
{
    std::string out;
    for (int r = first; r < end; ++r)
        out += "<div class=\"g\"><a href=\"https://g" + std::to_string(r) + ".example/\"><h3>t</h3></a></div>";
    return out;
}

class WholePages : public TodaysCollectTest, public ::testing::WithParamInterface<WholePageCase> {};

// With de-duplication on and all targets distinct, every result must be listed. The last entry's
// number, results minus one, shows the list was not cut short before the end of the page.
TEST_P(WholePages, EveryResultIsTaken)
{
    const WholePageCase& c = GetParam();
    state.searchEngine = c.engine;
    window.todaysPages = c.today;
    window.deduplicateBox = true;
    collect(c.html());
    ASSERT_EQ(window.list.size(), c.results);
    // The Google cases build "g" targets, and the stray-heading case builds "h" targets.
    EXPECT_EQ(window.list.back(), c.engine == 4 ? "https://g" + std::to_string(c.results - 1) + ".example/"
                                                : "http://h" + std::to_string(c.results - 1) + ".example/");
    EXPECT_EQ(window.statusText, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholePages,
    ::testing::Values(
        WholePageCase{"nested_300_deep", 4, true,
                      [] {
                          std::string divs;
                          for (int i = 0; i < 300; ++i)
                              divs += "<div>";
                          return "<html><body>" + googleResults(0, 50) + divs + googleResults(50, 100) + "</body></html>";
                      },
                      100},
        WholePageCase{"nul_in_an_attribute", 4, true,
                      [] {
                          // A NUL byte inside an attribute value, between the two halves.
                          return "<html><body>" + googleResults(0, 50) + "<div title=\"a" + std::string(1, '\0') +
                                 "b\">x</div>" + googleResults(50, 100) + "</body></html>";
                      },
                      100},
        WholePageCase{"stray_heading_on_a_1mb_line", 1, false,
                      [] {
                          // A single line over a megabyte long after an h3 that never closes. The
                          // option is off, so only the headings pass reads the 100 headings that
                          // follow.
                          std::string page = "<html><body><h3 class=\"stray\">" + std::string(1'200'000, 'x');
                          for (int i = 0; i < 100; ++i)
                              page += "<h3><a href=\"http://h" + std::to_string(i) + ".example/\">t</a></h3>";
                          return page + "</body></html>";
                      },
                      100},
        WholePageCase{"200000_results", 4, true,
                      [] { return "<html><body>" + googleResults(0, 200'000) + "</body></html>"; }, 200'000}),
    [](const auto& info) { return std::string(info.param.name); });

// today::verification builds an engine's verification page. With the option on, it is waited out
// in 2000 ms steps, the same as the captcha text, and onWait swaps in a real page on the second
// wait.
TEST_F(TodaysCollectTest, AVerificationPageIsWaitedOutLikeTheCaptchaNotice)
{
    state.searchEngine = 3;
    const Text check = literals::cp936(today::verification(today::kSougou, "/antispider", "x"));
    int looks = 0;
    window.onWait = [&](std::int32_t ms) {
        if (ms == 2000 && ++looks == 2)
            window.html = "<html><h3><a href=\"http://after.com/\">a</a></h3></html>";
    };
    window.html = check;
    collectToEnd(state, window);
    EXPECT_EQ(window.waits, (std::vector<std::int32_t>{2000, 2000}));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(state.captchaPrompts, 2);
    EXPECT_EQ(window.list, (std::vector<Text>{"http://after.com/"}));

    // With the option off the page is not recognised: harvested at once.
    window.todaysPages = false;
    window.waits.clear();
    window.html = check;
    collectToEnd(state, window);
    EXPECT_TRUE(window.waits.empty());
}

} // namespace

namespace {

// A page in which titles and links hold characters that code page 936 lacks,
// as the browser hands it over (every character kept): the records keep
// them, CSV and JSON Lines carry them as UTF-8, and the text file has the
// code page's "?".
TEST_F(CollectTest, CharactersBeyondTheCodePageReachTheRecordsWhole)
{
    // PageOrigin holds the keyword and two numbers; the third is the page number, as the check on
    // page.page elsewhere shows.
    state.pageOrigin = PageOrigin{literals::cp936("\u5496\u5561\u2615"), 1, 1}; // 咖啡☕
    window.html = literals::cp936("<h3><a href=\"http://e.example/emoji/\U0001F600\">\U0001F600 \u5496\u5561\u2615</a></h3>"
                                  "<h3><a href=\"http://k.example/&#xD55C;\">\uD55C\uAD6D\uC5B4 &#x1F601;</a></h3>"
                                  "<h3><a href=\"http://a.example/\u0645\">\u0645\u0631\u062D\u0628\u0627</a></h3>");
    collectToEnd(state, window);
    ASSERT_EQ(window.records.size(), 3u);
    struct Want {
        const char* address; // UTF-8, as are the others
        const char* title;
        const char* pageLink;
    };
    const Want want[] = {
        {"http://e.example/emoji/\U0001F600", "\U0001F600 \u5496\u5561\u2615", "http://e.example/emoji/\U0001F600"},
        {"http://k.example/&#xD55C;", "\uD55C\uAD6D\uC5B4 \U0001F601", "http://k.example/\uD55C"},
        {"http://a.example/\u0645", "\u0645\u0631\u062D\u0628\u0627", "http://a.example/\u0645"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const LinkRecord& r = window.records[i];
        EXPECT_EQ(cp936ToUtf8(r.address), want[i].address);
        EXPECT_EQ(cp936ToUtf8(r.title), want[i].title);
        EXPECT_EQ(cp936ToUtf8(r.pageLink), want[i].pageLink);
        EXPECT_EQ(cp936ToUtf8(r.keyword), "\u5496\u5561\u2615");
    }
    const std::string jsonLines = jsonLinesBytes(window.records);
    EXPECT_NE(jsonLines.find("\"title\":\"\U0001F600 \u5496\u5561\u2615\""), std::string::npos) << jsonLines;
    EXPECT_NE(jsonLines.find("\"keyword\":\"\u5496\u5561\u2615\""), std::string::npos) << jsonLines;
    // No "?" in the JSON Lines or the CSV output shows that no character was replaced.
    EXPECT_EQ(jsonLines.find('?'), std::string::npos) << jsonLines;
    const std::string csv = csvBytes(window.records);
    EXPECT_NE(csv.find("\u5496\u5561\u2615,Bing,1,1,\U0001F600 \u5496\u5561\u2615,http://e.example/emoji/\U0001F600,"),
              std::string::npos) << csv;
    EXPECT_EQ(csv.find('?'), std::string::npos) << csv;
    // The text file: the list's addresses in code page 936, "?" for the rest.
    EXPECT_EQ(textBytes(window.records),
              "http://e.example/emoji/?\r\nhttp://k.example/&#xD55C;\r\nhttp://a.example/?\r\n");
}

// Decodes named references (amp, lt, gt, quot, apos) and decimal and hex numeric ones. By default,
// a character the code page lacks becomes its percent-escaped UTF-8 bytes. Unknown names, a bare
// "&", malformed hex, &#0; and a lone surrogate are left as written.
TEST(DecodeEntities, NamedAndNumericReferences)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&#39;", "a&b<c>\"d\"'e'"},
        {"http://x/&#x2F;y&#47;z", "http://x//y/z"},
        {"&#20013;&#x6587;", "\xD6\xD0\xCE\xC4"},     // 中文 in code page 936
        {"&#x1F600;", "%F0%9F%98%80"},               // not in the code page: its escapes
        {"&unknown; & &#xZZ; &#0; &#xD800;", "&unknown; & &#xZZ; &#0; &#xD800;"},
        {"\xD6\x26\xCE\xC4&amp;", "\xD6\x26\xCE\xC4&"}, // the second byte of a character is not an "&"
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(gleaner::decodeEntities(in), out) << in;
    // Kept whole, for titles and the links as written.
    EXPECT_EQ(gleaner::decodeEntities("&#x1F600;&#20013;", Unmappable::Keep), "\x94\x39\xFC\x36\xD6\xD0");
}

} // namespace

// Every road a link takes to the list gives the record the target as a URL,
// while the list keeps its decoded text.
struct UrlPathCase {
    const char* name;
    EngineIndex engine;
    bool today;
    bool domainOnly;
    // Receives the redirector's link base, ending in "url=", and returns the page as UTF-8. The
    // test converts it to code page 936.
    std::function<std::string(const std::string& redirector)> html; // UTF-8
    // Pairs of the list text expected and urlForm() expected, in list order.
    std::vector<std::pair<std::string, std::string>> expected;      // list text (UTF-8) and URL
};
// Makes gtest print the case name for a parameter.
void PrintTo(const UrlPathCase& c, std::ostream* os) { *os << c.name; }

// The same target in three spellings: as UTF-8 with a space, escaped, and
// with a character code page 936 lacks.
const std::string kPhoneList = "/手机 推荐/doc1.html";
// The same path as kPhoneList, with its UTF-8 bytes percent-escaped and the space written as %20.
const std::string kPhoneUrl = "/%E6%89%8B%E6%9C%BA%20%E6%8E%A8%E8%8D%90/doc1.html";

class AddressUrlTest : public CollectTest, public ::testing::WithParamInterface<UrlPathCase> {
protected:
    AddressUrlTest()
    {
        forgetEngineRules();
        saved = redirectSettings();
        redirector.handle("/link", [](const httplib::Request& req, httplib::Response& res) {
            // Built once, on the first request, and shared by every test that uses this handler.
            static const std::map<std::string, std::string> kLocations = {
                {"raw", "http://raw.example" + kPhoneList},
                {"escaped", "http://escaped.example" + kPhoneUrl},
                {"emoji", "http://emoji.example/%F0%9F%98%80/x%20y"},
                {"host", "http://中文.example/a b"},
            };
            const auto it = kLocations.find(req.get_param_value("url"));
            if (it == kLocations.end())
                return;
            res.status = 302;
            res.set_header("Location", it->second);
        });
        port = redirector.start();
        redirectSettings().connectTo = {"www.sogou.com:80:127.0.0.1:" + std::to_string(port)};
    }
    ~AddressUrlTest() override
    {
        redirector.stop();
        redirectSettings() = saved;
    }
    gleaner::testing::FixtureServer redirector;
    int port = 0;
    RedirectSettings saved;
};

// Each record's address must equal the list text at the same position, and urlForm() must give the
// expected URL. The list shows decoded text, while the URL escapes anything outside plain ASCII
// and any space.
TEST_P(AddressUrlTest, TheRecordCarriesTheTargetAsAUrl)
{
    const UrlPathCase& c = GetParam();
    state.searchEngine = c.engine;
    window.todaysPages = c.today;
    window.domainOnlyBox = c.domainOnly;
    collect(literals::cp936(c.html("http://127.0.0.1:" + std::to_string(port) + "/link?url=")));
    std::vector<Text> list;
    std::vector<Text> urls;
    for (const auto& [text, url] : c.expected) {
        list.push_back(literals::cp936(text));
        urls.push_back(url);
    }
    EXPECT_EQ(window.list, list);
    std::vector<Text> recorded;
    for (const LinkRecord& r : window.records) {
        // recorded.size() is the index of the current record, so each record is matched against
        // the list entry at its own position.
        EXPECT_EQ(r.address, window.list[recorded.size()]);
        recorded.push_back(r.urlForm());
    }
    EXPECT_EQ(recorded, urls);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AddressUrlTest,
    ::testing::Values(
        UrlPathCase{"redirector", 0, false, false,
                    [](const std::string& base) {
                        return heading(base + "raw") + heading(base + "escaped") + heading(base + "emoji");
                    },
                    {{"http://raw.example" + kPhoneList, "http://raw.example" + kPhoneUrl},
                     {"http://escaped.example" + kPhoneList, "http://escaped.example" + kPhoneUrl},
                     {"http://emoji.example/%F0%9F%98%80/x y", "http://emoji.example/%F0%9F%98%80/x%20y"}}},
        UrlPathCase{"redirector_domain_only", 0, false, true,
                    [](const std::string& base) { return heading(base + "host") + heading(base + "raw"); },
                    {{"http://中文.example", "http://%E4%B8%AD%E6%96%87.example"},
                     {"http://raw.example", "http://raw.example"}}},
        UrlPathCase{"google_wrapper", 4, false, false,
                    [](const std::string&) {
                        // Escaped once and, as google writes it, twice; the
                        // target's own "%20" survives only in the URL.
                        return heading("/url?q=http://g.example" + kPhoneUrl + "&amp;sa=U") +
                               heading("/url?q=http://g2.example/%25E6%2589%258B%25E6%259C%25BA%2520x&amp;sa=U") +
                               heading("/url?q=http://g3.example/%25F0%259F%2598%2580?a%3D1%26b%3D%25202&amp;sa=U");
                    },
                    {{"http://g.example" + kPhoneList, "http://g.example" + kPhoneUrl},
                     {"http://g2.example/手机 x", "http://g2.example/%E6%89%8B%E6%9C%BA%20x"},
                     {"http://g3.example/%F0%9F%98%80?a=1&b= 2", "http://g3.example/%F0%9F%98%80?a=1&b=%202"}}},
        UrlPathCase{"bing_unchanged", 1, false, false,
                    [](const std::string&) {
                        return heading("http://b.example" + kPhoneList) + heading("http://b2.example" + kPhoneUrl) +
                               heading("http://b3.example/%F0%9F%98%80");
                    },
                    {{"http://b.example" + kPhoneList, "http://b.example" + kPhoneUrl},
                     {"http://b2.example" + kPhoneUrl, "http://b2.example" + kPhoneUrl},
                     {"http://b3.example/%F0%9F%98%80", "http://b3.example/%F0%9F%98%80"}}},
        UrlPathCase{"rules_redirect", 3, true, false,
                    [](const std::string&) {
                        return today::page(today::kSougou, 0, 3, [](int r) {
                            static const char* const kKeys[] = {"raw", "escaped", "emoji"};
                            return today::Result{std::string("/link?url=") + kKeys[r], ""};
                        }, "");
                    },
                    {{"http://raw.example" + kPhoneList, "http://raw.example" + kPhoneUrl},
                     {"http://escaped.example" + kPhoneList, "http://escaped.example" + kPhoneUrl},
                     {"http://emoji.example/%F0%9F%98%80/x y", "http://emoji.example/%F0%9F%98%80/x%20y"}}},
        UrlPathCase{"rules_click_redirect", 1, true, false,
                    [](const std::string&) {
                        return today::page(today::kBing, 0, 2, [](int r) {
                            return today::Result{today::bingClick(r ? "https://c.example/😀 x"
                                                                    : "https://c.example" + kPhoneList),
                                                 ""};
                        }, "");
                    },
                    {{"https://c.example" + kPhoneList, "https://c.example" + kPhoneUrl},
                     {"https://c.example/%F0%9F%98%80 x", "https://c.example/%F0%9F%98%80%20x"}}}),
    [](const ::testing::TestParamInfo<UrlPathCase>& info) { return std::string(info.param.name); });

// A google target escaped twice can hold a line feed, a tab or a zero: the
// list, and so the text file, keeps one line per entry.
TEST_F(CollectTest, DecodedControlCharactersStayEscapedInTheListAndTheTextFile)
{
    state.searchEngine = 4;
    collect(heading("/url?q=http://lf.example/a%250Ab&amp;sa=U") + heading("/url?q=http://tab.example/%2509&amp;sa=U") +
            heading("/url?q=http://zero.example/a%2500b%257F&amp;sa=U"));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://lf.example/a%0Ab", "http://tab.example/%09",
                                              "http://zero.example/ab%7F"}));
    EXPECT_EQ(textBytes(window.records),
              "http://lf.example/a%0Ab\r\nhttp://tab.example/%09\r\nhttp://zero.example/ab%7F\r\n");
    EXPECT_EQ(window.records[0].urlForm(), "http://lf.example/a%0Ab");
    EXPECT_EQ(window.records[2].urlForm(), "http://zero.example/a%00b%7F");
}

// Bing passes links unchanged; a tab the page wrote inside one is still
// escaped, after the check that the link is a web address.
TEST_F(CollectTest, AControlCharacterAPageWroteIsEscaped)
{
    // The tab in the first link is escaped to %09. The second link's tab does not stop it being
    // seen as a javascript link, because the check runs before escaping, so it is dropped.
    collect(heading("http://t.example/a\tb") + heading("java\tscript:alert(1)"));
    EXPECT_EQ(window.list, std::vector<Text>{"http://t.example/a%09b"});
    EXPECT_EQ(window.records.at(0).urlForm(), "http://t.example/a%09b");
}

namespace {

// A filter that leaves out links containing "drop", and keeps what it was
// asked, to see where Collect asks it.
class DroppingFilter final : public LinkFilter {
public:
    std::vector<std::vector<Text>> pages;
    std::vector<std::pair<Text, bool>> asked;
    // The number of links dropped since the last call to pageNote.
    int dropped = 0;
    void pageLinks(const std::vector<Text>& links) override { pages.push_back(links); }
    bool keeps(std::string_view link, bool domainOnly) override
    {
        asked.emplace_back(Text(link), domainOnly);
        const bool drop = link.find("drop") != std::string_view::npos;
        // The bool adds 1 when the link is dropped and 0 otherwise.
        dropped += drop;
        return !drop;
    }
    Text pageNote() override
    {
        const Text note = dropped ? "dropped " + std::to_string(dropped) : Text();
        dropped = 0;
        return note;
    }
};

// Turns the page at once with false, claims nothing was kept before, and records the found and
// appended counts of each page.
class CountingHooks final : public RunHooks {
public:
    std::vector<std::pair<std::int32_t, std::int32_t>> pages; // found, appended
    void beforePageTurn(std::function<void(bool)> turn) override { turn(false); }
    void runEnded() override {}
    void verificationWait(bool) override {}
    void pageCollected(std::int32_t found, std::int32_t appended) override { pages.emplace_back(found, appended); }
    bool alreadyKept(std::int32_t) override { return false; }
};

} // namespace

// The user's filters see each result link whole, before the domain cut and
// de-duplication, and what they leave out is neither listed nor counted as
// appended; the page still counts its links as found, so that a page whose
// links were all left out is no empty page.
TEST_F(CollectTest, TheFiltersSeeEachWholeLinkBeforeItIsListed)
{
    DroppingFilter filter;
    CountingHooks hooks;
    state.linkFilter = &filter;
    state.runHooks = &hooks;
    window.domainOnlyBox = true;
    window.deduplicateBox = true;
    collect(heading("http://keep.com/a") + heading("http://drop.com/b") + heading("http://www.soso.com/x") +
            heading("http://keep.com/c"));
    EXPECT_EQ(window.list, std::vector<Text>{"http://keep.com"});
    ASSERT_EQ(filter.pages.size(), 1u);
    EXPECT_EQ(filter.pages[0], (std::vector<Text>{"http://keep.com/a", "http://drop.com/b", "http://www.soso.com/x",
                                                  "http://keep.com/c"}));
    // The engine's own page is no result: the filter is not asked about it.
    EXPECT_EQ(filter.asked, (std::vector<std::pair<Text, bool>>{
                                {"http://keep.com/a", true}, {"http://drop.com/b", true}, {"http://keep.com/c", true}}));
    // The filter's note is the only status text, since nothing else wrote one.
    EXPECT_EQ(window.statusText, "dropped 1");
    EXPECT_EQ(window.countLabel, "1");

    // Both links are dropped, so the list stays at one. The second page is reported with 2 found
    // and 0 appended.
    collect(heading("http://drop.com/1") + heading("http://drop.net/2"));
    EXPECT_EQ(window.list.size(), 1u);
    ASSERT_EQ(hooks.pages.size(), 2u);
    EXPECT_EQ(hooks.pages[1], (std::pair<std::int32_t, std::int32_t>{2, 0}));
}

// A page a search opened is told with every result it showed, and those
// the list did not take with their ranks: what a filter or de-duplication
// left out. The engine's own links and what is no web address are no
// results. A page opened by hand is not told.
TEST_F(CollectTest, EveryResultOfASearchsPageIsToldWithWhatTheListDidNotTake)
{
    DroppingFilter filter;
    state.linkFilter = &filter;
    window.deduplicateBox = true;
    state.pageOrigin = PageOrigin{"kw", 1, 2};
    collect(heading("http://keep.com/a") + heading("http://drop.com/b") + heading("http://www.soso.com/x") +
            heading("http://keep.com/a") + heading("javascript:void(0)") + heading("http://b.com/"));
    EXPECT_EQ(window.list, (std::vector<Text>{"http://keep.com/a", "http://b.com/"}));
    ASSERT_EQ(window.resultPages.size(), 1u);
    const ResultPage& page = window.resultPages[0];
    EXPECT_EQ(page.keyword, "kw");
    EXPECT_EQ(page.engine, "Bing");
    EXPECT_EQ(page.page, 2);
    // Four results: the engine's own link and the javascript link are not counted.
    EXPECT_EQ(page.results, 4);
    // Ranks count every link the page showed: keep.com/a is 1, drop.com/b is 2, the engine link 3,
    // the repeated keep.com/a 4, javascript 5 and b.com 6. That is why the left-out entries are 2
    // and 4, and why b.com's record has rank 6.
    EXPECT_EQ(page.leftOut, (std::vector<ResultPage::LeftOut>{{2, "http://drop.com/b"}, {4, "http://keep.com/a"}}));
    // The records keep their ranks among every link the page showed.
    EXPECT_EQ(window.records[0].rank, 1);
    EXPECT_EQ(window.records[1].rank, 6);

    // An empty PageOrigin marks the page as opened by hand, so no further result page is reported.
    state.pageOrigin = PageOrigin{};
    collect(heading("http://c.com/"));
    EXPECT_EQ(window.resultPages.size(), 1u);
}

// What the status line says of a page keeps its start byte for byte, and a
// filter that leaves nothing out adds nothing to it.
TEST_F(CollectTest, TheFiltersNoteFollowsTheDocumentedStatus)
{
    DroppingFilter filter;
    state.linkFilter = &filter;
    const RegexLimits saved = regexLimits();
    // The same fixed 1000-step budget as the stray-heading test, so the 2000-byte stray is
    // skipped.
    regexLimits().baseSteps = 1000;
    regexLimits().stepsPerByte = 0;
    const std::string stray = "<h3 class=\"stray\">" + std::string(2000, 'x');
    collect(heading("http://drop.com/") + stray + heading("http://a.com/"));
    EXPECT_EQ(window.statusText, literals::cp936("标题搜索跳过了 1 处超出步数上限的标题") + "; dropped 1");
    window.statusText = "untouched";
    // pageNote already reset the count after the first page, so the filter has nothing to add
    // here.
    collect(heading("http://b.com/"));
    EXPECT_EQ(window.statusText, "untouched");
    // Restored before the final check on the list, so the shared limits are put back whatever it
    // finds.
    regexLimits() = saved;
    EXPECT_EQ(window.list, (std::vector<Text>{"http://a.com/", "http://b.com/"}));
}
