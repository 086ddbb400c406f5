// The shipped rules for today's result pages over small pages written as the
// engines write them, and the rules file read good, broken and overridden.

#include "common/fake_window.h"
#include "common/shipped_rules.h"
#include "common/today_pages.h"

#include "search/enginerules.h"
#include "support/literals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace gleaner;
namespace today = gleaner::testing::today;

namespace {

// Dereferences the shipped reading's rules without a check, so every test here relies on the
// shipped text reading without fault.
const RuleSet& shipped() { return *gleaner::testing::shippedReading().rules; }

Text cp936(const std::string& utf8) { return literals::cp936(utf8); }

// The version the shipped text declares. User copies are written against it as the same version or
// an older one.
int shippedVersion() { return readEngineRules(shippedRulesText()).version; }

// Reads the page against a fixed search address and keeps each result's address, in page order.
std::vector<Text> resultAddresses(const EngineRules& rules, std::string_view html)
{
    std::vector<Text> out;
    for (const PageResult& r : readPage(rules, html, "http://www.example/s?wd=kw").results)
        out.push_back(r.address);
    return out;
}
// Each of these helpers reads the whole page and keeps one fact. The next-link check passes an
// empty address.
bool hasNextPageByRules(const EngineRules& rules, std::string_view html) { return readPage(rules, html, "").hasNext; }
bool isVerificationPage(const EngineRules& rules, std::string_view html, std::string_view address)
{
    return readPage(rules, html, address).verification;
}

// One engine page: the engine's index into the shipped set, the page html in UTF-8, the addresses
// expected, and whether a next link is expected.
struct PageCase {
    const char* name;
    int engine;
    std::string html;
    std::vector<Text> addresses;
    bool next;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Builders take the result's number r and alternate forms by parity. For odd r, Baidu adds a
// second address, which the rows expect in place of its link. Bing wraps odd results in a click
// link. Google gives odd results a /url?q= link.
std::vector<PageCase> pageCases()
{
    const auto baidu = [](int r) {
        return today::Result{"http://www.baidu.com/link?url=b" + std::to_string(r),
                             r % 2 ? "https://real" + std::to_string(r) + ".example/中文" : ""};
    };
    const auto bing = [](int r) {
        const std::string a = "https://bing" + std::to_string(r) + ".example/a?b=1";
        return today::Result{r % 2 ? today::bingClick(a) : a, ""};
    };
    const auto google = [](int r) {
        return today::Result{r % 2 ? "/url?q=http://g" + std::to_string(r) + ".example/&amp;sa=U"
                                   : "https://g" + std::to_string(r) + ".example/",
                             ""};
    };
    const auto sougou = [](int r) { return today::Result{"/link?url=s" + std::to_string(r), ""}; };
    // The fifth argument to today::page is the next link written into the page; where it is empty,
    // the row expects no next page. The Google rows show an &amp; in a link coming back as a plain
    // &.
    return {
        {"baidu_mu_then_link", today::kBaidu, today::page(today::kBaidu, 0, 3, baidu, "/s?wd=kw&amp;pn=10"),
         {"http://www.baidu.com/link?url=b0", cp936("https://real1.example/中文"), "http://www.baidu.com/link?url=b2"},
         true},
        {"baidu_last_page", today::kBaidu, today::page(today::kBaidu, 0, 1, baidu, ""),
         {"http://www.baidu.com/link?url=b0"}, false},
        {"bing_h2_links", today::kBing, today::page(today::kBing, 0, 2, bing, "/search?q=kw&amp;first=11"),
         {"https://bing0.example/a?b=1", cp936(today::bingClick("https://bing1.example/a?b=1"))}, true},
        {"google_links_around_h3", today::kGoogle, today::page(today::kGoogle, 0, 2, google, "/search?start=10"),
         {"https://g0.example/", "/url?q=http://g1.example/&sa=U"}, true},
        {"sougou_relative_links_no_ads", today::kSougou, today::page(today::kSougou, 0, 2, sougou, ""),
         {"/link?url=s0", "/link?url=s1"}, false},
        // The later forms.
        {"bing_link_around_h2", today::kBing,
         today::page(today::kBing, 0, 2, bing, "/search?q=kw&amp;first=11", today::Form::Later),
         {"https://bing0.example/a?b=1", cp936(today::bingClick("https://bing1.example/a?b=1"))}, true},
        {"bing_link_around_h2_last_page", today::kBing, today::page(today::kBing, 0, 1, bing, "", today::Form::Later),
         {"https://bing0.example/a?b=1"}, false},
        {"google_more_results_pager", today::kGoogle,
         today::page(today::kGoogle, 0, 2, google, "/search?q=kw&amp;start=10", today::Form::Later),
         {"https://g0.example/", "/url?q=http://g1.example/&sa=U"}, true},
        {"google_more_results_last_page", today::kGoogle, today::page(today::kGoogle, 0, 1, google, "", today::Form::Later),
         {"https://g0.example/"}, false},
        {"sougou_absolute_and_straight_links", today::kSougou,
         today::page(today::kSougou, 0, 4,
                     [](int r) {
                         // The four forms are indexed by r, so this page must be built with
                         // exactly four results. A relative link, absolute links over https and
                         // http, and a site's own address are all kept as written.
                         static const char* const kForms[] = {"/link?url=s0", "https://www.sogou.com/link?url=s1",
                                                              "http://www.sogou.com/link?url=s2",
                                                              "https://site3.example/x"};
                         return today::Result{kForms[r], ""};
                     },
                     "/web?query=kw&amp;page=2"),
         {"/link?url=s0", "https://www.sogou.com/link?url=s1", "http://www.sogou.com/link?url=s2",
          "https://site3.example/x"},
         true},
    };
}

class TodaysPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(TodaysPages, FindsTheOrganicResultsAndTheNextLink)
{
    const PageCase& c = GetParam();
    // c.engine indexes the shipped set directly, so today's engine numbers must match the set's
    // order.
    const EngineRules& rules = shipped()[static_cast<std::size_t>(c.engine)];
    const Text html = cp936(c.html);
    std::vector<Text> found = resultAddresses(rules, html);
    // Bing's click links come back with their entities read.
    for (Text& a : found)
        a = replaceText(a, "amp;");
    // The expected side gets the same replaceText as the found side, so the two compare alike
    // whether or not an amp; is left in a click link.
    std::vector<Text> expected = c.addresses;
    for (Text& a : expected)
        a = replaceText(a, "amp;");
    EXPECT_EQ(found, expected);
    // Each result's title is its heading's text.
    const PageReading reading = readPage(rules, html, "http://www.example/s?wd=kw");
    for (std::size_t i = 0; i < reading.results.size(); ++i)
        EXPECT_EQ(reading.results[i].title, cp936("结果 " + std::to_string(i))) << i;
    EXPECT_EQ(hasNextPageByRules(rules, html), c.next);
    // No ordinary results page, in either form, is taken for a verification page.
    EXPECT_FALSE(isVerificationPage(rules, html, "http://www.example/s?wd=kw"));
}

INSTANTIATE_TEST_SUITE_P(Shipped, TodaysPages, ::testing::ValuesIn(pageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the b_algo result's own h2 link counts. The b_ad item and the h3 sitelink nested inside the
// result are both passed over.
TEST(TodaysPages, BingSitelinksAndAdsAreNotResults)
{
    const std::string html = "<html><body><ol id=\"b_results\"><li class=\"b_ad\"><h2><a href=\"http://ad/\">ad</a></h2>"
                             "</li><li class=\"b_algo\"><h2><a href=\"http://one/\">1</a></h2><ul class=\"b_vList\"><li>"
                             "<h3><a href=\"http://sitelink/\">s</a></h3></li></ul></li></ol></body></html>";
    EXPECT_EQ(resultAddresses(shipped()[today::kBing], html), (std::vector<Text>{"http://one/"}));
}

TEST(TodaysPages, TitlesAreTheHeadingsTextWithWhiteSpaceCollapsed)
{
    const std::string html = "<html><body><ol><li class=\"b_algo\"><h2><a href=\"http://one/\">\n  Hello\t<strong>"
                             "World</strong>&nbsp;&amp; \xD6\xD0  </a></h2></li>"
                             "<li class=\"b_algo\"><h2><a href=\"http://two/\"></a></h2></li></ol></body></html>";
    const PageReading reading = readPage(shipped()[today::kBing], html, "");
    ASSERT_EQ(reading.results.size(), 2u);
    // Newlines, tabs and runs of spaces collapse to one space and the ends are trimmed. &nbsp;
    // reads as a space and &amp; as &, markup such as strong adds only its text, and the two high
    // bytes pass through unchanged.
    EXPECT_EQ(reading.results[0].title, "Hello World & \xD6\xD0");
    EXPECT_EQ(reading.results[1].title, ""); // a result without a title is still a result
}

TEST(TodaysPages, AdsAreNamedAndLeftOut)
{
    struct Case {
        int engine;
        std::vector<Text> ads;
    };
    // Plain site addresses, so each page holds two results beside the ads that today::page writes
    // for the engine.
    const auto none = [](int r) { return today::Result{"http://site" + std::to_string(r) + ".example/", ""}; };
    for (const Case& c : {Case{today::kBaidu, {today::kBaiduAd}}, Case{today::kBing, {today::kBingAd}},
                          Case{today::kGoogle, {today::kGoogleAd}},
                          Case{today::kSougou, {today::kSougouAds[0], today::kSougouAds[1], today::kSougouAds[2]}}}) {
        const PageReading reading =
            readPage(shipped()[static_cast<std::size_t>(c.engine)], cp936(today::page(c.engine, 0, 2, none, "")), "");
        // Each ad must appear in adAddresses and in no result. Sougou has three ad forms; the
        // other engines have one each.
        for (const Text& ad : c.ads) {
            EXPECT_NE(std::find(reading.adAddresses.begin(), reading.adAddresses.end(), ad), reading.adAddresses.end())
                << c.engine << " " << ad;
            for (const PageResult& result : reading.results)
                EXPECT_NE(result.address, ad) << c.engine;
        }
        // Taking out the ads removes no result: both site results remain.
        EXPECT_EQ(reading.results.size(), 2u) << c.engine;
    }
}

// One row: the engine, the page html, the address the page came from, and whether it is a
// verification page.
struct VerifyCase {
    const char* name;
    int engine;
    std::string html;
    std::string address;
    bool verification;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class Verification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verification, OnlyWhereItIsOne)
{
    const VerifyCase& c = GetParam();
    EXPECT_EQ(isVerificationPage(shipped()[static_cast<std::size_t>(c.engine)], cp936(c.html), c.address),
              c.verification);
}

std::vector<VerifyCase> verifyCases()
{
    // Builds a two-result page with plain addresses for an engine. The rows below insert their
    // text into it.
    const auto results = [](int engine) {
        return today::page(engine, 0, 2, [](int r) { return today::Result{"http://s" + std::to_string(r) + ".example/", ""}; },
                           "");
    };
    std::string bingSnippet = results(today::kBing);
    // Inserted before the first 摘要, the challenge sentence sits inside a result's snippet.
    bingSnippet.insert(bingSnippet.find("摘要"), "One last step: Please solve the challenge below to continue");
    // A result page with a search form that quotes the endpoint in a
    // snippet, not in a script.
    std::string bingQuote = results(today::kBing);
    // The endpoint is quoted inside a snippet, and an ordinary search form is added before
    // </body>. Neither makes the page a verification page.
    bingQuote.insert(bingQuote.find("摘要"), "POST /turing/captcha/verify");
    bingQuote.insert(bingQuote.find("</body>"), "<form action=\"/search\"><input name=\"q\"></form>");
    std::string sougouForm = results(today::kSougou);
    // The seccode form is placed before </body>, beside the two results.
    sougouForm.insert(sougouForm.find("</body>"), "<form id=\"seccodeForm\"></form>");
    // Rows decided by address alone pass an empty html page. sougou_results_address shows that an
    // ordinary results address on the same host is not a verification page. A challenge text
    // counts only with no results around it: bing_text_without_results is a verification page,
    // bing_text_in_a_snippet is not.
    return {
        {"baidu_page", today::kBaidu, today::verification(today::kBaidu, "/v", "x"), "http://x/", true},
        {"bing_page", today::kBing, today::verification(today::kBing, "/v", "x"), "http://x/", true},
        {"google_page", today::kGoogle, today::verification(today::kGoogle, "/v", "x"), "http://x/", true},
        {"sougou_page", today::kSougou, today::verification(today::kSougou, "/v", "x"), "http://x/", true},
        {"sougou_page_of_2026", today::kSougou, today::verification(today::kSougou, "/v", "x", today::Form::Later),
         "http://x/", true},
        {"sougou_form_alone", today::kSougou, "<html><body><form id=\"seccodeForm\"></form></body></html>", "", true},
        // The form counts even beside results; a text does not.
        {"sougou_form_beside_results", today::kSougou, sougouForm, "", true},
        {"bing_text_in_a_snippet", today::kBing, bingSnippet, "", false},
        {"bing_challenge_en", today::kBing, today::bingChallenge("en", "/v", "x"), "http://x/", true},
        {"bing_challenge_zh", today::kBing, today::bingChallenge("zh", "/v", "x"), "http://x/", true},
        {"bing_challenge_cs", today::kBing, today::bingChallenge("cs", "/v", "x"), "http://x/", true},
        {"bing_endpoint_quoted_beside_results", today::kBing, bingQuote, "", false},
        {"bing_text_without_results", today::kBing, "<html><body><p>One last step</p></body></html>", "", true},
        {"baidu_address", today::kBaidu, "<html></html>", "https://wappass.baidu.com/static/captcha/tuxing.html?ak=1",
         true},
        {"google_address", today::kGoogle, "<html></html>", "https://www.google.com/sorry/index?continue=x", true},
        {"sougou_address", today::kSougou, "<html></html>", "http://www.sogou.com/antispider/?from=%2Fweb", true},
        {"sougou_results_address", today::kSougou, "<html></html>", "http://www.sogou.com/web?q=1", false},
    };
}

INSTANTIATE_TEST_SUITE_P(Shipped, Verification, ::testing::ValuesIn(verifyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TodaysPages, HostileHtmlGivesNothingAndDoesNotCrash)
{
    // Inputs: empty, a lone <, three high bytes, 10000 < before h3>, and a result-like div cut off
    // inside an attribute. Each must read to no results without crashing.
    for (const std::string& html : {std::string(), std::string("<"), std::string("\xFF\xFE\x81"),
                                   std::string(10000, '<') + "h3>", std::string("<div class=\"b_algo\"><h2><a href=")})
        EXPECT_TRUE(resultAddresses(shipped()[today::kBing], html).empty());
}

struct BrokenCase {
    const char* name;
    std::string text;
    int line;
    std::string reason;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenRules : public ::testing::TestWithParam<BrokenCase> {};

// A broken text is refused as a whole, and the reading names the first faulty line and a reason
// containing the row's fragment.
TEST_P(BrokenRules, NameTheLineAndTheReason)
{
    const RulesReading r = readEngineRules(GetParam().text);
    EXPECT_FALSE(r.rules);
    EXPECT_EQ(r.line, GetParam().line);
    EXPECT_NE(r.reason.find(GetParam().reason), std::string::npos) << r.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRules,
    ::testing::Values(BrokenCase{"unknown_key", "# c\n[Baidu]\nresult = //a\n", 3, "unknown key \"result\""},
                      BrokenCase{"bad_xpath", "[Bing]\n\nresults = //li[\n", 3,
                                 "\"//li[\" is not an XPath expression: Invalid expression at character 5"},
                      BrokenCase{"unknown_function", "[Bing]\nnext = //a[shiny()]\n", 2, "Unregistered function"},
                      BrokenCase{"gbk_bytes", "[Sougou]\nverify-text = \xC7\xEB\xCA\xE4\xC8\xEB\n", 2,
                                 "not UTF-8"},
                      BrokenCase{"half_a_character", "# \xE4\xB8\n[Baidu]\n", 1, "not UTF-8"},
                      BrokenCase{"version_in_a_section", "[Baidu]\nversion = 3\n", 2, "before any [Engine]"},
                      BrokenCase{"version_not_a_number", "version = three\n", 1, "whole number"},
                      BrokenCase{"second_section", "[Bing]\n[google]\n[bing]\n", 3, "a second section"},
                      BrokenCase{"unknown_engine", "[Yahoo]\n", 1, "unknown engine"},
                      BrokenCase{"no_equals", "[google]\nnext //a\n", 2, "key = value"},
                      BrokenCase{"before_section", "next = //a\n", 1, "before any [Engine] section"},
                      BrokenCase{"bad_kind", "[Sougou]\nredirect = follow /link\n", 2, "unknown redirect kind"},
                      BrokenCase{"no_marker", "[Sougou]\nredirect = request\n", 2, "marker"},
                      BrokenCase{"unclosed_section", "[Baidu\n", 1, "\"]\""},
                      BrokenCase{"empty_value", "[Baidu]\naddress =\n", 2, "no value"}),
    [](const auto& info) { return std::string(info.param.name); });

class UserRules : public ::testing::Test {
protected:
    // Saves XDG_CONFIG_HOME and whether it was set at all, so TearDown can restore or unset it.
    // forgetEngineRules makes the next lookup read the copy in the temporary folder instead of
    // rules read earlier, and todaysPages is on so lookups return rules.
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("gleaner-rules-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "gleaner");
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved = old ? old : "";
        hadOld = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        forgetEngineRules();
        window.todaysPages = true;
    }
    // Puts the variable back, forgets rules read from the temporary copy so later tests do not see
    // them, then removes the folder.
    void TearDown() override
    {
        if (hadOld)
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        forgetEngineRules();
        std::filesystem::remove_all(folder);
    }
    // Replaces any earlier copy; the folder already exists from SetUp.
    void write(const std::string& text) { std::ofstream(folder / "gleaner" / "engine-rules.conf") << text; }

    std::filesystem::path folder;
    std::string saved;
    bool hadOld = false;
    gleaner::testing::FakeWindow window;
};

TEST(RulesFile, AByteOrderMarkAndTheVersionAreRead)
{
    // A byte order mark before version is skipped, and named marks only the sections the text has,
    // here Bing's slot alone.
    const RulesReading r = readEngineRules("\xEF\xBB\xBFversion = 7\n[Bing]\nresults = //p\naddress = @href\n");
    ASSERT_TRUE(r.rules) << r.line << ": " << r.reason;
    EXPECT_EQ(r.version, 7);
    EXPECT_EQ(r.named, (std::array<bool, 5>{false, true, false, false, false}));
    EXPECT_EQ((*r.rules)[today::kBing].results, std::vector<std::string>{"//p"});
    // The shipped version is above 0, so the older-copy test can subtract 1 from it.
    EXPECT_GT(readEngineRules(shippedRulesText()).version, 0);
}

TEST_F(UserRules, TheUserCopyReplacesOnlyTheEnginesItNames)
{
    // With XDG_CONFIG_HOME absolute, the copy is at that folder/gleaner/engine-rules.conf.
    EXPECT_EQ(userRulesPath(), (folder / "gleaner" / "engine-rules.conf").string());
    // Written at the shipped version, so no older-copy notice is expected, as checked at the end.
    write("version = " + std::to_string(shippedVersion()) +
          "\n[Bing]\nresults = //p[@class='hit']\naddress = @data-u\nnext-marker = MORE\n");
    const EngineRules* bing = todaysRules(window, today::kBing);
    ASSERT_NE(bing, nullptr);
    EXPECT_EQ(resultAddresses(*bing, "<html><body><p class=\"hit\" data-u=\"http://x/\">x</p></body></html>"),
              (std::vector<Text>{"http://x/"}));
    // The marker MORE finds the text more, so the next-marker match here ignores case.
    EXPECT_TRUE(hasNextPageByRules(*bing, "<a>more</a>"));
    EXPECT_TRUE(bing->nextXPaths.empty()); // nothing of the shipped Bing rules is left
    // Engines the copy does not name keep their shipped results rules.
    for (const int other : {today::kBaidu, today::kSougou, today::kGoogle})
        EXPECT_EQ(todaysRules(window, other)->results, shipped()[static_cast<std::size_t>(other)].results) << other;
    // A good copy at the shipped version brings no message and no status text.
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.statusText, "");
}

TEST_F(UserRules, AnOlderCopyIsNamedInTheStatusLineAndStillWins)
{
    // Two passes: one version below the shipped one, then a copy with no version line.
    for (const std::string& versionLine : {"version = " + std::to_string(shippedVersion() - 1) + "\n",
                                           std::string()}) { // a copy without a version is older than any
        // Forgetting makes each pass read its own copy. Clearing the status means the find below
        // sees only this pass's notice.
        forgetEngineRules();
        window.statusText.clear();
        write(versionLine + "[google]\nresults = //p\naddress = @href\n");
        EXPECT_EQ(todaysRules(window, today::kGoogle)->results, std::vector<std::string>{"//p"});
        EXPECT_NE(window.statusText.find(literals::cp936("旧于程序自带的规则")), std::string::npos);
        EXPECT_NE(window.statusText.find(userRulesPath()), std::string::npos);
        // Said once: the rules are read once.
        window.statusText.clear();
        todaysRules(window, today::kBing);
        EXPECT_EQ(window.statusText, "");
    }
}

TEST_F(UserRules, ARelativeConfigFolderIsIgnored)
{
    // HOME is saved here and restored at the end; TearDown restores XDG_CONFIG_HOME.
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(userRulesPath(), (folder / ".config" / "gleaner" / "engine-rules.conf").string());
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(userRulesPath(), (folder / ".config" / "gleaner" / "engine-rules.conf").string());
    if (home)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST_F(UserRules, ASlowXPathGivesUpAndNamesItself)
{
    // For each element the predicate counts every element of the page, so over 10000 p elements
    // the work grows with the square of the page size and reaches the reading's bound.
    const std::string slow = "//*[count(//*) > 0]";
    write("[Bing]\nresults = " + slow + "\naddress = @href\nnext = //a[@id='next']\n");
    std::string html = "<html><body>";
    for (int i = 0; i < 10000; ++i)
        html += "<p>x</p>";
    html += "<a id=\"next\" href=\"/n\">n</a></body></html>";
    const PageReading reading = readPage(*todaysRules(window, today::kBing), html, "");
    // xpathBoundReachedBy holds the text of the expression that reached the bound.
    EXPECT_EQ(reading.xpathBoundReachedBy, slow);
    EXPECT_TRUE(reading.results.empty());
    EXPECT_FALSE(reading.hasNext); // the rules after it get nothing either
}

TEST_F(UserRules, ABrokenCopyIsReportedOnceAndTheShippedRulesStay)
{
    // The copy breaks on its second line, so all of it is refused and Bing keeps the shipped
    // rules.
    write("[Bing]\nresults = //li[\n");
    const EngineRules* bing = todaysRules(window, today::kBing);
    ASSERT_NE(bing, nullptr);
    EXPECT_EQ(bing->results, shipped()[today::kBing].results);
    // A second lookup, for another engine, adds no second message. The one message is an error
    // naming the path, the line and the reason.
    todaysRules(window, today::kBaidu);
    ASSERT_EQ(window.messages.size(), 1u);
    const Text& message = window.messages[0].text;
    EXPECT_NE(message.find(userRulesPath()), std::string::npos);
    EXPECT_NE(message.find(literals::cp936("第 2 行")), std::string::npos);
    EXPECT_NE(message.find("not an XPath expression"), std::string::npos);
    EXPECT_TRUE(window.messages[0].error);
}

TEST_F(UserRules, NoRulesWhileTheOptionIsOff)
{
    // With the option off there are no rules. With it on, an index of -1 still gives none, while a
    // documented engine gets its rules.
    window.todaysPages = false;
    EXPECT_EQ(todaysRules(window, today::kBaidu), nullptr);
    window.todaysPages = true;
    EXPECT_EQ(todaysRules(window, -1), nullptr);
    EXPECT_NE(todaysRules(window, today::kGoogle), nullptr);
}

} // namespace
