// Verification pages known by their structure, whatever the language they
// are worded in, and the pages that only look like them; the shipped rules'
// own engines by index, those they define as data by name.

#include "common/challenge_pages.h"
#include "common/shipped_rules.h"
#include "common/so360_pages.h"

#include "search/enginerules.h"
#include "search/engines.h"
#include "support/literals.h"

#include <gtest/gtest.h>

using namespace gleaner;
namespace challenge = gleaner::testing::challenge;
namespace so360 = gleaner::testing::so360;

namespace {

const EngineRules& rulesOf(const std::string& engine)
{
    const RulesReading& r = gleaner::testing::shippedReading();
    if (const std::optional<EngineIndex> own = engines::fromName(engine); own && *own < engines::kCount)
        return (*r.rules)[static_cast<std::size_t>(*own)];
    for (const engines::Entry& e : r.engines)
        if (e.name == engine)
            return e.rules;
    ADD_FAILURE() << "no engine " << engine;
    static const EngineRules none;
    return none;
}

struct PageCase {
    std::string name;
    std::string engine;
    std::string html;    // UTF-8
    std::string address; // where the browser shows it
    bool verification;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class VerificationByStructure : public ::testing::TestWithParam<PageCase> {};

TEST_P(VerificationByStructure, OnlyTheRealOnesCount)
{
    const PageCase& c = GetParam();
    const PageReading page = readPage(rulesOf(c.engine), literals::cp936(c.html), c.address);
    EXPECT_EQ(page.verification, c.verification);
    // A verification page is no page of results, and offers no next one.
    if (c.verification) {
        EXPECT_TRUE(page.results.empty());
        EXPECT_FALSE(page.hasNext);
    }
}

std::string safeName(std::string language)
{
    for (char& ch : language)
        if (ch == '-')
            ch = '_';
    return language;
}

std::vector<PageCase> cases()
{
    std::vector<PageCase> out;
    for (const challenge::Words& w : challenge::kBingWords) {
        const std::string lang = safeName(w.language);
        out.push_back({"bing_2026_" + lang, "Bing", challenge::bingChallenge(w), "https://www.bing.com/search?q=kw", true});
        out.push_back({"bing_2026_block_alone_" + lang, "Bing", challenge::bingChallenge(w, challenge::BingParts::BlockOnly),
                       "https://www.bing.com/search?q=kw", true});
        out.push_back({"bing_2026_scripts_alone_" + lang, "Bing",
                       challenge::bingChallenge(w, challenge::BingParts::ScriptsOnly), "https://www.bing.com/search?q=kw",
                       true});
        // The search form and the page's words, without the challenge.
        out.push_back({"bing_nothing_found_" + lang, "Bing", challenge::bingNothingFound(w),
                       "https://www.bing.com/search?q=kw", false});
    }
    out.push_back({"bing_results_quoting_the_challenge", "Bing", challenge::bingResultsQuotingTheChallenge(),
                   "https://www.bing.com/search?q=kw", false});
    for (const challenge::Words& w : challenge::kGoogleWords) {
        const std::string lang = safeName(w.language);
        // Shown under the search's own address, not /sorry/.
        out.push_back({"google_sorry_" + lang, "google", challenge::googleSorry(w), "https://www.google.com/search?q=kw",
                       true});
        out.push_back({"google_sorry_full_action_" + lang, "google", challenge::googleSorry(w, "/sorry/index"),
                       "https://www.google.com.hk/search?q=kw", true});
    }
    std::string withoutKey = challenge::googleSorry(challenge::kGoogleWords[0]);
    withoutKey.erase(withoutKey.find(" data-sitekey"), withoutKey.find(" data-callback") - withoutKey.find(" data-sitekey"));
    out.push_back({"google_form_without_a_site_key", "google", withoutKey, "https://www.google.com/search?q=kw", false});
    std::string elsewhere = challenge::googleSorry(challenge::kGoogleWords[0], "/search");
    out.push_back({"google_form_posting_elsewhere", "google", elsewhere, "https://www.google.com/search?q=kw", false});
    out.push_back({"google_nothing_found", "google", challenge::googleNothingFound(), "https://www.google.com/search?q=kw",
                   false});

    out.push_back({"so360_captcha", "360", so360::captcha("/verify", "x"), "http://www.so.com/s?q=kw", true});
    out.push_back({"so360_results", "360", so360::page(0, 10, "/s?q=kw&amp;pn=2"), "http://www.so.com/s?q=kw", false});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Shipped, VerificationByStructure, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
